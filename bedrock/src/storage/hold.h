// Holds: which process has a stored graph, or an unfinished entry of a data directory, in its hands.
//
// A hold is a write lock (a POSIX record lock) on a file of "<data dir>/.holds/": "<name>" for a
// graph name, "<entry>" for a creation or an install in progress (".creating-<id>",
// ".install-<id>"). It lasts while the process keeps the hold object and ends with the process
// however it ends (kill -9 included): an entry whose hold nobody keeps belongs to a process that is
// gone. A record lock belongs to the process that took it: a forked child does not inherit it, and
// closing any descriptor of the file in the process would release it, which is why every hold file
// is opened here alone, once per process: the process's holds are kept in one table, and asking
// again for a path this process holds shares that hold. The file is removed when its hold ends,
// and the directory with the last one.
//
// The fork handlers of the process are registered here as well, once, when a store is first opened:
// a child forked after that inherits its parent's open stores, whose databases' background threads
// exist only in the parent. forked_from() (store_files.h) tells the child so, and the child leaves at
// exit without running the library's shutdown (which would wait for those threads): everything the
// parent's stores hold is the parent's to write.
//
// Thread-safety: every function may be called from any thread.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "bedrock/records/status.h"

namespace vorn::graph::storage::detail {

// One hold of this process: the hold ends when the last object naming its file goes.
class hold {
 public:
  explicit hold(std::string file) noexcept;
  ~hold();
  hold(const hold&) = delete;
  hold& operator=(const hold&) = delete;

 private:
  std::string key_;
};
using hold_ref = std::shared_ptr<hold>;

// The directory of the holds in data, and the hold file of a graph name or an entry of data.
std::filesystem::path hold_dir(const std::filesystem::path& data);
std::filesystem::path hold_file(const std::filesystem::path& data, const std::string& entry);

// Takes the hold of file (made, with its directory, when missing). S_OK (0) with out set (the same
// hold when this process keeps it already); S_DATABASE_INACCESSIBLE (9) with holder set to the id
// of the process that keeps it; S_STORAGE_ERROR (81), logged, when the file cannot be made or
// locked. A forked child of a process that opened a store takes no hold: 9, holder its parent.
STATUS_ENUM take_hold(const std::filesystem::path& file, hold_ref& out, long& holder);
// The process that keeps the hold of file: this process's id, another's, or 0 when none does.
long hold_holder(const std::filesystem::path& file);

// Registers the process's fork handlers (once; later calls do nothing).
void watch_forks();
// The process a forked child inherited its open stores from, 0 in a process whose stores are its
// own (the one behind storage::forked_from).
long inherited_from() noexcept;

}  // namespace vorn::graph::storage::detail
