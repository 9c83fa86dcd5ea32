#include "rpc/peer_protocol.h"

#include <thrift/transport/TTransportException.h>

namespace vorn::graph::rpc {

namespace thrift = apache::thrift;

std::shared_ptr<thrift::TConfiguration> peer_configuration(const peer_limits& limits) {
  // Copied by value: make_shared takes its arguments by reference, and libthrift defines no storage
  // for this in-class constant, so binding it to a reference fails to link under some compilers.
  const int max_frame_size = thrift::TConfiguration::DEFAULT_MAX_FRAME_SIZE;
  return std::make_shared<thrift::TConfiguration>(limits.max_message_size, max_frame_size, peer_recursion_limit);
}

void apply_peer_limits(thrift::transport::TTransport& transport, const peer_limits& limits) {
  transport.setConfiguration(peer_configuration(limits));
  // The transport sized the message being read from its old configuration when it was built; the
  // new one takes effect from the next message on (readEnd), so bound the current one now too.
  try {
    transport.updateKnownMessageSize(limits.max_message_size);
  } catch (const thrift::transport::TTransportException&) {
    // Either the transport was built with a smaller maximum, which stays in force, or it has already
    // read more than max_message_size of this message, which its next read reports.
  }
}

std::shared_ptr<thrift::protocol::TProtocol> peer_protocol_factory::getProtocol(
    std::shared_ptr<thrift::transport::TTransport> transport) {
  return peer_protocol(std::move(transport), limits_);
}

}  // namespace vorn::graph::rpc
