// The memory image of a graph's tables: the byte stream a snapshot writes through storage and a
// restore reads back.
//
// Layout (every integer unsigned 64-bit little-endian unless said otherwise):
//   header   "WVGRAPH1" (8 bytes), u32 format version (1), u32 flags (bit 0: black list section,
//            bit 1: tag section), u32 node record width, u32 edge record width, then the counts
//            N (adjacency lists), M (node records), R (out-rows), R' (in-rows): 56 bytes in all.
//   adj      N, then per list in node-id order: E, then E u32 entries
//   node     M, then M x node record width bytes: the node table as it is
//   rel      R, then per row: L, then L bytes of edge records
//   rel rev  the in-table, encoded as rel
//   black    (flag bit 0) u64 5, "black", B, then B bitmap bytes
//   tag      (flag bit 1) u64 3, "tag", T, then per list: K, then K i32 tags
//
// The reader treats the stream as outside input: the header must name this format and the reading
// graph's record widths, its counts must agree with the sections, every length is checked against
// the bytes that are actually left before anything is allocated or copied, row lengths must be
// whole records, every record's other-end id and every adjacency entry must name a row, and nothing
// may follow the last section. It reads into fresh tables, so a refused image leaves the graph as it
// was. The writer batches small writes, so whole tables move at memory-copy speed with one storage
// call per buffer, not per record. The reader takes the payload as one block: mapped by the storage
// reader where it can (the lists are then copied once, from the page cache into place, and the
// checksum is verified beside the parse), else read whole through the stream. Its one serial step is
// the walk over each section's lengths; the lists, records and rows are made on the workers while
// the walk goes on, and the rows of each relation table are copied into one arena (row_bytes.h).
//
// Thread-safety: one writer or reader per call, on the caller's thread (the lists are built and
// checked in parallel inside the call).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/storage/cursors.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::image {

inline constexpr char MAGIC[8] = {'W', 'V', 'G', 'R', 'A', 'P', 'H', '1'};
inline constexpr uint32_t FORMAT_VERSION = 1;
inline constexpr size_t HEADER_SIZE = 56;
inline constexpr uint32_t FLAG_BLACK = 1u;
inline constexpr uint32_t FLAG_TAG = 2u;

// The tables an image is written from (black and tags null when switched off).
struct tables_view {
  const std::vector<std::vector<uint32_t>>& adj;
  const vorn::global::node_table& nodes;
  const vorn::global::rel_table& out_table;
  const vorn::global::rel_table& in_table;
  const std::vector<uint8_t>* black;
  const std::vector<std::vector<int>>* tags;
};

// Fresh tables an image is read into. With keep_adj cleared the adjacency lists are checked but
// not kept (`adj` stays empty): a graph builds its table from the rows when first asked for it.
struct tables {
  bool keep_adj = true;
  uint64_t adj_lists = 0;  // adjacency lists the image holds (kept or not)
  std::vector<std::vector<uint32_t>> adj;
  vorn::global::node_table nodes;
  vorn::global::rel_table out_table;
  vorn::global::rel_table in_table;
  std::unique_ptr<std::vector<uint8_t>> black;
  std::unique_ptr<std::vector<std::vector<int>>> tags;

  tables(uint32_t node_width, uint32_t edge_width)
      : nodes(node_width), out_table(edge_width), in_table(edge_width) {}
};

// Sections, as the writer reports them after writing each.
enum class section { adj, node, rel, rel_rev, black_type, black, tag_type, tag };

// Writes the image; after_section(s, bytes written so far) follows each section. Exceptions of the
// writer pass through.
WEAVE_API void write_image(storage::snapshot_writer& w, const tables_view& t,
                           const std::function<void(section, uint64_t)>& after_section);

// Reads an image of `payload_length` bytes into `out` (built with the reading graph's widths, or
// with widths 0/0 to take the widths the image names).
// 0, or 91 "File content error." with the reason in `why` for a damaged or foreign image (a mapped
// payload whose checksum does not match included). Exceptions of the reader (I/O, short file, a
// streamed checksum mismatch) pass through.
WEAVE_API STATUS_ENUM read_image(storage::snapshot_reader& r, uint64_t payload_length, tables& out, std::string& why);

// An image read before its graph object exists, so that reading it overlaps the opening of the
// graph's store: the newest image file of the store directory, read with the record widths it
// names. It stands for the graph only if the store, once open, names that version as current
// and the graph has those widths (graph_db::restore_from_snapshot(read_ahead&) checks both).
struct read_ahead {
  uint64_t version = 0;               // version of the image file read
  storage::image_header header;       // its header (the write sequence it holds)
  STATUS_ENUM status = S_NOT_FOUND;   // 0 when `tables` holds the image
  std::string why;                    // the reason of a refusal
  std::unique_ptr<image::tables> tables;
};

// Fills `out` from the newest image of the graph's store directory; never throws (failures end up in
// out.status).
WEAVE_API void read_newest(storage::storage_manager2& m, const std::string& graph, read_ahead& out);

}  // namespace vorn::graph::memdb::v2::image
