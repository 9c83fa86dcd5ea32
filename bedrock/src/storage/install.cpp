// Installing a received store directory as the store of a name.
//
// Where nothing is stored under the name, one rename puts the directory in place. Where a store is
// there already, the two directories are exchanged with renameat2(RENAME_EXCHANGE), which the
// kernel does atomically: the name holds the old store or the new one, never a mix, and the old one
// is deleted afterwards from where the new one came. File systems that cannot exchange get two
// renames (old store aside to ".retired-<id>", new store in place) under an intent record
// ".install-<id>" that names the graph; finish_installs, run whenever a data directory is opened,
// rolls back an install whose new store never arrived and otherwise completes it.
//
// A new store is created the same way: in ".creating-<id>", published under its name by one rename
// once it is complete (publish_created); a staged creation that was never published is removed at
// the next opening.
//
// Each of these entries belongs to the process that made it, which keeps a hold on it (hold.h) from
// before the entry appears until after it is gone; an install keeps the hold of its name too. The
// clean-up at the opening of a data directory takes only entries whose process is gone, so a process
// that starts never breaks the creation or install of one still at work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/file_ops.h"
#include "bedrock/src/storage/hold.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallLog = "bedrock/storage/install";
constexpr const char* kIntent = ".install-";
constexpr const char* kRetired = ".retired-";
constexpr const char* kCreating = ".creating-";

std::string fresh_id() { return random_hex() + random_hex(); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) VORN_LOG(1, 2, kInstallLog) << "cannot remove " << p.string() << ": " << ec.message();
}

// The hold of an entry of data for this process, unless another process keeps it (S_OK when taken).
S own(const fs::path& data, const std::string& entry, hold_ref& h) {
  long other = 0;
  return take_hold(hold_file(data, entry), h, other);
}

// The two-rename swap with its intent record, held from before the record is written until the
// retired store is gone.
S swap_by_renames(const fs::path& data, const fs::path& target, const fs::path& src) {
  const std::string id = fresh_id();
  const fs::path intent = data / (kIntent + id);
  const fs::path retired = data / (kRetired + id);
  hold_ref owner;
  if (S s = own(data, kIntent + id, owner)) return s == S_DATABASE_INACCESSIBLE ? S_STORAGE_ERROR : s;
  {
    const std::string name = target.filename().string();
    const int fd = ::open(intent.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return S_STORAGE_ERROR;
    const bool ok = ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || !sync_dir(data)) {
      ::unlink(intent.c_str());
      return S_STORAGE_ERROR;
    }
  }
  (void)fault::fire(fault::install_after_intent);  // kill points only, here and below
  if (::rename(target.c_str(), retired.c_str()) != 0) {
    ::unlink(intent.c_str());
    return S_STORAGE_ERROR;
  }
  (void)fault::fire(fault::install_after_aside);
  if (::rename(src.c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (::rename(retired.c_str(), target.c_str()) == 0) ::unlink(intent.c_str());
    VORN_LOG(2, 2, kInstallLog) << "cannot install " << src.string() << ": " << std::strerror(err);
    return S_STORAGE_ERROR;
  }
  (void)sync_dir(data);
  (void)fault::fire(fault::install_after_swap);
  ::unlink(intent.c_str());
  (void)sync_dir(data);
  (void)fault::fire(fault::install_after_unmark);
  remove_tree(retired);
  return S_OK;
}

}  // namespace

S install_store_dir(const fs::path& data, const std::string& name, const fs::path& src) {
  std::error_code ec;
  const fs::path target = data / name;
  // An empty directory left under the name holds no store: it simply gives way.
  if (present(target) && fs::is_directory(fs::symlink_status(target, ec)) && fs::is_empty(target, ec))
    fs::remove(target, ec);
  if (!present(target)) {
    if (::rename(src.c_str(), target.c_str()) != 0) {
      VORN_LOG(2, 2, kInstallLog) << "cannot install " << src.string() << ": " << std::strerror(errno);
      return S_STORAGE_ERROR;
    }
    (void)sync_dir(data);
    return S_OK;
  }
  if (!fs::is_directory(fs::symlink_status(target, ec))) return S_INVALID_PARAMETER;
  const bool exchanged = fault::fire(fault::install_no_exchange)
                             ? (errno = EINVAL, false)
                             : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
  if (exchanged) {
    (void)sync_dir(data);
    (void)fault::fire(fault::install_after_swap);
    remove_tree(src);  // now the old store
    return S_OK;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    VORN_LOG(2, 2, kInstallLog) << "cannot install " << src.string() << ": " << std::strerror(errno);
    return S_STORAGE_ERROR;
  }
  return swap_by_renames(data, target, src);
}

S stage_entry(const fs::path& data, fs::path& dir, hold_ref& owner) {
  const std::string entry = kCreating + fresh_id();
  if (S s = own(data, entry, owner)) return s == S_DATABASE_INACCESSIBLE ? S_STORAGE_ERROR : s;
  dir = data / entry;
  return S_OK;
}

S publish_created(const fs::path& data, const std::string& name, const fs::path& staged) {
  const fs::path target = data / name;
  std::error_code ec;
  // An empty directory left under the name holds no store: it simply gives way.
  if (present(target) && fs::is_directory(fs::symlink_status(target, ec)) && fs::is_empty(target, ec))
    fs::remove(target, ec);
  if (present(target)) return S_ALREADY_EXIST;
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    VORN_LOG(2, 2, kInstallLog) << "cannot publish the new store " << name << ": " << std::strerror(errno);
    return S_STORAGE_ERROR;
  }
  (void)sync_dir(data);
  return S_OK;
}

void finish_installs(const fs::path& data) {
  std::error_code ec;
  std::vector<fs::path> intents, retired, unpublished;
  for (const auto& de : fs::directory_iterator(data, ec)) {
    const std::string n = de.path().filename().string();
    if (n.rfind(kIntent, 0) == 0) intents.push_back(de.path());
    else if (n.rfind(kRetired, 0) == 0) retired.push_back(de.path());
    else if (n.rfind(kCreating, 0) == 0) unpublished.push_back(de.path());
  }
  // An entry whose process still keeps its hold is that process's work in progress: left alone.
  // Each one taken is held here while it is settled.
  // A creation its process never published: no graph of any name refers to it.
  for (const auto& u : unpublished) {
    hold_ref mine;
    if (own(data, u.filename().string(), mine) != S_OK) continue;
    VORN_LOG(1, 2, kInstallLog) << "removed an unfinished graph creation " << u.filename().string();
    remove_tree(u);
  }
  for (const auto& intent : intents) {
    const std::string id = intent.filename().string().substr(std::strlen(kIntent));
    hold_ref mine, name_hold;
    if (own(data, kIntent + id, mine) != S_OK) continue;
    const fs::path old = data / (kRetired + id);
    std::string name;
    {
      std::ifstream in(intent, std::ios::binary);
      std::getline(in, name, '\0');
    }
    const bool named = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    // The name itself is settled under its hold; one another process keeps waits for a later opening.
    if (named && own(data, name, name_hold) != S_OK) continue;
    if (named && present(old)) {
      if (!present(data / name)) {
        // The new store never arrived: the old one goes back.
        if (::rename(old.c_str(), (data / name).c_str()) != 0) continue;  // left for the next opening
        VORN_LOG(1, 2, kInstallLog) << "took back an interrupted install of " << name;
      } else {
        VORN_LOG(1, 2, kInstallLog) << "completed an interrupted install of " << name;
      }
    }
    (void)sync_dir(data);
    ::unlink(intent.c_str());
  }
  // A retired store whose intent record is gone was replaced for good.
  for (const auto& r : retired) {
    const std::string id = r.filename().string().substr(std::strlen(kRetired));
    hold_ref mine;
    if (present(data / (kIntent + id)) || own(data, kIntent + id, mine) != S_OK) continue;
    remove_tree(r);
  }
  (void)sync_dir(data);
  // Hold files of processes that are gone: taking one and letting it go removes it.
  std::vector<fs::path> holds;
  for (const auto& de : fs::directory_iterator(hold_dir(data), ec))
    if (de.is_regular_file(ec)) holds.push_back(de.path());
  for (const auto& h : holds) {
    hold_ref mine;
    long other = 0;
    (void)take_hold(h, mine, other);
  }
}

}  // namespace vorn::graph::storage::detail
