#include "graph/inmem-db/src/v2/import_status.h"

#include <chrono>
#include <cstring>

#include "bedrock/log.h"

namespace vorn::graph::memdb::v2::import_status {

namespace {

constexpr const char* kLastImport = "graph_status_last_import";
constexpr const char* kInner = "graph_status_inner";
constexpr size_t kRecordSize = 21;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void encode(unsigned char* b, int64_t start, int64_t end, bool finished, int32_t code) {
  std::memcpy(b, &start, 8);
  std::memcpy(b + 8, &end, 8);
  b[16] = finished ? 1 : 0;
  std::memcpy(b + 17, &code, 4);
}

}  // namespace

STATUS_ENUM start_import(storage::storage_interface2& storage, bool replayable) {
  unsigned char rec[kRecordSize];
  encode(rec, now_ms(), 0, false, status_code(S_MEMORY_OPERATION_IN_PROGRESS));
  if (!replayable) {
    const unsigned char inner = 1;
    const STATUS_ENUM s = storage.put_record(kInner, 1, &inner);
    if (s != S_OK) return s;
    VORN_LOG(1, 3, "graph/inmem-db/src/v2/graph_db_conf") << "has_non_replayable_logs -> true";
  }
  return storage.put_record(kLastImport, kRecordSize, rec);
}

STATUS_ENUM end_import(storage::storage_interface2& storage, STATUS_ENUM status) {
  unsigned char rec[kRecordSize] = {};
  size_t len = 0;
  if (storage.get_record(kLastImport, kRecordSize, rec, &len) != S_OK || len != kRecordSize) {
    return S_GET_MEMORY_STATUS_FAILED;
  }
  int64_t start = 0;
  std::memcpy(&start, rec, 8);
  encode(rec, start, now_ms(), true, status_code(status));
  return storage.put_record(kLastImport, kRecordSize, rec);
}

}  // namespace vorn::graph::memdb::v2::import_status
