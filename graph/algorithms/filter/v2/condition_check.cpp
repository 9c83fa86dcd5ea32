// Checking a parsed condition on one node record and one edge record.
//
// The tree is walked in post-order with short-circuiting, on an explicit stack on the worker's own
// stack: the parse bounds the AND/OR depth, so the stack has a fixed size and a check allocates
// nothing for values held in the records. A value not held in the record comes from the entity's
// stored row, read once per check for the node and once for the edge however many comparisons or
// list elements need it; a row that cannot be read fails every comparison on its side.
#include <cstring>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::algorithms::filter {

namespace {

namespace reader = vorn::graph::utils::memdb_utils;
using vorn::global::node_i_ref;
using vorn::global::rel_entity_ref;
using F = condition_filter_v2;

template <class T>
bool ordered(uint8_t op, const T& a, const T& b) {
  switch (op) {
    case F::op_eq: return a == b;
    case F::op_ne: return !(a == b);
    case F::op_lt: return a < b;
    case F::op_le: return a <= b;
    case F::op_gt: return a > b;
    case F::op_ge: return a >= b;
    default: return false;
  }
}

double as_double(int64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Answer of a list test once membership is known.
OperationResult list_answer(uint8_t op, bool member, OperationResult fail) {
  return (member == (op == F::op_in)) ? CHECK_PASS : fail;
}

}  // namespace

struct condition_filter_v2::check_state {
  check_state(const void* node_record, const void* edge_record, uint32_t owner, uint32_t id,
              memdb::graph_data_interface2* g)
      : node(static_cast<const uint8_t*>(node_record)),
        edge(static_cast<const uint8_t*>(edge_record)),
        owner_id(owner),
        node_id(id),
        graph(g) {}

  const uint8_t* node;
  const uint8_t* edge;
  uint32_t owner_id;
  uint32_t node_id;
  memdb::graph_data_interface2* graph;
  // Stored rows, read on first need: 0 not read, 1 read, -1 unreadable.
  int8_t node_row_state = 0;
  int8_t edge_row_state = 0;
  std::vector<std::string> node_row;
  std::vector<std::string> edge_row;

  const std::vector<std::string>* row(bool is_node) {
    int8_t& state = is_node ? node_row_state : edge_row_state;
    std::vector<std::string>& r = is_node ? node_row : edge_row;
    if (state == 0) {
      const STATUS_ENUM s =
          is_node ? reader::read_node_row(graph, node_id, r)
                  : reader::read_edge_row(graph, *reinterpret_cast<const rel_entity_ref*>(edge), owner_id, r);
      state = s == S_OK ? 1 : -1;
    }
    return state == 1 ? &r : nullptr;
  }
};

OperationResult condition_filter_v2::compare(const ASTNode& node, check_state& cs) const {
  const ASTNode& operand = *node.left;
  const ASTNode& literal = *node.right;
  const int32_t kind = operand.operand_kind;
  const bool is_node = kind == node_property || kind == node_type;
  if (kind < node_property || kind > edge_type) return CHECK_UNDECIDED;
  const OperationResult fail = is_node ? CHECK_NODE_FAILED : CHECK_EDGE_FAILED;
  const uint8_t* rec = is_node ? cs.node : cs.edge;
  const uint8_t type = rec[0];
  const uint8_t op = node.op;
  const bool list = op == op_in || op == op_not_in;

  if (node.form == value_form::type_id) {
    if (!list) return ordered<int64_t>(op, type, operand.type_id) ? CHECK_PASS : fail;
    bool member = false;
    for (int64_t id : literal.list_type_ids) member = member || id == type;
    return list_answer(op, member, fail);
  }

  // A property test says nothing about nodes or edges of other types.
  if (type != operand.type_id) return CHECK_PASS;
  const entity_property_i& prop = operand.property;

  switch (node.form) {
    case value_form::integer:
    case value_form::real:
    case value_form::code: {
      int64_t v = 0;
      if (node.from_record) {
        const uint32_t header = is_node ? node_i_ref::header : rel_entity_ref::header;
        v = memdb::v2::read_cached_i64(rec + header + prop.slot_pos, prop.type);
      } else {
        const std::vector<std::string>* row = cs.row(is_node);
        if (!row || !reader::row_val_i(prop, *row, v)) return fail;
      }
      if (node.form == value_form::real) {
        const double d = as_double(v);
        if (!list) return ordered(op, d, literal.real_value) ? CHECK_PASS : fail;
        bool member = false;
        for (double e : node.list_reals) member = member || d == e;
        return list_answer(op, member, fail);
      }
      if (list) {
        bool member = false;
        for (int64_t e : node.list_values) member = member || v == e;
        return list_answer(op, member, fail);
      }
      if (node.form == value_form::code && !node.literal_known) return op == op_ne ? CHECK_PASS : fail;
      return ordered(op, v, literal.token.value) ? CHECK_PASS : fail;
    }
    case value_form::text: {
      const std::vector<std::string>* row = cs.row(is_node);
      const std::string* v = row ? reader::row_val_str(prop, *row) : nullptr;
      if (!v) return fail;
      if (!list) return ordered(op, std::string_view(*v), std::string_view(literal.token.text)) ? CHECK_PASS : fail;
      bool member = false;
      for (const std::string& e : literal.list) member = member || *v == e;
      return list_answer(op, member, fail);
    }
    default:
      return CHECK_UNDECIDED;
  }
}

OperationResult condition_filter_v2::check_conditions(const void* node_record, const void* edge_record,
                                                      uint32_t owner_id, uint32_t node_id) const {
  if (!root_) return CHECK_UNDECIDED;
  check_state cs(node_record, edge_record, owner_id, node_id, graph_);
  // A single comparison needs no walk.
  if (root_->is_compare) return compare(*root_, cs);

  // One frame per open logic node: stage 1 waits for the left result, stage 2 for the right one.
  struct frame {
    const ASTNode* node;
    OperationResult left;
    uint8_t stage;
  };
  frame stack[MAX_DEPTH + 2];
  int sp = 0;
  stack[sp++] = frame{root_, CHECK_PASS, 0};
  OperationResult r = CHECK_PASS;
  bool have = false;  // r holds the result of the child the top frame waits for
  for (;;) {
    frame& f = stack[sp - 1];
    const ASTNode* n = f.node;
    if (!have) {
      if (n->is_logic && (n->op == op_and || n->op == op_or)) {
        f.stage = 1;
        stack[sp++] = frame{n->left, CHECK_PASS, 0};
        continue;
      }
      r = n->is_compare ? compare(*n, cs) : CHECK_PASS;
      have = true;
      --sp;
    } else if (f.stage == 1) {
      const bool decided = n->op == op_and ? r != CHECK_PASS : r == CHECK_PASS;
      if (decided) {
        --sp;
      } else {
        f.left = r;
        f.stage = 2;
        have = false;
        stack[sp++] = frame{n->right, CHECK_PASS, 0};
        continue;
      }
    } else {
      if (n->op == op_or) {
        const OperationResult a = f.left;
        if (r != CHECK_PASS) {
          r = (a == CHECK_NODE_FAILED || r == CHECK_NODE_FAILED)   ? CHECK_NODE_FAILED
              : (a == CHECK_EDGE_FAILED || r == CHECK_EDGE_FAILED) ? CHECK_EDGE_FAILED
                                                                   : CHECK_UNDECIDED;
        }
      }
      --sp;
    }
    if (sp == 0) return r;
  }
}

}  // namespace vorn::graph::algorithms::filter
