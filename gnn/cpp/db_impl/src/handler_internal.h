// What the data handler's source files share: the status-to-exception rule, the log source, type
// lookups in a schema and the node-id scan of a type.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "graph/config/src/status_tables.h"

namespace vorn::graph::memdb {
class db_manager;
class graph_data_interface2;
}

namespace vorn::gnn::db_impl::detail {

using vorn::graph::STATUS_ENUM;

inline constexpr const char* kSource = "gnn/cpp/db_impl/src/db_handler";
inline constexpr int kModule = 10;

// std::runtime_error carrying the status's message; in a forked child, a store it may not reach
// (9) is named instead: vorn_exception 9 saying whose it is and what the child may read.
[[noreturn]] void throw_status(STATUS_ENUM s);
inline void check_status(STATUS_ENUM s) {
  if (s != vorn::graph::S_OK) throw_status(s);
}
inline std::string message_of(STATUS_ENUM s) { return vorn::graph::STATUS_MESSAGE[s]; }
// The refusal of a call that needs global edge indexes from a handler that has no edge cache.
inline constexpr const char* kNoEdgeCache =
    "Edge cache not built: the graph was loaded without it (cache_edge false); load it with cache_edge true, the "
    "default, for global edge indexes";

// The graph's schema, dirty properties left out; a failed read raises its status.
vorn::graph::graph_schema_s read_schema(vorn::graph::memdb::graph_data_interface2& g);

// The first type of that name, or null.
const vorn::graph::entity_schema_s* find_type(const std::vector<vorn::graph::entity_schema_s>& types,
                                              const std::string& name);
// The text of a type name the graph lacks: kind is "node type" or "edge type".
std::string missing_type(const char* kind, const std::string& name);
// The same; a name the schema lacks raises vorn_exception S_INVALID_PARAMETER (7) naming it
// (missing_type).
const vorn::graph::entity_schema_s& require_type(const std::vector<vorn::graph::entity_schema_s>& types,
                                                 const std::string& name, const char* kind);
// A status the graph gave for a type and property name (an update, a property added or removed),
// thrown as vorn_exception s with what the schema says of the names: the type it lacks, the
// property the type lacks (when the call needs it: !adding), the property the type already has
// (S_ALREADY_EXIST), or the index that covers the property (S_UNSAFE_OPERATION); the status alone
// when the names are not the cause.
[[noreturn]] void refuse_names(STATUS_ENUM s, const std::vector<vorn::graph::entity_schema_s>& types,
                               const char* kind, const std::string& type, const std::string& prop,
                               bool adding = false);
// Why a property addition of kind ("node type" or "edge type") type is refused for its own
// arguments: a name a property may not have (empty, NUL or control characters), or a default that
// is no value of prop_type; empty when neither is the cause.
std::string added_property_fault(const char* kind, const std::string& type, const std::string& name,
                                 int32_t prop_type, const std::string& default_value);
// The property changes of the Projection mode, checked before anything is opened or replaced: each
// added property has a name a property may have and a value type a property may be declared with
// (0 keeps the default type). A refusal raises vorn_exception S_INVALID_PARAMETER (7) naming the
// node type, the property and the value.
void check_added_props(const std::map<std::string, std::map<std::string, int32_t>>& add_props);
// The target schema of the Projection mode: del_props dropped, then add_props added, node types only
// (keys that name no node type of the target change nothing; an added property whose default does
// not convert is skipped). Dropping a property that an index covers is refused as its removal by
// name is: vorn_exception S_UNSAFE_OPERATION (14) naming the property and the index.
void reshape_node_props(vorn::graph::graph_schema_s& target,
                        const std::map<std::string, std::vector<std::string>>& del_props,
                        const std::map<std::string, std::map<std::string, int32_t>>& add_props);
// What is known of why the catalogue refused a load or a change of graph name with s, as the tail
// of a message: this process being a forked child of the process that holds the graphs (9),
// another process holding the graph (9), the store's own reason for not opening when nobody holds
// it (9, 76: "damaged"). Empty when nothing beyond the status is known.
std::string refusal_reason(vorn::graph::memdb::db_manager& catalogue, STATUS_ENUM s, const std::string& name);
// A change of graph name that the catalogue refused with s, thrown as vorn_exception s: "<what> of
// graph "<name>": <refusal_reason>"; as the status alone (throw_status) when no reason is known.
[[noreturn]] void refuse_change(vorn::graph::memdb::db_manager& catalogue, STATUS_ENUM s, const std::string& what,
                                const std::string& name);
// The refusal of a write, or of any call that would reach a store, in a forked child: vorn_exception
// S_DATABASE_INACCESSIBLE (9) naming the parent. Does nothing in a process whose stores are its own.
void refuse_in_forked_child();

// Type ids of a type list.
std::vector<uint8_t> type_ids(const std::vector<vorn::graph::entity_schema_s>& types);

// The ids of the nodes of a type, ascending, from the graph (an empty node table has none); a
// failed scan raises its status.
std::vector<uint32_t> scan_node_ids(vorn::graph::memdb::graph_data_interface2& g, uint8_t type);

}  // namespace vorn::gnn::db_impl::detail
