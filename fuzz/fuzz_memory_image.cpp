// Fuzzes the memory-image reader.
//
// Input: byte 0 is the plan (bit 0: make the header's magic and length agree with the file, so
// that the checksum and trailer checks are reached; bits 1-7: the read chunk size), the rest is the
// file. Checked on every input, besides memory errors:
//  - opening answers 0 or 76, never anything else, and never throws;
//  - an opened reader returns exactly the payload bytes of the file, chunk by chunk, or throws
//    vorn_exception(91);
//  - reading the whole payload succeeds exactly when the trailer holds the payload's CRC-32 and
//    the end magic (computed here independently).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bedrock/src/storage/image_file.h"
#include "bedrock/vorn_exception.h"

using namespace vorn::graph;
using namespace vorn::graph::storage;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

uint32_t crc32_ref(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t plan = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr size_t H = image::HEADER_SIZE, T = image::TRAILER_SIZE;
  if ((plan & 1) && file.size() >= H + T) {
    std::memcpy(file.data(), "VWIMG001", 8);
    uint64_t len = file.size() - H - T;
    for (int i = 0; i < 8; ++i) file[24 + i] = static_cast<char>(len >> (8 * i));
  }
  const size_t chunk = (plan >> 1) + 1;

  int fd = memfd_create("image", 0);
  if (fd < 0) return 0;
  check(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const uint64_t version = file.size() >= 16 ? le64(reinterpret_cast<const uint8_t*>(file.data()) + 8) : 0;

  std::unique_ptr<snapshot_reader> r;
  STATUS_ENUM s = image::open_image_reader(path, version, false, r);
  check(s == S_OK || s == S_MAIN_FILES_ARE_DAMAGED);
  if (s == S_OK) {
    check(r != nullptr && file.size() >= H + T);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    const uint64_t len = r->header().payload_length;
    check(len == file.size() - H - T);
    const uint32_t stored_crc = static_cast<uint32_t>(le64(bytes + H + len));  // low 4 bytes
    const bool sound = stored_crc == crc32_ref(bytes + H, len) && std::memcmp(bytes + H + len + 4, "VWIMGEND", 8) == 0;
    bool ok = true;
    std::string got;
    try {
      std::string buf(chunk, '\0');
      while (r->has_more()) {
        size_t n = std::min<uint64_t>(chunk, len - got.size());
        r->read(buf.data(), n);
        got.append(buf.data(), n);
      }
    } catch (const vorn_exception& e) {
      check(e.status() == S_FILE_CONTENT_ERROR);
      ok = false;
    }
    if (len == 0) {
      check(sound);  // an empty payload's trailer is checked when the reader opens
    } else {
      check(ok == sound);
    }
    if (ok) check(got == file.substr(H, len));
    r->close();
  }
  close(fd);
  return 0;
}
