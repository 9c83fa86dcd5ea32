// Analytics entry points of the data handler (db_analytics.h): results by ascending node id.
#include "gnn/cpp/db_impl/src/db_analytics.h"
#include "gnn/cpp/db_impl/src/db_handler.h"

namespace vorn::gnn::db_impl {

void db_handler::pagerank(std::vector<float>& scores, float damping_factor, uint32_t epoch_limit,
                          float max_convergence_error, float vertex_init_value, bool bidirection,
                          const std::string& edge_type, const std::string& weight_property) {
  analytics_pagerank(require_graph(), scores, damping_factor, epoch_limit, max_convergence_error, vertex_init_value,
                     bidirection, edge_type, weight_property);
}

void db_handler::wcc(std::vector<uint32_t>& components, int& count) {
  analytics_wcc(require_graph(), components, count);
}

void db_handler::scc(std::vector<uint32_t>& components, int& count) {
  analytics_scc(require_graph(), components, count);
}

void db_handler::louvain(std::vector<uint32_t>& communities, int& count, const std::string& edge_type,
                         const std::string& weight_property, uint32_t max_iter, uint32_t max_levels,
                         uint32_t thread_num) {
  analytics_louvain(require_graph(), communities, count, edge_type, weight_property, max_iter, max_levels, thread_num);
}

void db_handler::lpa(std::vector<uint32_t>& labels, uint32_t max_iter) {
  analytics_lpa(require_graph(), labels, max_iter);
}

void db_handler::k_core(std::vector<uint32_t>& core_ids, uint32_t k) { analytics_k_core(require_graph(), core_ids, k); }

}  // namespace vorn::gnn::db_impl
