// Identifier records that cross the graph interface and the storage layer. Their fields, widths and
// packing are part of the interface.
#pragma once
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

static_assert(sizeof(edge_id) == 11);
static_assert(sizeof(edge_id_basic) == 10);
static_assert(sizeof(edge_mem_handle) == 19);
static_assert(sizeof(rel_rollback_handle) == 9);

// One edge with its type by name. It holds a std::string, so it is never packed: a string at a
// misaligned address is undefined behaviour on every access. Nothing lays it over stored bytes;
// it only travels in containers, so natural alignment changes nothing a caller can see.
struct edge_id_str_type {
  uint32_t start_id = 0;
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
  std::string type;
};

// The end half of an edge key as the edge appenders hand it out (naturally aligned, 8 bytes).
struct edge_id_end_half {
  uint32_t end_id = 0;
  uint16_t rel_id = 0;
};

static_assert(sizeof(edge_id_end_half) == 8);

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
static_assert(sizeof(edge_id_adj) == 8);

struct node_entity {
  std::string type;
  std::map<std::string, std::string> props;
};
struct edge_entity {
  std::string type;
  std::map<std::string, std::string> props;
};

struct node_entity_i {
  uint32_t id = 0;
  uint8_t type = 0;
  friend bool operator<(const node_entity_i& a, const node_entity_i& b) { return a.id < b.id; }
};

template <class T>
struct node_score {
  uint32_t id = 0;
  T score{};
};

enum SearchDirectionType : int32_t { SearchIn = 0, SearchOut = 1, SearchBoth = 2 };
enum DistinctType : int32_t { DistinctNone = 0, DistinctNode = 1, DistinctEdge = 2 };
enum Batch_Operation_Model : int32_t {
  Batch_Stop_On_Error = 0,
  Batch_Skip_Error = 1,
  Batch_Skip_Error_Add_Placeholder = 20,
};

}  // namespace vorn::graph
