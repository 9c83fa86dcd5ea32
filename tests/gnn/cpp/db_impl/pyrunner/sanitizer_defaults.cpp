// LeakSanitizer settings of the embedded-interpreter tests (used only when the binary is built with
// AddressSanitizer).
//
// Py_FinalizeEx does not free everything the interpreter allocated: the method tables and dicts
// that PyType_Ready builds for the types it readies (at start-up, and for the classes of modules
// such as pathlib and traceback that a script or an error report imports) outlive it. The same
// import under a plain python3 with the sanitizer preloaded leaks the same blocks, so they are the
// interpreter's, not the runner's; they are suppressed by that one frame. Leaks of our own
// allocations, and of anything the runner asks of the interpreter otherwise, stay reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:PyType_Ready\n"; }

// The interpreter is built without frame pointers, so the fast unwinder stops at its first frame
// and the frame named above would never be seen: allocation stacks are taken by the slow unwinder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
