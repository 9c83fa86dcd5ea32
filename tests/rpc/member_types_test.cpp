// The member types the generator must give fields held in concurrent containers or in vectors of
// unsigned 32-bit integers. The generator ignores a misspelt or misplaced type annotation silently,
// so each entry is a static_assert: such a slip fails the build.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/rpc/record_table.h"
#include "tests/support/rpc_records.h"

namespace vorn::rpc_test::member_types_test {
namespace {

namespace dt = ::devivu::thrift;

// The containers as the records' In-memory column names them, with oneTBB's default hash, equality
// and allocators spelt out.
template <class T>
using cvec = tbb::concurrent_vector<T, tbb::cache_aligned_allocator<T>>;
template <class V>
using cmap = tbb::concurrent_unordered_map<int32_t, V, std::hash<int32_t>, std::equal_to<int32_t>,
                                           tbb::tbb_allocator<std::pair<const int32_t, V>>>;
using u32vec = std::vector<uint32_t>;

// X(record, field, member type)
#define VORN_IN_MEMORY_MEMBERS(X)                                                 \
  X(prop_cluster, id_list, cvec<int32_t>)                                         \
  X(update_edges_response, id_list, cvec<dt::edge_id>)                            \
  X(one_neighbour, relations, cmap<cvec<dt::edge_basic_id>>)                      \
  X(paths, nodes, cmap<dt::node>)                                                 \
  X(paths, path_list, cvec<cvec<dt::edge>>)                                       \
  X(paths_v2, paths, cvec<cvec<dt::edge_basic>>)                                  \
  X(paths_v2, nodes, cvec<dt::node_basic>)                                        \
  X(paths_simple_v2, paths, cvec<cvec<dt::edge_basic>>)                           \
  X(dij_l0, paths, cvec<cvec<dt::edge_basic>>)                                    \
  X(dij_l0, nodes, cvec<dt::node_basic>)                                          \
  X(neighbour, nodes, cmap<dt::node>)                                             \
  X(neighbour, breviary_relations, cvec<dt::edge>)                                \
  X(neighbour, other_relations, cvec<dt::edge>)                                   \
  X(neighbour_l1, nodes, cmap<dt::node>)                                          \
  X(neighbour_l1, relations, cvec<dt::edge>)                                      \
  X(neighbour_v2, nodes, cvec<cmap<cvec<dt::node_basic>>>)                        \
  X(neighbour_simple_v2, nodes, cvec<cvec<int32_t>>)                              \
  X(neighbour_path, relations, cmap<cvec<dt::edge_basic>>)                        \
  X(neighbour_count_v2, nodes_count, cvec<int64_t>)                               \
  X(common_neighbour, nodes, cmap<dt::node>)                                      \
  X(common_neighbour, relations, cvec<dt::edge>)                                  \
  X(common_neighbour_for_vista, nodes, cvec<dt::node_basic>)                      \
  X(common_neighbour_for_vista, relations, cvec<dt::edge_basic>)                  \
  X(common_simple_neighbour, nodes, cvec<int32_t>)                                \
  X(neighbour_count, node_count, u32vec)                                          \
  X(neighbour_count, path_count, u32vec)                                          \
  X(graph, nodes, cmap<dt::node>)                                                 \
  X(graph, relations, cvec<dt::edge>)                                             \
  X(graph_v2, relations, cvec<dt::edge_basic>)                                    \
  X(graph_v2, nodes, cvec<dt::node_basic>)                                        \
  X(prop_cluster_for_vista, cluster, cmap<dt::prop_cluster>)                      \
  X(prop_cluster_for_vista, cluster_edge, cvec<dt::count_edge>)                   \
  X(node_tag_response, node_tag, cmap<std::vector<int32_t>>)

#define VORN_ASSERT_MEMBER(record, field, ...) \
  static_assert(std::is_same_v<decltype(dt::record::field), __VA_ARGS__>, #record "." #field);
VORN_IN_MEMORY_MEMBERS(VORN_ASSERT_MEMBER)
#undef VORN_ASSERT_MEMBER

// A few fields whose plain mapping sits next to concurrent members and must stay plain.
static_assert(std::is_same_v<decltype(dt::neighbour::neighbours), std::vector<std::vector<int32_t>>>);
static_assert(std::is_same_v<decltype(dt::neighbour_v2::neighbour_count), std::vector<int64_t>>);
static_assert(std::is_same_v<decltype(dt::one_path_v3::paths), std::vector<std::vector<dt::edge_basic>>>);
static_assert(std::is_same_v<decltype(dt::prop_cluster_for_vista::cluster_id), std::vector<int32_t>>);
static_assert(std::is_same_v<decltype(dt::cluster_for_vista::community), std::map<int32_t, std::vector<int32_t>>>);
static_assert(std::is_same_v<decltype(dt::count_neighbour_l1::count_value_list), std::vector<int64_t>>);
static_assert(std::is_same_v<decltype(dt::server_info::servers), std::map<int32_t, dt::replica_server_info>>);
static_assert(std::is_same_v<decltype(dt::replica_server_info::srv_status), dt::srv_status_enum::type>);
static_assert(std::is_same_v<decltype(dt::money_flow_return::cost_time), int64_t>);

// Every 32-bit value is a value of every enumeration, so decoding an unknown one is defined.
static_assert(std::is_same_v<std::underlying_type_t<dt::search_direction_type::type>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<dt::distinct_type::type>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<dt::batch_operation_model::type>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<dt::isolation_level::type>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<dt::srv_status_enum::type>, int32_t>);

// The record frame: vorn_exception is a TException and no TBase; every other record is a TBase.
static_assert(std::is_base_of_v<apache::thrift::TException, dt::vorn_exception>);
static_assert(!std::is_base_of_v<apache::thrift::TBase, dt::vorn_exception>);
static_assert(std::is_base_of_v<apache::thrift::TBase, dt::edge_basic_id>);
static_assert(std::is_base_of_v<apache::thrift::TBase, dt::node_tag_response>);

template <class R>
concept printable = requires(const R& r, std::ostream& out) { r.printTo(out); };

TEST(RpcMemberTypes, EveryInMemoryEntryOfTheTableIsAsserted) {
  std::set<std::pair<std::string, std::string>> asserted;
#define VORN_NAME_MEMBER(record, field, ...) asserted.emplace(#record, #field);
  VORN_IN_MEMORY_MEMBERS(VORN_NAME_MEMBER)
#undef VORN_NAME_MEMBER
  std::set<std::pair<std::string, std::string>> in_table;
  for (const auto& r : record_table())
    for (const auto& f : r.fields)
      if (!f.in_memory.empty()) in_table.emplace(r.name, f.name);
  EXPECT_EQ(asserted, in_table);
}

TEST(RpcMemberTypes, OnlyCommonRecordsPrint) {
  for_each_record([&]<class R>(const char* name) {
    EXPECT_EQ(printable<R>, table_record(name).file == "vorncommon") << name;
  });
}

}  // namespace
}  // namespace vorn::rpc_test::member_types_test
