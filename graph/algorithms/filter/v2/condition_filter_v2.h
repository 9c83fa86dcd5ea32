// condition_filter_v2: a condition over node and edge properties and types, parsed once against one
// graph's schema and then checked on node and edge records by many workers at once.
//
//   condition_filter_v2 f(graph);                       // bound to the graph, holds no condition
//   if (!f.sql_parser("node::Person.age >= 18 AND edge.x = knows")) return S_INVALID_PARAMETER;
//   ... on every worker:  switch (f.check_conditions(node_rec, edge_rec, owner, node_id)) ...
//
// The language. A comparison is an operand, an operator and a literal; comparisons combine with
// AND and OR (upper case) and parentheses. AND and OR have equal precedence and group to the right:
// `a AND b OR c` is `a AND (b OR c)`; use parentheses for anything else.
//   operands   node::T.p   property p of node type T        edge::T.p  property p of edge type T
//              node.x      the node's type                  edge.x     the edge's type
//   operators  = != < <= > >=   and   IN (v, ...)   NOTIN (v, ...)
//   literals   decimal integers (`010` is 10), words, "quoted text" (a fraction or a negative
//              number in a comparison with a number: `-5` is a word and reads as -5, `"1.5"`;
//              a date: `"2024-01-31"`). A list element cannot be a parenthesis, quoted or not.
// A type operand compares type ids (the literal names a type). A property test passes for nodes or
// edges of other types than its own. Literals are converted to the property's type when parsing:
// integer types compare as 64-bit integers, float32 and float64 as doubles, string and text
// properties by their text (= and != and lists of a property held in the record compare dictionary
// codes, which is the same), every other type (binary, map, array, date, datetime, geometry) by its
// stored text. Text order is byte order, bytes taken unsigned.
//
// sql_parser(text) -> bool. False (the caller answers S_INVALID_PARAMETER (7)) for: a text of more
// than 64 KiB; a byte outside the language (logged at level 1 with the first offending byte); an
// integer beyond the 64-bit range; a malformed expression ("--- parser failed ---" at level 2);
// tokens left over around a comparison (`x = 1 and y = 2`, `x = 1.5`); parentheses or AND/OR nested
// deeper than 256; an unknown type or property, a property marked dirty; a literal or list element
// that is not a value of the property's type. Parsing again replaces the condition; a refused text
// leaves none. Throws only std::bad_alloc.
//
// check_conditions(node record, edge record, owner id, node id) -> OperationResult:
//   CHECK_PASS (0), CHECK_EDGE_FAILED (1) an edge test failed (another edge to the node may pass),
//   CHECK_NODE_FAILED (2) a node test failed, CHECK_UNDECIDED (10) no condition was parsed.
//   AND answers its first failing side; OR passes when either side passes, else prefers 2, then 1,
//   then 10. A value that cannot be read (a node outside the table, a storage error, a number not
//   held in the record with neither a stored value nor a default) fails its comparison on its own
//   side under every operator, != and NOTIN included.
//   node_record is the node's record in the node table; edge_record the edge record as stored in
//   the list of owner_id (out-table or in-table), or a placeholder record (type 254, rel id 0xFFFF,
//   other end 0x7ffffffe) when no edge is tested; node_id names the node for values not held in its
//   record. No heap allocation for values held in the records; each entity's stored values are read
//   from storage at most once per check. Throws only std::bad_alloc.
//
// node_failure_final(): true when no OR of the parsed condition has both node and edge operands
// below it; then CHECK_NODE_FAILED depends on the node alone and a search may close the node for
// good. False without a condition.
//
// reads_edge(): true when some comparison of the parsed condition has an edge operand (edge.x or
// edge::T.p). When false, check_conditions reads neither the edge record nor the owner id: its
// answer for a node is the same whichever edge leads there, so a caller may keep it per node for
// as long as the graph is not written. False without a condition.
//
// reads_node(): true when some comparison has a node operand (node.x or node::T.p). When false,
// check_conditions reads neither the node record nor the node id: its answer for an edge is the
// same whichever node it leads to. False without a condition.
//
// tests_node_type_only(): true when every comparison is on the node's type (node.x): then
// check_conditions reads nothing but the type byte at node_record[0], and its answer is a function
// of that byte. False without a condition.
//
// passes_edge_type(t): true when check_conditions answers CHECK_PASS for every edge record of type
// t, whatever the node: every comparison tests an edge property (no edge.x, no node operand) and
// none of them a property of type t (a property test passes for edges of other types). A caller
// that knows the edge's type may then skip the check, and the read of the record. False without a
// condition.
//
// Thread-safety: sql_parser and destruction by one thread, with no check running. After a parse the
// filter is read-only: any number of workers may call check_conditions at once, without locks, as
// long as no writer runs on the graph.
#pragma once
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/schema.h"
#include "graph/algorithms/filter/v2/condition_scanner.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph {

// The answer of one condition check.
enum OperationResult : int32_t {
  CHECK_PASS = 0,
  CHECK_EDGE_FAILED = 1,
  CHECK_NODE_FAILED = 2,
  CHECK_UNDECIDED = 10,
};

}  // namespace vorn::graph

namespace vorn::graph::algorithms::filter {

class WEAVE_API condition_filter_v2 {
 public:
  // Deepest nesting of parentheses, and of AND/OR, a condition may have.
  static constexpr int MAX_DEPTH = 256;

  enum ASTNodeType : int32_t {
    no_kind = 0,
    node_property = 1,
    edge_property = 2,
    node_type = 3,
    edge_type = 4,
    op_eq = 10,
    op_ne = 11,
    op_lt = 12,
    op_le = 13,
    op_gt = 14,
    op_ge = 15,
    op_and = 19,
    op_or = 20,
    op_in = 21,
    op_not_in = 22,
  };

  // How a comparison reads and compares its candidate value (fixed by the parse).
  enum class value_form : uint8_t {
    none,     // not a comparison
    type_id,  // the record's type byte against type ids
    integer,  // signed 64-bit
    real,     // double
    code,     // dictionary code held in the record (= and != and lists of string and text)
    text,     // stored text, byte order
  };

  // One node of the syntax tree. A logic node (is_logic, op_and / op_or) has two children, each a
  // logic or comparison node; a comparison node (is_compare) has its operand on the left and its
  // literal on the right. The filter owns every node.
  struct ASTNode {
    entity_property_i property;  // operand: the property's definition
    std::string type_name;       // operand: its node or edge type
    uint8_t type_id = 0;         // operand: that type's id
    uint8_t op = 0;              // logic and comparison nodes: the operator code
    std::vector<std::string> list;        // literal of IN / NOTIN: the elements as written
    std::vector<int64_t> list_type_ids;   // literal of IN / NOTIN on a type operand: the type ids
    double real_value = 0;                // literal of a float property: the literal as a double
    ASTNodeType operand_kind = no_kind;   // operand: 1 to 4
    bool is_logic = false;
    bool is_compare = false;
    ASTNode* left = nullptr;
    ASTNode* right = nullptr;
    LexToken token;  // the token the node was made from ("(" for a list literal)
    int32_t index = -1;  // position in the node list

    // Comparison nodes: what the parse resolved for the check.
    value_form form = value_form::none;
    bool from_record = false;   // the value is read from the record's slot bytes
    bool literal_known = true;  // code form: the literal has a dictionary code
    std::vector<int64_t> list_values;  // list of an integer or code form (codes the dictionary has)
    std::vector<double> list_reals;    // list of a real form
  };

  explicit condition_filter_v2(memdb::graph_data_interface2* graph);
  ~condition_filter_v2();
  condition_filter_v2(const condition_filter_v2&) = delete;
  condition_filter_v2& operator=(const condition_filter_v2&) = delete;

  bool sql_parser(const std::string& text);

  OperationResult check_conditions(const void* node_record, const void* edge_record, uint32_t owner_id,
                                   uint32_t node_id) const;

  bool has_condition() const noexcept { return root_ != nullptr; }
  bool node_failure_final() const noexcept { return root_ != nullptr && node_failure_final_; }
  bool reads_edge() const noexcept { return root_ != nullptr && reads_edge_; }
  bool reads_node() const noexcept { return root_ != nullptr && reads_node_; }
  bool tests_node_type_only() const noexcept { return root_ != nullptr && node_type_only_; }
  bool passes_edge_type(uint8_t type) const noexcept {
    return root_ != nullptr && edge_property_only_ && !tested_edge_types_.test(type);
  }
  // The logic and comparison nodes in post-order (the root last); empty without a condition.
  const std::vector<ASTNode*>& node_list() const noexcept { return nodes_; }
  const ASTNode* root() const noexcept { return root_; }

 private:
  struct parse_state;
  struct check_state;

  void clear();
  ASTNode* make_node();
  bool parser(parse_state& ps, size_t first, size_t last, ASTNode* node, int depth);
  bool make_l_r_logic(parse_state& ps, size_t first, size_t last, size_t at, ASTNode* node, int depth);
  bool make_l_r_compare(parse_state& ps, size_t first, size_t last, size_t at, ASTNode* node, bool is_list);
  bool postorder_traversal(ASTNode* node, uint8_t& sides);
  bool resolve_compare(ASTNode* node);
  bool resolve_type_operand(ASTNode* operand, ASTNode* literal, bool is_node, bool as_list);
  bool resolve_property_literal(ASTNode* node, ASTNode* operand, ASTNode* literal, bool as_list);

  OperationResult compare(const ASTNode& node, check_state& cs) const;

  memdb::graph_data_interface2* graph_;
  std::vector<ASTNode*> owned_;  // every node of the tree, deleted by clear()
  std::vector<ASTNode*> nodes_;
  ASTNode* root_ = nullptr;
  bool node_failure_final_ = false;
  bool reads_edge_ = false;
  bool reads_node_ = false;
  bool node_type_only_ = false;      // every comparison tests node.x
  bool edge_property_only_ = false;     // every comparison tests an edge property
  std::bitset<256> tested_edge_types_;  // the edge types those properties belong to
};

}  // namespace vorn::graph::algorithms::filter
