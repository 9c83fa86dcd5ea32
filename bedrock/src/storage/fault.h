// Fault injection for the recovery tests: a point armed once makes the next operation that passes
// it stop there as if the process had died, leaving on disk exactly what a crash would leave.
// Arming is process-wide and one-shot; production code never arms a point.
//
// The hooks exist only in builds configured with VORN_FAULT_HOOKS (the default where the tests
// are built); elsewhere fire() is a constant false and its call sites compile to nothing.
#pragma once

#include "common/records/visibility.h"

namespace vorn::graph::storage::fault {

enum point : int {
  image_before_rename = 1,  // memory image complete in its temporary file, not yet renamed
  drop_after_marker = 2,    // type drop marker synced, the drop batch not yet written
  import_before_ingest = 3, // a bulk import's files written, not yet ingested
  checkpoint_before_rename = 4,  // a checkpoint made under its temporary name, not yet in place
};

#if VORN_FAULT_HOOKS
BEDROCK_API void arm(point p);
// True, and disarmed, when p is armed.
bool fire(point p);
#else
constexpr bool fire(point) { return false; }
#endif

}  // namespace vorn::graph::storage::fault
