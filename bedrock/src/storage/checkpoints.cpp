// Checkpoints, export of a store's files, copies of a store directory, the check that a directory
// holds a store, and who holds a store's lock.
//
// A checkpoint is a consistent copy of the database files in <store>/<txid>: RocksDB's checkpoint
// (memtables flushed first, so no log files are needed; table files hard-linked) made under a
// temporary name and renamed into place. Our own directories (snapshot, .ckpt-tmp-*) never have a
// transaction-id shape, so the catalogue's clean-up of invalid transactions never meets them.
//
// Hard links stay inside the data directory: a checkpoint inside its store, and a store created from
// one (or from another directory of the data directory) share table files and images that no one
// writes in place, and all of them are this process's. What leaves the process (an export) and
// what comes from outside it (a restored or installed copy) is copied byte for byte, so that
// changing or damaging one side never reaches the other.
#include <fcntl.h>
#include <rocksdb/utilities/checkpoint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/file_ops.h"
#include "bedrock/src/storage/image_file.h"
#include "bedrock/storage/store_files.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCheckpointsLog = "bedrock/storage/checkpoints";

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

// The regular file `from` at `to` (which must not exist): hard-linked when it is immutable and the
// file system allows, else its bytes copied and synced. `from` is never followed when it is a link,
// and must be a regular file at the moment it is linked or opened: S_INVALID_PARAMETER otherwise,
// S_STORAGE_ERROR for an I/O failure.
S link_or_copy(const fs::path& from, const fs::path& to, bool immutable) {
  std::error_code ec;
  if (immutable) {
    fs::create_hard_link(from, to, ec);  // link(2) links a symbolic link itself, never its target
    if (!ec) {
      if (fs::is_regular_file(fs::symlink_status(to, ec))) return S_OK;
      fs::remove(to, ec);
      return S_INVALID_PARAMETER;
    }
  }
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open; it is refused below.
  const fd_closer in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) return errno == ELOOP ? S_INVALID_PARAMETER : S_STORAGE_ERROR;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return S_STORAGE_ERROR;
  if (!S_ISREG(st.st_mode)) return S_INVALID_PARAMETER;
  const fd_closer out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (out.fd < 0) return S_STORAGE_ERROR;
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return S_STORAGE_ERROR;
    if (n == 0) break;
    if (!image::write_all(out.fd, buf.data(), static_cast<size_t>(n))) return S_STORAGE_ERROR;
  }
  return ::fsync(out.fd) == 0 ? S_OK : S_STORAGE_ERROR;
}

bool is_table_file(const fs::path& p) { return p.extension() == ".sst" || p.extension() == ".blob"; }

constexpr const char* kCheckpointTemp = ".ckpt-tmp-";

bool is_number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool strip_prefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The names RocksDB gives the files of a database directory.
bool is_database_file_name(std::string_view n) {
  if (n == "CURRENT" || n == "IDENTITY" || n == "LOCK" || n == "LOG") return true;
  if (strip_prefix(n, "LOG.old.") || strip_prefix(n, "MANIFEST-")) return is_number(n);
  if (strip_prefix(n, "OPTIONS-")) {
    if (n.size() > 6 && n.substr(n.size() - 6) == ".dbtmp") n.remove_suffix(6);
    return is_number(n);
  }
  const size_t dot = n.find('.');
  if (dot == std::string_view::npos || !is_number(n.substr(0, dot))) return false;
  const std::string_view ext = n.substr(dot);
  return ext == ".sst" || ext == ".log" || ext == ".blob" || ext == ".ldb" || ext == ".dbtmp";
}

S refuse_store(const fs::path& dir, const char* why) {
  VORN_LOG(2, 2, kCheckpointsLog) << "refusing " << dir.string() << " as a store: " << why;
  return S_INVALID_PARAMETER;
}

S refuse_entry(const fs::path& p, const char* why) {
  VORN_LOG(2, 2, kCheckpointsLog) << "refusing to copy the store entry " << p.string() << ": " << why;
  return S_INVALID_PARAMETER;
}

// Creates a checkpoint of db at dir (which must not exist).
S make_checkpoint(rocksdb::DB* db, const fs::path& dir) {
  rocksdb::Checkpoint* raw = nullptr;
  auto st = rocksdb::Checkpoint::Create(db, &raw);
  std::unique_ptr<rocksdb::Checkpoint> cp(raw);
  if (st.ok()) st = cp->CreateCheckpoint(dir.string(), 0);
  if (!st.ok()) {
    VORN_LOG(2, 2, kCheckpointsLog) << "checkpoint into " << dir.string() << " failed: " << st.ToString();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return S_STORAGE_ERROR;
  }
  return S_OK;
}

}  // namespace

bool valid_txid(const std::string& txid) {
  if (txid.empty() || txid.size() > 64) return false;
  for (char c : txid) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '{' || c == '}' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

S engine::create_checkpoint(fs::path& out, const std::string& txid) {
  if (!valid_txid(txid)) return S_INVALID_PARAMETER;
  if (read_only_) return S_NOT_WRITABLE;
  std::lock_guard lk(image_mu_);
  if (S f = write_fault()) return f;
  const fs::path tmp = dir_ / (kCheckpointTemp + random_hex());
  const fs::path dst = dir_ / txid;
  if (make_checkpoint(db_, tmp) != S_OK) return note_fault("a checkpoint");
  std::error_code ec;
  if (fault::fire(fault::checkpoint_before_rename)) {
    fs::remove_all(tmp, ec);
    return S_STORAGE_ERROR;
  }
  fs::remove_all(dst, ec);  // a checkpoint of the same transaction is replaced
  fs::rename(tmp, dst, ec);
  if (ec) {
    VORN_LOG(2, 2, kCheckpointsLog) << "cannot move checkpoint into " << dst.string() << ": " << ec.message();
    fs::remove_all(tmp, ec);
    return S_STORAGE_ERROR;
  }
  (void)sync_dir(dir_);
  out = dst;
  return S_OK;
}

S engine::find_checkpoint(fs::path& out, const std::string& txid) {
  if (!valid_txid(txid)) return S_INVALID_PARAMETER;
  const fs::path dst = dir_ / txid;
  std::error_code ec;
  if (!fs::is_regular_file(dst / "CURRENT", ec)) return S_NOT_FOUND;
  out = dst;
  return S_OK;
}

S engine::remove_checkpoint(const std::string& txid) {
  if (!valid_txid(txid)) return S_INVALID_PARAMETER;
  if (read_only_) return S_NOT_WRITABLE;
  std::lock_guard lk(image_mu_);
  std::error_code ec;
  fs::remove_all(dir_ / txid, ec);
  return ec ? S_STORAGE_ERROR : S_OK;
}

S engine::export_files(const fs::path& dest) {
  if (dest.empty()) return S_INVALID_PARAMETER;
  std::error_code ec;
  const fs::file_status there = fs::symlink_status(dest, ec);
  if (fs::exists(there) && (!fs::is_directory(there) || !fs::is_empty(dest, ec))) return S_INVALID_PARAMETER;
  // A checkpoint inside the store, with the current image linked beside it: consistent, and cheap
  // to make under the image lock. The export is then copied from it, outside the lock.
  const fs::path taken = dir_ / (kCheckpointTemp + random_hex());
  {
    std::lock_guard lk(image_mu_);
    // A checkpoint flushes the database, which a store that failed a write must not be asked to do.
    if (S f = write_fault()) return f;
    if (S s = make_checkpoint(db_, taken)) return s;
    const int64_t lv = log_version_.load();
    const fs::path img = lv >= 0 ? image::image_path(dir_ / "snapshot", static_cast<uint64_t>(lv)) : fs::path();
    if (!img.empty() && fs::is_regular_file(img, ec)) {
      fs::create_directories(taken / "snapshot", ec);
      if (ec || link_or_copy(img, taken / "snapshot" / img.filename(), true) != S_OK) {
        VORN_LOG(2, 2, kCheckpointsLog) << "cannot export memory image " << img.string();
        fs::remove_all(taken, ec);
        return S_STORAGE_ERROR;
      }
    }
  }
  fs::create_directories(dest, ec);
  S s = ec ? S_STORAGE_ERROR : place_store_files(taken, dest, false);
  if (s == S_OK && dest.has_parent_path()) (void)sync_dir(dest.parent_path());
  fs::remove_all(taken, ec);
  if (s != S_OK) {
    VORN_LOG(2, 2, kCheckpointsLog) << "cannot export the store " << dir_.string() << " to " << dest.string();
    fs::remove_all(dest, ec);
  }
  return s;
}

void engine::remove_unfinished_checkpoints() {
  std::error_code ec;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(kCheckpointTemp, 0) == 0) left.push_back(it->path());
  for (const fs::path& p : left) {
    fs::remove_all(p, ec);
    VORN_LOG(1, 2, kCheckpointsLog) << "removed an unfinished checkpoint " << p.string();
  }
}

S copy_store_dir(const fs::path& src, const fs::path& dst, bool link) {
  std::error_code ec;
  if (!fs::is_directory(src, ec)) return S_INVALID_PARAMETER;
  if (fs::exists(fs::symlink_status(dst, ec))) return S_ALREADY_EXIST;
  // Staged as a creation: one a crash interrupts is removed when the data directory is next opened.
  fs::path tmp;
  std::shared_ptr<hold> staging;  // kept until tmp is renamed into place or removed
  if (S s = stage_entry(dst.parent_path(), tmp, staging)) return s;
  if (!fs::create_directory(tmp, ec)) {
    VORN_LOG(2, 2, kCheckpointsLog) << "cannot copy store " << src.string() << " to " << dst.string() << ": "
                                    << ec.message();
    return S_STORAGE_ERROR;
  }
  // The copy is checked rather than the source: it is what the new store will be.
  S s = place_store_files(src, tmp, link);
  if (s == S_OK) s = check_store_dir(tmp.string());
  if (s == S_OK && fault::fire(fault::create_before_publish)) s = S_STORAGE_ERROR;
  if (s == S_OK) {
    fs::rename(tmp, dst, ec);
    if (ec) {
      VORN_LOG(2, 2, kCheckpointsLog) << "cannot copy store " << src.string() << " to " << dst.string() << ": "
                                      << ec.message();
      s = S_STORAGE_ERROR;
    }
  }
  if (s != S_OK) {
    fs::remove_all(tmp, ec);
    return s;
  }
  (void)sync_dir(dst.parent_path());
  return S_OK;
}

S place_store_files(const fs::path& src, const fs::path& dst, bool link) {
  std::vector<std::string> files;
  if (S s = list_store_files(src.string(), files)) return s;
  bool images = false;
  for (const std::string& f : files) {
    const bool image = f.rfind("snapshot/", 0) == 0;
    if (image && !images) {
      std::error_code ec;
      fs::create_directory(dst / "snapshot", ec);
      if (ec) return S_STORAGE_ERROR;
      images = true;
    }
    if (S s = link_or_copy(src / f, dst / f, link && (image || is_table_file(f)))) {
      if (s == S_INVALID_PARAMETER) return refuse_entry(src / f, "no longer a regular file");
      VORN_LOG(2, 2, kCheckpointsLog) << "cannot copy " << (src / f).string() << " to " << dst.string();
      return s;
    }
  }
  if (images) (void)sync_dir(dst / "snapshot");
  (void)sync_dir(dst);
  return S_OK;
}

}  // namespace vorn::graph::storage::detail

namespace vorn::graph::storage {
namespace fs = std::filesystem;

S list_store_files(const std::string& dir, std::vector<std::string>& files) {
  using detail::refuse_entry;
  const fs::path root(dir);
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(root, ec)) return S_NOT_FOUND;
  std::vector<std::string> out;
  bool images = false;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) {
      images = images || name == "snapshot";
      continue;
    }
    if (!fs::is_regular_file(st)) return refuse_entry(it->path(), "not a regular file");
    if (!detail::is_database_file_name(name)) return refuse_entry(it->path(), "not a file of a store");
    out.push_back(name);
  }
  if (!ec && images) {
    for (fs::directory_iterator it(root / "snapshot", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const fs::file_status st = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_directory(st) || (fs::is_regular_file(st) && name.rfind(image::TEMP_PREFIX, 0) == 0)) continue;
      uint64_t version = 0;
      if (!fs::is_regular_file(st)) return refuse_entry(it->path(), "not a regular file");
      if (!image::parse_image_name(name, version)) return refuse_entry(it->path(), "not a memory image");
      out.push_back("snapshot/" + name);
    }
  }
  if (ec) {
    VORN_LOG(2, 2, detail::kCheckpointsLog) << "cannot list the store " << dir << ": " << ec.message();
    return S_STORAGE_ERROR;
  }
  std::sort(out.begin(), out.end());
  files.swap(out);
  return S_OK;
}

S copy_store_files(const std::string& src, const std::string& dst) {
  return detail::place_store_files(fs::path(src), fs::path(dst), false);
}

S check_store_dir(const std::string& dir) {
  const fs::path root(dir);
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(root, ec)) return S_INVALID_PARAMETER;
  // The database opens the files it names: none of them may be a link or a special file (a FIFO
  // under a log's name would hold the opening).
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(st) && !fs::is_regular_file(st))
      return detail::refuse_store(root, "an entry is a link or a special file");
  }
  if (ec) {
    VORN_LOG(2, 2, detail::kCheckpointsLog) << "cannot list the store " << dir << ": " << ec.message();
    return S_STORAGE_ERROR;
  }
  if (!fs::is_regular_file(fs::symlink_status(root / "CURRENT", ec)))
    return detail::refuse_store(root, "no CURRENT file");
  std::shared_ptr<detail::engine> e;
  if (detail::engine::open(root, false, true, e) != S_OK)
    return detail::refuse_store(root, "its database does not open");
  return S_OK;
}

long store_lock_holder(const std::string& dir) {
  // The database's lock is a write lock on <dir>/LOCK: ask who holds it without taking it.
  const int fd = ::open((fs::path(dir) / "LOCK").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
  ::close(fd);
  return asked && probe.l_type != F_UNLCK && probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
}

}  // namespace vorn::graph::storage
