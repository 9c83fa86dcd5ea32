// Identifier records that cross the graph interface and the storage layer. Their fields, widths and
// packing are part of the interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <map>
#include <tuple>

namespace vorn::graph {

inline constexpr uint32_t NODE_ID_MASK = 0x7fffffffu;
inline constexpr uint32_t NODE_ID_FLAG = 0x80000000u;
inline constexpr uint32_t NO_NODE_ID = 0x7ffffffeu;     // "no node"
inline constexpr uint32_t MAX_NODE_ID = 0x7ffffffdu;    // highest id ever handed out
inline constexpr uint8_t EMPTY_TYPE = 254;              // type byte of an empty record
inline constexpr uint8_t MARKED_TYPE = 255;             // type byte while a type drop runs
inline constexpr uint16_t NO_REL_ID = 0xFFFF;

#pragma pack(push, 1)
struct edge_id {
  uint32_t start_id = 0;
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
  uint8_t type = 0;
  // Field by field with plain operators: a std::tuple would bind references to the packed
  // fields, which sit misaligned in a vector of these records.
  friend bool operator<(const edge_id& a, const edge_id& b) {
    if (a.start_id != b.start_id) return a.start_id < b.start_id;
    if (a.end_id != b.end_id) return a.end_id < b.end_id;
    if (a.rel_id != b.rel_id) return a.rel_id < b.rel_id;
    return a.type < b.type;
  }
  friend bool operator==(const edge_id& a, const edge_id& b) {
    return a.start_id == b.start_id && a.end_id == b.end_id && a.rel_id == b.rel_id && a.type == b.type;
  }
};

struct edge_id_basic {
  uint32_t start_id = 0;
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
  friend bool operator==(const edge_id_basic& a, const edge_id_basic& b) {
    return a.start_id == b.start_id && a.end_id == b.end_id && a.rel_id == b.rel_id;
  }
};

// One edge touching a node of a node type being dropped (handed to storage).
struct edge_mem_handle {
  uint32_t start_id = 0;
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
  uint8_t edge_type = 0;
  unsigned char* slot = nullptr;
};

// One marked edge record, to give it its old type byte back.
struct rel_rollback_handle {
  uint8_t old_type = 0;
  unsigned char* rel_ptr = nullptr;
};
#pragma pack(pop)

// The packed records cross the interface as they are (a host steps through vectors of them by
// their size): size and every field offset are pinned.
static_assert(sizeof(edge_id) == 11 && offsetof(edge_id, start_id) == 0 && offsetof(edge_id, end_id) == 4 &&
              offsetof(edge_id, rel_id) == 8 && offsetof(edge_id, type) == 10);
static_assert(sizeof(edge_id_basic) == 10 && offsetof(edge_id_basic, start_id) == 0 &&
              offsetof(edge_id_basic, end_id) == 4 && offsetof(edge_id_basic, rel_id) == 8);
static_assert(sizeof(edge_mem_handle) == 19 && offsetof(edge_mem_handle, edge_type) == 10 &&
              offsetof(edge_mem_handle, slot) == 11);
static_assert(sizeof(rel_rollback_handle) == 9 && offsetof(rel_rollback_handle, rel_ptr) == 1);

// One edge with its type by name: the ids, then the name, in this order.
//
// Not packed. A packed record would put the std::string directly after the 10 id bytes, at byte
// 10, and in a vector of records at 10 + k * (10 + sizeof(std::string)): a string object below its
// alignment (8) is undefined behaviour on every access (every member call, construction and
// destruction; the sanitizer build stops on it), and no packing or padding keeps both the 10-byte
// offset and an aligned string. So the fields keep their order and natural alignment: the string
// sits at byte 16 and the record measures 16 + sizeof(std::string), 48 bytes with libstdc++. The
// record never lies over stored bytes; it travels only in containers, and a host compiled against
// this header sees exactly this layout (pinned below).
struct edge_id_str_type {
  uint32_t start_id = 0;
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
  std::string type;
};
static_assert(offsetof(edge_id_str_type, start_id) == 0 && offsetof(edge_id_str_type, end_id) == 4 &&
              offsetof(edge_id_str_type, rel_id) == 8 && offsetof(edge_id_str_type, type) == 16 &&
              sizeof(edge_id_str_type) == 16 + sizeof(std::string));
#if defined(__GLIBCXX__)
static_assert(sizeof(edge_id_str_type) == 48);
#endif

// The end half of an edge key as the edge appenders hand it out (naturally aligned, 8 bytes).
struct edge_id_end_half {
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
};

static_assert(sizeof(edge_id_end_half) == 8 && offsetof(edge_id_end_half, rel_id) == 4);

struct edge_id_adj {
  uint32_t start_id = 0;
  uint32_t end_id = 0;
  friend bool operator<(const edge_id_adj& a, const edge_id_adj& b) {
    return std::tuple(a.start_id, a.end_id) < std::tuple(b.start_id, b.end_id);
  }
  friend bool operator==(const edge_id_adj& a, const edge_id_adj& b) {
    return a.start_id == b.start_id && a.end_id == b.end_id;
  }
};
static_assert(sizeof(edge_id_adj) == 8 && offsetof(edge_id_adj, end_id) == 4);

struct node_entity {
  std::string type;
  std::map<std::string, std::string> props;
};
struct edge_entity {
  std::string type;
  std::map<std::string, std::string> props;
};

// Type name first, then the key values (an ordered map); plain layout.
static_assert(sizeof(node_entity) == sizeof(std::string) + sizeof(std::map<std::string, std::string>) &&
              sizeof(edge_entity) == sizeof(node_entity));

struct node_entity_i {
  uint32_t id = 0;
  uint8_t type = 0;
  friend bool operator<(const node_entity_i& a, const node_entity_i& b) { return a.id < b.id; }
};
static_assert(sizeof(node_entity_i) == 8 && offsetof(node_entity_i, type) == 4);

template <class T>
struct node_score {
  uint32_t id = 0;
  T score{};
};
static_assert(sizeof(node_score<uint32_t>) == 8 && offsetof(node_score<uint32_t>, score) == 4);
static_assert(sizeof(node_score<float>) == 8 && offsetof(node_score<float>, score) == 4);
static_assert(sizeof(node_score<int64_t>) == 16 && offsetof(node_score<int64_t>, score) == 8);
static_assert(sizeof(node_score<double>) == 16 && offsetof(node_score<double>, score) == 8);

enum SearchDirectionType : int32_t { SearchIn = 0, SearchOut = 1, SearchBoth = 2 };
enum DistinctType : int32_t { DistinctNone = 0, DistinctNode = 1, DistinctEdge = 2 };
enum Batch_Operation_Model : int32_t {
  Batch_Stop_On_Error = 0,
  Batch_Skip_Error = 1,
  Batch_Skip_Error_Add_Placeholder = 20,
};
static_assert(sizeof(SearchDirectionType) == 4 && sizeof(DistinctType) == 4 && sizeof(Batch_Operation_Model) == 4);

}  // namespace vorn::graph
