// Receiving a graph copy stream into a staging directory (see graph_copy.h).
#include "graph/inmem-db/src/graph_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/storage/store_files.h"
#include "bedrock/vorn_exception.h"
#include "common/utils/include/socket_util.h"
#include "common/utils/include/uuid_util.h"

namespace vorn::graph::memdb {

namespace {

namespace fs = std::filesystem;
constexpr const char* kGraphCopyLog = "graph/inmem-db/src/db_manager";

// A file descriptor closed on every path.
struct fd_guard {
  int fd = -1;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
};

bool sync_fd(int fd) { return ::fsync(fd) == 0; }

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One receipt: the staging directory it owns until it hands it over.
class receipt {
 public:
  receipt(copy_source& src, const fs::path& data_dir, const std::string& name)
      : src_(src), name_(name), staging_(make_staging_dir(data_dir)),
        dir_(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (dir_.fd < 0) fail_text("cannot open the staging directory: " + std::string(std::strerror(errno)));
    struct statvfs sv {};
    if (dir_.fd >= 0 && ::fstatvfs(dir_.fd, &sv) == 0) free_ = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  }
  ~receipt() {
    if (!kept_) {
      std::error_code ec;
      fs::remove_all(staging_, ec);
      release_staging_dir(staging_);
    }
  }

  STATUS_ENUM run(uint64_t& log_id, uint64_t& instance_id, fs::path& out) {
    if (dir_.fd < 0) return S_UNKNOWN;
    uint8_t deleted = 0;
    if (!read(&deleted, 1)) return broken();
    if (deleted == 1) {
      VORN_LOG(1, 3, kGraphCopyLog) << "the graph has been deleted, graph: " << name_;
      return S_DATABASE_DOES_NOT_EXIST;
    }
    if (deleted != 0) {
      fail_text("refused a deleted flag of " + std::to_string(deleted));
      return S_INVALID_PARAMETER;
    }
    if (!read_u64(log_id)) return broken();
    VORN_LOG(0, 3, kGraphCopyLog) << "read log_id: " << log_id;
    uint64_t files = 0;
    if (!read_u64(files)) return broken();
    if (files > kMaxCopyFiles) {
      fail_text("the copy announces " + std::to_string(files) + " files, more than " + std::to_string(kMaxCopyFiles));
      return S_UNKNOWN;
    }
    for (uint64_t i = 0; i < files; ++i)
      if (STATUS_ENUM s = receive_file(dir_.fd, written_names_)) return s;
    if (!read_u64(instance_id)) return broken();
    VORN_LOG(0, 3, kGraphCopyLog) << "read instance_id from s_fd: " << instance_id;
    uint64_t marker = 0;
    if (!read_u64(marker)) return broken();
    if (marker == ~uint64_t{0}) {
      VORN_LOG(1, 3, kGraphCopyLog) << "No memory snapshot received.";
    } else {
      if (::mkdirat(dir_.fd, "snapshot", 0700) != 0 && errno != EEXIST) {
        fail_text(std::strerror(errno));
        return S_UNKNOWN;
      }
      snapshot_.fd = ::openat(dir_.fd, "snapshot", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (snapshot_.fd < 0) {
        fail_text(std::strerror(errno));
        return S_UNKNOWN;
      }
      if (STATUS_ENUM s = receive_file(snapshot_.fd, image_names_)) return s;
    }
    if (!sync_store(snapshot_.fd, image_names_)) {
      fail_text(std::strerror(errno));
      return S_UNKNOWN;
    }
    out = staging_;
    kept_ = true;
    return S_OK;
  }

 private:
  bool read(void* p, size_t n) { return src_.read_exact(p, n); }
  bool read_u64(uint64_t& v) {
    unsigned char b[8];
    if (!read(b, 8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
  }
  STATUS_ENUM broken() {
    VORN_LOG(2, 3, kGraphCopyLog) << "VN_COMMON_UNKNOWN, the graph copy stream broke off : " << name_;
    return S_UNKNOWN;
  }
  void fail_text(const std::string& why) {
    VORN_LOG(2, 3, kGraphCopyLog) << "VN_COMMON_UNKNOWN, " << why << " : " << name_;
  }

  // The staged store made durable in one sync: every file's data (its write-back began as it was
  // written) and metadata, and the directory entries, by one syncfs of the staging directory's file
  // system, which commits them together with one flush of the device's cache. An fsync per file
  // costs that flush once per file (milliseconds each), however little the file holds. Where the
  // system has no syncfs, each file and then each directory is fsynced.
  bool sync_store(int snapshot_dir, const std::vector<std::string>& images) {
    if (::syncfs(dir_.fd) == 0) return true;
    if (errno != ENOSYS) return false;
    auto sync_files = [](int dir, const std::vector<std::string>& names) {
      for (const std::string& f : names) {
        const fd_guard in(::openat(dir, f.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.fd < 0 || !sync_fd(in.fd)) return false;
      }
      return true;
    };
    if (snapshot_dir >= 0 && (!sync_files(snapshot_dir, images) || !sync_fd(snapshot_dir))) return false;
    return sync_files(dir_.fd, written_names_) && sync_fd(dir_.fd);
  }

  // The one buffer data passes through, reused for every file: as large as the largest piece so far
  // (from 4 KiB, at least doubling), so a copy of small files never takes the whole kCopyPiece.
  char* buffer_for(size_t piece) {
    if (piece > buffer_size_) {
      const size_t size = std::min(kCopyPiece, std::max({piece, 2 * buffer_size_, size_t{4096}}));
      buffer_.reset(new (std::nothrow) char[size]);
      buffer_size_ = buffer_ ? size : 0;
    }
    return buffer_.get();
  }

  // One entry (name length, name, size, data) into the directory dir; its name is added to names.
  STATUS_ENUM receive_file(int dir, std::vector<std::string>& names) {
    uint64_t len = 0;
    if (!read_u64(len)) return broken();
    if (len == 0 || len > 255) {
      fail_text("refused a file name of " + std::to_string(len) + " bytes");
      return S_UNKNOWN;
    }
    std::string file(static_cast<size_t>(len), '\0');
    if (!read(file.data(), file.size())) return broken();
    if (!is_copy_file_name(file)) {
      fail_text("refused a file name that is not one plain path component");
      return S_UNKNOWN;
    }
    VORN_LOG(0, 3, kGraphCopyLog) << "read file: " << file;
    fd_guard out(::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
      VORN_LOG(2, 3, kGraphCopyLog) << std::strerror(errno);
      return S_UNKNOWN;
    }
    uint64_t size = 0;
    if (!read_u64(size)) return broken();
    const uint64_t room = free_ > written_ ? free_ - written_ : 0;
    if (size > room) {
      fail_text("file " + file + " of " + std::to_string(size) + " bytes does not fit the " + std::to_string(room) +
                " bytes free");
      return S_UNKNOWN;
    }
    // Write-back of each 8 MiB starts while the next arrives, and of the rest once the file is
    // complete, so the sync of the whole store at the end finds little left to flush.
    constexpr uint64_t kFlushStep = uint64_t{8} << 20;
    uint64_t flushed = 0;
    for (uint64_t left = size, at = 0; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kCopyPiece));
      char* buf = buffer_for(piece);
      if (!buf) {
        fail_text("no memory for the receive buffer");
        return S_UNKNOWN;
      }
      if (!read(buf, piece)) return broken();
      if (!write_all(out.fd, buf, piece)) {
        fail_text(std::strerror(errno));
        return S_UNKNOWN;
      }
      left -= piece;
      at += piece;
      if (at - flushed >= kFlushStep) {
        (void)::sync_file_range(out.fd, static_cast<off64_t>(flushed), static_cast<off64_t>(at - flushed),
                                SYNC_FILE_RANGE_WRITE);  // a hint only: the fsync below is the guarantee
        flushed = at;
      }
    }
    written_ += size;
    if (size > flushed)  // a hint only, as above
      (void)::sync_file_range(out.fd, static_cast<off64_t>(flushed), 0, SYNC_FILE_RANGE_WRITE);
    names.push_back(std::move(file));
    return S_OK;
  }

  copy_source& src_;
  const std::string& name_;
  fs::path staging_;
  fd_guard dir_;
  std::unique_ptr<char[]> buffer_;
  size_t buffer_size_ = 0;
  uint64_t free_ = 0;
  uint64_t written_ = 0;
  fd_guard snapshot_{-1};                   // its snapshot directory, once the image comes
  std::vector<std::string> written_names_;  // the files of the staging directory, in stream order
  std::vector<std::string> image_names_;    // and of its snapshot directory
  bool kept_ = false;
};

}  // namespace

bool socket_copy_source::read_exact(void* buf, size_t n) {
  if (n == 0) return true;
  if (socket_util::recv_all_data(fd_, buf, static_cast<int64_t>(n), deadline_) == static_cast<int64_t>(n)) return true;
  if (std::chrono::steady_clock::now() >= deadline_)
    VORN_LOG(2, 3, kGraphCopyLog) << "the graph copy did not arrive by its deadline";
  return false;
}

bool memory_copy_source::read_exact(void* buf, size_t n) {
  if (n > left_) return false;
  std::memcpy(buf, p_, n);
  p_ += n;
  left_ -= n;
  return true;
}

bool is_copy_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_staging_name(std::string_view name) {
  const std::string_view prefix = kStagingPrefix;
  if (name.size() != prefix.size() + 32 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

fs::path make_staging_dir(const fs::path& data_dir) {
  const std::string entry = std::string(kStagingPrefix) + uuid_util::gen_uuid();
  const fs::path dir = data_dir / entry;
  // Held from before it exists: no other process's opening of the data directory takes it.
  if (storage::hold_entry(data_dir.string(), entry) != S_OK)
    throw vorn_exception(S_UNKNOWN, "cannot create staging directory " + dir.string() + ": no hold on it");
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    storage::release_entry(data_dir.string(), entry);
    throw vorn_exception(S_UNKNOWN, "cannot create staging directory " + dir.string() + ": " + std::strerror(err));
  }
  return dir;
}

void release_staging_dir(const fs::path& staging) {
  storage::release_entry(staging.parent_path().string(), staging.filename().string());
}

size_t remove_stale_staging(const fs::path& data_dir) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& de : fs::directory_iterator(data_dir, ec))
    if (is_staging_name(de.path().filename().string())) stale.push_back(de.path());
  size_t removed = 0;
  for (const auto& p : stale) {
    const std::string entry = p.filename().string();
    // A receipt of a process still at work (this one's too) is that process's.
    if (storage::entry_holder(data_dir.string(), entry) != 0 || storage::hold_entry(data_dir.string(), entry) != S_OK)
      continue;
    fs::remove_all(p, ec);
    storage::release_entry(data_dir.string(), entry);
    VORN_LOG(1, 3, kGraphCopyLog) << "removed a staging directory left behind: " << entry;
    ++removed;
  }
  return removed;
}

STATUS_ENUM receive_graph_copy(copy_source& src, const fs::path& data_dir, const std::string& name, uint64_t& log_id,
                               uint64_t& instance_id, fs::path& staging) {
  receipt r(src, data_dir, name);
  return r.run(log_id, instance_id, staging);
}

}  // namespace vorn::graph::memdb
