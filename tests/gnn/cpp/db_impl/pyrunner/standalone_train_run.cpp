// A process of its own for the stand-alone training run: case_train_gnn brings up an interpreter of
// its own and needs a process in which none runs yet, which a test binary that has started one
// (in any earlier test) is not. The runner test starts this program instead.
//
//   standalone_train_run <directory> <module> <handle>   exit status: case_train_gnn's result
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gnn/cpp/db_impl/src/invoke_python.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <directory> <module> <handle>\n", argv[0]);
    return 2;
  }
  const uintptr_t handle = std::strtoull(argv[3], nullptr, 10);
  const int status = vorn::gnn::db_impl::invoke_python::case_train_gnn(reinterpret_cast<void*>(handle), argv[1], argv[2]);
  std::fflush(stdout);
  return status;
}
