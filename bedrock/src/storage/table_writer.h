// The import's table files, written by the store itself: sorted puts into a file of the database's
// block-based table format (format version 5), the same file the database's own file writer makes
// for the family's options (data blocks, binary-search index, full bloom filter of whole keys and,
// for a family with a prefix extractor, of prefixes, the properties an ingestion reads, footer), at
// a fraction of its CPU per entry. Families whose options ask for anything else are left to the
// database's writer: `table_layout::of` answers nullptr for them.
//
// A finished file is closed, not synced: its bytes are on their way to the disk, and the database's
// ingestion syncs every file it takes in (and the directory) before it records it.
//
// Error contract: throws vorn_exception naming the file: S_STORAGE_ERROR (81) when it cannot be
// created, written or closed, S_INVALID_PARAMETER (7) for keys out of order or a file without
// entries; the caller removes what is left of it.
// Thread-safety: a layout is read-only once made and may be shared; a writer is one thread's at a
// time (keep one per thread: it keeps its buffers from file to file).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/records/visibility.h"

namespace rocksdb {
struct Options;
}

namespace vorn::graph::storage::detail {

// What the files of one family hold besides their entries, read once from its options.
struct table_layout {
  size_t block_size = 0;
  int block_restart_interval = 0;
  size_t flush_deviation_limit = 0;  // a block this full ends before an entry would overflow it
  bool lz4 = false;                  // LZ4 blocks (where they save an eighth), else none compressed
  int lz4_acceleration = 1;
  int bloom_millibits = 0;  // 0: no filter
  int bloom_probes = 0;
  bool whole_key_filtering = true;
  size_t prefix_len = 0;  // 0: no prefix extractor
  std::string filter_block_name;
  // The properties every file of the family carries as they are (names, options, flags).
  std::vector<std::pair<std::string, std::string>> fixed_properties;
  std::string host_id;

  // The layout for a family's options (as the database gives them for a file writer), or nullptr
  // when they ask for anything this writer does not write the way the database would.
  BEDROCK_API static std::shared_ptr<const table_layout> of(const rocksdb::Options& o, uint32_t cf_id, const std::string& cf_name);
};

class BEDROCK_API table_writer {
 public:
  table_writer();
  ~table_writer();
  table_writer(const table_writer&) = delete;
  table_writer& operator=(const table_writer&) = delete;

  // Starts a file at path (created or truncated). `entries`, when known, sizes the filter's list of
  // key hashes once (growing it by doubling moved it and touched fresh pages again and again).
  void open(const table_layout& layout, const std::filesystem::path& path, size_t entries = 0);
  // The next entry: keys strictly ascending (bytewise), at least one entry per file.
  void put(std::string_view key, std::string_view value);
  // Writes the filter, index, properties and footer and closes the file (unsynced, see above).
  void finish();
  // Closes an unfinished file (its remains are the caller's to remove).
  void abandon() noexcept;

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace vorn::graph::storage::detail
