// Checkpoints, export of a store's files, and copies of a store directory.
//
// A checkpoint is a consistent copy of the database files in <store>/<txid>: RocksDB's checkpoint
// (memtables flushed first, so no log files are needed; table files hard-linked) made under a
// temporary name and renamed into place. Our own directories (snapshot, .ckpt-tmp-*) never have a
// transaction-id shape, so the catalogue's clean-up of invalid transactions never meets them.
#include <fcntl.h>
#include <rocksdb/utilities/checkpoint.h>
#include <unistd.h>

#include <random>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/image_file.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_SRC = "bedrock/storage/checkpoints";

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  uint64_t v = rng();
  for (int i = 0; i < 16; ++i) s.push_back(hex[(v >> (4 * i)) & 15]);
  return s;
}

bool sync_path(const fs::path& p, bool dir) {
  int fd = ::open(p.c_str(), (dir ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Hard-links an immutable file, copying it when a link cannot be made (another file system).
bool link_or_copy(const fs::path& from, const fs::path& to, bool immutable) {
  std::error_code ec;
  if (immutable) {
    fs::create_hard_link(from, to, ec);
    if (!ec) return true;
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec && sync_path(to, false);
}

bool is_table_file(const fs::path& p) { return p.extension() == ".sst" || p.extension() == ".blob"; }

// Creates a checkpoint of db at dir (which must not exist).
S make_checkpoint(rocksdb::DB* db, const fs::path& dir) {
  rocksdb::Checkpoint* raw = nullptr;
  auto st = rocksdb::Checkpoint::Create(db, &raw);
  std::unique_ptr<rocksdb::Checkpoint> cp(raw);
  if (st.ok()) st = cp->CreateCheckpoint(dir.string(), 0);
  if (!st.ok()) {
    VORN_LOG(2, 2, LOG_SRC) << "checkpoint into " << dir.string() << " failed: " << st.ToString();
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
  const fs::path tmp = dir_ / (".ckpt-tmp-" + random_suffix());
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
    VORN_LOG(2, 2, LOG_SRC) << "cannot move checkpoint into " << dst.string() << ": " << ec.message();
    fs::remove_all(tmp, ec);
    return S_STORAGE_ERROR;
  }
  sync_path(dir_, true);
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
  if (fs::exists(fs::symlink_status(dest, ec))) {
    if (!fs::is_directory(fs::symlink_status(dest, ec)) || !fs::is_empty(dest, ec)) return S_INVALID_PARAMETER;
    fs::remove(dest, ec);  // the checkpoint makes the directory itself
  }
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
  std::lock_guard lk(image_mu_);
  // A checkpoint flushes the database, which a store that failed a write must not be asked to do.
  if (S f = write_fault()) return f;
  if (S s = make_checkpoint(db_, dest)) return s;
  const int64_t lv = log_version_.load();
  if (lv >= 0) {
    const fs::path img = image::image_path(dir_ / "snapshot", static_cast<uint64_t>(lv));
    if (fs::is_regular_file(img, ec)) {
      fs::create_directories(dest / "snapshot", ec);
      if (ec || !link_or_copy(img, dest / "snapshot" / img.filename(), true)) {
        VORN_LOG(2, 2, LOG_SRC) << "cannot export memory image " << img.string();
        return S_STORAGE_ERROR;
      }
    }
  }
  return S_OK;
}

S copy_store_dir(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (!fs::is_regular_file(src / "CURRENT", ec)) return S_INVALID_PARAMETER;
  if (fs::exists(fs::symlink_status(dst, ec))) return S_ALREADY_EXIST;
  const fs::path tmp = dst.parent_path() / (".tmp-create-" + random_suffix());
  auto fail = [&](const std::string& what) {
    VORN_LOG(2, 2, LOG_SRC) << "cannot copy store " << src.string() << " to " << dst.string() << ": " << what;
    std::error_code rec;
    fs::remove_all(tmp, rec);
    return S_STORAGE_ERROR;
  };
  if (!fs::create_directory(tmp, ec)) return fail(ec.message());
  for (const auto& de : fs::directory_iterator(src, ec)) {
    if (!de.is_regular_file(ec)) continue;
    if (!link_or_copy(de.path(), tmp / de.path().filename(), is_table_file(de.path())))
      return fail(de.path().string());
  }
  if (ec) return fail(ec.message());
  const fs::path snap = src / "snapshot";
  if (fs::is_directory(snap, ec)) {
    fs::create_directory(tmp / "snapshot", ec);
    if (ec) return fail(ec.message());
    for (const auto& de : fs::directory_iterator(snap, ec)) {
      uint64_t version = 0;
      if (!de.is_regular_file(ec) || !image::parse_image_name(de.path().filename().string(), version)) continue;
      if (!link_or_copy(de.path(), tmp / "snapshot" / de.path().filename(), true)) return fail(de.path().string());
    }
    if (ec) return fail(ec.message());
    sync_path(tmp / "snapshot", true);
  }
  sync_path(tmp, true);
  fs::rename(tmp, dst, ec);
  if (ec) return fail(ec.message());
  sync_path(dst.parent_path(), true);
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
