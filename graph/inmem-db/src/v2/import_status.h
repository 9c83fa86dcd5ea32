// The last-import record of a graph's storage ("graph_status_last_import", 21 packed bytes:
// start ms, end ms, finished flag, public status code) and the inner status byte
// ("graph_status_inner", 1 once an import started since the last memory-image snapshot).
//
// Thread-safety: stateless; callers serialise imports on one graph.
#pragma once
#include "bedrock/storage/storage_interface2.h"
#include "common/records/status.h"

namespace vorn::graph::memdb::v2::import_status {

// Marks an import as running; with replayable false also marks the graph as holding changes its
// log cannot replay. The storage's status.
STATUS_ENUM start_import(storage::storage_interface2& storage, bool replayable);
// Marks the running import as finished with the public code of `status`; 98 when the running
// record cannot be read.
STATUS_ENUM end_import(storage::storage_interface2& storage, STATUS_ENUM status);

}  // namespace vorn::graph::memdb::v2::import_status
