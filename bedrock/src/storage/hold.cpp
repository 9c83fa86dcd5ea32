#include "bedrock/src/storage/hold.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "bedrock/log.h"
#include "bedrock/storage/store_files.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHoldLog = "bedrock/storage/hold";
constexpr const char* kHoldDir = ".holds";

// The holds this process keeps, by file: the locked descriptor and how many hold objects share it.
// Counted under the mutex, so a hold that ends (its file removed, its descriptor closed) never
// overlaps another request for the same file.
struct slot {
  int fd;
  pid_t owner;
  long refs;
};

std::mutex& table_mu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, slot>& table() {
  static auto* t = new std::map<std::string, slot>();  // never destroyed: holds may end during exit
  return *t;
}

std::atomic<long> g_inherited_from{0};
std::atomic<long> g_forking{0};

void before_fork() {
  table_mu().lock();
  g_forking.store(static_cast<long>(::getpid()));
}

void after_fork_in_parent() { table_mu().unlock(); }

// The child's exit: the library's own shutdown (the stores' flushes, the database threads' timers and
// pools) would wait for threads that exist only in the parent. The interpreter or program has
// finished its own work by now; the standard streams are flushed and the process ends there.
void leave_child(int status, void*) {
  std::fflush(nullptr);
  ::_exit(status);
}

void after_fork_in_child() {
  table_mu().unlock();
  if (g_inherited_from.load() == 0) g_inherited_from.store(g_forking.load());
  (void)::on_exit(leave_child, nullptr);
}

bool same_file(int fd, const fs::path& file) {
  struct stat held {}, now {};
  return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

// The process whose lock on fd's file conflicts with a write lock of this one; 0 when none does.
long lock_owner(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
}

}  // namespace

hold::hold(std::string key) noexcept : key_(std::move(key)) {}

hold::~hold() {
  std::lock_guard lk(table_mu());
  auto it = table().find(key_);
  if (it == table().end() || --it->second.refs > 0) return;
  // Removed while still locked: whoever opens the path afterwards makes a new file (take_hold
  // checks that the file it locked is still the one of its path).
  const bool own = it->second.owner == ::getpid();
  if (own) ::unlink(key_.c_str());
  ::close(it->second.fd);
  table().erase(it);
  // The directory goes with its last hold (another process that makes a hold meanwhile makes it anew).
  if (own) ::rmdir(fs::path(key_).parent_path().c_str());
}

fs::path hold_dir(const fs::path& data) { return data / kHoldDir; }

fs::path hold_file(const fs::path& data, const std::string& entry) { return hold_dir(data) / entry; }

S take_hold(const fs::path& file, hold_ref& out, long& holder) {
  watch_forks();
  if (const long parent = inherited_from()) {
    holder = parent;
    return S_DATABASE_INACCESSIBLE;
  }
  std::lock_guard lk(table_mu());
  const std::string key = file.string();
  if (auto it = table().find(key); it != table().end() && it->second.owner == ::getpid()) {
    ++it->second.refs;
    out = std::make_shared<hold>(key);
    return S_OK;
  }
  // A few rounds: the file may be removed by a hold that ends, or released, between two steps, and
  // the directory by the clean-up of a data directory's opening while it is empty.
  for (int round = 0; round < 16; ++round) {
    if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
      VORN_LOG(2, 2, kHoldLog) << "cannot make " << file.parent_path().string() << ": " << std::strerror(errno);
      return S_STORAGE_ERROR;
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) {
      VORN_LOG(2, 2, kHoldLog) << "cannot open " << file.string() << ": " << std::strerror(errno);
      return S_STORAGE_ERROR;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
      const int err = errno;
      const long other = err == EACCES || err == EAGAIN ? lock_owner(fd) : 0;
      ::close(fd);  // this process holds no lock on the file: closing releases nothing
      if (other != 0) {
        holder = other;
        return S_DATABASE_INACCESSIBLE;
      }
      if (err == EACCES || err == EAGAIN) continue;  // released meanwhile
      VORN_LOG(2, 2, kHoldLog) << "cannot lock " << file.string() << ": " << std::strerror(err);
      return S_STORAGE_ERROR;
    }
    if (!same_file(fd, file)) {  // an ending hold removed the file under us: take the new one
      ::close(fd);
      continue;
    }
    table()[key] = slot{fd, ::getpid(), 1};
    out = std::make_shared<hold>(key);
    return S_OK;
  }
  VORN_LOG(2, 2, kHoldLog) << "cannot take the hold " << file.string() << ": it keeps changing";
  return S_STORAGE_ERROR;
}

long hold_holder(const fs::path& file) {
  std::lock_guard lk(table_mu());
  if (auto it = table().find(file.string()); it != table().end() && it->second.owner == ::getpid())
    return static_cast<long>(::getpid());
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  const long pid = lock_owner(fd);
  ::close(fd);  // not a file this process holds: closing releases nothing
  return pid;
}

void watch_forks() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
}

long inherited_from() noexcept { return g_inherited_from.load(std::memory_order_relaxed); }

}  // namespace vorn::graph::storage::detail

namespace vorn::graph::storage {
namespace fs = std::filesystem;

namespace {

// The holds of entries that callers keep between calls (hold_entry), by hold file.
std::mutex& kept_mu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, detail::hold_ref>& kept() {
  static auto* k = new std::map<std::string, detail::hold_ref>();  // never destroyed, as the table
  return *k;
}

}  // namespace

long forked_from() noexcept { return detail::inherited_from(); }

S hold_entry(const std::string& data_dir, const std::string& entry) {
  const fs::path file = detail::hold_file(data_dir, entry);
  detail::hold_ref h;
  long other = 0;
  if (S s = detail::take_hold(file, h, other)) return s;
  std::lock_guard lk(kept_mu());
  kept()[file.string()] = std::move(h);
  return S_OK;
}

void release_entry(const std::string& data_dir, const std::string& entry) {
  detail::hold_ref h;  // ends after the lock is let go
  std::lock_guard lk(kept_mu());
  if (auto it = kept().find(detail::hold_file(data_dir, entry).string()); it != kept().end()) {
    h = std::move(it->second);
    kept().erase(it);
  }
}

long entry_holder(const std::string& data_dir, const std::string& entry) {
  return detail::hold_holder(detail::hold_file(data_dir, entry));
}

}  // namespace vorn::graph::storage
