// Fuzzes the decoding of the RPC records from a peer's bytes through peer_protocol.
//
// Input: the first byte picks one of the records (modulo their number), the rest is its encoding.
// Checked on every input, besides memory errors, undefined behaviour and leaks:
//  - decoding with small limits throws nothing but Thrift's protocol and transport errors;
//  - nothing is allocated beyond what the limits allow (make fuzz runs this target with
//    -malloc_limit_mb from fuzz_rpc_types.flags, a little above kContainer elements of the largest
//    record, about 816 bytes; the re-encodings go to 64 KiB chunks so the check allocates no more);
//  - an accepted record is stable: encoding it, decoding that into a fresh record and encoding again
//    gives the same bytes (bytes, not operator==, so a decoded NaN is no difference).
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TVirtualTransport.h>

#include "rpc/peer_protocol.h"
#include "tests/support/rpc_records.h"

namespace {

using apache::thrift::transport::TMemoryBuffer;
using vorn::graph::rpc::peer_limits;

constexpr int32_t kContainer = 256;
const peer_limits kSmall{.max_message_size = 1 << 20, .max_string_size = 1 << 16, .max_container_size = kContainer};

void check(bool ok) {
  if (!ok) std::abort();
}

std::shared_ptr<TMemoryBuffer> buffer_over(const std::string& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  if (!bytes.empty()) buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return buffer;
}

// An encoding kept in 64 KiB chunks: a large re-encoding (a resized list of default records is far
// larger than its header) never needs one large allocation.
class chunked : public apache::thrift::transport::TVirtualTransport<chunked> {
 public:
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<std::string> chunks;

  void write(const uint8_t* buf, uint32_t len) {
    while (len > 0) {
      if (chunks.empty() || chunks.back().size() == kChunk) chunks.emplace_back().reserve(kChunk);
      std::string& c = chunks.back();
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, kChunk - c.size()));
      c.append(reinterpret_cast<const char*>(buf), n);
      buf += n;
      len -= n;
    }
  }
  uint32_t read(uint8_t* buf, uint32_t len) {
    uint32_t got = 0;
    while (got < len && at_ < chunks.size()) {
      const std::string& c = chunks[at_];
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len - got, c.size() - pos_));
      std::memcpy(buf + got, c.data() + pos_, n);
      got += n;
      pos_ += n;
      if (pos_ == c.size()) ++at_, pos_ = 0;
    }
    return got;
  }

 private:
  size_t at_ = 0, pos_ = 0;
};

template <class R>
std::shared_ptr<chunked> encode(const R& record) {
  auto out = std::make_shared<chunked>();
  record.write(vorn::graph::rpc::peer_protocol(out).get());
  return out;
}

template <class R>
void round_trip(const std::string& bytes) {
  R first;
  try {
    first.read(vorn::graph::rpc::peer_protocol(buffer_over(bytes), kSmall).get());
  } catch (const apache::thrift::TException&) {
    return;  // rejected input: protocol, transport or missing-field errors
  }
  const auto once = encode(first);
  // Re-encoding repeats the accepted counts and lengths; the default limits bound its size.
  R second;
  second.read(vorn::graph::rpc::peer_protocol(once).get());
  check(encode(second)->chunks == once->chunks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % vorn::rpc_test::RPC_RECORD_COUNT;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t i = 0;
  vorn::rpc_test::for_each_record([&]<class R>(const char*) {
    if (i++ == pick) round_trip<R>(bytes);
  });
  return 0;
}
