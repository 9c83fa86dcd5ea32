// The durability tests run this program as a separate process, so that restarts and kills are
// real: each run opens the data directory through a catalogue of its own, does one thing, and exits
// (or is killed the way kill -9 kills).
//
//   durability_driver <data dir> import <schema.json> <import.json> [<kill pass>]
//       creates the schema's graph, imports the configuration into it and takes its first image
//       (version 1). With a kill pass n, the process dies at the (n+1)-th durable write of the
//       import and its image (every batch, ingestion, record and image that reaches the store).
//   durability_driver <data dir> write <graph> <first key> <count> exit|kill
//       loads the graph, adds `count` nodes of type "a" (keys first, first + 1, ...) one call each,
//       each with an "aa" edge to node 0, then closes cleanly or dies at once.
//   durability_driver <data dir> install <graph> <store dir> <kill point> [renames]
//       installs the store directory (a received copy) as the graph's store, replacing the one
//       there, and dies at the kill point: intent, aside, swap, unmark, or none to finish. With
//       "renames" the exchange is refused as a file system without it refuses it, so the install
//       takes its two-rename road.
//   durability_driver <data dir> check <graph>
//       loads the graph and prints what it holds, line by line as key=value: the load status, the
//       node table (records, live, empty), the edge records, the rows storage holds per type, the
//       steps the last import committed, and whether the loaded tables agree with tables rebuilt
//       from the storage rows (the node table byte for byte, every row of both relation tables as
//       the same records). A graph the load refuses is checked through a rebuild from storage.
//
// Exit status: S_OK (0) when the command ran (whatever the load answered),
// S_DATABASE_DOES_NOT_EXIST (2) on a usage error, S_NOT_FOUND (3) when a step the command relies on
// failed (the step is printed).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/image/storage_rebuild.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

using namespace vorn::graph;
using gdi_ptr = std::shared_ptr<memdb::graph_data_interface2>;

namespace {

[[noreturn]] void fail(const std::string& step, int status) {
  std::printf("failed=%s (%d)\n", step.c_str(), status);
  std::fflush(stdout);
  std::exit(3);
}

void must(STATUS_ENUM s, const std::string& step) {
  if (s != S_OK) fail(step, s);
}

std::unique_ptr<memdb::db_manager> open_catalogue(const std::string& data_dir) {
  conf::register_property_tables();
  auto c = std::make_shared<conf::vorn_conf>();
  c->load_property_define();
  c->read_property(conf::PROP_KEY[conf::prop_pos::db_data_path])->set_value(data_dir);
  auto dbm = std::make_unique<memdb::db_manager>();
  if (!dbm->init(c, storage::RW)) fail("open the data directory", S_UNINITIALIZED);
  return dbm;
}

int import(memdb::db_manager& dbm, const std::string& schema_path, const std::string& import_path, int kill_pass) {
  graph_schema_s schema;
  iconf_file_s iconf;
  must(memdb::v2::graph_db_loader::load_schema_from_file(schema_path, schema), "read the schema");
  must(memdb::v2::graph_db_loader::load_iconf_from_file(import_path, iconf, true), "read the import configuration");
  must(dbm.create_graph(schema), "create the graph");
  gdi_ptr g = dbm.get_graph_v2(schema.db_name, false);
  if (!g) fail("find the graph", S_DATABASE_NOT_LOADED);
  if (kill_pass >= 0) storage::fault::arm_kill(storage::fault::after_commit, static_cast<unsigned>(kill_pass));
  STATUS_ENUM s = S_OK;
  try {
    s = g->get_importer(false)->import_from_empty(iconf);
  } catch (const vorn_exception& e) {
    std::printf("import_thrown=%d %s\n", e.status(), e.what());
    s = e.status();
  }
  std::printf("import=%d\n", s);
  if (s == S_OK) std::printf("snapshot=%d\n", g->create_snapshot(1));
  std::fflush(stdout);
  return 0;
}

// Loads the graph, printing the status and what the load said at level 1 about the image and the
// last import.
gdi_ptr load(memdb::db_manager& dbm, const std::string& name) {
  STATUS_ENUM s = S_OK;
  const std::vector<log::record> logs = log::capture([&] { s = dbm.load_graph(name, true, false); });
  bool rebuilt = false, unfinished = false;
  for (const auto& r : logs) {
    if (r.level != 1) continue;
    rebuilt |= r.text.find("is behind storage") != std::string::npos;
    unfinished |= r.text.find("never finished") != std::string::npos;
  }
  std::printf("load=%d\nrebuilt_on_load=%d\nunfinished_logged=%d\n", s, rebuilt ? 1 : 0, unfinished ? 1 : 0);
  return s == S_OK ? dbm.get_graph_v2(name, false) : nullptr;
}

int write(memdb::db_manager& dbm, const std::string& name, long first, long count, const std::string& how) {
  gdi_ptr g = load(dbm, name);
  if (!g) fail("load the graph", S_DATABASE_NOT_LOADED);
  for (long k = first; k < first + count; ++k) {
    std::vector<long long> failed;
    std::vector<int> ids;
    must(g->add_node("a", {{{"k", std::to_string(k)}, {"name", "late" + std::to_string(k)}}}, failed, ids),
         "add a node");
    if (ids.size() != 1) fail("add a node", S_UNKNOWN);
    long long added = 0;
    std::vector<edge_id> edges;
    must(g->add_edge("aa", std::vector<uint32_t>{static_cast<uint32_t>(ids[0])}, std::vector<uint32_t>{0}, {{}},
                     added, edges),
         "add an edge");
  }
  std::printf("written=%ld\n", count);
  std::fflush(stdout);
  if (how == "kill") std::raise(SIGKILL);
  g.reset();
  must(dbm.close_graph(name, false), "close the graph");
  return 0;
}

// Records of one relation-table row, as byte strings in order, so that two rows holding the same
// records in another order compare equal.
std::vector<std::string> sorted_records(const vorn::global::row_bytes& row, uint32_t width) {
  std::vector<std::string> recs;
  for (size_t at = 0; at + width <= row.size(); at += width) recs.emplace_back(row.data() + at, width);
  std::sort(recs.begin(), recs.end());
  return recs;
}

bool same_rows(const vorn::global::rel_table& a, const vorn::global::rel_table& b) {
  if (a.size() != b.size() || a.width != b.width) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (sorted_records(a.rows[i], a.width) != sorted_records(b.rows[i], b.width)) return false;
  return true;
}

int check(memdb::db_manager& dbm, const std::string& name) {
  gdi_ptr g = load(dbm, name);
  if (!g) {
    try {
      g = dbm.rebuild_graph_from_storage(name);
    } catch (const vorn_exception& e) {
      fail(std::string("rebuild from storage: ") + e.what(), e.status());
    }
    if (!g) fail("rebuild from storage", S_NOT_WRITABLE);
    std::printf("rebuilt=1\n");
  }
  storage::storage_interface2& st = dbm.get_storage(name);
  const vorn::global::node_table& nodes = *g->get_all_node_i();
  size_t live = 0, empty = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes.record(i)[0] < EMPTY_TYPE) ++live;
    else ++empty;
  }
  size_t out_records = 0;
  for (const auto& row : g->get_rel_table()->rows) out_records += row.size() / g->get_rel_table()->width;
  std::printf("node_records=%zu\nlive=%zu\nempty=%zu\nedge_records=%zu\nnode_ids=%u\n", nodes.size(), live, empty,
              out_records, st.get_node_id_size());

  graph_schema_s schema;
  schema.db_name = name;
  must(g->get_graph_schema(schema, false), "read the schema");
  for (const auto& t : schema.node_schema) {
    std::unique_ptr<storage::node_row_iterator> it;
    must(st.get_node_iterator(t, it), "open a node iterator");
    size_t n = 0;
    for (it->first(); it->valid(); it->next()) ++n;
    std::printf("rows.%s=%zu\n", t.type.c_str(), n);
  }
  for (const auto& t : schema.edge_schema) {
    std::unique_ptr<storage::edge_row_iterator> it;
    must(st.get_edge_iterator(t, it), "open an edge iterator");
    size_t n = 0;
    for (it->first(); it->valid(); it->next()) ++n;
    std::printf("rows.%s=%zu\n", t.type.c_str(), n);
  }
  std::string steps;
  if (dbm.get_import_steps(name, steps) == S_OK) {
    for (char& c : steps)
      if (c == '\n') c = ';';
    std::printf("steps=%s\n", steps.c_str());
  }

  vorn::global::node_table fresh_nodes(nodes.width());
  vorn::global::rel_table fresh_out(g->get_rel_table()->width), fresh_in(g->get_rel_rev_table()->width);
  must(memdb::v2::utils::rebuild_node_from_storage(schema.node_schema, fresh_nodes, st), "rebuild the nodes");
  must(memdb::v2::utils::rebuild_edge_from_storage(schema.edge_schema, fresh_out, fresh_in, st), "rebuild the edges");
  const bool agree = fresh_nodes.bytes() == nodes.bytes() && same_rows(fresh_out, *g->get_rel_table()) &&
                     same_rows(fresh_in, *g->get_rel_rev_table());
  std::printf("agree=%d\n", agree ? 1 : 0);
  std::fflush(stdout);
  g.reset();
  must(dbm.close_graph(name, false), "close the graph");
  return 0;
}

int install(memdb::db_manager& dbm, const std::string& name, const std::string& dir, const std::string& point,
            bool renames) {
  static const std::map<std::string, storage::fault::point> points{{"intent", storage::fault::install_after_intent},
                                                                   {"aside", storage::fault::install_after_aside},
                                                                   {"swap", storage::fault::install_after_swap},
                                                                   {"unmark", storage::fault::install_after_unmark}};
  if (point != "none") {
    auto it = points.find(point);
    if (it == points.end()) fail("name a kill point", S_INVALID_PARAMETER);
    storage::fault::arm_kill(it->second);
  }
  if (renames) storage::fault::arm(storage::fault::install_no_exchange);
  std::filesystem::path staged(dir);
  std::printf("install=%d\n", dbm.copy_local_graph_to_storage(name, staged));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 2) {
    std::fprintf(stderr, "usage: %s <data dir> import|write|install|check ...\n", argv[0]);
    return 2;
  }
  auto dbm = open_catalogue(a[0]);
  int rc = 2;
  try {
    if (a[1] == "import" && (a.size() == 4 || a.size() == 5)) {
      rc = import(*dbm, a[2], a[3], a.size() == 5 ? std::stoi(a[4]) : -1);
    } else if (a[1] == "write" && a.size() == 6) {
      rc = write(*dbm, a[2], std::stol(a[3]), std::stol(a[4]), a[5]);
    } else if (a[1] == "install" && (a.size() == 5 || (a.size() == 6 && a[5] == "renames"))) {
      rc = install(*dbm, a[2], a[3], a[4], a.size() == 6);
    } else if (a[1] == "check" && a.size() == 3) {
      rc = check(*dbm, a[2]);
    } else {
      std::fprintf(stderr, "bad arguments\n");
    }
  } catch (const vorn_exception& e) {
    fail(e.what(), e.status());
  }
  dbm->release();
  return rc;
}
