// oracle_driver: builds a real graph from CSV files through the catalogue and the bulk importer, runs
// one operation on it and prints the answer as JSON, for the oracle scripts that check answers
// against NetworkX and numpy.
//
//   oracle_driver <command> --graph <dir> [options]
//
// The graph directory holds the data files, named by what they hold (no header lines):
//   nodes.<Type>.csv              one column: the node's key (an integer, unique per type); or two,
//                                 the key and an integer "group"
//   edges.<Type>.<From>.<To>.csv  three columns: start key, end key, weight "w" (a double)
// Node types get an int64 property "key" under a unique index (and, with the second column, an
// int64 property "group" held in the record); edge types a float64 property "w" held in the record. The graph is
// created in <dir>/data and deleted when the driver ends.
//
// Nodes are named by "<Type>:<key>" in the output (and in options), edges as
// [start, end, edge type]. Commands (options in brackets):
//   louvain      [--weighted <edge type>] [--iterations N] [--levels N]
//                  {"status", "count", "labels": {node: community node}}
//   triangles    [--node-types T,..] [--edge-types T,..]      {"status", "count"}
//   clustering   [--node-types ..] [--edge-types ..]           {"status", "coefficients": {node: c}}
//   colouring    --node-types .. [--edge-types ..]             {"status", "colours": {node: c}}
//   jaccard      --pairs a;b,c;d                               {"status", "values": [[a, b, v], ..]}
//   sssp         --source n [--min N] [--max N] [--direction 0|1|2] [--node-types ..] [--edge-types ..]
//                  {"status", "paths": [[[s, e, type], ..], ..]}
//   vectors      --a x,y,.. --b x,y,..                         {"euclidean": [status, v], "pearson": [status, v]}
//   levels       --source n --min N --max N [--direction 0|1|2] [--condition text]
//                  the k-hop modes of one node: {"status", "lists": [[node, ..] per level],
//                  "maps": [[[parent, child], ..] per level], "counts": [..], "limited": [[..]]}
//   sets         --op common|union|difference|symmetric|simple|blocked|few|limited|paths
//                --sources a,b,.. --min N --max N [--direction ..] [--condition ..] [--limit N]
//                  {"status", "nodes": [..], "edges": [[s, e, type], ..]}
//   subgraph     --form window|limit|seeds|list [--source n] [--nodes a,b,..] [--min N] [--max N]
//                [--hops N] [--limit N] [--direction ..] [--condition ..]
//                  {"status", "nodes": [..], "edges": [[s, e, type], ..]}
//   derive       --nodes a,b,..  a graph derived from the listed nodes (new ids by list position) and
//                every stored edge between them:
//                  {"status", "nodes": [[new id, key text], ..], "edges": [[new start, new end, type, rel, w], ..]}
// Whole-graph analytics; each answer also holds "ids": {node: node id} (deleted nodes included):
//   pagerank     [--damping d] [--max-iter N] [--tolerance t] [--initial x] [--bidirection 0|1]
//                [--weighted <edge type>] [--top-k k]
//                  {"status", "scores": [[node, score], ..] in output order, "top": the k best}
//   wcc, scc                                                  {"status", "count", "pairs": [[node, label], ..]}
//   kcore        --k k                                        {"status", "nodes": [node, ..]}
//   betweenness  [--direction 0|1|2] [--limit depth]          {"status", "scores": [[node, score], ..]}
//   closeness    [--normalised 0|1] [--limit depth]           {"status", "scores": [[node, score], ..]}
//   lpa          --mode sync|semi [--max-iter N]              {"status", "labels": [[node, label], ..],
//                                                                "classes": [[node, ..], ..] (semi only)}
//   topk         --node-type T [--edge-types ..] [--neighbour-types ..] [--direction 0|1|2] --k k
//                [--descending 0|1]                            {"status", "rows": [[key text, count], ..]}
//   clusters     --nodes a,b,.. [--edges s;e,..] [--props T:prop,..]   query_prop_cluster over the
//                listed nodes (deleted ones keep their ids; "#<n>" is the raw id n) and edges:
//                  {"status", "types": {type: type id}, "values": [[cluster id, type, value], ..],
//                   "clusters": [[type, value, [member, ..]], ..], "counts": [[low, high, count], ..]}
// Any command takes --delete n,..: those nodes are removed after the import, before the command.
//   allpaths     --queries q|q|.. [--delete n,..]  each q = from;to;min;max;direction;rule;bfs;limit;condition
//                  (rule "k": the first-k paths of query_path kind 1, with the limit as k)
//                  (rule 0 walks, 1 node-distinct, 2 edge-distinct; bfs 0|1; the condition may be empty),
//                  run through query_full_path after removing the listed nodes
//                  {"status", "edges": [[s, e, type, rel], ..],
//                   "results": [{"status", "paths": [[[s, e, type, rel], ..], ..]}, ..]}
//   shortest     --queries q|q|.. [--delete n,..]  each q = kind;from;to;depth;direction;limit;arg:
//                  kind all (arg: a condition), typed (arg: edge types/node types, each a,b,..),
//                  dijkstra (to: targets a,b,..; arg: the edge type weighted by its "w")
//                  {"status", "edges": [[s, e, type, rel, w], ..],
//                   "results": [{"status", "paths": [[[s, e, type, rel], ..], ..], "distances": [..]}, ..]}
//   patterns     --queries q|q|.. [--delete n,..]  each q is one of
//                  x;start;min;max;direction;limit;path condition;end condition   (query_path from a
//                    start node, with the count: {"status", "paths", "ends": [node, ..], "count"})
//                  t;from;to;min;max;direction;rule;bfs;limit;edge types;node types   (names joined by
//                    ",": query_full_path_for_cypher; {"status", "paths"})
//                  s;sources;targets;min;max;direction;rule;limit;condition   (nodes joined by ",":
//                    query_full_path on sets; {"status", "paths"})
//                  {"status", "edges": [[s, e, type, rel], ..], "results": [..]}
//   filtered     --queries q|q|.. [--delete n,..]  each q = kind;start type;start key;min;max;direction;
//                rule;limit;edge type;w;end type, kind khop|paths|onehop|counts: the filtered queries
//                from the node of that type and key, over edges of the edge type (and w equal to the
//                text w when it is not empty), ending at the end type (any when empty); counts group
//                by the end type's "key"; onehop lists its edges as one-edge paths
//                  {"status", "edges": [[s, e, type, rel], ..], "results": [{"status", "paths": [..],
//                   "ends": [node, ..]} or {"status", "rows": [[key text, count], ..]}, ..]}
// A status other than 0 comes with no further fields. Exit code 0 unless the graph cannot be built.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bedrock/conf.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_algorithm_interface.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/colour_classes.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace fs = std::filesystem;
using namespace vorn::graph;
using gdi_ptr = std::shared_ptr<memdb::graph_data_interface2>;

namespace {

struct failure {
  std::string what;
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string number(double v) {
  std::ostringstream o;
  o << std::setprecision(17) << v;
  const std::string s = o.str();
  return (s == "nan" || s == "-nan" || s == "inf" || s == "-inf") ? "null" : s;
}

// ---- the graph ---------------------------------------------------------------------------------

struct edge_file {
  std::string path, type, from, to;
};

class oracle_graph {
 public:
  explicit oracle_graph(const fs::path& dir) : data_(dir / "data") {
    std::set<std::string> node_types, edge_types;
    std::map<std::string, std::string> node_files;
    std::set<std::string> grouped;  // node types whose file has the "group" column
    std::vector<edge_file> edge_files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      const std::vector<std::string> parts = split(name, '.');
      if (parts.size() == 3 && parts[0] == "nodes" && parts[2] == "csv") {
        node_types.insert(parts[1]);
        node_files[parts[1]] = entry.path().string();
        std::ifstream in(entry.path());
        std::string line;
        if (std::getline(in, line) && line.find(',') != std::string::npos) grouped.insert(parts[1]);
      } else if (parts.size() == 5 && parts[0] == "edges" && parts[4] == "csv") {
        edge_types.insert(parts[1]);
        edge_files.push_back({entry.path().string(), parts[1], parts[2], parts[3]});
      }
    }
    std::string schema = R"({"db_name": "oracle", "node_cache": "auto", "edge_cache": "auto", "node_schema": [)";
    bool first = true;
    for (const auto& t : node_types) {
      schema +=
          std::string(first ? "" : ",") + R"({"type": )" + quoted(t) +
          R"(, "indexes": [{"type": "unique", "props": ["key"]}], "props": [{"name": "key", "type": "int64", "default_value": "0", "cache_level": 1})" +
          (grouped.count(t) ? R"(, {"name": "group", "type": "int64", "default_value": "0", "cache_level": 1})" : "") +
          "]}";
      first = false;
    }
    schema += R"(], "edge_schema": [)";
    first = true;
    for (const auto& t : edge_types) {
      schema += std::string(first ? "" : ",") + R"({"type": )" + quoted(t) +
                R"(, "indexes": [], "props": [{"name": "w", "type": "float64", "default_value": "1", "cache_level": 1}]})";
      first = false;
    }
    schema += "]}";
    std::string iconf = R"({"db_name": "oracle", "nodes": [)";
    first = true;
    for (const auto& [t, path] : node_files) {
      iconf += std::string(first ? "" : ",") + R"({"path": )" + quoted(path) + R"(, "type": "csv", "conf": {"type": )" +
               quoted(t) + R"(, "props": [{"name": "key", "column": 0})" +
               (grouped.count(t) ? R"(, {"name": "group", "column": 1})" : "") + "]}}";
      first = false;
    }
    iconf += R"(], "edges": [)";
    first = true;
    for (const auto& e : edge_files) {
      iconf += std::string(first ? "" : ",") + R"({"path": )" + quoted(e.path) +
               R"(, "type": "csv", "conf": {"type": )" + quoted(e.type) +
               R"(, "props": [{"name": "w", "column": 2}], "start_node": {"type": )" + quoted(e.from) +
               R"(, "unique": [{"name": "key", "column": 0}]}, "end_node": {"type": )" + quoted(e.to) +
               R"(, "unique": [{"name": "key", "column": 1}]}}})";
      first = false;
    }
    iconf += "]}";

    conf::register_property_tables();
    auto c = std::make_shared<conf::vorn_conf>();
    c->load_property_define();
    fs::remove_all(data_);
    c->read_property(conf::PROP_KEY[conf::prop_pos::db_data_path])->set_value(data_.string());
    dbm_ = std::make_unique<memdb::db_manager>();
    if (!dbm_->init(c, storage::RW)) throw failure{"cannot open the data directory"};
    graph_schema_s s;
    if (memdb::v2::graph_db_loader::load_schema_from_json(schema, s) != S_OK) throw failure{"schema: " + schema};
    iconf_file_s ic;
    if (memdb::v2::graph_db_loader::load_iconf_from_json(iconf, "", ic) != S_OK) throw failure{"import: " + iconf};
    if (dbm_->create_graph(s) != S_OK) throw failure{"create the graph"};
    g = dbm_->get_graph_v2(s.db_name, false);
    if (!g) throw failure{"find the graph"};
    memdb::graph_importer_interface* importer = g->get_importer(false);
    if (!importer || importer->import_from_empty(ic) != S_OK) throw failure{"import the files"};

    // Names of the node ids, and the ids of the names.
    std::vector<std::string> types;
    if (g->get_all_node_type(types) != S_OK) throw failure{"node types"};
    std::map<uint8_t, std::string> type_of_id;
    for (const auto& t : types) {
      entity_schema_s es;
      if (g->get_node_schema(t, es, true) != S_OK) throw failure{"schema of " + t};
      type_of_id[es.type_i] = t;
    }
    for (uint32_t id = 0; id < g->get_node_id_size(); ++id) {
      const uint8_t t = g->get_node_type_i(id);
      if (t >= EMPTY_TYPE) continue;
      std::vector<std::string> values;
      if (g->get_node_s(id, values) != S_OK || values.empty()) throw failure{"read node " + std::to_string(id)};
      const std::string name = type_of_id[t] + ":" + values[0];
      names_[id] = name;
      ids_[name] = id;
    }
    std::vector<std::string> etypes;
    if (g->get_all_edge_type(etypes) != S_OK) throw failure{"edge types"};
    for (const auto& t : etypes) {
      entity_schema_s es;
      if (g->get_edge_schema(t, es, true) != S_OK) throw failure{"schema of " + t};
      edge_type_names_[es.type_i] = t;
    }
  }
  ~oracle_graph() {
    g.reset();
    if (dbm_) dbm_->release();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  std::string name(uint32_t id) const {
    auto it = names_.find(id);
    return quoted(it == names_.end() ? "?" + std::to_string(id) : it->second);
  }
  uint32_t id(const std::string& name) const {
    auto it = ids_.find(name);
    if (it == ids_.end()) throw failure{"no node " + name};
    return it->second;
  }
  // {"name": id, ..} for every node named at import.
  std::string ids_json() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, id] : ids_) {
      out += std::string(first ? "" : ", ") + quoted(name) + ": " + std::to_string(id);
      first = false;
    }
    return out + "}";
  }
  std::string edge_type(uint8_t t) const {
    auto it = edge_type_names_.find(t);
    return quoted(it == edge_type_names_.end() ? "?" : it->second);
  }

  gdi_ptr g;
  memdb::db_manager& catalogue() { return *dbm_; }

 private:
  fs::path data_;
  std::unique_ptr<memdb::db_manager> dbm_;
  std::map<uint32_t, std::string> names_;
  std::map<std::string, uint32_t> ids_;
  std::map<uint8_t, std::string> edge_type_names_;
};

// ---- commands ----------------------------------------------------------------------------------

using options = std::map<std::string, std::string>;

std::string opt(const options& o, const std::string& key, const std::string& fallback = "") {
  auto it = o.find(key);
  return it == o.end() ? fallback : it->second;
}

std::set<std::string> type_set(const options& o, const std::string& key) {
  const std::vector<std::string> v = split(opt(o, key), ',');
  return {v.begin(), v.end()};
}

std::string status_only(STATUS_ENUM s) { return "{\"status\": " + std::to_string(s) + "}"; }

std::string run_louvain(oracle_graph& og, const options& o) {
  memdb::graph_algorithm_interface::score_list<uint32_t> result;
  int count = 0;
  const std::string weighted = opt(o, "weighted");
  const STATUS_ENUM s = og.g->get_algorithm_interface()->louvain(
      og.g, result, count, weighted, weighted.empty() ? "" : "w", std::stoul(opt(o, "iterations", "10")),
      std::stoul(opt(o, "levels", "10")), 2);
  if (s != S_OK) return status_only(s);
  std::string out = "{\"status\": 0, \"count\": " + std::to_string(count) + ", \"labels\": {";
  bool first = true;
  for (const auto& r : result) {
    if (og.g->get_node_type_i(r.id) >= EMPTY_TYPE) continue;
    out += std::string(first ? "" : ", ") + og.name(r.id) + ": " + og.name(r.score);
    first = false;
  }
  return out + "}}";
}

std::string run_triangles(oracle_graph& og, const options& o) {
  int count = 0;
  const STATUS_ENUM s =
      og.g->get_algorithm_interface()->triangle_count(og.g, type_set(o, "node-types"), type_set(o, "edge-types"), count);
  if (s != S_OK) return status_only(s);
  return "{\"status\": 0, \"count\": " + std::to_string(count) + "}";
}

std::string run_clustering(oracle_graph& og, const options& o) {
  std::map<uint32_t, double> result;
  const STATUS_ENUM s = og.g->get_algorithm_interface()->local_clustering_coefficient(
      og.g, type_set(o, "node-types"), type_set(o, "edge-types"), 0, result);
  if (s != S_OK) return status_only(s);
  std::string out = "{\"status\": 0, \"coefficients\": {";
  bool first = true;
  for (const auto& [id, c] : result) {
    out += std::string(first ? "" : ", ") + og.name(id) + ": " + number(c);
    first = false;
  }
  return out + "}}";
}

std::string run_colouring(oracle_graph& og, const options& o) {
  tbb::concurrent_unordered_map<uint32_t, uint32_t> result;
  const STATUS_ENUM s = og.g->get_algorithm_interface()->greedy_graph_coloring(og.g, type_set(o, "node-types"),
                                                                              type_set(o, "edge-types"), result);
  if (s != S_OK) return status_only(s);
  std::map<uint32_t, uint32_t> sorted(result.begin(), result.end());
  std::string out = "{\"status\": 0, \"colours\": {";
  bool first = true;
  for (const auto& [id, c] : sorted) {
    out += std::string(first ? "" : ", ") + og.name(id) + ": " + std::to_string(c);
    first = false;
  }
  return out + "}}";
}

std::string run_jaccard(oracle_graph& og, const options& o) {
  std::string out = "{\"status\": 0, \"values\": [";
  bool first = true;
  for (const std::string& pair : split(opt(o, "pairs"), ',')) {
    const std::vector<std::string> ab = split(pair, ';');
    if (ab.size() != 2) throw failure{"bad pair " + pair};
    double v = 0;
    const STATUS_ENUM s =
        og.g->get_algorithm_interface()->jaccard_similarity_between_two_node(og.g, og.id(ab[0]), og.id(ab[1]), v);
    if (s != S_OK) return status_only(s);
    out += std::string(first ? "" : ", ") + "[" + quoted(ab[0]) + ", " + quoted(ab[1]) + ", " + number(v) + "]";
    first = false;
  }
  return out + "]}";
}

std::string run_sssp(oracle_graph& og, const options& o) {
  std::vector<uint32_t> nodes;
  std::vector<std::vector<edge_id>> paths;
  const STATUS_ENUM s = og.g->get_algorithm_interface()->single_source_shortest_path_unweighted(
      og.g, og.id(opt(o, "source")), type_set(o, "node-types"), type_set(o, "edge-types"),
      std::stoi(opt(o, "min", "1")), std::stoi(opt(o, "max", "1000")),
      static_cast<SearchDirectionType>(std::stoi(opt(o, "direction", "1"))), 0, nodes, paths);
  if (s != S_OK) return status_only(s);
  std::string out = "{\"status\": 0, \"paths\": [";
  for (size_t p = 0; p < paths.size(); ++p) {
    out += p ? ", [" : "[";
    for (size_t k = 0; k < paths[p].size(); ++k) {
      const edge_id& e = paths[p][k];
      out += std::string(k ? ", " : "") + "[" + og.name(e.start_id) + ", " + og.name(e.end_id) + ", " +
             og.edge_type(e.type) + "]";
    }
    out += "]";
  }
  return out + "]}";
}

std::vector<double> doubles(const std::string& text) {
  std::vector<double> out;
  for (const std::string& x : split(text, ',')) out.push_back(std::stod(x));
  return out;
}

std::string run_vectors(oracle_graph& og, const options& o) {
  const std::vector<double> a = doubles(opt(o, "a")), b = doubles(opt(o, "b"));
  double e = 0, p = 0;
  const STATUS_ENUM se = og.g->get_algorithm_interface()->euclidean_distance(og.g, a, b, e);
  const STATUS_ENUM sp = og.g->get_algorithm_interface()->pearson_similarity(og.g, a, b, p);
  return "{\"euclidean\": [" + std::to_string(se) + ", " + number(e) + "], \"pearson\": [" + std::to_string(sp) +
         ", " + number(p) + "]}";
}

std::string name_list(const oracle_graph& og, const std::vector<uint32_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + og.name(ids[i]);
  return out + "]";
}

template <class Edges>
std::string edge_list_json(const oracle_graph& og, const Edges& edges) {
  std::string out = "[";
  bool first = true;
  for (const edge_id& e : edges) {
    out += std::string(first ? "" : ", ") + "[" + og.name(e.start_id) + ", " + og.name(e.end_id) + ", " +
           og.edge_type(e.type) + "]";
    first = false;
  }
  return out + "]";
}

std::vector<uint32_t> node_ids(const oracle_graph& og, const options& o, const std::string& key) {
  std::vector<uint32_t> out;
  for (const std::string& n : split(opt(o, key), ',')) out.push_back(og.id(n));
  return out;
}

SearchDirectionType direction_of(const options& o) {
  return static_cast<SearchDirectionType>(std::stoi(opt(o, "direction", "1")));
}

std::string run_levels(oracle_graph& og, const options& o) {
  const uint32_t s = og.id(opt(o, "source"));
  const int lo = std::stoi(opt(o, "min", "1")), hi = std::stoi(opt(o, "max", "1"));
  const SearchDirectionType dir = direction_of(o);
  const std::string cond = opt(o, "condition");
  memdb::level_lists lists, limited;
  memdb::level_maps maps;
  tbb::concurrent_vector<uint64_t> counts;
  STATUS_ENUM st = og.g->query_simple_neighbour(s, lo, hi, dir, cond, lists, nullptr);
  if (st != S_OK) return status_only(st);
  if ((st = og.g->query_neighbour(s, lo, hi, dir, cond, maps)) != S_OK) return status_only(st);
  if ((st = og.g->query_neighbour_count(s, lo, hi, dir, cond, counts)) != S_OK) return status_only(st);
  // A limit no search reaches: the same levels (the plain class would run unlimited below 1 too).
  if ((st = og.g->query_simple_neighbour_limit(s, lo, hi, dir, cond, 2147483647, limited, nullptr)) != S_OK)
    return status_only(st);
  std::string out = "{\"status\": 0, \"lists\": [";
  for (size_t k = 0; k < lists.size(); ++k)
    out += (k ? ", " : "") + name_list(og, std::vector<uint32_t>(lists[k].begin(), lists[k].end()));
  out += "], \"limited\": [";
  for (size_t k = 0; k < limited.size(); ++k)
    out += (k ? ", " : "") + name_list(og, std::vector<uint32_t>(limited[k].begin(), limited[k].end()));
  out += "], \"maps\": [";
  for (size_t k = 0; k < maps.size(); ++k) {
    out += k ? ", [" : "[";
    bool first = true;
    for (const auto& [parent, kids] : maps[k])
      for (uint32_t kid : kids) {
        out += std::string(first ? "" : ", ") + "[" + og.name(parent) + ", " + og.name(kid) + "]";
        first = false;
      }
    out += "]";
  }
  out += "], \"counts\": [";
  for (size_t k = 0; k < counts.size(); ++k) out += (k ? ", " : "") + std::to_string(counts[k]);
  return out + "]}";
}

std::string run_sets(oracle_graph& og, const options& o) {
  const std::vector<uint32_t> sources = node_ids(og, o, "sources");
  const int lo = std::stoi(opt(o, "min", "1")), hi = std::stoi(opt(o, "max", "1"));
  const int limit = std::stoi(opt(o, "limit", "0"));
  const SearchDirectionType dir = direction_of(o);
  const std::string cond = opt(o, "condition"), op = opt(o, "op");
  memdb::node_list nodes;
  memdb::edge_list edges;
  std::vector<uint32_t> ids;
  tbb::concurrent_set<edge_id> relations;
  STATUS_ENUM st = S_OK;
  if (op == "common") {
    st = og.g->query_common_neighbour(sources, lo, hi, dir, cond, nodes, edges);
  } else if (op == "union") {
    st = og.g->query_union_neighbour(sources, lo, hi, dir, cond, nodes, edges);
  } else if (op == "difference" || op == "symmetric") {
    if (sources.size() != 2) throw failure{"two sources wanted"};
    st = op == "difference"
             ? og.g->query_difference_neighbour(int(sources[0]), int(sources[1]), lo, hi, dir, cond, nodes, edges)
             : og.g->query_standard_difference_neighbour(int(sources[0]), int(sources[1]), lo, hi, dir, cond, nodes,
                                                         edges);
  } else if (op == "simple") {
    st = og.g->query_common_simple_neighbour(sources, lo, hi, dir, cond, nodes);
  } else if (op == "blocked") {
    st = og.g->query_common_neighbour_without_relations(sources, lo, hi, dir, cond, limit, nodes);
  } else if (op == "few" || op == "limited") {
    st = op == "few" ? og.g->query_common_neighbour_with_few_relations(sources, lo, hi, dir, cond, limit, ids, relations)
                     : og.g->query_common_neighbour_with_limit(sources, lo, hi, dir, cond, limit, ids, relations);
    nodes.grow_by(ids.begin(), ids.end());
  } else if (op == "paths") {
    std::vector<std::string> nt, et;
    st = og.g->query_common_neighbour(sources, lo, hi, dir, cond, nodes, edges, nt, et);
  } else {
    throw failure{"unknown set operation " + op};
  }
  if (st != S_OK) return status_only(st);
  std::string out = "{\"status\": 0, \"nodes\": " + name_list(og, std::vector<uint32_t>(nodes.begin(), nodes.end()));
  out += ", \"edges\": " + (relations.empty() ? edge_list_json(og, edges) : edge_list_json(og, relations));
  return out + "}";
}

std::string run_subgraph(oracle_graph& og, const options& o) {
  const std::string form = opt(o, "form");
  const int lo = std::stoi(opt(o, "min", "1")), hi = std::stoi(opt(o, "max", "1"));
  const SearchDirectionType dir = direction_of(o);
  const std::string cond = opt(o, "condition");
  memdb::node_list nodes;
  memdb::edge_list edges;
  STATUS_ENUM st = S_OK;
  if (form == "window") {
    st = og.g->query_subgraph(og.id(opt(o, "source")), lo, hi, dir, cond, edges, nodes);
  } else if (form == "limit") {
    st = og.g->query_subgraph(og.id(opt(o, "source")), lo, hi, dir, cond, std::stoi(opt(o, "limit", "0")), edges,
                              nodes);
  } else if (form == "seeds") {
    st = og.g->query_subgraph_with_node_neighbour(node_ids(og, o, "nodes"), dir, std::stoi(opt(o, "hops", "1")), edges,
                                                  nodes);
  } else if (form == "list") {
    st = og.g->query_subgraph(node_ids(og, o, "nodes"), edges, nodes);
  } else {
    throw failure{"unknown subgraph form " + form};
  }
  if (st != S_OK) return status_only(st);
  return "{\"status\": 0, \"nodes\": " + name_list(og, std::vector<uint32_t>(nodes.begin(), nodes.end())) +
         ", \"edges\": " + edge_list_json(og, edges) + "}";
}

std::string run_derive(oracle_graph& og, const options& o) {
  const std::vector<uint32_t> listed = node_ids(og, o, "nodes");
  const std::set<uint32_t> in(listed.begin(), listed.end());
  std::vector<edge_id> all;
  if (STATUS_ENUM s = og.g->get_all_edge_id(all)) return status_only(s);
  tbb::concurrent_vector<edge_id> edges;
  for (const edge_id& e : all)
    if (in.count(e.start_id & NODE_ID_MASK) && in.count(e.end_id & NODE_ID_MASK)) edges.push_back(e);
  tbb::concurrent_vector<uint32_t> nodes(listed.begin(), listed.end());
  STATUS_ENUM st = S_OK;
  try {
    st = og.catalogue().create_graph_from_subgraph("derived", "oracle", false, edges, nodes);
  } catch (const vorn_exception& e) {
    st = e.status();
  }
  if (st != S_OK) return status_only(st);
  gdi_ptr d = og.catalogue().get_graph_v2("derived", false);
  std::string out = "{\"status\": 0, \"nodes\": [";
  for (uint32_t id = 0; id < d->get_node_id_size(); ++id) {
    std::vector<std::string> values;
    if (d->get_node_s(id, values) != S_OK || values.empty()) throw failure{"read derived node " + std::to_string(id)};
    out += std::string(id ? ", " : "") + "[" + std::to_string(id) + ", " + (quoted)(values[0]) + "]";
  }
  out += "], \"edges\": [";
  std::vector<edge_id> derived;
  if (STATUS_ENUM s = d->get_all_edge_id(derived)) return status_only(s);
  bool first = true;
  for (const edge_id& e : derived) {
    const uint32_t s = e.start_id & NODE_ID_MASK, t = e.end_id & NODE_ID_MASK;
    const uint16_t rel = e.rel_id;
    std::vector<std::string> values;
    edge_id_basic key{s, t, rel};
    if (d->get_edge_s(e.type, key, values) != S_OK || values.empty())
      throw failure{"read derived edge"};
    out += std::string(first ? "" : ", ") + "[" + std::to_string(s) + ", " + std::to_string(t) + ", " +
           og.edge_type(e.type) + ", " + std::to_string(rel) + ", " + values[0] + "]";
    first = false;
  }
  return out + "]}";
}

// ---- whole-graph analytics ---------------------------------------------------------------------

std::string with_ids(const oracle_graph& og, STATUS_ENUM s, const std::string& fields) {
  if (s != S_OK) return status_only(s);
  return "{\"status\": 0, \"ids\": " + og.ids_json() + fields + "}";
}

template <class Scores>
std::string score_pairs(const oracle_graph& og, const Scores& scores) {
  std::string out = "[";
  bool first = true;
  for (const auto& r : scores) {
    out += std::string(first ? "" : ", ") + "[" + og.name(r.id) + ", " + number(static_cast<double>(r.score)) + "]";
    first = false;
  }
  return out + "]";
}

template <class Pairs>
std::string label_pairs(const oracle_graph& og, const Pairs& pairs) {
  std::string out = "[";
  bool first = true;
  for (const auto& r : pairs) {
    out += std::string(first ? "" : ", ") + "[" + og.name(r.id) + ", " + og.name(r.score) + "]";
    first = false;
  }
  return out + "]";
}

std::string run_pagerank(oracle_graph& og, const options& o) {
  const float damping = std::stof(opt(o, "damping", "0.85"));
  const uint32_t max_iter = static_cast<uint32_t>(std::stoul(opt(o, "max-iter", "20")));
  const float tolerance = std::stof(opt(o, "tolerance", "0"));
  const float initial = std::stof(opt(o, "initial", "1"));
  const bool both = opt(o, "bidirection", "0") == "1";
  const std::string weighted = opt(o, "weighted");
  const std::string weight = weighted.empty() ? "" : "w";
  std::vector<node_score<float>> scores, top;
  auto* algo = og.g->get_algorithm_interface();
  STATUS_ENUM s = algo->pagerank(og.g, scores, damping, max_iter, tolerance, initial, weighted, weight, both);
  std::string fields = ", \"scores\": " + score_pairs(og, scores);
  if (s == S_OK && o.count("top-k")) {
    s = algo->pagerank_top_k(og.g, top, damping, max_iter, tolerance, initial, weighted, weight, both,
                             static_cast<uint32_t>(std::stoul(opt(o, "top-k"))));
    fields += ", \"top\": " + score_pairs(og, top);
  }
  return with_ids(og, s, fields);
}

std::string run_components(oracle_graph& og, bool strong) {
  memdb::graph_algorithm_interface::score_list<uint32_t> pairs;
  int count = 0;
  auto* algo = og.g->get_algorithm_interface();
  const STATUS_ENUM s = strong ? algo->scc(og.g, pairs, count) : algo->wcc(og.g, pairs, count);
  return with_ids(og, s, ", \"count\": " + std::to_string(count) + ", \"pairs\": " + label_pairs(og, pairs));
}

std::string run_kcore(oracle_graph& og, const options& o) {
  tbb::concurrent_vector<uint32_t> nodes;
  unsigned int k = static_cast<unsigned int>(std::stoul(opt(o, "k", "2")));
  const STATUS_ENUM s = og.g->get_algorithm_interface()->k_core(og.g, nodes, k);
  std::string list = "[";
  for (size_t i = 0; i < nodes.size(); ++i) list += std::string(i ? ", " : "") + og.name(nodes[i]);
  return with_ids(og, s, ", \"nodes\": " + list + "]");
}

std::string run_betweenness(oracle_graph& og, const options& o) {
  std::vector<node_score<int64_t>> scores;
  const STATUS_ENUM s = og.g->get_algorithm_interface()->BetCentrality(
      og.g, scores, static_cast<SearchDirectionType>(std::stoi(opt(o, "direction", "1"))),
      static_cast<uint32_t>(std::stoul(opt(o, "limit", "4294967295"))));
  return with_ids(og, s, ", \"scores\": " + score_pairs(og, scores));
}

std::string run_closeness(oracle_graph& og, const options& o) {
  memdb::graph_algorithm_interface::score_list<float> scores;
  const STATUS_ENUM s = og.g->get_algorithm_interface()->CloCentrality(
      og.g, scores, opt(o, "normalised", "0") == "1", static_cast<uint32_t>(std::stoul(opt(o, "limit", "4294967295"))));
  return with_ids(og, s, ", \"scores\": " + score_pairs(og, scores));
}

std::string run_lpa(oracle_graph& og, const options& o) {
  const bool semi = opt(o, "mode", "sync") == "semi";
  const uint32_t max_iter = static_cast<uint32_t>(std::stoul(opt(o, "max-iter", "10")));
  std::vector<node_score<uint32_t>> labels;
  auto* algo = og.g->get_algorithm_interface();
  const STATUS_ENUM s = semi ? algo->lpa(og.g, labels, max_iter) : algo->lpa_sync(og.g, labels, max_iter);
  std::string fields = ", \"labels\": " + label_pairs(og, labels);
  if (s == S_OK && semi) {
    // The colour classes the run used: the colouring depends on the adjacency table only.
    std::vector<std::vector<uint32_t>> classes;
    algorithms::message_passing::colour_classes(algorithms::graph_access(og.g.get()).adjacency_rows(), classes);
    fields += ", \"classes\": [";
    for (size_t c = 0; c < classes.size(); ++c) {
      fields += c ? ", [" : "[";
      for (size_t i = 0; i < classes[c].size(); ++i) fields += std::string(i ? ", " : "") + og.name(classes[c][i]);
      fields += "]";
    }
    fields += "]";
  }
  return with_ids(og, s, fields);
}

std::string run_topk(oracle_graph& og, const options& o) {
  std::vector<std::string> values;
  std::vector<long long> counts;
  const STATUS_ENUM s = og.g->count_one_neighbour_relations_top_k(
      opt(o, "node-type"), type_set(o, "edge-types"), type_set(o, "neighbour-types"),
      static_cast<SearchDirectionType>(std::stoi(opt(o, "direction", "1"))), "key", std::stoi(opt(o, "k", "10")),
      opt(o, "descending", "1") == "1", values, counts);
  std::string rows = ", \"rows\": [";
  for (size_t i = 0; i < values.size() && i < counts.size(); ++i)
    rows += std::string(i ? ", " : "") + "[" + ::quoted(values[i]) + ", " + std::to_string(counts[i]) + "]";
  return with_ids(og, s, rows + "]");
}

std::string run_clusters(oracle_graph& og, const options& o) {
  // A node is named, or given by its raw id as "#<n>" (which may be negative or past the table).
  const auto node = [&](const std::string& name) {
    return name.rfind('#', 0) == 0 ? std::stoi(name.substr(1)) : static_cast<int>(og.id(name));
  };
  std::vector<int> nodes;
  for (const std::string& n : split(opt(o, "nodes"), ',')) nodes.push_back(node(n));
  std::vector<edge_id_adj> edges;
  for (const std::string& pair : split(opt(o, "edges"), ',')) {
    const std::vector<std::string> se = split(pair, ';');
    if (se.size() != 2) throw failure{"bad edge " + pair};
    edges.push_back({static_cast<uint32_t>(node(se[0])), static_cast<uint32_t>(node(se[1]))});
  }
  std::map<std::string, std::string> props;
  for (const std::string& tp : split(opt(o, "props"), ',')) {
    const size_t colon = tp.find(':');
    if (colon == std::string::npos) throw failure{"bad property " + tp};
    props[tp.substr(0, colon)] = tp.substr(colon + 1);
  }
  std::unordered_map<uint8_t, tbb::concurrent_unordered_map<std::string, tbb::concurrent_vector<int>>> clusters;
  tbb::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>> values;
  std::vector<tbb::concurrent_unordered_map<int, uint64_t>> counts;
  std::unordered_map<uint8_t, std::string> types;
  const STATUS_ENUM s = og.g->query_prop_cluster(nodes, edges, props, clusters, values, counts, types);
  if (s != S_OK) return status_only(s);

  const auto type_name = [&](uint8_t t) {
    const auto it = types.find(t);
    return ::quoted(it == types.end() ? "?" + std::to_string(t) : it->second);
  };
  std::string out = ", \"types\": {";
  bool first = true;
  for (const auto& [t, name] : std::map<uint8_t, std::string>(types.begin(), types.end())) {
    out += std::string(first ? "" : ", ") + ::quoted(name) + ": " + std::to_string(t);
    first = false;
  }
  out += "}, \"values\": [";
  first = true;
  for (const auto& [id, by_type] :
       std::map<int, std::unordered_map<uint8_t, std::string>>(values.begin(), values.end()))
    for (const auto& [t, value] : std::map<uint8_t, std::string>(by_type.begin(), by_type.end())) {
      out += std::string(first ? "" : ", ") + "[" + std::to_string(id) + ", " + type_name(t) + ", " + ::quoted(value) +
             "]";
      first = false;
    }
  out += "], \"clusters\": [";
  first = true;
  std::map<std::pair<uint8_t, std::string>, std::vector<int>> sorted;
  for (const auto& [t, by_value] : clusters)
    for (const auto& [value, members] : by_value) sorted[{t, value}].assign(members.begin(), members.end());
  for (const auto& [key, members] : sorted) {
    out += std::string(first ? "" : ", ") + "[" + type_name(key.first) + ", " + ::quoted(key.second) + ", [";
    for (size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + og.name(static_cast<uint32_t>(members[i]));
    out += "]]";
    first = false;
  }
  out += "], \"counts\": [";
  first = true;
  for (size_t a = 0; a < counts.size(); ++a)
    for (const auto& [b, c] : std::map<int, uint64_t>(counts[a].begin(), counts[a].end())) {
      out += std::string(first ? "" : ", ") + "[" + std::to_string(a) + ", " + std::to_string(b) + ", " +
             std::to_string(c) + "]";
      first = false;
    }
  return with_ids(og, s, out + "]");
}

std::string edge_text(oracle_graph& og, const edge_id& e) {
  return "[" + og.name(e.start_id) + ", " + og.name(e.end_id) + ", " + og.edge_type(e.type) + ", " +
         std::to_string(e.rel_id) + "]";
}

// The nodes of --delete were removed by main before the command runs.
std::string run_allpaths(oracle_graph& og, const options& o) {
  std::vector<edge_id> edges;
  if (STATUS_ENUM s = og.g->get_all_edge_id(edges)) return status_only(s);
  std::string out = "{\"status\": 0, \"edges\": [";
  for (size_t k = 0; k < edges.size(); ++k) out += (k ? ", " : "") + edge_text(og, edges[k]);
  out += "], \"results\": [";
  bool first = true;
  for (const std::string& q : split(opt(o, "queries"), '|')) {
    std::vector<std::string> f = split(q, ';');
    if (f.size() == 8) f.push_back("");
    if (f.size() != 9) throw failure{"bad query " + q};
    memdb::path_list paths;
    memdb::node_list nodes;
    // Rule "k": the first-k paths (query_path kind 1), the limit being k.
    const STATUS_ENUM s =
        f[5] == "k"
            ? og.g->query_path(og.id(f[0]), og.id(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                               static_cast<SearchDirectionType>(std::stoi(f[4])), f[8], std::stoi(f[7]), 1, paths, nodes)
            : og.g->query_full_path(og.id(f[0]), og.id(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                                    static_cast<SearchDirectionType>(std::stoi(f[4])), f[8], std::stoll(f[7]),
                                    static_cast<DistinctType>(std::stoi(f[5])), f[6] == "1", paths);
    out += std::string(first ? "" : ", ") + "{\"status\": " + std::to_string(s) + ", \"paths\": [";
    first = false;
    for (size_t p = 0; p < paths.size(); ++p) {
      out += p ? ", [" : "[";
      for (size_t k = 0; k < paths[p].size(); ++k) out += (k ? ", " : "") + edge_text(og, paths[p][k]);
      out += "]";
    }
    out += "]}";
  }
  return out + "]}";
}

// Shortest paths between two nodes and weighted shortest paths, many queries on one import.
std::string run_shortest(oracle_graph& og, const options& o) {
  std::vector<edge_id> edges;
  if (STATUS_ENUM s = og.g->get_all_edge_id(edges)) return status_only(s);
  std::string out = "{\"status\": 0, \"edges\": [";
  for (size_t k = 0; k < edges.size(); ++k) {
    edge_id_basic id{edges[k].start_id, edges[k].end_id, edges[k].rel_id};
    std::vector<std::string> values;
    if (STATUS_ENUM s = og.g->get_edge_s(edges[k].type, id, values)) return status_only(s);
    std::string e = edge_text(og, edges[k]);
    e.pop_back();
    out += (k ? ", " : "") + e + ", " + (values.empty() ? "null" : values[0]) + "]";
  }
  out += "], \"results\": [";
  bool first = true;
  const auto path_text = [&](const std::vector<edge_id>& p) {
    std::string t = "[";
    for (size_t k = 0; k < p.size(); ++k) t += (k ? ", " : "") + edge_text(og, p[k]);
    return t + "]";
  };
  for (const std::string& q : split(opt(o, "queries"), '|')) {
    std::vector<std::string> f = split(q, ';');
    if (f.size() == 6) f.push_back("");
    if (f.size() != 7) throw failure{"bad query " + q};
    const int depth = std::stoi(f[3]);
    const auto dir = static_cast<SearchDirectionType>(std::stoi(f[4]));
    STATUS_ENUM s = S_OK;
    std::vector<std::vector<edge_id>> paths;
    std::vector<double> distances;
    std::vector<std::string> nt, et;
    if (f[0] == "all") {
      s = og.g->query_shortest_path(og.id(f[1]), og.id(f[2]), depth, dir, f[6], paths, std::stoull(f[5]), nt, et);
    } else if (f[0] == "typed") {
      const std::vector<std::string> sets = split(f[6], '/');
      const auto names_of = [&](size_t i) {
        std::set<std::string> out;
        if (i < sets.size())
          for (const std::string& n : split(sets[i], ','))
            if (!n.empty()) out.insert(n);
        return out;
      };
      std::vector<edge_id> path;
      s = og.g->query_shortest_path(og.id(f[1]), og.id(f[2]), depth, dir, names_of(0), names_of(1), path);
      paths.push_back(path);
    } else if (f[0] == "dijkstra") {
      std::vector<uint32_t> targets;
      for (const std::string& n : split(f[2], ',')) targets.push_back(og.id(n));
      s = og.g->query_dijkstra(f[6], "w", og.id(f[1]), targets, dir, paths, distances, nt, et);
    } else {
      throw failure{"bad query kind " + f[0]};
    }
    out += std::string(first ? "" : ", ") + "{\"status\": " + std::to_string(s) + ", \"paths\": [";
    first = false;
    for (size_t p = 0; p < paths.size(); ++p) out += (p ? ", " : "") + path_text(paths[p]);
    out += "], \"distances\": [";
    for (size_t d = 0; d < distances.size(); ++d) out += (d ? ", " : "") + number(distances[d]);
    out += "]}";
  }
  return out + "]}";
}

std::string paths_text(oracle_graph& og, const memdb::path_list& paths) {
  std::string out = "[";
  for (size_t p = 0; p < paths.size(); ++p) {
    out += p ? ", [" : "[";
    for (size_t k = 0; k < paths[p].size(); ++k) out += (k ? ", " : "") + edge_text(og, paths[p][k]);
    out += "]";
  }
  return out + "]";
}

std::string run_patterns(oracle_graph& og, const options& o) {
  std::vector<edge_id> edges;
  if (STATUS_ENUM s = og.g->get_all_edge_id(edges)) return status_only(s);
  std::string out = "{\"status\": 0, \"edges\": [";
  for (size_t k = 0; k < edges.size(); ++k) out += (k ? ", " : "") + edge_text(og, edges[k]);
  out += "], \"results\": [";
  bool first = true;
  for (const std::string& q : split(opt(o, "queries"), '|')) {
    std::vector<std::string> f = split(q, ';');
    out += first ? "" : ", ";
    first = false;
    memdb::path_list paths;
    if (!f.empty() && f[0] == "x") {
      while (f.size() < 8) f.push_back("");
      if (f.size() != 8) throw failure{"bad query " + q};
      memdb::node_list ends;
      const auto dir = static_cast<SearchDirectionType>(std::stoi(f[4]));
      const STATUS_ENUM s = og.g->query_path(og.id(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[5]), dir, f[6],
                                             f[7], ends, paths);
      uint64_t count = 0;
      const STATUS_ENUM c = og.g->query_path_count(og.id(f[1]), std::stoi(f[2]), std::stoi(f[3]), dir, f[6], f[7], count);
      if (s != S_OK || c != S_OK) {
        out += status_only(s != S_OK ? s : c);
        continue;
      }
      out += "{\"status\": 0, \"paths\": " + paths_text(og, paths) + ", \"ends\": [";
      for (size_t k = 0; k < ends.size(); ++k) out += (k ? ", " : "") + og.name(ends[k]);
      out += "], \"count\": " + std::to_string(count) + "}";
    } else if (!f.empty() && f[0] == "t") {
      while (f.size() < 11) f.push_back("");
      if (f.size() != 11) throw failure{"bad query " + q};
      const std::vector<std::string> et = split(f[9], ','), nt = split(f[10], ',');
      const STATUS_ENUM s = og.g->query_full_path_for_cypher(
          og.id(f[1]), og.id(f[2]), std::stoi(f[3]), std::stoi(f[4]), static_cast<SearchDirectionType>(std::stoi(f[5])),
          std::set<std::string>(et.begin(), et.end()), std::set<std::string>(nt.begin(), nt.end()), std::stoll(f[8]),
          static_cast<DistinctType>(std::stoi(f[6])), f[7] == "1", paths);
      out += s != S_OK ? status_only(s) : "{\"status\": 0, \"paths\": " + paths_text(og, paths) + "}";
    } else if (!f.empty() && f[0] == "s") {
      while (f.size() < 9) f.push_back("");
      if (f.size() != 9) throw failure{"bad query " + q};
      std::set<uint32_t> sources, targets;
      for (const std::string& n : split(f[1], ',')) sources.insert(og.id(n));
      for (const std::string& n : split(f[2], ',')) targets.insert(og.id(n));
      const STATUS_ENUM s = og.g->query_full_path(sources, targets, std::stoi(f[3]), std::stoi(f[4]),
                                                  static_cast<SearchDirectionType>(std::stoi(f[5])), f[8],
                                                  std::stoll(f[7]), static_cast<DistinctType>(std::stoi(f[6])), paths);
      out += s != S_OK ? status_only(s) : "{\"status\": 0, \"paths\": " + paths_text(og, paths) + "}";
    } else {
      throw failure{"bad query " + q};
    }
  }
  return out + "]}";
}

std::string run_filtered(oracle_graph& og, const options& o) {
  std::vector<edge_id> edges;
  if (STATUS_ENUM s = og.g->get_all_edge_id(edges)) return status_only(s);
  std::string out = "{\"status\": 0, \"edges\": [";
  for (size_t k = 0; k < edges.size(); ++k) out += (k ? ", " : "") + edge_text(og, edges[k]);
  out += "], \"results\": [";
  bool first = true;
  for (const std::string& q : split(opt(o, "queries"), '|')) {
    std::vector<std::string> f = split(q, ';');
    while (f.size() < 11) f.push_back("");
    const std::string &kind = f[0], &start_type = f[1], &edge_type = f[8], &end_type = f[10];
    const std::map<std::string, std::string> start{{"key", f[2]}};
    std::map<std::string, std::string> edge_props;
    if (!f[9].empty()) edge_props["w"] = f[9];
    const int lo = std::stoi(f[3]), hi = std::stoi(f[4]);
    const auto dir = static_cast<SearchDirectionType>(std::stoi(f[5]));
    memdb::path_list paths;
    memdb::node_list starts, ends;
    std::string body;
    STATUS_ENUM s = S_OK;
    if (kind == "khop" || kind == "paths") {
      s = kind == "khop"
              ? og.g->query_neighbour_with_filter(start_type, start, lo, hi, dir, edge_type, edge_props, end_type, {},
                                                  paths, starts, ends)
              : og.g->query_path_with_filter(start_type, start, lo, hi, dir, edge_type, edge_props,
                                             std::vector<std::string>{end_type}, {{}}, paths, starts, ends,
                                             static_cast<DistinctType>(std::stoi(f[6])), std::stoll(f[7]));
      body = ", \"paths\": " + paths_text(og, paths) + ", \"ends\": [";
      for (size_t k = 0; k < ends.size(); ++k) body += (k ? ", " : "") + og.name(ends[k]);
      body += "]";
    } else if (kind == "onehop") {
      memdb::edge_list found;
      s = og.g->query_neighbour_with_edge_filter(start_type, start, edge_type, true, end_type, {}, dir, found);
      for (const edge_id& e : found) paths.push_back({e});
      body = ", \"paths\": " + paths_text(og, paths);
    } else if (kind == "counts") {
      std::vector<std::string> keys;
      std::vector<long long> counts;
      s = og.g->count_neighbour_with_prop_filter(start_type, start, edge_type, edge_props, end_type, "key", dir, lo, hi,
                                                 keys, counts);
      body = ", \"rows\": [";
      for (size_t i = 0; i < keys.size() && i < counts.size(); ++i)
        body += std::string(i ? ", " : "") + "[" + ::quoted(keys[i]) + ", " + std::to_string(counts[i]) + "]";
      body += "]";
    } else {
      throw failure{"bad query " + q};
    }
    out += std::string(first ? "" : ", ") + "{\"status\": " + std::to_string(s) + (s == S_OK ? body : "") + "}";
    first = false;
  }
  return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <command> --graph <dir> [options]\n", argv[0]);
    return 2;
  }
  const std::string command = argv[1];
  options o;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0) {
      std::fprintf(stderr, "bad option %s\n", key.c_str());
      return 2;
    }
    o[key.substr(2)] = argv[i + 1];
  }
  try {
    oracle_graph og(opt(o, "graph"));
    for (const std::string& name : split(opt(o, "delete"), ','))
      if (og.g->remove_node(og.id(name)) != S_OK) throw failure{"cannot remove " + name};
    std::string out;
    if (command == "louvain") out = run_louvain(og, o);
    else if (command == "triangles") out = run_triangles(og, o);
    else if (command == "clustering") out = run_clustering(og, o);
    else if (command == "colouring") out = run_colouring(og, o);
    else if (command == "jaccard") out = run_jaccard(og, o);
    else if (command == "sssp") out = run_sssp(og, o);
    else if (command == "vectors") out = run_vectors(og, o);
    else if (command == "levels") out = run_levels(og, o);
    else if (command == "sets") out = run_sets(og, o);
    else if (command == "patterns") out = run_patterns(og, o);
    else if (command == "subgraph") out = run_subgraph(og, o);
    else if (command == "derive") out = run_derive(og, o);
    else if (command == "pagerank") out = run_pagerank(og, o);
    else if (command == "wcc") out = run_components(og, false);
    else if (command == "scc") out = run_components(og, true);
    else if (command == "kcore") out = run_kcore(og, o);
    else if (command == "betweenness") out = run_betweenness(og, o);
    else if (command == "closeness") out = run_closeness(og, o);
    else if (command == "lpa") out = run_lpa(og, o);
    else if (command == "topk") out = run_topk(og, o);
    else if (command == "clusters") out = run_clusters(og, o);
    else if (command == "allpaths") out = run_allpaths(og, o);
    else if (command == "shortest") out = run_shortest(og, o);
    else if (command == "filtered") out = run_filtered(og, o);
    else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
    }
    std::cout << out << std::endl;
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "oracle_driver: %s\n", f.what.c_str());
  } catch (const vorn_exception& e) {
    std::fprintf(stderr, "oracle_driver: status %d: %s\n", static_cast<int>(e.status()), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oracle_driver: %s\n", e.what());
  }
  return 1;
}
