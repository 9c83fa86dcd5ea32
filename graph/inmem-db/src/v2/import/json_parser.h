// The JSON walkers behind the schema and import-configuration readers. Private to libweave's
// sources: it includes jsoncpp, which stays out of every public header.
//
// Thread-safety: stateless; any thread at once.
#pragma once
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "bedrock/records/iconf.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb::v2::json_parser {

// Parses a whole text with the reader's default settings. False when the text is not JSON or the
// reader reports any error; why (when given) then receives the reader's first report on one line
// ("Line 1, Column 9 Syntax error: value, object or array expected.").
bool read_json(const std::string& text, Json::Value& root, std::string* why = nullptr);
// The member of an object, or null for an absent key and for a value that is not an object.
const Json::Value& member(const Json::Value& v, const char* key);

// One slot width: a string "auto" (automatic) or a decimal width that the test accepts; any other
// value that is not a string leaves the width unchanged. 7 for a string that is neither.
STATUS_ENUM parse_slot_type(const Json::Value& v, DbEntityStructType& width,
                            const std::function<bool(int)>& valid_width);
// Appends one type per element of an array of type objects.
STATUS_ENUM parse_entity_schema(const Json::Value& v, std::vector<entity_schema_s>& out);
STATUS_ENUM parse_indexes(const Json::Value& v, std::vector<index>& out);
// Properties of one type; faults of a property are thrown as
// vorn_exception(S_INVALID_PARAMETER (7), <text>).
STATUS_ENUM parse_entity_prop_i_vec(const Json::Value& v, uint8_t type_pos,
                                    std::vector<entity_property_i>& out);
// Appends the string elements of an array.
void parse_string_vec(const Json::Value& v, std::vector<std::string>& out);

STATUS_ENUM parse_iconf_node_files(const Json::Value& v,
                                   std::vector<iconf_file_item_s<iconf_node_item_s>>& out);
STATUS_ENUM parse_iconf_edge_files(const Json::Value& v,
                                   std::vector<iconf_file_item_s<iconf_edge_item_s>>& out);
STATUS_ENUM parse_iconf_item(const Json::Value& v, iconf_item_s& item);
STATUS_ENUM parse_iconf_item(const Json::Value& v, iconf_edge_item_s& item);
// The lenient column list: object elements only, name and column where usable.
void parse_prop_vec(const Json::Value& v, std::vector<iconf_prop_col_s>& out, int32_t& max_column);
// The strict column list: every element an object with a string name and an int column.
STATUS_ENUM parse_iconf_prop_col_vec(const Json::Value& v, std::vector<iconf_prop_col_s>& out);

}  // namespace vorn::graph::memdb::v2::json_parser
