// Parsing a condition: scan, build the syntax tree by splitting token ranges, then resolve operands
// and literals against the graph's schema once, so that a check only reads records and compares.
//
// Tree building splits a token range at its first AND / OR outside parentheses (so both group to the
// right with equal precedence), else at its comparison operator, after stripping parentheses that
// enclose the whole range. A comparison must be exactly `operand op literal` or
// `operand IN|NOTIN ( elements )`: anything left over refuses the text. The recursion is bounded by
// MAX_DEPTH levels of AND/OR and the stripping loop by the text, so a hostile text cannot exhaust
// the stack.
#include "graph/algorithms/filter/v2/condition_filter_v2.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "bedrock/log.h"
#include "bedrock/prop_data.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/filter/v2/memdb_utils.h"

namespace vorn::graph::algorithms::filter {

namespace {

constexpr const char* kConditionFilterV2Log = "graph/algorithms/filter/v2/condition_filter_v2";
namespace reader = vorn::graph::utils::memdb_utils;
namespace scan = vorn::graph::algorithms::parser;

bool is_text(const LexToken& t, std::string_view s) { return t.type == scan::TOKEN_TEXT && t.text == s; }
bool is_logic_word(const LexToken& t) { return is_text(t, "AND") || is_text(t, "OR"); }
bool is_paren(const LexToken& t) { return is_text(t, "(") || is_text(t, ")"); }

bool check_first_token(const LexToken& t) {
  if (t.type == scan::TOKEN_INTEGER) return true;
  if (t.type != scan::TOKEN_TEXT) return false;
  static constexpr std::string_view kRefused[] = {"AND", "OR", ">", ">=", "=", "<", "<=", "!=", "IN", "NOTIN", ")"};
  return std::none_of(std::begin(kRefused), std::end(kRefused), [&](std::string_view s) { return t.text == s; });
}

// The comparison operator a token names, or 0.
uint8_t compare_op(const LexToken& t) {
  if (t.type != scan::TOKEN_TEXT) return 0;
  using F = condition_filter_v2;
  const std::string& s = t.text;
  if (s == "=") return F::op_eq;
  if (s == "!=") return F::op_ne;
  if (s == "<") return F::op_lt;
  if (s == "<=") return F::op_le;
  if (s == ">") return F::op_gt;
  if (s == ">=") return F::op_ge;
  if (s == "IN") return F::op_in;
  if (s == "NOTIN") return F::op_not_in;
  return 0;
}

bool is_list_op(uint8_t op) { return op == condition_filter_v2::op_in || op == condition_filter_v2::op_not_in; }
bool is_ordered_op(uint8_t op) { return op >= condition_filter_v2::op_lt && op <= condition_filter_v2::op_ge; }

// Splits at every '.', keeping empty parts ("a..b" gives "a", "", "b").
std::vector<std::string> split_by_dot(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    parts.emplace_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return parts;
}

// `node::T` gives 1 and T, `edge::T` 2 and T; anything else S_OK (0).
int analysis_type(const std::string& first_part, std::string& type_name) {
  if (first_part.size() < 6 || first_part.compare(4, 2, "::") != 0) return 0;
  const std::string_view head(first_part.data(), 4);
  const int kind = head == "node" ? 1 : head == "edge" ? 2 : 0;
  if (kind) type_name = first_part.substr(6);
  return kind;
}

// An integer token as the text it stands for.
void token_to_text(LexToken& t) {
  if (t.type != scan::TOKEN_INTEGER) return;
  t.text = std::to_string(t.value);
  t.value = 0;
  t.type = scan::TOKEN_TEXT;
}

// A literal text of an integer property: bool takes "true"/"false"/"1"/"0", and every integer type
// a whole decimal number (int8 to int32 within the 32-bit range, int64 and timestamp within 64 bits).
bool integer_literal(int32_t type, const std::string& text, int64_t& out) {
  if (type == Bool) {
    bool b = false;
    if (string_to_bool(text, b)) {
      out = b ? 1 : 0;
      return true;
    }
  }
  const int32_t range = (type == Int64 || type == Timestamp || type == Bool) ? Int64 : Int32;
  return storage::parse_int_text(text, range, out);
}

bool real_literal(const std::string& text, double& out) { return storage::parse_float_text(text, Float64, out); }

// Whether a type's value has a comparable form at all.
bool is_text_compared(int32_t type) {
  return type == Binary || type == Map || type == Array || type == Date || type == DateTime || type == Geometry;
}

}  // namespace

struct condition_filter_v2::parse_state {
  const std::vector<LexToken>& tokens;
  bool too_deep = false;
};

condition_filter_v2::condition_filter_v2(memdb::graph_data_interface2* graph) : graph_(graph) {}

condition_filter_v2::~condition_filter_v2() { clear(); }

void condition_filter_v2::clear() {
  root_ = nullptr;
  node_failure_final_ = false;
  reads_edge_ = false;
  reads_node_ = false;
  node_type_only_ = false;
  edge_property_only_ = false;
  tested_edge_types_.reset();
  nodes_.clear();
  for (ASTNode* n : owned_) delete n;
  owned_.clear();
}

condition_filter_v2::ASTNode* condition_filter_v2::make_node() {
  owned_.push_back(nullptr);  // the slot first: a failed allocation leaves nothing unowned
  owned_.back() = new ASTNode();
  return owned_.back();
}

bool condition_filter_v2::sql_parser(const std::string& text) {
  clear();

  std::vector<LexToken> tokens;
  scan::scan_report report;
  switch (scan::vorn_parser(text, &tokens, &report)) {
    case scan::scan_ok:
      break;
    case scan::scan_unmatched:
      VORN_LOG(1, 2, kConditionFilterV2Log)
          << "condition refused: " << report.unmatched << " byte(s) outside the condition language, the first "
          << string_util::str_format("0x%02x", report.first_unmatched) << " at offset " << report.first_unmatched_at;
      return false;
    case scan::scan_out_of_range:
      VORN_LOG(1, 2, kConditionFilterV2Log) << "condition refused: an integer beyond the 64-bit range";
      return false;
    case scan::scan_too_long:
      VORN_LOG(1, 2, kConditionFilterV2Log)
          << "condition refused: " << text.size() << " bytes, more than " << scan::MAX_CONDITION_BYTES;
      return false;
    default:
      return false;
  }

  // Parentheses deeper than the limit are refused before anything recurses over them.
  int depth = 0, deepest = 0;
  for (const LexToken& t : tokens) {
    if (is_text(t, "(")) deepest = std::max(deepest, ++depth);
    else if (is_text(t, ")")) --depth;
  }
  parse_state ps{tokens};
  ps.too_deep = deepest > MAX_DEPTH;

  ASTNode* root = make_node();
  if (ps.too_deep || !parser(ps, 0, tokens.size(), root, 0)) {
    clear();
    if (ps.too_deep)
      VORN_LOG(1, 2, kConditionFilterV2Log)
          << "condition refused: parentheses or AND/OR nested deeper than " << MAX_DEPTH;
    VORN_LOG(2, 2, kConditionFilterV2Log) << "\n--- parser failed ---\n";
    return false;
  }

  node_failure_final_ = true;
  bool resolved = false;
  uint8_t sides = 0;  // bit 0: a node operand, bit 1: an edge operand
  try {
    resolved = postorder_traversal(root, sides);
  } catch (const std::bad_alloc&) {
    clear();
    throw;
  } catch (const std::exception&) {
    resolved = false;
  } catch (const vorn_exception&) {
    resolved = false;  // a look-up the graph could not answer refuses the text like any other
  }
  if (!resolved) {
    clear();
    return false;
  }
  for (size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->index = static_cast<int32_t>(i);
  reads_edge_ = (sides & 2) != 0;
  reads_node_ = (sides & 1) != 0;
  edge_property_only_ = true;
  node_type_only_ = true;
  for (const ASTNode* n : nodes_)
    if (n->is_compare) {
      if (n->left->operand_kind != node_type) node_type_only_ = false;
      if (n->left->operand_kind != edge_property) edge_property_only_ = false;
      else tested_edge_types_.set(n->left->type_id);
    }
  root_ = root;
  return true;
}

// Builds the expression of tokens [first, last) into node. depth counts the AND/OR above it.
bool condition_filter_v2::parser(parse_state& ps, size_t first, size_t last, ASTNode* node, int depth) {
  const std::vector<LexToken>& t = ps.tokens;
  if (depth > MAX_DEPTH) {
    ps.too_deep = true;
    return false;
  }
  if (first >= last || !check_first_token(t[first])) return false;

  int64_t logic = std::count_if(t.begin() + first, t.begin() + last, is_logic_word);

  // Strip parentheses that enclose the whole range.
  while (is_text(t[first], "(") && is_text(t[last - 1], ")")) {
    if (last - first < 3) return false;
    int64_t d = 0;
    bool encloses = true;
    for (size_t i = first + 1; i + 1 < last && encloses; ++i) {
      if (is_text(t[i], "(")) ++d;
      else if (is_text(t[i], ")") && d-- == 0) encloses = false;
    }
    if (!encloses || d != 0) break;
    ++first;
    --last;
  }

  int64_t d = 0;
  for (size_t i = first; i < last; ++i) {
    if (is_text(t[i], "(")) ++d;
    else if (is_text(t[i], ")")) --d;
    if (d != 0) {
      if (is_logic_word(t[i])) --logic;
      continue;
    }
    if (is_text(t[i], "AND") || is_text(t[i], "OR")) {
      node->op = is_text(t[i], "AND") ? op_and : op_or;
      return make_l_r_logic(ps, first, last, i, node, depth);
    }
    if (logic != 0) continue;
    if (const uint8_t op = compare_op(t[i])) {
      node->op = op;
      return make_l_r_compare(ps, first, last, i, node, is_list_op(op));
    }
  }
  return false;
}

bool condition_filter_v2::make_l_r_logic(parse_state& ps, size_t first, size_t last, size_t at, ASTNode* node,
                                         int depth) {
  if (at == first || at + 1 == last) return false;
  node->is_logic = true;
  node->token = ps.tokens[at];
  node->left = make_node();
  node->right = make_node();
  return parser(ps, first, at, node->left, depth + 1) && parser(ps, at + 1, last, node->right, depth + 1);
}

bool condition_filter_v2::make_l_r_compare(parse_state& ps, size_t first, size_t last, size_t at, ASTNode* node,
                                           bool is_list) {
  const std::vector<LexToken>& t = ps.tokens;
  // Exactly one operand before the operator.
  if (at != first + 1 || at + 1 == last) return false;
  node->is_compare = true;
  node->left = make_node();
  node->left->token = t[first];
  node->right = make_node();
  ASTNode* literal = node->right;
  literal->token = t[at + 1];
  if (!is_list) return last - first == 3;  // exactly one literal after it

  if (!is_text(t[at + 1], "(") || !is_text(t[last - 1], ")") || last - first < 4) return false;
  for (size_t k = at + 2; k + 1 < last; ++k) {
    const LexToken& e = t[k];
    if (is_paren(e)) return false;  // a group inside the list, or a second list after it
    if (e.type == scan::TOKEN_INTEGER) literal->list.push_back(std::to_string(e.value));
    else if (k != at + 2 && !e.text.empty() && e.text.front() == ',') literal->list.push_back(e.text.substr(1));
    else literal->list.push_back(e.text);
  }
  return true;
}

// Resolves every comparison below node and lists the logic and comparison nodes in post-order.
// sides gets bit 0 when a node operand lies below, bit 1 for an edge operand.
bool condition_filter_v2::postorder_traversal(ASTNode* node, uint8_t& sides) {
  sides = 0;
  if (!node) return true;
  if (node->is_logic) {
    uint8_t l = 0, r = 0;
    if (!postorder_traversal(node->left, l) || !postorder_traversal(node->right, r)) return false;
    sides = l | r;
    // An OR over node and edge tests can fail on the node for one edge and pass for another.
    if (node->op == op_or && sides == 3) node_failure_final_ = false;
    nodes_.push_back(node);
    return true;
  }
  if (node->is_compare) {
    if (!resolve_compare(node)) return false;
    const int32_t k = node->left->operand_kind;
    sides = (k == node_property || k == node_type) ? 1 : 2;
    nodes_.push_back(node);
    return true;
  }
  return true;
}

bool condition_filter_v2::resolve_compare(ASTNode* node) {
  ASTNode* operand = node->left;
  ASTNode* literal = node->right;
  // An empty list reads its "(" as a single literal, so only a property whose type takes that text
  // (string, text, and the types compared as text) accepts `IN ()`.
  const bool as_list = is_list_op(node->op) && !literal->list.empty();

  const std::vector<std::string> parts =
      split_by_dot(operand->token.type == scan::TOKEN_TEXT ? operand->token.text : std::string());
  if (parts.size() < 2) return false;
  if (parts[0] == "node" || parts[0] == "edge") {
    node->form = value_form::type_id;
    return resolve_type_operand(operand, literal, parts[0] == "node", as_list);
  }

  std::string type_name;
  const int kind = analysis_type(parts[0], type_name);
  if (kind == 0) return false;
  const bool is_node = kind == 1;
  entity_schema_s schema;
  if (reader::find_type_schema(graph_, is_node, type_name, schema) != S_OK) return false;
  const entity_property_i* prop = schema.find_prop(parts[1]);
  if (!prop || !(prop->valid & PROP_VALID)) return false;

  VORN_LOG(prop->slot_pos != NO_SLOT_POS ? 0 : 1, 3, kConditionFilterV2Log)
      << string_util::str_format("filtering property: %s.%s, mem_cache=%d.", schema.type.c_str(), prop->name.c_str(),
                                 prop->slot_pos != NO_SLOT_POS ? 1 : 0);
  operand->operand_kind = is_node ? node_property : edge_property;
  operand->property = *prop;
  operand->type_id = schema.type_i;
  operand->type_name = schema.type;
  return resolve_property_literal(node, operand, literal, as_list);
}

bool condition_filter_v2::resolve_type_operand(ASTNode* operand, ASTNode* literal, bool is_node, bool as_list) {
  operand->operand_kind = is_node ? node_type : edge_type;
  entity_schema_s schema;
  if (!as_list) {
    token_to_text(literal->token);
    if (reader::find_type_schema(graph_, is_node, literal->token.text, schema) != S_OK) return false;
    operand->type_id = schema.type_i;
    operand->type_name = schema.type;
    return true;
  }
  for (const std::string& name : literal->list) {
    if (reader::find_type_schema(graph_, is_node, name, schema) != S_OK) return false;
    literal->list_type_ids.push_back(schema.type_i);
  }
  return true;
}

bool condition_filter_v2::resolve_property_literal(ASTNode* node, ASTNode* operand, ASTNode* literal,
                                                   bool as_list) {
  const entity_property_i& prop = operand->property;
  const int32_t type = prop.type;
  const bool is_node = operand->operand_kind == node_property;
  // Held in the record only when the value lies inside this graph's slot; otherwise (a schema the
  // records do not match) the value is read from storage, which is slower but right.
  const uint32_t width = cached_width(type);
  const bool held = prop.slot_pos != NO_SLOT_POS && width != 0 &&
                    uint64_t{prop.slot_pos} + width <= reader::slot_width(graph_, is_node);
  LexToken& lit = literal->token;

  if (is_integer_type(type)) {
    node->form = value_form::integer;
    node->from_record = held;
    if (as_list) {
      for (const std::string& e : literal->list) {
        int64_t v = 0;
        if (!integer_literal(type, e, v)) return false;
        node->list_values.push_back(v);
      }
      return true;
    }
    if (lit.type == scan::TOKEN_INTEGER) return true;
    int64_t v = 0;
    if (!integer_literal(type, lit.text, v)) return false;
    lit.value = v;
    return true;
  }

  if (is_float_type(type)) {
    node->form = value_form::real;
    node->from_record = held;
    // A float32 property holds the float nearest to the text it was given; the literal is taken to
    // the same float, so "w = 0.1" finds the values written as 0.1 and order tests agree with it.
    auto as_stored = [type](double v) { return type == Float32 ? static_cast<double>(static_cast<float>(v)) : v; };
    if (as_list) {
      for (const std::string& e : literal->list) {
        double v = 0;
        if (!real_literal(e, v)) return false;
        node->list_reals.push_back(as_stored(v));
      }
      return true;
    }
    if (lit.type == scan::TOKEN_INTEGER) {
      literal->real_value = as_stored(static_cast<double>(lit.value));
      return true;
    }
    if (!real_literal(lit.text, literal->real_value)) return false;
    literal->real_value = as_stored(literal->real_value);
    return true;
  }

  if (type == String || type == Text) {
    if (!as_list) token_to_text(lit);
    if (!held || is_ordered_op(node->op)) {
      // Order is the order of the texts, never of the codes.
      node->form = value_form::text;
      return true;
    }
    node->form = value_form::code;
    node->from_record = true;
    // A String slot holds its code as 32 bits, read back sign-extended; the literal's code is
    // brought to the same form. A text without a code is held by no entity and matches nothing.
    auto slot_form = [type](int64_t code) {
      return type == String ? int64_t{static_cast<int32_t>(static_cast<uint32_t>(code))} : code;
    };
    const bool is_node_prop = operand->operand_kind == node_property;
    if (as_list) {
      for (const std::string& e : literal->list) {
        int64_t code = 0;
        if (reader::find_text_code(graph_, is_node_prop, operand->type_name, prop.name, e, code) == S_OK)
          node->list_values.push_back(slot_form(code));
      }
      return true;
    }
    int64_t code = 0;
    node->literal_known =
        reader::find_text_code(graph_, is_node_prop, operand->type_name, prop.name, lit.text, code) == S_OK;
    lit.value = node->literal_known ? slot_form(code) : -1;
    return true;
  }

  if (is_text_compared(type)) {
    node->form = value_form::text;
    if (!as_list) token_to_text(lit);
    return true;
  }
  return false;  // a type the filter cannot compare
}

}  // namespace vorn::graph::algorithms::filter
