// The one way the library builds a Thrift protocol over bytes that come from a peer.
//
// Peers speak Thrift's binary protocol with strict write on and strict read off, and nest records at
// most 64 deep; peer_protocol gives exactly that, plus bounds on what one message may make the
// decoder allocate. Thrift alone checks a container's announced count only against the bytes left in
// the message, counted at the smallest size of the element type the peer announces (0 for a struct,
// and never compared with the declared element type), and it sizes a string to its announced length
// before any byte of it arrives. A header of a few bytes could then make a generated record
// value-initialise 2^31-1 list elements, or one string take 2 GiB. Through peer_protocol a string
// longer than max_string_size, or a list, set or map with more than max_container_size elements, fails
// with TProtocolException SIZE_LIMIT before anything is allocated, and the transport's TConfiguration
// bounds the message size.
//
// Everything the library decodes from a peer, and every server that serves the RPC types, goes
// through peer_protocol: the function over one transport, or peer_protocol_factory for servers.
//
// Errors: Thrift's own contract (TProtocolException, TTransportException); nothing here returns a
// status. Thread-safety: a protocol belongs to one connection and one thread at a time; a
// peer_protocol_factory may be shared by any number of threads (a server's accept loop and workers).
#pragma once
#include "bedrock/records/visibility.h"

#include <cstdint>
#include <memory>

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

// The binary protocol over one transport: strict write, no strict read, recursion limit 64, the
// string and container limits, and the message-size limit on the transport. The transport type is a
// template argument so that in-memory encoding (TMemoryBuffer) keeps Thrift's non-virtual fast path.
template <class Transport = apache::thrift::transport::TTransport>
std::shared_ptr<apache::thrift::protocol::TBinaryProtocolT<Transport>> peer_protocol(std::shared_ptr<Transport> transport,
                                                                                     const peer_limits& limits = {}) {
  apply_peer_limits(*transport, limits);
  auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocolT<Transport>>(
      transport, limits.max_string_size, limits.max_container_size, /*strict_read=*/false, /*strict_write=*/true);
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
