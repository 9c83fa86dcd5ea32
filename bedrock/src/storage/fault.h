// Fault injection for the recovery tests: a point armed once makes the next operation that passes
// it stop there as if the process had died, leaving on disk exactly what a crash would leave, or
// (the write-failure points) fail one write as a full or failing disk would, the call going on.
// Arming is process-wide and one-shot per point; several points may be armed at once; production
// code never arms a point.
//
// arm() makes the operation fail at the point (it returns a storage error). arm_kill() ends the
// process there with SIGKILL, as a kill -9 would, after letting `pass` earlier passes of the point
// go by: a test driver kills an import at its first, second, ... commit this way.
//
// The hooks exist only in builds configured with VORN_FAULT_HOOKS (the default where the tests
// are built); elsewhere fire() is a constant false and its call sites compile to nothing.
#pragma once

#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::fault {

enum point : int {
  image_before_rename = 1,       // memory image complete in its temporary file, not yet renamed
  drop_after_marker = 2,         // type drop marker synced, the drop batch not yet written
  import_before_ingest = 3,      // a bulk import's files written, not yet ingested
  checkpoint_before_rename = 4,  // a checkpoint made under its temporary name, not yet in place
  drop_data_fails = 5,           // the batch removing a dropped type's data fails to write
  drop_unmark_fails = 6,         // the write taking a failed drop's marker back fails
  drop_complete_fails = 7,       // completing a drop whose marker could not be taken back fails
  after_commit = 8,              // a write batch, an ingestion or a memory image has just become durable
  install_after_intent = 9,      // two-rename install: intent record synced, nothing moved yet
  install_after_aside = 10,      // two-rename install: old store moved aside, new one not yet in place
  install_after_swap = 11,       // new store in place (exchanged or renamed), old one not yet removed
  install_after_unmark = 12,     // two-rename install: intent record removed, old store not yet removed
  install_no_exchange = 13,      // the exchange answers as on a file system without it (two renames follow)
  create_before_publish = 14,    // a staged new store complete and closed, not yet renamed into place
  create_after_publish = 15,     // a staged new store renamed into place, not yet opened there
  import_later_fails = 16,       // a bulk import's step that runs beside its first files fails
};

#if VORN_FAULT_HOOKS
BEDROCK_API void arm(point p);
BEDROCK_API void arm_kill(point p, unsigned pass = 0);
// Disarms every point.
BEDROCK_API void disarm_all();
// True, and disarmed, when p is armed to fail; never returns when p is armed to kill and its pass
// has come.
bool fire(point p);
#else
constexpr bool fire(point) { return false; }
#endif

}  // namespace vorn::graph::storage::fault
