// Fuzzes the receiver of graph copy streams with bytes from memory.
//
// Checks, besides memory errors: whatever the bytes, nothing is created outside the temporary data
// directory, a failed receipt leaves nothing in it, and a successful one leaves exactly its staging
// directory, holding only regular files (and the snapshot directory), and this process's hold on it.
//
// The data directory is made once, in /dev/shm where there is one: a receipt syncs what it stored,
// which on a disk would cost each successful input milliseconds and the run most of its inputs.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "graph/inmem-db/src/graph_copy.h"
#include "quiet_log.h"

namespace fs = std::filesystem;
using namespace vorn::graph;
using namespace vorn::graph::memdb;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& de : fs::directory_iterator(dir)) ++n;
  return n;
}

struct place {
  fs::path root, data;
  place() {
    std::error_code ec;
    std::string tmpl = fs::is_directory("/dev/shm", ec) ? "/dev/shm/fuzz-graph-copy-XXXXXX" : "/tmp/fuzz-graph-copy-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr);
    root = tmpl;
    data = root / "data";
    fs::create_directory(data);
  }
  ~place() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_log("fuzz_graph_copy_stream");  // every receipt logs, refused ones at level 2
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static place p;
  memory_copy_source src(data, size);
  uint64_t log_id = 0, instance_id = 0;
  fs::path staging;
  const STATUS_ENUM s = receive_graph_copy(src, p.data, "fuzz", log_id, instance_id, staging);
  check(entries(p.root) == 1);
  if (s == S_OK) {
    // The staging directory, and the directory of the hold this process keeps on it until it lets go.
    check(entries(p.data) == 2 && fs::is_directory(p.data / ".holds") && staging.parent_path() == p.data &&
          is_staging_name(staging.filename().string()));
    for (const auto& de : fs::recursive_directory_iterator(staging)) {
      const auto st = de.symlink_status();
      check(fs::is_regular_file(st) || (fs::is_directory(st) && de.path() == staging / "snapshot"));
    }
    fs::remove_all(staging);
    release_staging_dir(staging);
  } else {
    check(s == S_UNKNOWN || s == S_DATABASE_DOES_NOT_EXIST || s == S_INVALID_PARAMETER);
    check(staging.empty());
  }
  check(entries(p.data) == 0);
  return 0;
}
