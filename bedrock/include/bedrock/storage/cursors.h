// Cursors and streams handed out by a graph's storage.
//
// Thread-safety: a cursor or stream belongs to one thread at a time. Many may be open at once on one
// storage, across threads. Index cursors and row iterators read a pinned snapshot and stay valid
// while held, even across a close of the storage (they keep the database alive).
//
// Operations that answer a status answer S_OK (0) or the store's status for a read that failed;
// none throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage {

using S = STATUS_ENUM;

// A cursor over one index between two optional bounds, ordered by key, then entity id.
template <bool IsNode>
class BEDROCK_API index_iterator {
 public:
  virtual ~index_iterator() = default;
  virtual void rewind() = 0;
  virtual bool valid() const = 0;
  virtual void next() = 0;
  // Node cursors: the node id. Edge cursors: the edge key.
  virtual void get_id(uint32_t& id) const = 0;
  virtual void get_id(edge_id_basic& id) const = 0;
  // The first key part, typed as its property.
  virtual void get_key(prop_data& out) const = 0;
};

// Rows of one node type in ascending id order, values in schema order (dirty ones included).
class BEDROCK_API node_row_iterator {
 public:
  virtual ~node_row_iterator() = default;
  virtual void first() = 0;
  virtual bool valid() const = 0;
  virtual void next() = 0;
  virtual uint32_t id() const = 0;
  virtual S values(std::vector<prop_data>& out) = 0;
};

// Rows of one edge type in ascending (start, end, rel) order.
class BEDROCK_API edge_row_iterator {
 public:
  virtual ~edge_row_iterator() = default;
  virtual void first() = 0;
  virtual bool valid() const = 0;
  virtual void next() = 0;
  virtual void key(uint32_t& start, uint32_t& end, uint16_t& rel) const = 0;
  virtual S values(std::vector<prop_data>& out) = 0;
};

// Dictionary codes of one string/text property of one node type, ascending node id.
class BEDROCK_API slot_code_iterator {
 public:
  virtual ~slot_code_iterator() = default;
  virtual void first() = 0;
  virtual bool valid() const = 0;
  virtual void next() = 0;
  virtual uint32_t id() const = 0;
  virtual uint64_t code() const = 0;
};

// Header of a memory image file.
struct image_header {
  uint64_t version = 0;
  uint16_t node_width = 0;  // node record width the image was written with
  uint16_t edge_width = 0;  // edge record width
  uint64_t payload_length = 0;
  // The store's write sequence when the image was written: the image holds every write up to it
  // (storage_interface2::get_write_sequence). Unknown for images of an older format.
  uint64_t write_seq = 0;
  bool write_seq_known = false;
};

// Receives the payload of a memory image. write throws vorn_exception(S_STORAGE_ERROR (81)) on an
// I/O error.
class BEDROCK_API snapshot_writer {
 public:
  virtual ~snapshot_writer() = default;
  virtual void write(const void* data, size_t n) = 0;
  virtual uint64_t size() const = 0;  // payload bytes written so far
};

// Reads the payload of a memory image, either as a stream or, where the reader can, as one block of
// memory.
// - read returns exactly n bytes or throws vorn_exception(S_FILE_CONTENT_ERROR (91)); the checksum is
//   verified when the last payload byte has been read.
// - map returns the whole payload (header().payload_length bytes), read-only and valid until close
//   or destruction, or null when the reader can only stream. Nothing of a mapped payload has been
//   checked: verify() answers S_OK (0) when it matches its checksum and S_FILE_CONTENT_ERROR (91)
//   when not (it scans the payload on the oneTBB workers and may run while other threads read the
//   block). A caller uses either map and verify or read, not both.
class BEDROCK_API snapshot_reader {
 public:
  virtual ~snapshot_reader() = default;
  virtual void read(void* data, size_t n) = 0;
  virtual bool has_more() = 0;
  virtual void close() = 0;
  virtual const image_header& header() const = 0;
  virtual const char* map() { return nullptr; }
  virtual S verify() { return S_OK; }
};

}  // namespace vorn::graph::storage
