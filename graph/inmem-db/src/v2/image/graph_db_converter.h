// Node and edge converters: carry the record tables of one loaded graph into another graph object
// (the catalogue's rebuild of a graph under a new record geometry, and its undo).
//
//   move  the table buffers change hands (equal record widths only); the source is left with empty
//         tables and is not usable for queries afterwards.
//   copy  the destination's tables are built record by record from the source's: each record keeps
//         the leading bytes the two widths have in common (type byte, rel id and other end, then the
//         common part of the slot); wider destination records get zero bytes after them. The source
//         is unchanged. Slot bytes are carried as they are, not converted to a new slot layout: the
//         caller rewrites the slots afterwards.
//
// Every failure is a vorn_exception with status S_INTERNAL_SERVER_ERROR (63), thrown before either
// graph is changed.
//
// Thread-safety: a converter holds no state. Both graphs must not change during a conversion; the
// copies are parallel passes inside the call.
#pragma once
#include <memory>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::memdb::v2 {

using gdi_ptr = std::shared_ptr<graph_data_interface2>;

class WEAVE_API node_converter_interface {
 public:
  virtual ~node_converter_interface() = default;
  virtual STATUS_ENUM move_all_node(gdi_ptr& src, gdi_ptr& dst) = 0;
  virtual STATUS_ENUM copy_all_node(gdi_ptr& src, gdi_ptr& dst) = 0;
};

class WEAVE_API node_converter : public node_converter_interface {
 public:
  ~node_converter() override = default;
  // The destination's node table becomes the source's; throws S_INTERNAL_SERVER_ERROR (63) "invalid
  // all_node_i." (a missing table) or "invalid N_node, cannot move." (different record widths).
  STATUS_ENUM move_all_node(gdi_ptr& src, gdi_ptr& dst) override;
  // The destination's node table gets the source's record count and, per record, the first
  // min(widths) bytes of the source record; throws S_INTERNAL_SERVER_ERROR (63) "invalid
  // all_node_i.".
  STATUS_ENUM copy_all_node(gdi_ptr& src, gdi_ptr& dst) override;
};

class WEAVE_API edge_converter_interface {
 public:
  virtual ~edge_converter_interface() = default;
  virtual STATUS_ENUM move_all_edge(gdi_ptr& src, gdi_ptr& dst) = 0;
  virtual STATUS_ENUM copy_all_edge(gdi_ptr& src, gdi_ptr& dst) = 0;
};

class WEAVE_API edge_converter : public edge_converter_interface {
 public:
  ~edge_converter() override;
  // The out-table and the in-table change hands, and the plain adjacency table when both graphs
  // have one attached; throws S_INTERNAL_SERVER_ERROR (63) "invalid src_edge_table(s).", "invalid
  // dest_edge_table(s)." or "invalid N_edge, cannot move.".
  STATUS_ENUM move_all_edge(gdi_ptr& src, gdi_ptr& dst) override;
  // Per node, every out- and in-record with the first min(widths) bytes, then the destination's
  // adjacency table is rebuilt; throws S_INTERNAL_SERVER_ERROR (63) for a missing table and "memory
  // check failed: invalid table size." when the source's out- and in-tables differ in list count.
  STATUS_ENUM copy_all_edge(gdi_ptr& src, gdi_ptr& dst) override;
};

}  // namespace vorn::graph::memdb::v2
