// ThreadSanitizer settings of the storage tests (used only when the binary is built with it).
//
// RocksDB and oneTBB are not instrumented: they order their own threads (RocksDB's write groups
// and background jobs, oneTBB's task hand-over and join) through code ThreadSanitizer does not
// see, so the accesses their inline header code makes are reported although they are ordered.
// These reports are suppressed by their own frames; the storage layer's code and the test
// drivers stay checked (run_tasks makes the fork and join of test tasks visible).
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

extern "C" const char* __tsan_default_suppressions() {
  return "race_top:oneapi/tbb/\n"
         "race:tbb::detail::d1::fold_tree\n"
         "race:tbb::detail::d1::wait_context\n"
         "race:tbb::detail::d1::small_object_allocator\n"
         // The task's own copy of the run_tasks body, written by oneTBB on the spawning thread.
         "race_top:bedrock/storage/storage_fixture.h\n"
         "race:rocksdb::\n"
         "called_from_lib:librocksdb.so\n"
         "called_from_lib:libtbb.so\n";
}
