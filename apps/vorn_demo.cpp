// vorn_demo: loads a configuration file through the configuration lifecycle and prints the
// resolved configuration, secrets masked; given a graph schema file and an import configuration,
// it then loads that graph as a training process does: the catalogue creates it from the schema in
// the configured data directory, the importer fills it from the data files, the first snapshot is
// taken, and the graph's counts and degree statistics are printed.
//
//   vorn_demo --config <file> [--schema <schema.json> --import <import.json>]
//             [--addr A] [--port P] [--datapath D] [--oplogpath O] [--logpath L] [--servertype T]
//
// The data files of the import configuration are read relative to its own directory. A graph of
// the schema's name that exists already is deleted first, as a load from files does.
//
// Configuration findings are log records: before logging starts they go to standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_lifecycle.h"
#include "graph/config/src/config_tables.h"
#include "graph/config/src/db_config_parser.h"
#include "graph/config/src/status_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"

using namespace vorn::graph;

namespace {

// A failed step: its status and what was being done.
struct step_error {
  STATUS_ENUM status;
  std::string what;
};

void check(STATUS_ENUM s, const std::string& what) {
  if (s != S_OK) throw step_error{s, what};
}

void print_configuration(const conf::vorn_conf& conf, const std::string& path) {
  std::printf("Resolved configuration from %s (secrets masked):\n\n", path.c_str());
  for (std::size_t i = 0; i < conf::PROP_COUNT; ++i) {
    auto p = conf.read_property(conf::PROP_KEY[i]);
    if (!p) continue;
    const std::string& value = p->get_value();
    bool masked = p->is_secret() && !value.empty();
    bool changed = value != p->getDefaultValue();
    std::printf("%2zu %-41s %s%s\n", i, p->get_key().c_str(), masked ? "******" : value.c_str(),
                changed && !masked ? "   (set)" : "");
  }
}

// Counts per type and the distribution of (in + out) degrees over the live nodes.
void print_statistics(memdb::graph_data_interface2& g, const graph_schema_s& schema) {
  size_t nodes = 0, edges = 0;
  check(g.get_all_node_size(nodes), "count nodes");
  check(g.get_all_edge_size(edges), "count edges");
  std::printf("\nGraph %s: %zu nodes, %zu edges\n", schema.db_name.c_str(), nodes, edges);
  for (const auto& t : schema.node_schema) {
    size_t n = 0;
    check(g.get_node_size(t.type, n), "count nodes of " + t.type);
    std::printf("  node type %-12s %8zu\n", t.type.c_str(), n);
  }
  for (const auto& t : schema.edge_schema) {
    size_t n = 0;
    check(g.get_edge_size(t.type, n), "count edges of " + t.type);
    std::printf("  edge type %-12s %8zu\n", t.type.c_str(), n);
  }

  struct node_degree {
    uint32_t id;
    uint64_t degree;
  };
  std::vector<node_degree> live;
  const size_t ids = g.get_node_id_size();
  for (uint32_t id = 0; id < ids; ++id) {
    if (g.get_node_type_i(id) >= EMPTY_TYPE) continue;
    std::vector<uint64_t> d;
    check(g.get_node_degree_batch(id, 1, SearchBoth, d), "degree of node " + std::to_string(id));
    live.push_back({id, d.empty() ? 0 : d[0]});
  }
  if (live.empty()) return;
  std::stable_sort(live.begin(), live.end(),
                   [](const node_degree& a, const node_degree& b) { return a.degree > b.degree; });
  uint64_t sum = 0;
  std::map<uint64_t, size_t> histogram;
  for (const auto& n : live) {
    sum += n.degree;
    ++histogram[n.degree];
  }
  const auto median = [&] {
    std::vector<uint64_t> d;
    for (const auto& n : live) d.push_back(n.degree);
    std::sort(d.begin(), d.end());
    return d.size() % 2 ? double(d[d.size() / 2]) : (d[d.size() / 2 - 1] + d[d.size() / 2]) / 2.0;
  }();
  std::printf("\nDegree (in + out): min %llu, median %.1f, mean %.2f, max %llu\n",
              (unsigned long long)live.back().degree, median, double(sum) / double(live.size()),
              (unsigned long long)live.front().degree);
  std::printf("  degree  nodes\n");
  for (auto it = histogram.rbegin(); it != histogram.rend(); ++it) {
    std::printf("  %6llu  %5zu\n", (unsigned long long)it->first, it->second);
  }
  std::printf("\nHighest degrees:\n");
  for (size_t k = 0; k < std::min<size_t>(5, live.size()); ++k) {
    std::string type;
    memdb::graph_data_interface2::prop_row props;
    check(g.get_node_s(live[k].id, type, props), "read node " + std::to_string(live[k].id));
    std::string shown;
    for (const auto& [name, value] : props) shown += (shown.empty() ? "" : ", ") + name + "=" + value;
    std::printf("  %-10s %-30s degree %llu\n", type.c_str(), shown.c_str(), (unsigned long long)live[k].degree);
  }
}

int import_sample(const conf::config_lifecycle& lifecycle, const std::string& schema_path,
                  const std::string& import_path) {
  graph_schema_s schema;
  iconf_file_s iconf;
  check(memdb::v2::graph_db_loader::load_schema_from_file(schema_path, schema), "read " + schema_path);
  check(memdb::v2::graph_db_loader::load_iconf_from_file(import_path, iconf, true), "read " + import_path);

  memdb::db_manager& catalogue = *memdb::db_manager::get_instance();
  if (!catalogue.init(lifecycle.get_vorn_conf_ptr(), storage::RW)) {
    throw step_error{S_UNINITIALIZED, "open the data directory"};
  }
  std::string data_dir = lifecycle.get_vorn_conf_ptr()->read_property_as<std::string>("db.data.path");
  std::printf("\nImporting %s into graph %s (data directory %s)\n", import_path.c_str(), schema.db_name.c_str(),
              std::filesystem::absolute(data_dir).string().c_str());
  const auto t0 = std::chrono::steady_clock::now();
  // A load from files replaces the graph of the schema's name.
  const STATUS_ENUM d = catalogue.delete_graph(schema.db_name, true);
  if (d != S_OK && d != S_DATABASE_DOES_NOT_EXIST) check(d, "delete the old graph " + schema.db_name);
  check(catalogue.create_graph(schema), "create graph " + schema.db_name);
  std::shared_ptr<memdb::graph_data_interface2> graph = catalogue.get_graph_v2(schema.db_name, false);
  if (!graph) throw step_error{S_DATABASE_DOES_NOT_EXIST, "find the new graph"};
  memdb::graph_importer_interface* importer = graph->get_importer(false);
  if (!importer) throw step_error{S_NOT_WRITABLE, "get the importer"};
  check(importer->import_from_empty(iconf), "import " + import_path);
  check(graph->create_snapshot(1), "take the first snapshot");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("Imported and snapshotted in %.3f s\n", secs);
  print_statistics(*graph, schema);
  graph.reset();
  check(catalogue.close_graph(schema.db_name, false), "close graph " + schema.db_name);
  catalogue.release();
  return 0;
}

}  // namespace

int main(int argc, const char** argv) {
  config::db_config_s cmd;
  config::db_config_parser::load_config_from_cmd_line(cmd, argc, argv);
  std::string schema_path, import_path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--schema") == 0) schema_path = argv[++i];
    else if (std::strcmp(argv[i], "--import") == 0) import_path = argv[++i];
  }
  if (cmd.config.empty() || schema_path.empty() != import_path.empty()) {
    std::fprintf(stderr, "usage: %s --config <file> [--schema <schema.json> --import <import.json>] "
                         "[--addr A] [--port P] [--datapath D] [--oplogpath O] [--logpath L] [--servertype T]\n",
                 argv[0]);
    return 2;
  }

  conf::config_lifecycle lifecycle(cmd);
  try {
    lifecycle.init();
  } catch (const vorn_exception& e) {
    std::fprintf(stderr, "cannot load %s: %s (status %d, %s)\n", cmd.config.c_str(), e.what(),
                 status_code(e.status()), status_message(e.status()).data());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot load %s: %s\n", cmd.config.c_str(), e.what());
    return 1;
  }

  const conf::vorn_conf& conf = *lifecycle.get_vorn_conf_ptr();
  print_configuration(conf, cmd.config);
  std::string log_file = db_log::current_file();
  if (!log_file.empty()) log_file = std::filesystem::absolute(log_file).string();
  std::printf("\nLog file: %s\n", log_file.empty() ? "(standard error)" : log_file.c_str());
  if (schema_path.empty()) return 0;

  try {
    return import_sample(lifecycle, schema_path, import_path);
  } catch (const step_error& e) {
    std::fprintf(stderr, "cannot %s: status %d, %s\n", e.what.c_str(), status_code(e.status),
                 status_message(e.status).data());
  } catch (const vorn_exception& e) {
    std::fprintf(stderr, "import failed: %s (status %d, %s)\n", e.what(), status_code(e.status()),
                 status_message(e.status()).data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.what());
  }
  return 1;
}
