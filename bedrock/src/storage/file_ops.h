// Small file-system steps the storage files share: the random part of a temporary name, and the
// directory sync that makes a creation, rename or removal in a directory durable.
//
// Thread-safety: both may be called from any thread (the generator is per thread).
#pragma once
#include <filesystem>
#include <string>

namespace vorn::graph::storage::detail {

// 16 lowercase hex digits from a per-thread generator seeded by the system's random device.
std::string random_hex();

// Syncs the directory itself (its entries, not the files in it). False, with a warning naming the
// directory and the error, when it cannot be opened or the sync fails.
[[nodiscard]] bool sync_dir(const std::filesystem::path& dir);

}  // namespace vorn::graph::storage::detail
