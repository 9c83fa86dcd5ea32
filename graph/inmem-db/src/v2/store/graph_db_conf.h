// graph_db_conf: the three small records a graph keeps in its own storage beside its nodes and edges,
// and the one place that knows their keys and byte layouts (little-endian, no padding):
//   "memdb.graph.config"       264 bytes: flags, slot widths, the stored graph name (record_name)
//   "graph_status_last_import"  21 bytes: start/end time (ms since the epoch), finished, public code
//   "graph_status_inner"         1 byte : has_non_replayable_logs
//   "graph_status_import_steps"  text   : the all-or-nothing steps the last import committed, one
//                                          line each ("nodes <type>: <count>", "edges <type>: <count>")
//
// Stateless; every operation is one or two storage calls, not atomic together. Callers serialise
// imports and catalogue operations on one graph.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb::v2 {

#pragma pack(push, 1)
struct db_import_status {
  int64_t start_time = 0;
  int64_t end_time = 0;
  uint8_t is_finished = 0;
  int32_t code = 0;
};
struct db_inner_status_s {
  uint8_t has_non_replayable_logs = 0;
};
#pragma pack(pop)
static_assert(sizeof(db_import_status) == 21);
static_assert(sizeof(db_inner_status_s) == 1);

class WEAVE_API graph_db_conf {
 public:
  static constexpr const char* GRAPH_CONFIG_KEY = "memdb.graph.config";
  static constexpr const char* LAST_IMPORT_KEY = "graph_status_last_import";
  static constexpr const char* INNER_STATUS_KEY = "graph_status_inner";
  static constexpr const char* IMPORT_STEPS_KEY = "graph_status_import_steps";
  static constexpr size_t get_graph_config_size() { return 264; }

  // Exactly the 264 bytes of the record (record_name cut to 254 bytes or its first NUL).
  static void serialize_graph_infos(const graph_info_s& info, std::vector<char>& bytes);
  // Sets flags, widths and record_name from exactly 264 bytes; any other size changes nothing.
  static void deserialize_graph_infos(const std::vector<char>& bytes, graph_info_s& info);
  // A failed read leaves info untouched and returns the storage status. db_name is never touched.
  static STATUS_ENUM get_graph_infos(graph_info_s& info, storage::storage_interface2& storage);
  static STATUS_ENUM update_graph_infos(const graph_info_s& info, storage::storage_interface2& storage);
  static STATUS_ENUM get_last_import_status(db_import_status& record, storage::storage_interface2& storage);
  static STATUS_ENUM update_last_import_status(const db_import_status& record, storage::storage_interface2& storage);
  static STATUS_ENUM get_inner_status(db_inner_status_s& inner, storage::storage_interface2& storage);
  static STATUS_ENUM update_inner_status(const db_inner_status_s& inner, storage::storage_interface2& storage);
  // Records the start of an import (running, code of 94) and empties its list of committed steps;
  // unless replayable, first marks the graph as having non-replayable logs (a failure of that write
  // is returned at once).
  static STATUS_ENUM start_import(storage::storage_interface2& storage, bool replayable);
  // Records the end with the public code of `status`; S_GET_MEMORY_STATUS_FAILED (98) when the
  // start record cannot be read.
  static STATUS_ENUM end_import(storage::storage_interface2& storage, STATUS_ENUM status, const char* message);
  // Adds one committed step of the running import to its list (a line of text).
  static STATUS_ENUM add_import_step(storage::storage_interface2& storage, const std::string& step);
  // The steps the last import committed, one per line; empty when it committed none (or before any
  // import). The read's status, 3 when nothing was ever recorded.
  static STATUS_ENUM get_import_steps(std::string& steps, storage::storage_interface2& storage);
  // Whether the last import of the graph started and never ended (the process stopped during it):
  // its record is still the running one. `record` gets the record when one is stored.
  static bool import_unfinished(storage::storage_interface2& storage, db_import_status& record);
  // One line for logs and messages about the last import: its start time, whether and how it ended,
  // and the steps it committed.
  static std::string describe_last_import(storage::storage_interface2& storage);
};

}  // namespace vorn::graph::memdb::v2
