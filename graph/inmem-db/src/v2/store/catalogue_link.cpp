// Hooks through which a graph asks its catalogue.
#include "graph/inmem-db/src/v2/store/catalogue_link.h"

#include <atomic>

namespace vorn::graph::memdb::v2 {

namespace {
std::atomic<STATUS_ENUM (*)(const db_manager*, const std::string&)> g_status{nullptr};
std::atomic<growth_settings (*)(const db_manager*)> g_growth{nullptr};
std::atomic<std::string (*)(const db_manager*)> g_separator{nullptr};
}  // namespace

void install_catalogue_link(const catalogue_link& link) {
  g_status.store(link.building_status, std::memory_order_release);
  g_growth.store(link.growth, std::memory_order_release);
  g_separator.store(link.import_separator, std::memory_order_release);
}

STATUS_ENUM catalogue_building_status(const db_manager* dbm, const std::string& graph) {
  auto fn = g_status.load(std::memory_order_acquire);
  return fn ? fn(dbm, graph) : S_NOT_FOUND;
}

growth_settings catalogue_growth(const db_manager* dbm) {
  auto fn = g_growth.load(std::memory_order_acquire);
  return fn ? fn(dbm) : growth_settings{};
}

}  // namespace vorn::graph::memdb::v2

namespace vorn::graph::memdb::v2 {

std::string catalogue_import_separator(const db_manager* dbm) {
  auto fn = g_separator.load(std::memory_order_acquire);
  return fn ? fn(dbm) : std::string(",");
}

}  // namespace vorn::graph::memdb::v2
