// Native support of the Python module dezezaz.vorncall: the one rule that turns a native exception
// into a Python exception, and the exported registry that keeps a native matrix alive while numpy
// arrays view its rows.
//
// Included only by the module's generated source (after Python.h) and by matrix_registry.cpp.
// Thread-safety: everything here runs with the interpreter lock held (the registry has no lock of
// its own and relies on that), except the two locks, catalogue_lock and handler_guard, which are
// taken without it. A handler's guard is taken before the catalogue lock, never while holding it;
// the build checks that order, and that each call lets go of what it took on every path, by
// compiling the module's generated source with clang's thread-safety analysis (bedrock/locks.h).
#pragma once
#include <Python.h>

#include <cstdint>
#include <ios>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "bedrock/locks.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/records/status.h"

#define VORNCALL_EXPORT __attribute__((visibility("default")))

namespace vorn::gnn::db_impl {

using uint32_matrix = std::vector<std::vector<uint32_t>>;

// The six native-matrix registries, from a data address to a heap object. Only the module defines
// and exports them; only cached_matrix_ptr_uint32 is used (from the data address of a row view to
// the matrix holding that row).
VORNCALL_EXPORT extern std::map<void*, std::vector<std::vector<float>>*> cached_matrix_ptr;
VORNCALL_EXPORT extern std::map<void*, std::vector<std::vector<bool>>*> cached_matrix_ptr_bool;
VORNCALL_EXPORT extern std::map<void*, std::vector<std::vector<long long>>*> cached_matrix_ptr_long;
VORNCALL_EXPORT extern std::map<void*, std::vector<std::vector<double>>*> cached_matrix_ptr_double;
VORNCALL_EXPORT extern std::map<void*, uint32_matrix*> cached_matrix_ptr_uint32;
VORNCALL_EXPORT extern std::map<void*, std::vector<float>*> cached_array_ptr;

// The release callback of every row view: the last release among the live row views of a matrix
// frees it (once) and removes its registry entries; an address no registered matrix holds is ignored.
VORNCALL_EXPORT void free_cpp_matrix_uint32(void* data);

// Counts one more live row view of matrix at data (the first row entered hands the matrix to the
// registry). Throws std::bad_alloc when an entry cannot be made; nothing is counted then.
void register_matrix_row(uint32_matrix* matrix, void* data);

// Live row views of a registered matrix (0 when it is not registered): for tests of the release rule.
VORNCALL_EXPORT size_t live_matrix_rows(const uint32_matrix* matrix);
// Number of matrices the registry holds.
VORNCALL_EXPORT size_t registered_matrix_count();

// Serialises the module's calls that work on the process-wide catalogue (loads, closes, drops, the
// snapshots of updates, derived graphs), as the catalogue requires: some of them run without the
// interpreter lock. Taken without the interpreter lock, after a handler's own guard.
inline vorn::graph::locks::mutex catalogue_lock;

// The guard of one graph_handler. The calls that run without the interpreter lock (analytics,
// walks, sampling, partitions, subgraphs, column writes and the edge property addition) use the
// handler's graph and caches while other threads run Python, possibly calls of the same handler:
// they hold it shared. The calls that replace the handler's graph or caches (a reload, close, drop)
// hold it alone. Taken without the interpreter lock, and before catalogue_lock when a call needs
// both.
class handler_guard {
 public:
  void lock() VORN_ACQUIRE(guard_) { guard_.lock(); }
  void unlock() VORN_RELEASE(guard_) { guard_.unlock(); }
  void lock_shared() VORN_ACQUIRE_SHARED(guard_) { guard_.lock_shared(); }
  void unlock_shared() VORN_RELEASE_SHARED(guard_) { guard_.unlock_shared(); }

 private:
  vorn::graph::locks::shared_mutex guard_ VORN_ACQUIRED_BEFORE(catalogue_lock);
};

// Sets a Python exception of kind `type` with the native text, read as UTF-8. A refusal may quote a
// value's own bytes: those that are not UTF-8 are shown as \xNN instead of losing the message.
inline void set_python_error(PyObject* type, const std::string& text) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (message == nullptr) return;  // the decoder's own error (no memory) stands
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

// Called inside a catch handler of a native call: sets the Python exception for the exception
// being handled, unless one is already set (that one stays). A vorn_exception becomes RuntimeError
// with its text and its status, "<text> (status <n>: <status message>)"; the standard exceptions
// map to their Python kinds; anything else becomes RuntimeError "Unknown exception".
inline int translate_native_exception() {
  if (PyErr_Occurred()) return 0;
  try {
    throw;
  } catch (const vorn::graph::vorn_exception& e) {
    std::string text(e.what());
    text += " (status " + std::to_string(static_cast<int>(e.status())) + ": ";
    text += vorn::graph::status_message(e.status());
    text += ")";
    set_python_error(PyExc_RuntimeError, text);
  } catch (const std::bad_alloc& e) {
    set_python_error(PyExc_MemoryError, e.what());
  } catch (const std::bad_cast& e) {
    set_python_error(PyExc_TypeError, e.what());
  } catch (const std::bad_typeid& e) {
    set_python_error(PyExc_TypeError, e.what());
  } catch (const std::domain_error& e) {
    set_python_error(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    set_python_error(PyExc_ValueError, e.what());
  } catch (const std::ios_base::failure& e) {
    set_python_error(PyExc_IOError, e.what());
  } catch (const std::out_of_range& e) {
    set_python_error(PyExc_IndexError, e.what());
  } catch (const std::overflow_error& e) {
    set_python_error(PyExc_OverflowError, e.what());
  } catch (const std::range_error& e) {
    set_python_error(PyExc_ArithmeticError, e.what());
  } catch (const std::underflow_error& e) {
    set_python_error(PyExc_ArithmeticError, e.what());
  } catch (const std::exception& e) {
    set_python_error(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Unknown exception");
  }
  return 0;
}

}  // namespace vorn::gnn::db_impl
