// Whether a graph's memory image holds everything its storage holds.
//
// Storage numbers every write that changes what the record tables are built from (its write
// sequence, storage_interface2::get_write_sequence), and every image records the number it holds
// (image_header::write_seq). An image is behind its storage when storage has a higher number, or
// when the graph's "has non-replayable logs" flag is set (an import started after the image was
// taken; the next snapshot clears it). An image of an older format records no number: it is taken
// as holding none of the numbered writes, so a store with any is ahead of it.
//
// Stateless; storage answers concurrent reads, so these may run beside other readers of the graph.
#pragma once
#include <cstdint>
#include <string>

#include "bedrock/storage/cursors.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb::v2::image {

// True when the image with header `h` lacks writes that storage holds; `why` then says what.
// A store that keeps no write sequence is judged by the flag alone.
bool behind_storage(storage::storage_interface2& st, const storage::image_header& h, std::string& why);

// The header of the image of `version`: 0, or the status of opening it.
STATUS_ENUM image_header_of(storage::storage_interface2& st, uint64_t version, storage::image_header& h);

}  // namespace vorn::graph::memdb::v2::image
