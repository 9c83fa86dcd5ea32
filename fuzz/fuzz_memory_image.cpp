// Fuzzes the memory-image reader.
//
// Input: byte 0 is the plan (bits 0-1: make the header's magic and length agree with the file, so
// that the checksum and trailer checks are reached: 1 the current format (40-byte header with the
// write sequence, CRC-32C), 2 the second (32-byte header, CRC-32C), 3 the first (32-byte header,
// CRC-32); bit 2: take the mapped payload and verify it instead of streaming it; bits 3-7: the read
// chunk size), the rest is the file. Checked on every
// input, besides memory errors:
//  - opening answers S_OK (0) or S_MAIN_FILES_ARE_DAMAGED (76), never anything else, and never
//    throws;
//  - an opened reader returns exactly the payload bytes of the file, chunk by chunk (or mapped),
//    or throws vorn_exception(S_FILE_CONTENT_ERROR (91)) (or verify answers
//    S_FILE_CONTENT_ERROR (91));
//  - reading or verifying the whole payload succeeds exactly when the trailer holds the payload's
//    checksum of the file's format and the end magic (both computed here independently).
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

// Bitwise reflected CRC: 0xEDB88320 is CRC-32 (first format), 0x82F63B78 CRC-32C (current).
uint32_t crc_ref(uint32_t poly, const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (poly & (0u - (c & 1u)));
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
  constexpr size_t T = image::TRAILER_SIZE;
  const unsigned form = plan & 3;
  const size_t HF = form == 1 ? image::HEADER_SIZE : image::OLD_HEADER_SIZE;
  if (form != 0 && file.size() >= HF + T) {
    std::memcpy(file.data(), form == 1 ? "VWIMG003" : form == 2 ? "VWIMG002" : "VWIMG001", 8);
    uint64_t len = file.size() - HF - T;
    for (int i = 0; i < 8; ++i) file[24 + i] = static_cast<char>(len >> (8 * i));
  }
  const size_t chunk = (plan >> 3) + 1;
  const bool mapped = plan & 4;

  int fd = memfd_create("image", 0);
  if (fd < 0) return 0;
  check(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const uint64_t version = file.size() >= 16 ? le64(reinterpret_cast<const uint8_t*>(file.data()) + 8) : 0;

  std::unique_ptr<snapshot_reader> r;
  STATUS_ENUM s = image::open_image_reader(path, version, false, r);
  check(s == S_OK || s == S_MAIN_FILES_ARE_DAMAGED);
  if (s == S_OK) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    const bool current = file.size() >= 8 && std::memcmp(bytes, "VWIMG003", 8) == 0;
    const size_t H = current ? image::HEADER_SIZE : image::OLD_HEADER_SIZE;
    check(r != nullptr && file.size() >= H + T);
    check(r->header().write_seq_known == current);
    if (current) check(r->header().write_seq == le64(bytes + 32));
    const uint64_t len = r->header().payload_length;
    check(len == file.size() - H - T);
    const uint32_t stored_crc = static_cast<uint32_t>(le64(bytes + H + len));  // low 4 bytes
    const bool first_format = std::memcmp(bytes, "VWIMG001", 8) == 0;
    check(first_format || current || std::memcmp(bytes, "VWIMG002", 8) == 0);
    const uint32_t crc = crc_ref(first_format ? 0xEDB88320u : 0x82F63B78u, bytes + H, len);
    const bool sound = stored_crc == crc && std::memcmp(bytes + H + len + 4, "VWIMGEND", 8) == 0;
    bool ok = true;
    std::string got;
    const char* view = mapped ? r->map() : nullptr;
    if (view) {
      check(std::memcmp(view, bytes + H, len) == 0);
      const STATUS_ENUM v = r->verify();
      check(v == S_OK || v == S_FILE_CONTENT_ERROR);
      check((v == S_OK) == sound);
      r->close();
      close(fd);
      return 0;
    }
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
