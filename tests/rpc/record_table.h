// The transcribed field tables of the RPC records (record_table_text.cpp), parsed, with the IDL type
// of every field as a small tree. The tests derive from it what the generated code must write, read
// and hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::rpc_test {

// Thrift wire type codes.
enum wire : int8_t {
  W_STOP = 0,
  W_BOOL = 2,
  W_DOUBLE = 4,
  W_I16 = 6,
  W_I32 = 8,
  W_I64 = 10,
  W_STRING = 11,
  W_STRUCT = 12,
  W_MAP = 13,
  W_SET = 14,
  W_LIST = 15,
};

struct type_expr {
  enum kind_t { BOOL, I16, I32, I64, DOUBLE, STRING, ENUM, RECORD, LIST, MAP } kind;
  std::string name;                          // record or enumeration name
  std::vector<std::shared_ptr<type_expr>> args;  // list: element; map: key, value

  wire code() const;
  const type_expr& elem() const { return *args[0]; }
  const type_expr& key() const { return *args[0]; }
  const type_expr& value() const { return *args[1]; }
  // Number of list levels along the first element (list<list<x>> is 2, map<k, list<x>> is 1).
  int list_levels() const;
};

// Parses "map<i32, list<edge_basic>>"; a bare name is a record, or an enumeration when it ends in
// "_enum".
std::shared_ptr<type_expr> parse_type(std::string_view text);

enum class requiredness { required, optional, plain };

struct field_row {
  int16_t id;
  std::string name;
  std::string type_text;
  std::shared_ptr<type_expr> type;
  requiredness req;
  std::string in_memory;  // empty for the plain mapping
  std::string decoding;   // one of A / R per list level; empty without lists
};

struct record_row {
  std::string file;  // vorncommon or vorntypes
  std::string name;
  std::vector<field_row> fields;
  bool is_exception() const { return name == "vorn_exception"; }
  // True when the record or any record it nests holds a concurrent unordered map, whose encoding
  // follows the container's iteration order.
  bool has_unordered_map() const;
};

// The table's text (record_table_text.cpp).
extern const char* const RECORD_TABLE_TEXT;

// Every record in declaration order (vorncommon first).
const std::vector<record_row>& record_table();
// The record of that name; throws std::out_of_range when there is none.
const record_row& table_record(std::string_view name);

}  // namespace vorn::rpc_test
