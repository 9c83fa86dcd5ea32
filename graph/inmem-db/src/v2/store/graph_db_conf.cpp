// Stored graph-information and import-status records. A stored value of another length than its
// record is refused (91) and leaves the caller's record untouched.
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "bedrock/log.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr size_t kNameOffset = 8;
constexpr size_t kNameField = 256;
constexpr size_t kNameMax = 254;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void graph_db_conf::serialize_graph_infos(const graph_info_s& info, std::vector<char>& bytes) {
  bytes.assign(get_graph_config_size(), 0);
  bytes[0] = info.is_basic ? 1 : 0;
  bytes[1] = info.read_only ? 1 : 0;
  bytes[2] = info.auto_load ? 1 : 0;
  std::memcpy(bytes.data() + 4, &info.node_slot_type, 2);
  std::memcpy(bytes.data() + 6, &info.edge_slot_type, 2);
  const size_t n = std::min(kNameMax, ::strnlen(info.record_name.c_str(), info.record_name.size()));
  std::memcpy(bytes.data() + kNameOffset, info.record_name.data(), n);
}

void graph_db_conf::deserialize_graph_infos(const std::vector<char>& bytes, graph_info_s& info) {
  if (bytes.size() != get_graph_config_size()) return;
  info.is_basic = bytes[0] != 0;
  info.read_only = bytes[1] != 0;
  info.auto_load = bytes[2] != 0;
  std::memcpy(&info.node_slot_type, bytes.data() + 4, 2);
  std::memcpy(&info.edge_slot_type, bytes.data() + 6, 2);
  const char* name = bytes.data() + kNameOffset;
  info.record_name.assign(name, ::strnlen(name, kNameField));
}

STATUS_ENUM graph_db_conf::get_graph_infos(graph_info_s& info, storage::storage_interface2& storage) {
  std::vector<char> bytes(get_graph_config_size(), 0);
  size_t len = 0;
  const STATUS_ENUM s = storage.get_record(GRAPH_CONFIG_KEY, bytes.size(), bytes.data(), &len);
  if (s != S_OK) return s;
  if (len != bytes.size()) return S_FILE_CONTENT_ERROR;
  deserialize_graph_infos(bytes, info);
  return S_OK;
}

STATUS_ENUM graph_db_conf::update_graph_infos(const graph_info_s& info, storage::storage_interface2& storage) {
  std::vector<char> bytes;
  serialize_graph_infos(info, bytes);
  return storage.put_record(GRAPH_CONFIG_KEY, bytes.size(), bytes.data());
}

STATUS_ENUM graph_db_conf::get_last_import_status(db_import_status& record, storage::storage_interface2& storage) {
  db_import_status tmp;
  size_t len = 0;
  const STATUS_ENUM s = storage.get_record(LAST_IMPORT_KEY, sizeof tmp, &tmp, &len);
  if (s != S_OK) return s;
  if (len != sizeof tmp) return S_FILE_CONTENT_ERROR;
  record = tmp;
  return S_OK;
}

STATUS_ENUM graph_db_conf::update_last_import_status(const db_import_status& record,
                                                     storage::storage_interface2& storage) {
  return storage.put_record(LAST_IMPORT_KEY, sizeof record, &record);
}

STATUS_ENUM graph_db_conf::get_inner_status(db_inner_status_s& inner, storage::storage_interface2& storage) {
  db_inner_status_s tmp;
  size_t len = 0;
  const STATUS_ENUM s = storage.get_record(INNER_STATUS_KEY, sizeof tmp, &tmp, &len);
  if (s != S_OK) return s;
  if (len != sizeof tmp) return S_FILE_CONTENT_ERROR;
  inner = tmp;
  return S_OK;
}

STATUS_ENUM graph_db_conf::update_inner_status(const db_inner_status_s& inner, storage::storage_interface2& storage) {
  return storage.put_record(INNER_STATUS_KEY, sizeof inner, &inner);
}

STATUS_ENUM graph_db_conf::start_import(storage::storage_interface2& storage, bool replayable) {
  db_import_status record;
  record.start_time = now_ms();
  record.code = status_code(S_MEMORY_OPERATION_IN_PROGRESS);
  if (!replayable) {
    const STATUS_ENUM s = update_inner_status(db_inner_status_s{1}, storage);
    if (s != S_OK) return s;
    VORN_LOG(1, 3, "graph/inmem-db/src/v2/graph_db_conf") << "has_non_replayable_logs -> true";
  }
  if (const STATUS_ENUM s = update_last_import_status(record, storage)) return s;
  return storage.put_record(IMPORT_STEPS_KEY, 0, "");
}

STATUS_ENUM graph_db_conf::end_import(storage::storage_interface2& storage, STATUS_ENUM status, const char*) {
  db_import_status record;
  if (get_last_import_status(record, storage) != S_OK) return S_GET_MEMORY_STATUS_FAILED;
  record.end_time = now_ms();
  record.is_finished = 1;
  record.code = status_code(status);
  return update_last_import_status(record, storage);
}

STATUS_ENUM graph_db_conf::add_import_step(storage::storage_interface2& storage, const std::string& step) {
  std::string steps;
  const STATUS_ENUM s = get_import_steps(steps, storage);
  if (s != S_OK && s != S_NOT_FOUND) return s;
  steps += step;
  steps += '\n';
  return storage.put_record(IMPORT_STEPS_KEY, steps.size(), steps.data());
}

STATUS_ENUM graph_db_conf::get_import_steps(std::string& steps, storage::storage_interface2& storage) {
  std::string text(256, '\0');
  size_t len = 0;
  STATUS_ENUM s = storage.get_record(IMPORT_STEPS_KEY, text.size(), text.data(), &len);
  if (s == S_OK && len > text.size()) {
    text.assign(len, '\0');
    s = storage.get_record(IMPORT_STEPS_KEY, text.size(), text.data(), &len);
  }
  if (s != S_OK) return s;
  text.resize(std::min(len, text.size()));
  steps = std::move(text);
  return S_OK;
}

bool graph_db_conf::import_unfinished(storage::storage_interface2& storage, db_import_status& record) {
  return get_last_import_status(record, storage) == S_OK && record.is_finished == 0;
}

std::string graph_db_conf::describe_last_import(storage::storage_interface2& storage) {
  db_import_status record;
  if (get_last_import_status(record, storage) != S_OK) return "no import recorded";
  std::string text = "last import started at " + std::to_string(record.start_time) + " ms";
  if (record.is_finished == 0) {
    text += " never finished";
  } else {
    text += " ended at " + std::to_string(record.end_time) + " ms with code " + std::to_string(record.code);
  }
  std::string steps;
  if (get_import_steps(steps, storage) == S_OK && !steps.empty()) {
    if (steps.back() == '\n') steps.pop_back();
    text += "; committed steps: ";
    for (char c : steps) {
      if (c == '\n') text += "; ";
      else text += c;
    }
  } else {
    text += "; no step committed";
  }
  return text;
}

}  // namespace vorn::graph::memdb::v2
