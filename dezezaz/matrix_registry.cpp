// The module's native-matrix registries and the release rule of row views (native_support.h).
//
// A matrix enters cached_matrix_ptr_uint32 once per distinct row address that a row view was made
// for; live_rows counts the row views themselves (two views of one row count twice), so the matrix
// goes exactly once, with the last view, whatever the order of the releases.
#include "dezezaz/native_support.h"

#include <unordered_map>

namespace vorn::gnn::db_impl {

std::map<void*, std::vector<std::vector<float>>*> cached_matrix_ptr;
std::map<void*, std::vector<std::vector<bool>>*> cached_matrix_ptr_bool;
std::map<void*, std::vector<std::vector<long long>>*> cached_matrix_ptr_long;
std::map<void*, std::vector<std::vector<double>>*> cached_matrix_ptr_double;
std::map<void*, uint32_matrix*> cached_matrix_ptr_uint32;
std::map<void*, std::vector<float>*> cached_array_ptr;

namespace {
std::unordered_map<const uint32_matrix*, size_t>& live_rows() {
  static auto* rows = new std::unordered_map<const uint32_matrix*, size_t>();  // outlives every view
  return *rows;
}
}  // namespace

void register_matrix_row(uint32_matrix* matrix, void* data) {
  auto& counts = live_rows();
  auto [count, inserted] = counts.try_emplace(matrix, 0);
  try {
    cached_matrix_ptr_uint32[data] = matrix;
  } catch (...) {
    if (inserted) counts.erase(count);
    throw;
  }
  ++count->second;
}

void free_cpp_matrix_uint32(void* data) {
  const auto entry = cached_matrix_ptr_uint32.find(data);
  if (entry == cached_matrix_ptr_uint32.end()) return;
  uint32_matrix* matrix = entry->second;
  auto& counts = live_rows();
  const auto count = counts.find(matrix);
  if (count != counts.end() && --count->second > 0) return;
  if (count != counts.end()) counts.erase(count);
  for (auto& row : *matrix) {
    if (row.empty()) continue;
    const auto held = cached_matrix_ptr_uint32.find(row.data());
    if (held != cached_matrix_ptr_uint32.end() && held->second == matrix) cached_matrix_ptr_uint32.erase(held);
  }
  delete matrix;
}

size_t live_matrix_rows(const uint32_matrix* matrix) {
  const auto count = live_rows().find(matrix);
  return count == live_rows().end() ? 0 : count->second;
}

size_t registered_matrix_count() { return live_rows().size(); }

}  // namespace vorn::gnn::db_impl
