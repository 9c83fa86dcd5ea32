// The durability tests run this program as a separate process, so that restarts and kills are
// real: each run opens the data directory through a catalogue of its own, does one thing, and exits
// (or is killed the way kill -9 kills).
//
//   durability_driver <data dir> import <schema.json> <import.json> [<kill pass> | release]
//       creates the schema's graph, imports the configuration into it and takes its first image
//       (version 1). With a kill pass n, the process dies at the (n+1)-th durable write of the
//       import and its image (every batch, ingestion, record and image that reaches the store).
//       With "release" the graph is released after the import, before any image is taken.
//   durability_driver <data dir> write <graph> <first key> <count> exit|kill [<kill point>]
//       loads the graph, adds `count` nodes of type "a" (keys first, first + 1, ...) one call each,
//       each with an "aa" edge to node 0, printing acked=<key> once both are acknowledged, then
//       closes cleanly or dies at once. With a kill point (below), armed after the load, the process
//       may die on the way.
//   durability_driver <data dir> column <graph> <first> <count> <kill point>
//       loads the graph and writes the "since" column of every "ab" edge `count` times, in one
//       whole-type column write each, the k-th time (k = first, first + 1, ...) every edge taking
//       the value k, printing acked=<k> as each write returns; then closes cleanly. The kill point
//       (below), armed after the load, may stop it on the way.
//   durability_driver <data dir> snapshot <graph> <kill point>
//       loads the graph and takes the image of the next version, which the kill point may stop.
//   durability_driver <data dir> create <schema.json> <kill point>
//       creates the schema's graph, empty, which the kill point may stop.
// A kill point is "none", a number n (the (n+1)-th durable write of the store: every batch,
// ingestion, record and image that reaches it), or one of the named points image_before_rename,
// create_before_publish and create_after_publish.
//   durability_driver <data dir> install <graph> <store dir> <kill point> [renames]
//       installs the store directory (a received copy) as the graph's store, replacing the one
//       there, and dies at the kill point: intent, aside, swap, unmark, or none to finish. With
//       "renames" the exchange is refused as a file system without it refuses it, so the install
//       takes its two-rename road.
//   durability_driver <data dir> restore <graph> <store dir> <kill point>
//       restores the graph from a copied store directory outside the data directory (the catalogue's
//       restore_one_graph: the copy is staged, checked and renamed into place, then loaded), printing
//       restore=<status>; the kill point may stop it (create_before_publish: the copy checked, not
//       yet renamed into place).
//   durability_driver <data dir> replace <schema.json> <import.json> <kill point> [renames]
//       builds the schema's graph afresh from the import configuration in place of the stored graph
//       of that name (the catalogue's replace_graph: create, import, first image, then the swap),
//       printing replace=<status>. The kill point may stop it on the way: a number n (the (n+1)-th
//       durable write), create_before_publish (import and image done, not yet swapped in), swap
//       (swapped in, the old store not yet removed) or create_after_publish. With "renames" the
//       swap takes its two-rename road.
//   durability_driver <data dir> check <graph> [<first key> <count>]
//       prints listed=0 and ends when no graph of that name is stored (listing nothing it left
//       behind in the data directory: leftovers=<names>); else loads the graph and prints what it
//       holds, line by line as key=value: the load status, the
//       node table (records, live, empty), the edge records, the rows storage holds per type, the
//       steps the last import committed, and whether the loaded tables agree with tables rebuilt
//       from the storage rows (the node table byte for byte, every row of both relation tables as
//       the same records). A graph the load refuses is checked through a rebuild from storage.
//       With a key range, also how many of the "a" nodes keyed first, first + 1, ... are in the
//       loaded graph (keys_found), how many of them lead without a gap (keys_prefix), and how many
//       "aa" edges leave them (key_edges): the writes of the write command. For a graph with "ab"
//       edges, also the least and the greatest "since" value their stored rows hold (since_min,
//       since_max): the writes of the column command.
//   durability_driver <mount point> diskfull <schema.json> <import.json> write|image
//       in a mount namespace of its own, mounts a small tmpfs at the mount point (or prints
//       skipped=<why> and ends when it cannot) and keeps its data directory there; imports the
//       configuration (with its first image for "write", without one for "image") and fills the
//       file system with a ballast file. "write" then writes nodes and edges until a write fails;
//       "image" takes the first image, which fails. Every later write of each kind must be refused
//       with a storage status, also after some space is freed; reads go on. Then the ballast goes,
//       the catalogue is released and opened again, and the graph checked as by check, with the
//       written key range.
//
// Exit status: S_OK (0) when the command ran (whatever the load answered),
// S_DATABASE_DOES_NOT_EXIST (2) on a usage error, S_NOT_FOUND (3) when a step the command relies on
// failed (the step is printed).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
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

std::string g_data_dir;  // the data directory the command works in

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

// Arms a kill point (see the top of the file).
void arm(const std::string& point) {
  static const std::map<std::string, storage::fault::point> named{
      {"image_before_rename", storage::fault::image_before_rename},
      {"create_before_publish", storage::fault::create_before_publish},
      {"create_after_publish", storage::fault::create_after_publish}};
  if (point == "none") return;
  if (auto it = named.find(point); it != named.end()) {
    storage::fault::arm_kill(it->second);
    return;
  }
  if (point.empty() || point.find_first_not_of("0123456789") != std::string::npos)
    fail("name a kill point", S_INVALID_PARAMETER);
  storage::fault::arm_kill(storage::fault::after_commit, static_cast<unsigned>(std::stoul(point)));
}

int import(memdb::db_manager& dbm, const std::string& schema_path, const std::string& import_path, int kill_pass,
           bool image) {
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
  if (s == S_OK && image) std::printf("snapshot=%d\n", g->create_snapshot(1));
  std::fflush(stdout);
  return 0;
}

// Loads the graph, printing the status and what the load said at level 1 about the image (whether
// it rebuilt the tables from the rows: no image, one behind storage, or one it could not read) and
// the last import.
gdi_ptr load(memdb::db_manager& dbm, const std::string& name) {
  STATUS_ENUM s = S_OK;
  const std::vector<log::record> logs = log::capture([&] { s = dbm.load_graph(name, true, false); });
  bool rebuilt = false, unfinished = false;
  for (const auto& r : logs) {
    if (r.level != 1) continue;
    rebuilt |= r.text.find("rebuilding the tables from the storage rows") != std::string::npos;
    unfinished |= r.text.find("never finished") != std::string::npos;
  }
  std::printf("load=%d\nrebuilt_on_load=%d\nunfinished_logged=%d\n", s, rebuilt ? 1 : 0, unfinished ? 1 : 0);
  return s == S_OK ? dbm.get_graph_v2(name, false) : nullptr;
}

int write(memdb::db_manager& dbm, const std::string& name, long first, long count, const std::string& how,
          const std::string& point) {
  gdi_ptr g = load(dbm, name);
  if (!g) fail("load the graph", S_DATABASE_NOT_LOADED);
  arm(point);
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
    std::printf("acked=%ld\n", k);
    std::fflush(stdout);
  }
  std::printf("written=%ld\n", count);
  std::fflush(stdout);
  if (how == "kill") std::raise(SIGKILL);
  g.reset();
  must(dbm.close_graph(name, false), "close the graph");
  return 0;
}

int column(memdb::db_manager& dbm, const std::string& name, long first, long count, const std::string& point) {
  gdi_ptr g = load(dbm, name);
  if (!g) fail("load the graph", S_DATABASE_NOT_LOADED);
  size_t edges = 0;
  must(g->get_edge_size("ab", edges), "count the ab edges");
  arm(point);
  for (long k = first; k < first + count; ++k) {
    std::vector<int> values(edges, static_cast<int>(k));
    must(g->update_edge_property("ab", "since", values), "write the since column");
    std::printf("acked=%ld\n", k);
    std::fflush(stdout);
  }
  g.reset();
  must(dbm.close_graph(name, false), "close the graph");
  return 0;
}

int snapshot(memdb::db_manager& dbm, const std::string& name, const std::string& point) {
  gdi_ptr g = load(dbm, name);
  if (!g) fail("load the graph", S_DATABASE_NOT_LOADED);
  uint64_t version = 0;
  must(dbm.get_graph_version(name, version), "read the image version");
  arm(point);
  std::printf("snapshot=%d\n", g->create_snapshot(version + 1));
  std::fflush(stdout);
  g.reset();
  must(dbm.close_graph(name, false), "close the graph");
  return 0;
}

int create(memdb::db_manager& dbm, const std::string& schema_path, const std::string& point) {
  graph_schema_s schema;
  must(memdb::v2::graph_db_loader::load_schema_from_file(schema_path, schema), "read the schema");
  arm(point);
  STATUS_ENUM s = S_OK;
  try {
    s = dbm.create_graph(schema);
  } catch (const vorn_exception& e) {
    s = e.status();
  }
  std::printf("created=%d\n", s);
  std::fflush(stdout);
  return 0;
}

// Records of one relation-table row, as byte strings in order, so that two rows holding the same
// records in another order compare equal.
std::vector<std::string> sorted_records(const vorn::graph::memdb::v2::row_bytes& row, uint32_t width) {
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

// The "a" nodes keyed first ... first + count - 1 that the loaded graph holds, how many of them
// lead without a gap, and the "aa" edges that leave them.
void count_keys(memdb::db_manager& dbm, const gdi_ptr& g, const std::string& name, long first, long count) {
  storage::storage_interface2& st = dbm.get_storage(name);
  const vorn::global::node_table& nodes = *g->get_all_node_i();
  const vorn::global::rel_table& out = *g->get_rel_table();
  entity_schema_s aa;
  must(st.get_edge_schema("aa", aa), "read the aa schema");
  long found = 0, prefix = 0, edges = 0;
  bool gap = false;
  for (long k = first; k < first + count; ++k) {
    uint32_t id = NO_NODE_ID;
    const bool there = st.get_node_id_by_unique_value("a", "k", std::to_string(k), id) == S_OK &&
                       id < nodes.size() && nodes.record(id)[0] < EMPTY_TYPE;
    if (!there) {
      gap = true;
      continue;
    }
    ++found;
    if (!gap) ++prefix;
    const auto& row = out.rows[id];
    for (size_t at = 0; at + out.width <= row.size(); at += out.width)
      if (static_cast<uint8_t>(row.data()[at]) == aa.type_i) ++edges;
  }
  std::printf("keys_found=%ld\nkeys_prefix=%ld\nkey_edges=%ld\n", found, prefix, edges);
}

int replace(memdb::db_manager& dbm, const std::string& schema_path, const std::string& import_path,
            const std::string& point, bool renames) {
  graph_schema_s schema;
  iconf_file_s iconf;
  must(memdb::v2::graph_db_loader::load_schema_from_file(schema_path, schema), "read the schema");
  must(memdb::v2::graph_db_loader::load_iconf_from_file(import_path, iconf, true), "read the import configuration");
  if (point == "swap") storage::fault::arm_kill(storage::fault::install_after_swap);
  else arm(point);
  if (renames) storage::fault::arm(storage::fault::install_no_exchange);
  STATUS_ENUM s = S_OK;
  try {
    s = dbm.replace_graph(schema.db_name, [&] {
      if (STATUS_ENUM c = dbm.create_graph(schema)) return c;
      gdi_ptr g = dbm.get_graph_v2(schema.db_name, false);
      if (!g) return S_DATABASE_NOT_LOADED;
      if (STATUS_ENUM i = g->get_importer(false)->import_from_empty(iconf)) return i;
      return g->create_snapshot(1);
    });
  } catch (const vorn_exception& e) {
    std::printf("replace_thrown=%d %s\n", e.status(), e.what());
    s = e.status();
  }
  std::printf("replace=%d\n", s);
  std::fflush(stdout);
  if (s == S_OK) must(dbm.close_graph(schema.db_name, false), "close the graph");
  return 0;
}

int check(memdb::db_manager& dbm, const std::string& name, long first = 0, long count = 0) {
  std::vector<std::string> names;
  must(dbm.get_all_graph_names(names, true), "list the graphs");
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    std::string left;
    for (const auto& de : std::filesystem::directory_iterator(g_data_dir))
      left += (left.empty() ? "" : ",") + de.path().filename().string();
    std::printf("listed=0\nleftovers=%s\n", left.c_str());
    std::fflush(stdout);
    return 0;
  }
  std::printf("listed=1\n");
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
    long long low = 0, high = 0;
    std::vector<storage::prop_data> values;
    for (it->first(); it->valid(); it->next()) {
      if (t.type == "ab") {
        must(it->values(values), "read an ab row");
        const long long v = std::stoll(values.at(0).get_value_to_str());
        low = n == 0 ? v : std::min(low, v);
        high = n == 0 ? v : std::max(high, v);
      }
      ++n;
    }
    std::printf("rows.%s=%zu\n", t.type.c_str(), n);
    if (t.type == "ab" && n > 0) std::printf("since_min=%lld\nsince_max=%lld\n", low, high);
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
  if (count > 0) count_keys(dbm, g, name, first, count);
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

int restore(memdb::db_manager& dbm, const std::string& name, const std::string& dir, const std::string& point) {
  arm(point);
  std::string why;
  const STATUS_ENUM s = dbm.restore_one_graph(name, dir, &why);
  std::printf("restore=%d\nwhy=%s\n", s, why.c_str());
  std::fflush(stdout);
  return 0;
}

// ---- a full disk ----

// A small tmpfs at dir, in a mount namespace of this process alone (it goes with the process).
// Empty, or why it cannot be had.
std::string mount_small_fs(const std::string& dir) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  std::filesystem::create_directories(dir);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24m") != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  return {};
}

// Fills the file system of path with a ballast file until a write fails; returns its size.
off_t fill_up(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("create the ballast", S_STORAGE_ERROR);
  std::string block(64 << 10, 'b');
  off_t size = 0;
  for (size_t piece = block.size(); piece >= 512;) {
    const ssize_t n = ::write(fd, block.data(), piece);
    if (n > 0) size += n;
    else piece /= 2;
  }
  ::fsync(fd);
  ::close(fd);
  return size;
}

// The status of a write: returned or thrown.
STATUS_ENUM attempt(const std::function<STATUS_ENUM()>& write) {
  try {
    return write();
  } catch (const vorn_exception& e) {
    return e.status();
  }
}

int diskfull(const std::string& mount_dir, const std::string& schema_path, const std::string& import_path,
             const std::string& first) {
  if (std::string why = mount_small_fs(mount_dir); !why.empty()) {
    std::printf("skipped=%s\n", why.c_str());
    return 0;
  }
  const std::string data = mount_dir + "/data", ballast = mount_dir + "/ballast";
  auto dbm = open_catalogue(data);
  graph_schema_s schema;
  iconf_file_s iconf;
  must(memdb::v2::graph_db_loader::load_schema_from_file(schema_path, schema), "read the schema");
  must(memdb::v2::graph_db_loader::load_iconf_from_file(import_path, iconf, true), "read the import configuration");
  const std::string name = schema.db_name;
  must(dbm->create_graph(schema), "create the graph");
  gdi_ptr g = dbm->get_graph_v2(name, false);
  if (!g) fail("find the graph", S_DATABASE_NOT_LOADED);
  must(g->get_importer(false)->import_from_empty(iconf), "import");
  if (first == "write") must(g->create_snapshot(1), "take the first image");

  const off_t filled = fill_up(ballast);
  std::printf("ballast=%lld\n", static_cast<long long>(filled));
  auto free_some = [&](off_t bytes) { (void)::truncate(ballast.c_str(), std::max<off_t>(0, filled - bytes)); };
  constexpr long kFirst = 100000;
  auto add_node = [&](long k, std::vector<int>& ids) {
    std::vector<long long> failed;
    return g->add_node("a", {{{"k", std::to_string(k)}, {"name", "full" + std::string(400, 'x') + std::to_string(k)}}},
                       failed, ids);
  };
  auto add_edge = [&](uint32_t from) {
    long long added = 0;
    std::vector<edge_id> edges;
    return g->add_edge("aa", std::vector<uint32_t>{from}, std::vector<uint32_t>{0}, {{}}, added, edges);
  };

  long acked_nodes = 0, acked_edges = 0;
  std::vector<uint32_t> acked_ids;
  STATUS_ENUM first_failure = S_OK;
  if (first == "write") {
    free_some(256 << 10);  // room for some writes before the log meets the end of the disk
    for (long k = kFirst; first_failure == S_OK; ++k) {
      if (k - kFirst > 1000000) fail("fill the disk with writes", S_UNKNOWN);
      std::vector<int> ids;
      first_failure = attempt([&] { return add_node(k, ids); });
      if (first_failure != S_OK) break;
      if (ids.size() != 1) fail("add a node", S_UNKNOWN);
      ++acked_nodes;
      acked_ids.push_back(static_cast<uint32_t>(ids[0]));
      first_failure = attempt([&] { return add_edge(static_cast<uint32_t>(ids[0])); });
      if (first_failure == S_OK) ++acked_edges;
    }
  } else {
    first_failure = attempt([&] { return g->create_snapshot(1); });
  }
  std::printf("first_failure=%d\nacked_nodes=%ld\nacked_edges=%ld\n", first_failure, acked_nodes, acked_edges);

  // Every later write of each kind answers a storage status, also once some space is free again.
  const long next = kFirst + acked_nodes + 1;
  const uint32_t some = acked_ids.empty() ? 1u : acked_ids.front();
  const std::vector<std::pair<const char*, std::function<STATUS_ENUM()>>> writes = {
      {"add_node", [&] { std::vector<int> ids; return add_node(next, ids); }},
      {"add_edge", [&] { return add_edge(some); }},
      {"update_node", [&] { return g->update_node(some, {{"name", "changed"}}); }},
      {"remove_node", [&] { return g->remove_node(some); }},
      {"import_rows",
       [&] {
         iconf_node_item_s item;
         item.type = "a";
         item.props = {{0, "k"}, {1, "name"}, {2, "note"}};
         item.max_column = 2;
         std::vector<std::vector<std::string>> rows = {{std::to_string(next + 1), "r", "n"}};
         return g->get_importer(false)->import_node_from_data(item, rows);
       }},
      {"snapshot", [&] { return g->create_snapshot(2); }},
  };
  for (int round = 0; round < 2; ++round) {
    if (round == 1) free_some(4 << 20);
    for (const auto& [what, write] : writes)
      std::printf("refused%s.%s=%d\n", round == 0 ? "" : "_after_space", what, attempt(write));
  }

  // Reads go on: every acknowledged node from storage and from memory.
  long read_back = 0;
  for (long k = kFirst; k < kFirst + acked_nodes; ++k) {
    uint32_t id = NO_NODE_ID;
    if (dbm->get_storage(name).get_node_id_by_unique_value("a", "k", std::to_string(k), id) == S_OK &&
        g->get_all_node_i()->record(id)[0] < EMPTY_TYPE)
      ++read_back;
  }
  std::printf("read_back=%ld\n", read_back);
  std::fflush(stdout);

  // Space freed, the graph closed and the catalogue released: a new opening has every acknowledged
  // write and takes writes again.
  ::unlink(ballast.c_str());
  g.reset();
  std::printf("close=%d\n", dbm->close_graph(name, false));
  dbm->release();
  dbm = open_catalogue(data);
  check(*dbm, name, kFirst, acked_nodes + 2);
  must(dbm->load_graph(name, true, false), "load the graph again");
  g = dbm->get_graph_v2(name, false);
  std::vector<int> ids;
  std::printf("write_after_reload=%d\n", attempt([&] { return add_node(kFirst - 1, ids); }));
  std::printf("snapshot_after_reload=%d\n", attempt([&] { return g->create_snapshot(3); }));
  std::fflush(stdout);
  g.reset();
  (void)dbm->close_graph(name, false);
  dbm->release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 2) {
    std::fprintf(stderr, "usage: %s <data dir> import|write|column|snapshot|create|install|restore|replace|check|diskfull ...\n", argv[0]);
    return 2;
  }
  if (a[1] == "diskfull") {
    if (a.size() != 5 || (a[4] != "write" && a[4] != "image")) {
      std::fprintf(stderr, "bad arguments\n");
      return 2;
    }
    try {
      return diskfull(a[0], a[2], a[3], a[4]);
    } catch (const vorn_exception& e) {
      fail(e.what(), e.status());
    }
  }
  g_data_dir = a[0];
  auto dbm = open_catalogue(a[0]);
  int rc = 2;
  try {
    if (a[1] == "import" && (a.size() == 4 || a.size() == 5)) {
      const bool release = a.size() == 5 && a[4] == "release";
      rc = import(*dbm, a[2], a[3], a.size() == 5 && !release ? std::stoi(a[4]) : -1, !release);
    } else if (a[1] == "write" && (a.size() == 6 || a.size() == 7)) {
      rc = write(*dbm, a[2], std::stol(a[3]), std::stol(a[4]), a[5], a.size() == 7 ? a[6] : "none");
    } else if (a[1] == "column" && a.size() == 6) {
      rc = column(*dbm, a[2], std::stol(a[3]), std::stol(a[4]), a[5]);
    } else if (a[1] == "snapshot" && a.size() == 4) {
      rc = snapshot(*dbm, a[2], a[3]);
    } else if (a[1] == "create" && a.size() == 4) {
      rc = create(*dbm, a[2], a[3]);
    } else if (a[1] == "install" && (a.size() == 5 || (a.size() == 6 && a[5] == "renames"))) {
      rc = install(*dbm, a[2], a[3], a[4], a.size() == 6);
    } else if (a[1] == "restore" && a.size() == 5) {
      rc = restore(*dbm, a[2], a[3], a[4]);
    } else if (a[1] == "replace" && (a.size() == 5 || (a.size() == 6 && a[5] == "renames"))) {
      rc = replace(*dbm, a[2], a[3], a[4], a.size() == 6);
    } else if (a[1] == "check" && (a.size() == 3 || a.size() == 5)) {
      rc = a.size() == 5 ? check(*dbm, a[2], std::stol(a[3]), std::stol(a[4])) : check(*dbm, a[2]);
    } else {
      std::fprintf(stderr, "bad arguments\n");
    }
  } catch (const vorn_exception& e) {
    fail(e.what(), e.status());
  }
  dbm->release();
  return rc;
}
