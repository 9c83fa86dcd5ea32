// Status values shared by every layer: the value is what operations return, the message and the
// public number are looked up by value. The tables here are constant data so that they can be read
// from any load-time initialisation.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace vorn::graph {

enum [[nodiscard]] STATUS_ENUM : int32_t {
  S_OK = 0,
  S_UNKNOWN = 1,
  S_DATABASE_DOES_NOT_EXIST = 2,
  S_NOT_FOUND = 3,
  S_UNSUPPORTED = 4,
  S_ALREADY_EXIST = 5,
  S_USER_DOSE_NOT_EXIST = 6,
  S_INVALID_PARAMETER = 7,
  S_DATABASE_NOT_LOADED = 8,
  S_DATABASE_INACCESSIBLE = 9,
  S_USER_ALREADY_EXIST = 10,
  S_DUPLICATE_KEY = 11,
  S_INVALID_KEY = 12,
  S_INVALID_TYPE = 13,
  S_UNSAFE_OPERATION = 14,
  S_QUEUE_IS_FULL = 15,
  S_QUEUE_IS_EMPTY = 16,
  S_DEPRECATED = 17,
  S_ENUMERATE_FAILED = 18,
  S_FILE_INACCESSIBLE = 19,
  S_FILE_FORMAT_ERROR = 20,
  S_IN_PROCESSING = 21,
  S_CONSTRAINT_VERIFICATION_FAILED = 22,
  S_SERVER_TIMEOUT = 23,
  S_OUT_OF_SIZE = 24,
  S_OUT_OF_RANGE = 25,
  S_LACK_OF_DEPENDENCY_LIBRARY = 26,
  S_BACKUP_FILES_ARE_DAMAGED = 27,
  S_NOT_WRITABLE = 28,
  S_AUTHENTICATION_FAILED = 29,
  S_AUTHENTICATION_FORBIDDEN = 30,
  S_OLD_PASSWORD_ERROR = 31,
  S_UNREADABLE = 32,
  S_NODE_NOT_EXIST = 33,
  S_EDGE_NOT_EXIST = 34,
  S_RESTORE_FAILED_FROM_SNAPSHOT = 35,
  S_CREATE_SNAPSHOT_FAILED = 36,
  S_TRANSACTION_NOT_EXIST = 37,
  S_BAD_MEMORY_ALLOCATE = 38,
  S_REPLICATION_NOT_SATISFIED = 39,
  S_INTERFACE_WAIT_TIMEOUT = 40,
  S_NETWORK_ERROR = 41,
  S_NETWORK_TIMEOUT = 42,
  S_CC_CACHE_NOT_LOADED = 43,
  S_CC_CACHE_NOT_LATEST = 44,
  S_REQUEST_ACCEPTED = 45,
  S_REQUEST_REJECTED = 46,
  S_GRAPH_NOT_EXIST_OR_NO_LOAD = 47,
  S_REQUEST_CANCELLED = 48,
  S_NOT_LEADER = 49,
  S_INVALID_REQUEST = 50,
  S_SERVER_ALREADY_IN_CLUSTER = 51,
  S_CONFIG_CHANGE_NOT_COMMITTED = 52,
  S_OTHER_SERVER_IS_BEING_ADDED = 53,
  S_CANNOT_FIND_SERVER = 54,
  S_CANNOT_REMOVE_LEADER = 55,
  S_OTHER_SERVER_IS_LEAVING = 56,
  S_TERM_MISMATCH = 57,
  S_GROUP_NOT_FOUND = 58,
  S_RESULT_NOT_READY = 59,
  S_RESOURCES_ALLOC_FAILED = 60,
  S_EXPIRED_OPERATION = 61,
  S_NO_LEADER = 62,
  S_INTERNAL_SERVER_ERROR = 63,
  S_NOT_EXIST = 64,
  S_NO_SPACE = 65,
  S_BUSYING = 66,
  S_IN_USE = 67,
  S_OUT_OF_MEMORY = 68,
  S_FILE_NOT_EXIST = 69,
  S_FILE_INACCESSIBLE_LOCAL = 70,
  S_UNINITIALIZED = 71,
  S_DUPLICATED = 72,
  S_DELETED = 73,
  S_TYPE_NUM_IS_FULL = 74,
  S_NEED_UNIQUE_INDEX = 75,
  S_MAIN_FILES_ARE_DAMAGED = 76,
  S_FATAL_FAILURE = 77,
  S_NO_BACKUP_IMAGES = 78,
  S_NODE_EXIST = 79,
  S_EDGE_EXIST = 80,
  S_STORAGE_ERROR = 81,
  S_NO_DATA = 82,
  S_CREATE_ID_FAILED = 83,
  S_OPLOG_QUEUE_IS_FULL = 84,
  S_OPLOG_QUEUE_IS_EMPTY = 85,
  S_OPLOG_REPLAYING = 86,
  S_OPLOG_WATERMARK_INCONSISTENT = 87,
  S_OPLOG_ACQUIRE_LOCK_FAILED = 88,
  S_OPLOG_ACQUIRE_FAILED = 89,
  S_BUFFER_ERROR = 90,
  S_FILE_CONTENT_ERROR = 91,
  S_GRAPH_DB_CLOSED = 92,
  S_NEED_TO_RESTRUCTURE = 93,
  S_MEMORY_OPERATION_IN_PROGRESS = 94,
  S_ROLLBACK_ON_MEMDB_LEVEL = 95,
  S_SIZE_MISMATCH = 96,
  S_MEMORY_DATA_NOT_LOADED = 97,
  S_GET_MEMORY_STATUS_FAILED = 98,
  S_RAFT_CLUSTER_IS_ABNORMAL = 99,
};

static_assert(sizeof(STATUS_ENUM) == 4);

inline constexpr int STATUS_COUNT = 100;

namespace status_tables {
inline constexpr std::array<std::string_view, STATUS_COUNT> messages = {
    "OK.",
    "Unknown.",
    "Database does not exist.",
    "Not found.",
    "Unsupported.",
    "Already exist.",
    "User dose not exist.",
    "Invalid parameter.",
    "Database not loaded.",
    "Database inaccessible.",
    "User already exist.",
    "Duplicate key.",
    "Invalid key.",
    "Invalid type.",
    "Unsafe operation.",
    "Queue is full.",
    "Queue is empty.",
    "Deprecated.",
    "Enumerate failed.",
    "File inaccessible.",
    "File format error.",
    "In processing.",
    "Constraint verification failed.",
    "Server timeout.",
    "Out of size.",
    "Out of range.",
    "Lack of dependency library.",
    "backup files are damaged.",
    "Not writable.",
    "Authentication failed.",
    "Authentication forbidden.",
    "Old password error.",
    "Unreadable.",
    "Node not exist.",
    "Edge not exist.",
    "Restore failed from snapshot.",
    "Create snapshot failed.",
    "Transaction not exist.",
    "Bad memory allocate.",
    "replication not satisfied",
    "Interface wait timeout.",
    "Network error.",
    "Network timeout.",
    "Connected component cache not loaded.",
    "Connected component cache not latest.",
    "request accepted.",
    "request rejected.",
    "graph not exist or no load.",
    "Request cancelled.",
    "This node is not a leader.",
    "Invalid request.",
    "Server already exists in the cluster.",
    "Previous configuration change has not been committed yet.",
    "Other server is being added.",
    "Cannot find server.",
    "Cannot remove leader.",
    "Other server is leaving",
    "The current term does not match the expected term.",
    "Group not found.",
    "Operation is in progress and the result does not exist yet.",
    "Resources alloc failed.",
    "Expired operation.",
    "No Leader.",
    "Internal server error.",
    "Not exist.",
    "No space.",
    "Busying.",
    "In use.",
    "Out of memory.",
    "File not exist.",
    "File inaccessible.",
    "Uninitialized.",
    "Duplicated.",
    "Deleted.",
    "Type num is full.",
    "The query need active unique index.",
    "main files are damaged.",
    "Fatal failure.",
    "backup memory images are not exist .",
    "Node exist.",
    "Edge exist.",
    "Storage error.",
    "Graph database has no data.",
    "Create ID failed.",
    "Oplog queue is full.",
    "Oplog queue is empty.",
    "Oplog replaying.",
    "Oplog replay watermark inconsistent.",
    "Oplog acquire lock failed.",
    "Oplog acquire failed.",
    "Buffer error.",
    "File content error.",
    "Graph DB closed.",
    "Need to restructure.",
    "Memory operation in progress.",
    "Rollback on memdb level.",
    "Size mismatch.",
    "Memory data not loaded.",
    "Get memory status failed.",
    "Raft cluster is abnormal.",
};

// Public number of a status value: v for 0..46, v + 1 for 47..62, 500 for 63, then blocks of
// 1000 (64..78), 2000 (79..83), 3000 (84..89), 5000 (90..98) and 6000 (99).
constexpr int32_t public_number(int v) {
  if (v <= 46) return v;
  if (v <= 62) return v + 1;
  if (v == 63) return 500;
  if (v <= 78) return 1000 + (v - 64);
  if (v <= 83) return 2000 + (v - 79);
  if (v <= 89) return 3000 + (v - 84);
  if (v <= 98) return 5000 + (v - 90);
  return 6000;
}

constexpr std::array<int32_t, STATUS_COUNT> make_codes() {
  std::array<int32_t, STATUS_COUNT> a{};
  for (int v = 0; v < STATUS_COUNT; ++v) a[v] = public_number(v);
  return a;
}
inline constexpr std::array<int32_t, STATUS_COUNT> codes = make_codes();
}  // namespace status_tables

// Message of a status; "Unknown." for a value outside the table.
constexpr std::string_view status_message(int32_t s) {
  return (s >= 0 && s < STATUS_COUNT) ? status_tables::messages[s] : status_tables::messages[1];
}
// Public number of a status; that of "Unknown." for a value outside the table.
constexpr int32_t status_code(int32_t s) {
  return (s >= 0 && s < STATUS_COUNT) ? status_tables::codes[s] : status_tables::codes[1];
}

}  // namespace vorn::graph
