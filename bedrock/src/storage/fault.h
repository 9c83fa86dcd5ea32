// Fault injection for the recovery tests: a point armed once makes the next operation that passes
// it stop there as if the process had died, leaving on disk exactly what a crash would leave.
// Arming is process-wide and one-shot; production code never arms a point.
//
// arm() makes the operation fail at the point (it returns a storage error). arm_kill() ends the
// process there with SIGKILL, as a kill -9 would, after letting `pass` earlier passes of the point
// go by: a test driver kills an import at its first, second, ... commit this way.
#pragma once

namespace vorn::graph::storage::fault {

enum point : int {
  image_before_rename = 1,  // memory image complete in its temporary file, not yet renamed
  drop_after_marker = 2,    // type drop marker synced, the drop batch not yet written
  import_before_ingest = 3, // a bulk import's files written, not yet ingested
  checkpoint_before_rename = 4,  // a checkpoint made under its temporary name, not yet in place
  after_commit = 5,         // a write batch, an ingestion or a memory image has just become durable
};

void arm(point p);
void arm_kill(point p, unsigned pass = 0);
// True, and disarmed, when p is armed to fail; never returns when p is armed to kill and its pass
// has come.
bool fire(point p);

}  // namespace vorn::graph::storage::fault
