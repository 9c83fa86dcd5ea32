// Memory-image files: <graph>/snapshot/<version>.snp.
//
// Layout: a 40-byte header ("VWIMG003", u64 version, u16 node width, u16 edge width, u32 reserved,
// u64 payload length, u64 write sequence, all little-endian), the payload exactly as the graph wrote
// it, the CRC-32C of the payload (u32 LE) and the trailer "VWIMGEND". The write sequence is the
// store's at the time the image was written: the image holds every write up to it. Files of the
// earlier formats are still read, their write sequence unknown: "VWIMG002" (a 32-byte header
// without the sequence) and "VWIMG001" (the same with a zlib CRC-32). Only the third is written.
//
// A file is written under a temporary name in the same directory (created with O_EXCL), completed,
// synced, and renamed into place; the directory is synced after the rename. A crash at any point
// leaves either the old set of images or the new one, plus possibly a stray temporary file, which
// the store removes when it opens.
//
// Thread-safety: write_image_file may run concurrently for different directories; the store
// serialises writes to one directory. A reader belongs to one thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bedrock/storage/cursors.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::image {

inline constexpr size_t HEADER_SIZE = 40;     // the format written
inline constexpr size_t OLD_HEADER_SIZE = 32;  // "VWIMG001" and "VWIMG002"
inline constexpr size_t TRAILER_SIZE = 12;  // CRC-32 + "VWIMGEND"
inline constexpr const char* FILE_SUFFIX = ".snp";
inline constexpr const char* TEMP_PREFIX = ".tmp-";

// Writes all n bytes to fd, continuing interrupted and partial writes; false on an error.
bool write_all(int fd, const char* p, size_t n);

// "<version>.snp" in dir.
std::filesystem::path image_path(const std::filesystem::path& dir, uint64_t version);
// The version of a file name "<digits>.snp"; false for any other name.
bool parse_image_name(const std::string& name, uint64_t& version);

// Writes an image of the given version, holding the writes up to write_seq, into dir through cb
// (called exactly once). Returns S_OK (0) with
// the file in place, or 81 after an I/O failure (temporary file removed). An exception thrown by cb
// (the writer's own vorn_exception(S_STORAGE_ERROR (81)) included) propagates after the temporary
// file is removed. *io_failed (when given) is set when a file or directory operation failed, the
// writer's included (not for a failure the fault hooks made up).
STATUS_ENUM write_image_file(const std::filesystem::path& dir, uint64_t version, uint16_t node_width,
                             uint16_t edge_width, uint64_t write_seq,
                             const std::function<void(snapshot_writer&)>& cb, bool* io_failed = nullptr);

// Opens an image file for reading. 3 when the file is missing, 76 when its header is not an image
// of that version or its size does not match the header, 81 when it cannot be read. With
// any_version set the version in the header is accepted whatever it is.
BEDROCK_API STATUS_ENUM open_image_reader(const std::filesystem::path& file, uint64_t version, bool any_version,
                                          std::unique_ptr<snapshot_reader>& out);

// Opens the image of the largest version in dir. 3 when dir holds none; otherwise as
// open_image_reader.
STATUS_ENUM open_newest_image_reader(const std::filesystem::path& dir, std::unique_ptr<snapshot_reader>& out);

}  // namespace vorn::graph::storage::image
