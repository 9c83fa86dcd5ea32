// The files of a store directory, as a copy takes them, the check that a directory holds a store,
// the process that holds a store open, the holds of entries a process fills in a data directory,
// and whether this process is a forked child of the one whose stores it inherited.
//
// Thread-safety: every function may be called from any thread; the holds are process-wide; a
// directory changed while it is read may be refused.
#pragma once
#include <string>
#include <vector>

#include "bedrock/storage/cursors.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage {

// The files a copy of the store directory dir (a store, a checkpoint or an export) is made of, as
// paths relative to dir: the top-level files of the database (CURRENT, IDENTITY, LOCK, LOG and
// LOG.old.<n>, MANIFEST-<n>, OPTIONS-<n>, and <n>.sst, .log, .blob, .ldb and .dbtmp) and the memory
// images "<version>.snp" of snapshot/. Each entry is judged by its name and its own status, a
// symbolic link never being followed. Subdirectories (checkpoints, scratch) and unfinished images
// are no part of a copy and are passed over. S_INVALID_PARAMETER (7) for a symbolic link, device,
// FIFO or socket among the entries looked at, a file of any other name, or a snapshot that is not
// a directory; S_NOT_FOUND (3) when dir is no directory; S_STORAGE_ERROR (81) when it cannot be
// listed.
BEDROCK_API S list_store_files(const std::string& dir, std::vector<std::string>& files);
// Copies the files list_store_files names from src into the existing directory dst (making
// dst/snapshot when there are images), each byte for byte and synced: dst shares no file with src.
// A file is opened without following links and must still be a regular file then, so an entry
// swapped for a link after the listing is refused as well. list_store_files' statuses, or
// S_STORAGE_ERROR (81) for an I/O failure; after a failure dst may hold part of the copy, which the
// caller removes.
BEDROCK_API S copy_store_files(const std::string& src, const std::string& dst);
// The id of the process whose open database holds the lock of the store in dir, when that is
// another process; 0 when no other process holds it, or dir holds no lock file that can be asked.
// A store is opened by one process at a time: this says which one. Never throws.
BEDROCK_API long store_lock_holder(const std::string& dir);
// In a process forked from one that had opened a store: the id of that process, whose stores these
// are (their databases' threads exist only there). Such a child may read what it inherited in
// memory (the stores' schemas and counters included); every other store operation refuses it
// (S_DATABASE_INACCESSIBLE (9)), closing and releasing leave the stores as they are, and it
// leaves at exit without the library's shutdown. 0 in a process whose stores are its own. Never
// throws.
BEDROCK_API long forked_from() noexcept;
// Entries of a data directory that a process fills before they become a store (a received copy):
// hold_entry keeps this process's hold on the entry <data_dir>/<entry> (taken before the entry is
// made) until release_entry, so that the opening of the data directory by another process never
// takes it for one left behind; entry_holder is the process that holds it (this one, another), 0
// when none does, its process being gone. hold_entry: S_OK (0); S_DATABASE_INACCESSIBLE (9) when
// another process holds it; S_STORAGE_ERROR (81) when the hold cannot be made.
BEDROCK_API S hold_entry(const std::string& data_dir, const std::string& entry);
BEDROCK_API void release_entry(const std::string& data_dir, const std::string& entry);
BEDROCK_API long entry_holder(const std::string& data_dir, const std::string& entry);
// Whether dir holds a store: its database opens read-only (nothing in dir is written) and reads as
// a store of this format. This is the check for a directory about to become a store (installed,
// copied or restored); a CURRENT file alone is no store. S_OK (0); S_INVALID_PARAMETER (7), logged
// with the reason, when dir is no directory, has no CURRENT file, holds a symbolic link or special
// file at its top level, or its store does not open; S_STORAGE_ERROR (81) when it cannot be listed.
BEDROCK_API S check_store_dir(const std::string& dir);

}  // namespace vorn::graph::storage
