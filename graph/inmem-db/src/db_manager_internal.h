// The catalogue's two tables and the helpers its operation files share. Internal to db_manager*.cpp.
#pragma once
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <sparsehash/dense_hash_map>

#include "bedrock/locks.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::graph::memdb {

inline constexpr const char* kCatalogueSource = "graph/inmem-db/src/db_manager";
// Keys the tables reserve for themselves: never graph names.
inline constexpr const char* kEmptyKey = "_vorn_empty_key_str";
inline constexpr const char* kDeletedKey = "_vorn_deleted_key_str";

// active: the graphs in memory; building: the graphs under construction with their status. A name
// may be in both (loaded, not yet published). Every access holds mu, and mu is taken last: no
// other lock is taken and no graph is called while it is held (a graph's workers ask for its
// building status from inside the graph's operations). Each helper below takes mu itself. A file
// that includes this one is listed in the build's thread-safety check (CMakeLists.txt).
struct db_manager::tables {
  mutable locks::mutex mu;
  google::dense_hash_map<std::string, gdi_ptr> active VORN_GUARDED_BY(mu);
  google::dense_hash_map<std::string, STATUS_ENUM> building VORN_GUARDED_BY(mu);

  tables() {
    active.set_empty_key(kEmptyKey);
    active.set_deleted_key(kDeletedKey);
    building.set_empty_key(kEmptyKey);
    building.set_deleted_key(kDeletedKey);
  }

  gdi_ptr find_active(const std::string& name) const VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    auto it = active.find(name);
    return it == active.end() ? nullptr : it->second;
  }
  bool is_active(const std::string& name) const VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    return active.find(name) != active.end();
  }
  // use_count() of the catalogue's pointer; 0 when not active.
  long holders(const std::string& name) const VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    auto it = active.find(name);
    return it == active.end() ? 0 : it->second.use_count();
  }
  void put_active(const std::string& name, gdi_ptr g) VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    active[name] = std::move(g);
  }
  // The removed pointer (released by the caller, outside the lock).
  gdi_ptr take_active(const std::string& name) VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    auto it = active.find(name);
    if (it == active.end()) return nullptr;
    gdi_ptr g = std::move(it->second);
    active.erase(it);
    return g;
  }
  // The building status, or 3.
  STATUS_ENUM building_status(const std::string& name) const VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    auto it = building.find(name);
    return it == building.end() ? S_NOT_FOUND : it->second;
  }
  bool is_building(const std::string& name) const VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    return building.find(name) != building.end();
  }
  void set_building(const std::string& name, STATUS_ENUM s) VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    building[name] = s;
  }
  void erase_building(const std::string& name) VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    building.erase(name);
  }
  // Erases the entry unless it holds `keep`.
  void erase_building_unless(const std::string& name, STATUS_ENUM keep) VORN_EXCLUDES(mu) {
    locks::unique_lock lk(mu);
    auto it = building.find(name);
    if (it != building.end() && it->second != keep) building.erase(it);
  }
};

// The catalogue's error convention for the operations that build or change a graph: undo, then
// throw a vorn_exception on unchanged, refused memory (std::bad_alloc) as 68, or any other standard
// exception as 63.
template <class Work, class Undo>
auto with_undo(Work&& work, Undo&& undo) -> decltype(work()) {
  try {
    return work();
  } catch (const vorn_exception&) {
    undo();
    throw;
  } catch (const std::bad_alloc&) {
    undo();
    throw vorn_exception(S_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    undo();
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, string_util::str_format("un-captured exception: %s", e.what()));
  }
}

}  // namespace vorn::graph::memdb
