// The one way the library builds a Thrift protocol over bytes that come from a peer.
//
// Peers speak Thrift's binary protocol with strict write on and strict read off, and nest records at
// most 64 deep; peer_protocol gives exactly that, plus bounds on what one message may make the
// decoder allocate. Thrift alone checks a container's announced count only against the bytes left in
// the message, counted at the smallest size of the element type the peer announces (0 for a struct,
// and never compared with the declared element type), and it sizes a string to its announced length
// before any byte of it arrives. A header of a few bytes could then make a generated record
// value-initialise 2^31-1 list elements, or one string take 2 GiB. Through peer_protocol:
//  - a string longer than max_string_size, or a list, set or map with more than max_container_size
//    elements, fails with TProtocolException SIZE_LIMIT before anything is allocated, and the
//    transport's TConfiguration bounds the message size;
//  - within those limits, what a message makes the decoder hold grows with the bytes that actually
//    arrive: a string (or binary, or a message name) is read in pieces that double from 64 KiB, each
//    sized only once the one before it has arrived, and the generated readers grow a list by one
//    element per element read (rpc/patch_list_growth.cmake). A request that announces a 64 MiB
//    string or a million records and then stops has cost its receiver 64 KiB and no records.
//
// Everything the library decodes from a peer, and every server that serves the RPC types, goes
// through peer_protocol: the function over one transport, or peer_protocol_factory for servers.
//
// Errors: Thrift's own contract (TProtocolException, TTransportException); nothing here returns a
// status. Thread-safety: a protocol belongs to one connection and one thread at a time; a
// peer_protocol_factory may be shared by any number of threads (a server's accept loop and workers).
#pragma once
#include "bedrock/records/visibility.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace vorn::graph::rpc {

// What one message from a peer may announce. Each use may give its own; the defaults suit the
// host's RPC interface.
struct peer_limits {
  int32_t max_message_size = 64 * 1024 * 1024;  // bytes of one message (TConfiguration)
  int32_t max_string_size = 64 * 1024 * 1024;   // bytes of one string or binary
  int32_t max_container_size = 1024 * 1024;     // elements of one list or set, entries of one map
};

// Peers nest records at most this deep; one level more fails with TProtocolException DEPTH_LIMIT.
inline constexpr int peer_recursion_limit = 64;

// A configuration carrying the limits and the recursion limit, for transports the caller builds
// (TSocket, TMemoryBuffer and the buffered transports take one in their constructors).
std::shared_ptr<apache::thrift::TConfiguration> peer_configuration(const peer_limits& limits = {});

// Puts the limits' configuration on a transport that already exists and bounds the message being
// read now by max_message_size (a transport built with a smaller maximum keeps its own).
WEAVE_API void apply_peer_limits(apache::thrift::transport::TTransport& transport, const peer_limits& limits = {});

#if defined(__clang__) || defined(__GNUC__)
#define VORN_PEER_WIRE_TYPE __attribute__((no_sanitize("enum")))
#else
#define VORN_PEER_WIRE_TYPE
#endif

// Thrift's binary protocol with the string reads of a peer: a string's bytes are taken in pieces as
// they arrive instead of into a buffer sized to the announced length first. Everything else is
// TBinaryProtocolT's; the virtual entries that reach a string read (readString, readBinary, skip,
// readMessageBegin) come here.
template <class Transport>
class peer_binary_protocol final : public apache::thrift::protocol::TBinaryProtocolT<Transport> {
  using base = apache::thrift::protocol::TBinaryProtocolT<Transport>;
  using TType = apache::thrift::protocol::TType;
  using TMessageType = apache::thrift::protocol::TMessageType;
  using TProtocolException = apache::thrift::protocol::TProtocolException;

 public:
  // The first piece of a string whose bytes are not all at hand; each later piece is as long as
  // what has arrived so far.
  static constexpr uint32_t first_piece = 64 * 1024;

  peer_binary_protocol(std::shared_ptr<Transport> transport, const peer_limits& limits)
      : base(std::move(transport), limits.max_string_size, limits.max_container_size, /*strict_read=*/false,
             /*strict_write=*/true) {}

  uint32_t readString(std::string& str) {
    int32_t size = 0;
    const uint32_t result = this->readI32(size);
    return result + read_body(str, size);
  }
  uint32_t readBinary(std::string& str) { return readString(str); }
  // The type is the peer's wire byte as Thrift read it into TType, which may name no type: it is
  // only passed on to Thrift's skip, which refuses it (rpc/thrift_ubsan_ignore.txt says why such a
  // value is not a fault of ours).
  VORN_PEER_WIRE_TYPE uint32_t skip(TType type) { return apache::thrift::protocol::skip(*this, type); }

  uint32_t readMessageBegin(std::string& name, TMessageType& type, int32_t& seqid) {
    int32_t sz = 0;
    uint32_t result = this->readI32(sz);
    if (sz < 0) {
      if ((sz & base::VERSION_MASK) != base::VERSION_1)
        throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
      type = static_cast<TMessageType>(sz & 0x000000ff);
      result += readString(name);
      return result + this->readI32(seqid);
    }
    // No strict read: a message without the version header begins with its name's length.
    result += read_body(name, sz);
    int8_t raw = 0;
    result += this->readByte(raw);
    type = static_cast<TMessageType>(raw);
    return result + this->readI32(seqid);
  }

  uint32_t readString_virt(std::string& str) override { return readString(str); }
  uint32_t readBinary_virt(std::string& str) override { return readString(str); }
  VORN_PEER_WIRE_TYPE uint32_t skip_virt(TType type) override { return skip(type); }
  uint32_t readMessageBegin_virt(std::string& name, TMessageType& type, int32_t& seqid) override {
    return readMessageBegin(name, type, seqid);
  }

 private:
  uint32_t read_body(std::string& str, int32_t size) {
    if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    if (this->string_limit_ > 0 && size > this->string_limit_) throw TProtocolException(TProtocolException::SIZE_LIMIT);
    const auto n = static_cast<uint32_t>(size);
    if (n == 0) {
      str.clear();
      return 0;
    }
    uint32_t got = n;
    if (const uint8_t* at_hand = this->trans_->borrow(nullptr, &got)) {
      str.assign(reinterpret_cast<const char*>(at_hand), n);
      this->trans_->consume(n);
      return n;
    }
    str.clear();
    for (uint32_t have = 0; have < n;) {
      const uint32_t piece = std::min(n - have, std::max(have, first_piece));
      str.resize(have + piece);
      this->trans_->readAll(reinterpret_cast<uint8_t*>(&str[have]), piece);
      have += piece;
    }
    return n;
  }
};

// The binary protocol over one transport: strict write, no strict read, recursion limit 64, the
// string and container limits, strings that grow as they arrive, and the message-size limit on the
// transport. The transport type is a template argument so that in-memory encoding (TMemoryBuffer)
// keeps Thrift's non-virtual fast path.
template <class Transport = apache::thrift::transport::TTransport>
std::shared_ptr<peer_binary_protocol<Transport>> peer_protocol(std::shared_ptr<Transport> transport,
                                                               const peer_limits& limits = {}) {
  apply_peer_limits(*transport, limits);
  auto protocol = std::make_shared<peer_binary_protocol<Transport>>(std::move(transport), limits);
  protocol->setRecurisionLimit(peer_recursion_limit);
  return protocol;
}

// The same protocol for every connection of a server or client factory.
class WEAVE_API peer_protocol_factory : public apache::thrift::protocol::TProtocolFactory {
 public:
  explicit peer_protocol_factory(const peer_limits& limits = {}) : limits_(limits) {}
  using apache::thrift::protocol::TProtocolFactory::getProtocol;
  std::shared_ptr<apache::thrift::protocol::TProtocol> getProtocol(
      std::shared_ptr<apache::thrift::transport::TTransport> transport) override;
  const peer_limits& limits() const { return limits_; }

 private:
  peer_limits limits_;
};

}  // namespace vorn::graph::rpc
