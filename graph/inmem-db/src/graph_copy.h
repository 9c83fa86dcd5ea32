// Receiving a graph copy stream: the byte layout a database server sends when it hands one of its
// graphs to another, read into a staging directory that the catalogue then installs as a store.
//
// The stream (integers unsigned 64-bit little-endian unless noted):
//   deleted flag (1 byte; 1: the graph is gone on the sender, nothing follows), log_id, file count,
//   per file: name length, name, size, data; instance_id; memory-image marker (all ones: none),
//   else one more entry (name length, name, size, data) stored under "snapshot/".
//
// A copy comes from the network, so the receiver trusts none of it:
//   - the staging directory is "<data dir>/.staging-<32 hex>" (mode 0700): on the storage's own file
//     system, so installing it is one rename, and under a name no graph can have;
//   - a file name is one path component of [A-Za-z0-9._-], 1 to 255 bytes, not "." or "..";
//     files are opened relative to the staging directory without following symbolic links (a
//     repeated name is truncated and written again: the last entry wins);
//   - the deleted flag is 0 (a copy follows) or 1; any other value refuses the stream;
//   - at most kMaxCopyFiles files; a file's announced size must fit the file system's free space
//     less what this receipt already wrote, before any byte of it is written; data passes through
//     one buffer of at most 256 KiB (as large as the largest piece so far), and nothing is sized
//     from the stream beyond that;
//   - a receipt from a socket ends by its deadline (kCopyDeadline from its start unless the caller
//     gives another), whatever the socket's own time-out lets each read wait;
//   - every failure removes the staging directory. On success the staged store is made durable
//     once, as a whole, before the path is handed back: write-back of each file starts as it is
//     written, then one syncfs of the staging directory's file system writes every file and
//     directory entry with one flush of the device cache (not one fsync, and one flush, per file).
//
// Statuses: S_OK (0) with staging set; S_DATABASE_DOES_NOT_EXIST (2) when the sender reports the
// graph deleted; S_INVALID_PARAMETER (7) for a deleted flag other than 0 and 1; S_UNKNOWN (1) for a
// broken, late or refused stream or a local file failure (each logged at level 2). Throws
// vorn_exception(S_UNKNOWN (1)) when no staging directory can be made.
//
// Thread-safety: one receipt per source at a time; receipts into one data directory may run at once
// (each has its own staging directory).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {

// Where the stream's bytes come from.
class WEAVE_API copy_source {
 public:
  virtual ~copy_source() = default;
  // Exactly n bytes into buf (n may be 0), or false when the source failed or ended first.
  virtual bool read_exact(void* buf, size_t n) = 0;
};

// The most files a copy may hold. A store is the database's few fixed files (CURRENT, IDENTITY,
// LOCK, LOG and its two predecessors, the MANIFEST, two OPTIONS, a log or two) and its table files,
// which the database cuts at 64 MiB each: 8,192 files hold over 500 GiB of tables, beyond the store
// of any graph whose records fit a server's memory (2^31 nodes with billions of edges and their
// properties come to a few hundred GiB of compressed tables), while a header asking for a million
// files is refused at once.
inline constexpr uint64_t kMaxCopyFiles = 8192;
// How long one receipt may take in all: 500 GiB at 25 MiB/s. A sender that trickles bytes just
// within each read's time-out is cut off here. The 66 configuration keys are fixed (their order is
// an interface of the host), so this is a constant rather than a key.
inline constexpr std::chrono::seconds kCopyDeadline = std::chrono::hours(6);
inline constexpr size_t kCopyPiece = 262144;
inline constexpr const char* kStagingPrefix = ".staging-";

// A connected socket, read with socket_util::recv_all_data: its receive time-out bounds each read,
// and every read fails once the steady clock reaches the deadline.
class WEAVE_API socket_copy_source final : public copy_source {
 public:
  explicit socket_copy_source(int fd) : socket_copy_source(fd, std::chrono::steady_clock::now() + kCopyDeadline) {}
  socket_copy_source(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  bool read_exact(void* buf, size_t n) override;

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
};

// Bytes held in memory (tests and fuzzing).
class WEAVE_API memory_copy_source final : public copy_source {
 public:
  memory_copy_source(const void* data, size_t size) : p_(static_cast<const char*>(data)), left_(size) {}
  bool read_exact(void* buf, size_t n) override;

 private:
  const char* p_;
  size_t left_;
};

// Whether a name of the stream may become a file of the staging directory.
WEAVE_API bool is_copy_file_name(std::string_view name);
// Whether a directory entry of the data directory is a staging directory.
WEAVE_API bool is_staging_name(std::string_view name);

// A fresh, empty staging directory under data_dir (mode 0700), held by this process (hold_entry,
// store_files.h) until release_staging_dir. Throws vorn_exception(S_UNKNOWN (1)).
WEAVE_API std::filesystem::path make_staging_dir(const std::filesystem::path& data_dir);
// Lets go of this process's hold on a staging directory once it was installed or removed.
WEAVE_API void release_staging_dir(const std::filesystem::path& staging);
// Removes every staging directory under data_dir that a receipt a crash interrupted left behind:
// those no process holds (a receipt at work, here or in another process, keeps its own); the
// number removed.
WEAVE_API size_t remove_stale_staging(const std::filesystem::path& data_dir);

// Reads one stream from src into a fresh staging directory under data_dir. name is the local
// graph's name, used in log lines only. log_id and instance_id are set as their fields arrive;
// staging only on success.
WEAVE_API STATUS_ENUM receive_graph_copy(copy_source& src, const std::filesystem::path& data_dir,
                                         const std::string& name, uint64_t& log_id, uint64_t& instance_id,
                                         std::filesystem::path& staging);

}  // namespace vorn::graph::memdb
