// db_manager: the process-wide catalogue of graphs by name.
//
// It opens libbedrock's storage manager on the data directory, holds every graph loaded in memory
// (the active graphs) as a shared graph object, keeps a building status for each graph under
// construction (S_MEMORY_OPERATION_IN_PROGRESS (94) while the catalogue loads, rebuilds or changes
// it; S_OPLOG_REPLAYING (86) while the host replays its oplog into it), and answers questions about
// the graphs in storage. Graph objects are built by graph_db_loader::create_gdi and share the
// ownership of their storage object, so a handler that still holds a graph after it was closed,
// deleted or the catalogue released holds no dangling reference. Such a graph object is no longer
// loaded: every operation on it answers S_DATABASE_NOT_LOADED (8) and touches nothing, so it can
// never reach a store the catalogue opens again under the same name.
//
// Graph names are outside input that becomes a storage directory: every entry point refuses with
// S_INVALID_PARAMETER (7) an empty name, a name longer than 255 bytes, a name
// check_util::check_graph_string refuses ("/", ".", blanks, control characters, text that is not
// UTF-8, ...), and the two reserved key texts of the tables.
//
// Statuses: the checks of an operation return a status and change nothing: S_UNINITIALIZED (71),
// S_DATABASE_DOES_NOT_EXIST (2), S_ALREADY_EXIST (5), S_NOT_WRITABLE (28), S_IN_USE (67),
// S_UNSAFE_OPERATION (14), S_IN_PROCESSING (21), S_DUPLICATED (72), S_INVALID_PARAMETER (7); each
// operation below lists its own. load_graph answers S_RESTORE_FAILED_FROM_SNAPSHOT (35) when no
// usable memory image exists.
//
// Exceptions: only vorn_exception leaves the catalogue. Failures of the work itself (creating,
// rebuilding, changing a graph's settings) are thrown as vorn_exception after the operation's
// partial work is undone (its building entry erased; a half-created graph's storage dropped);
// another standard exception becomes vorn_exception(S_INTERNAL_SERVER_ERROR (63), "un-captured
// exception: ..."). get_storage and get_all_graph_infos throw S_UNINITIALIZED (71); the two
// rebuilds throw every failure. init never throws for a data directory it cannot use: it logs and
// answers false.
//
// Thread-safety: callers serialise the catalogue operations (the Python module holds the
// interpreter lock for each call). The two tables are guarded by a mutex of their own, so the
// building-status question a graph asks from its workers is safe at any time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/iconf.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::conf {
class vorn_conf;
}

namespace vorn::graph::memdb {

class graph_data_interface2;

struct db_status_s {
  std::string version;
  std::string engine_version;
  std::map<std::string, STATUS_ENUM> graphs;  // stored graphs: 0 loaded, 8 not loaded
};

#pragma pack(push, 1)
struct db_inner_info_s {
  v2::db_import_status last_import;
  v2::db_inner_status_s inner;
};
#pragma pack(pop)
static_assert(sizeof(db_inner_info_s) == 22);

class WEAVE_API db_manager {
 public:
  using gdi_ptr = std::shared_ptr<graph_data_interface2>;

  // The process's catalogue, made on first use and destroyed at exit. Tests and tools may make
  // catalogues of their own.
  static db_manager* get_instance();
  db_manager();
  ~db_manager();
  db_manager(const db_manager&) = delete;
  db_manager& operator=(const db_manager&) = delete;

  // ---- initialisation and lookups --------------------------------------------------------------
  // Initialised: only the storage mode changes, true. Otherwise takes the configuration, opens the
  // storage manager on "db.data.path" with mode; a std::runtime_error (key or directory) is logged
  // and gives false.
  bool init(std::shared_ptr<conf::vorn_conf> conf, storage::access_mode mode);
  // Destroys the storage manager and marks the catalogue uninitialised. The graphs still in the
  // tables are dropped from them (their storage is closed with the manager; holders keep their
  // objects, which then answer S_DATABASE_NOT_LOADED (8)).
  void release();
  bool is_initialized() const { return initialized; }
  const std::shared_ptr<conf::vorn_conf>& get_conf() const { return conf; }

  // Throws S_UNINITIALIZED (71) uninitialised, S_INVALID_PARAMETER (7) for a refused name.
  storage::storage_interface2& get_storage(const std::string& name);
  // The same storage object, shared (it outlives the storage manager).
  std::shared_ptr<storage::storage_interface2> get_storage_ref(const std::string& name);
  // A copy of the active entry, or empty (not active, refused name, or building while
  // include_building is false).
  gdi_ptr get_graph_v2(const std::string& name, bool include_building);

  STATUS_ENUM get_all_graph_names(std::vector<std::string>& names, bool refresh);
  // Appends the active names (and, with schemas, each graph's schema, dirty properties kept).
  STATUS_ENUM get_all_active_graph_names(std::vector<std::string>& names, std::vector<graph_schema_s>* schemas);
  size_t get_active_graph_size() const;
  size_t get_building_graph_size() const;
  // Modes other than 0 and 2 need no writable path.
  static bool can_access(const std::string& path, storage::access_mode mode);
  // 0, or 7 for a name the catalogue refuses (empty, longer than 255 bytes, reserved, or holding a
  // character check_util::check_graph_string refuses); why, when given, receives the reason then.
  static STATUS_ENUM check_name(const std::string& name, std::string* why = nullptr);
  // 0, or 7 for a schema whose node or edge slot width ("node_cache", "edge_cache") is no width a
  // slot may have or is narrower than its cached properties need; why, when given, receives which
  // width and why then.
  static STATUS_ENUM check_widths(const graph_schema_s& schema, std::string* why = nullptr);
  bool can_create() const { return storage_mode == storage::RW || storage_mode == storage::CREATE_ONLY; }

  STATUS_ENUM get_status(db_status_s& status);
  STATUS_ENUM get_inner_status(const std::string& name, db_inner_info_s& info);
  // The all-or-nothing steps the graph's last import committed, one line each ("nodes <type>:
  // <count>", "edges <type>: <count>"): what a failed or interrupted import left in the graph. 0
  // (empty when it committed none), 71, 7, or the storage's status (3 when no import ever ran).
  STATUS_ENUM get_import_steps(const std::string& name, std::string& steps);
  // S_NOT_FOUND (3) when the name is not building (nothing added); status S_OK (0) publishes the
  // graph.
  STATUS_ENUM set_building_status(const std::string& name, STATUS_ENUM status);
  // The recorded status, or 3.
  STATUS_ENUM get_building_status(const std::string& name) const;
  // Throws S_UNINITIALIZED (71) uninitialised.
  void get_all_graph_infos(std::vector<graph_info_s>& infos, std::vector<STATUS_ENUM>* statuses);
  void get_auto_load_graphs(std::vector<std::string>& names);
  STATUS_ENUM get_graph_info(const std::string& name, graph_info_s& info);
  // The storage's status: S_NOT_FOUND (3) when the graph has no memory image yet.
  STATUS_ENUM get_graph_version(const std::string& name, uint64_t& version);
  // 0 when a memory image of the current version exists and holds every write of the store. An
  // image that storage has moved past is replaced first: by the loaded graph's tables, or by tables
  // rebuilt from the storage rows (logged at level 1); a failure to do so is returned. 93 when the
  // graph's last import never finished (logged at level 1).
  STATUS_ENUM check_graph_version(const std::string& name, uint64_t& version);

  // ---- schema and import-configuration texts (graph_db_loader's readers) ------------------------
  static STATUS_ENUM load_graph_schema(const std::string& text, graph_schema_s& schema);
  static STATUS_ENUM load_graph_schema_from_json(const std::string& text, graph_schema_s& schema);
  static STATUS_ENUM load_iconf_from_json(const std::string& text, const std::string& base_dir, iconf_file_s& conf);
  static STATUS_ENUM load_node_iconf_from_json(const std::string& text, iconf_file_item_s<iconf_node_item_s>& item);
  static STATUS_ENUM load_edge_iconf_from_json(const std::string& text, iconf_file_item_s<iconf_edge_item_s>& item);

  // ---- loading and rebuilding --------------------------------------------------------------------
  // 0 (also when already active), 71, 7, 2, 72 (building), 35 (no usable memory image), 93 (its
  // last import never finished: logged at level 1 with the steps it committed), or the status of
  // reading the stored settings. The memory image is used only when it holds every write of the
  // store; otherwise the tables are rebuilt from the storage rows and written as a fresh image of
  // the same version (logged at level 1). With auto_active false the graph stays hidden until
  // set_building_status(name, 0). A failed load leaves no building entry (unless 86).
  STATUS_ENUM load_graph(const std::string& name, bool auto_active, bool skip_check);
  // A stored graph that is not loaded, filled from its stored rows. Empty pointer when the storage
  // mode is not writable; everything else is thrown (71, 7, 2 "target graph not exist.", the
  // building status "target graph is building.", 5 "target graph is already loaded.", 63 for rows
  // storage cannot account for).
  gdi_ptr rebuild_graph_from_storage(const std::string& name);
  // A loaded graph under a new record geometry (schema: new widths and type layouts; "auto" widths
  // resolved in place). The new settings are written only after the tables moved; on a failure the
  // tables and the stored settings go back to the old graph. Throws S_UNINITIALIZED (71),
  // S_INVALID_PARAMETER (7) (a name or an explicit width that cannot hold the cached values),
  // S_DATABASE_DOES_NOT_EXIST (2), the building status, S_DATABASE_NOT_LOADED (8) "target graph not
  // loaded.", S_IN_USE (67) "current graph still in use."; empty
  // pointer when not writable.
  gdi_ptr rebuild_graph_from_memory(const std::string& name, graph_schema_s& schema);

  // ---- creation, flags, closing, deletion ------------------------------------------------------
  // 0, 71, 7 (name; a width not allowed or too small for the cached values), 28, 5, or the name's
  // building status. The graph is active and published afterwards. A failure while writing its
  // settings or types is thrown and leaves no trace in storage.
  STATUS_ENUM create_graph(graph_schema_s& schema);
  // 17 "Deprecated." always.
  STATUS_ENUM create_graph(graph_schema_s& schema, iconf_file_s* iconf);
  // A graph that takes the place of the stored graph of that name whole, or a new graph when none
  // is stored. The stored graph is closed (67 when another holder shares it) and its store set
  // aside as it is; build then runs with the name reaching a new, empty store, and makes the graph
  // there as for a name that is not stored (create_graph and an import, restore_graph,
  // create_graph_from_snapshot, ...) together with its first memory image. Only when build
  // answers 0 does the new store take the old one's place, in one exchange (the old store is then
  // deleted), the graph built staying active. Whatever else ends the call (a status, a throw, the
  // process dying) leaves the stored graph as it was, loaded again when it was loaded, and nothing
  // of the new one: graph objects of the new graph then answer S_DATABASE_NOT_LOADED (8). 0, 71,
  // 7, 28, the name's building status, 67, the status of build, or the storage's status of the
  // exchange (81); what build throws is thrown on after the undo (as vorn_exception).
  STATUS_ENUM replace_graph(const std::string& name, const std::function<STATUS_ENUM()>& build);
  // From a schema file: 71, 7 (not a file), 19 (cannot be examined), 17 with an import
  // configuration, or the result of create_graph(schema). A non-empty graph_name replaces the
  // file's name.
  STATUS_ENUM create_graph(const std::string& schema_path, const std::string* graph_name,
                           const std::string* iconf_path);
  // 0, 71, 7, 2, 21, 14 (shared without force); failures of the record write are thrown.
  STATUS_ENUM set_graph_infos(const std::string& name, bool is_readonly, bool auto_load, bool force);
  // 0, 71, 7, 2, 67 (shared without force). Holders keep their graph object.
  STATUS_ENUM close_graph(const std::string& name, bool force);
  // 0, 71, 7, 28 (not writable), the building status of a graph being built, 2, or a non-zero
  // result of close_graph. Everything stored for the graph is removed.
  STATUS_ENUM delete_graph(const std::string& name, bool force);

  // ---- snapshots, checkpoints, transaction ids --------------------------------------------------
  // Transaction ids are UUIDs (uuid_util::is_transaction_id); "0" names the catalogue's own
  // checkpoint of create_graph_from_snapshot. Any other text is refused with
  // S_INVALID_PARAMETER (7) before storage is touched. The recorded id is kept whole.
  STATUS_ENUM create_graph_from_snapshot(const std::string& new_name, const std::string& source_name, bool is_readonly,
                                         uint64_t version, bool auto_load);
  // Snapshot of an active graph (version), checkpoint for the transaction, and a copy of the memory
  // image of that version in <checkpoint>/snapshot. The recorded transaction id changes only after
  // the checkpoint was made: to the id when it is a transaction id, else to empty. 0, 71, 7, 2,
  // the checkpoint's status, or the status of copying the image (81).
  STATUS_ENUM copy_db_snapshot_with_memory_image(const std::string& name, const uint64_t& version,
                                                 std::filesystem::path& checkpoint_dir, std::string& image_path,
                                                 const std::string& transaction_id);
  // The catalogue's own checkpoint ("0"): its directory, the memory image in it and its version.
  // 0, 71, 7, 2, the lookup's status, 27 (no snapshot directory), 78 (no usable image file).
  STATUS_ENUM get_graph_checkpoint(const std::string& name, uint64_t& version, std::filesystem::path& checkpoint_dir,
                                   std::string& image_path);
  STATUS_ENUM get_graph_checkpoint(const std::string& name, std::filesystem::path& checkpoint_dir,
                                   const std::string& transaction_id);
  STATUS_ENUM remove_graph_checkpoint(const std::string& name, const std::string& transaction_id);
  STATUS_ENUM reset_transaction_id(const std::string& name);
  // The recorded id (empty when none is recorded); the read's status otherwise.
  STATUS_ENUM get_transaction_id(const std::string& name, std::string& transaction_id);
  // Removes every checkpoint directory named by a transaction id other than the recorded one. When
  // the recorded id cannot be read nothing is removed. 0, 71, 7, 2.
  STATUS_ENUM clean_invalid_transaction(const std::string& name);
  // Copies the graph's storage files and its current memory image into destination (a missing or
  // empty directory); the export shares no file with the graph's store, so changing or damaging it
  // never reaches the graph. A destination inside the data directory (the directory itself
  // included, after symbolic links and ".." are resolved) would become a store of its own: 7. 0,
  // 71, 7, 2, or the storage's status.
  STATUS_ENUM export_out_to(const std::string& name, const std::filesystem::path& destination);

  // ---- graph copies and derived graphs ----
  // A graph copy is a store's files sent by another server (graph_copy.h): received into a staging
  // directory inside the data directory, then installed as the store of a local name and loaded.
  //
  // Reads one graph copy stream from the connected socket (neither shut down nor closed here; its
  // receive time-out bounds each read). 0 with staging set, 71, 7 (name), 28, 2 (the sender reports
  // the graph deleted), 1 (the stream broke off or was refused, or a local file failed). Nothing
  // of a failed receipt stays on disk. log_id and instance_id are only handed out.
  STATUS_ENUM copy_graph_from_socket(const std::string& name, int socket, uint64_t& log_id, uint64_t& instance_id,
                                     std::filesystem::path& staging);
  STATUS_ENUM copy_graph_from_socket(const std::string& name, int socket, unsigned long long& log_id,
                                     unsigned long long& instance_id, std::filesystem::path& staging);
  // Installs directory (a received staging directory, or a store directory elsewhere, which is
  // copied into a staging directory first) as the store of name, replacing a store there whole;
  // directory is gone afterwards. What is installed must open as a store (read-only, before the
  // stored graph is touched): a CURRENT file alone is none. 0, 71, 7 (name; a directory that holds
  // no store that opens, or one inside the data directory that is not a staging directory), 28, 67
  // (the graph is loaded), the building status of a graph being built, or the storage's status
  // (81). On a refusal the stored graph is as it was. A stale store of the name never mixes with
  // the new one, even across a crash.
  STATUS_ENUM copy_local_graph_to_storage(const std::string& name, std::filesystem::path& directory);
  // A graph from a local copy of its store files (an export: the store and snapshot/<v>.snp),
  // copied into the data directory (the new graph shares no file with the copy): 0, 71, 7, 28, 5
  // (name stored), 27 (no directory, no regular *.snp under snapshot/, or no store that opens;
  // nothing created), the storage's status, or the status of load_graph (the new store is deleted
  // again). why, when given, receives what was missing for 27.
  STATUS_ENUM restore_one_graph(const std::string& name, const std::string& directory, std::string* why = nullptr);
  // url: "file://<dir>" (restore_one_graph) or "devivu://[user:pass@]ip:rpcport:socketport/graph"
  // (a pull from another server). 0, 71, 28, 7 (address, ports outside 1..65535, a host that is
  // not a dotted IPv4 address, local name), 5 (name stored), or the status of the restore or pull
  // (29 authentication refused, 30 no read privilege, 2 deleted remotely, 1 transfer failed,
  // the load's status). Addresses are logged with their credentials masked. why, when given,
  // receives what is known of a failure beyond its status (what is wrong with the address, a port or
  // a host that is none, a missing directory, the text of a transfer that failed with an error: the
  // server unreachable, say); it never holds credentials.
  STATUS_ENUM restore_graph(const std::string& url, const std::string& name, std::string* why = nullptr);
  // The id of another process that holds the graph of name: its load, and every change of the
  // graph by name (an import or projection replacing it, a graph restored, copied or derived into
  // it, its deletion), answer S_DATABASE_INACCESSIBLE (9) here while that process runs (in a forked
  // child, the parent: a child changes no graph). 0 when none does, or it cannot be told.
  long store_holder(const std::string& name);
  // Why the store of name did not open when nobody held it, in the store's own words (a file of it
  // missing, contents that are no store); empty when it opened, or was not tried.
  std::string store_failure(const std::string& name);
  // A new graph from listed nodes (renumbered 0.. in list order) and edges (rel ids renumbered per
  // node pair) of a loaded one, with its schema and slot widths. S_OK (0), S_UNINITIALIZED (71),
  // S_INVALID_PARAMETER (7) (names), S_ALREADY_EXIST (5) (new_name stored),
  // S_DATABASE_DOES_NOT_EXIST (2) (source not stored), S_NOT_WRITABLE (28); thrown:
  // S_DATABASE_NOT_LOADED (8) (source not loaded), S_INVALID_PARAMETER (7) (a
  // node id not live in the source), S_BUFFER_ERROR (90) (an edge endpoint not listed, or more
  // than 65,536 edges of one pair), and every failure of the copy. Validation happens before
  // anything is created; a later failure drops the new graph's storage.
  STATUS_ENUM create_graph_from_subgraph(const std::string& new_name, const std::string& source_name, bool is_readonly,
                                         memdb::tbb_fwd::concurrent_vector<edge_id>& edges,
                                         memdb::tbb_fwd::concurrent_vector<uint32_t>& nodes);

 private:
  struct tables;

  // The remote form of restore_graph after its checks: pulls graph db_name from ip into name
  // through a remote data synchronizer (which wipes its copies of the credentials).
  STATUS_ENUM pull_remote_graph(const std::string& ip, int rpc_port, int socket_port, std::string& user,
                                std::string& password, const std::string& db_name, const std::string& name);

  // 71 / 7 / 0: the checks every storage-reaching operation starts with.
  STATUS_ENUM check_ready(const std::string& name) const;
  bool is_stored(const std::string& name, bool refresh);
  STATUS_ENUM read_transaction_id(storage::storage_interface2& st, std::string& id);
  // S_NEED_TO_RESTRUCTURE (93) (logged) when the graph's last import never finished, else S_OK (0).
  static STATUS_ENUM refuse_unfinished_import(const std::string& name, storage::storage_interface2& st);

  std::unique_ptr<tables> t;
  storage::storage_manager2* storage_manager = nullptr;
  bool initialized = false;
  storage::access_mode storage_mode = storage::RW;
  std::shared_ptr<conf::vorn_conf> conf;
};

}  // namespace vorn::graph::memdb
