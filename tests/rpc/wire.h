// What the tests compare encodings with: the sequence of protocol calls an encoding makes (events),
// their binary-protocol bytes written by hand, a protocol that records the calls a generated write
// makes, and a decode of bytes through peer_protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TVirtualProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "rpc/peer_protocol.h"

namespace vorn::rpc_test {

// One protocol call of an encoding.
struct event {
  enum kind_t : uint8_t {
    STRUCT_BEGIN, STRUCT_END, FIELD_BEGIN, FIELD_END, FIELD_STOP,
    LIST_BEGIN, LIST_END, MAP_BEGIN, MAP_END, SET_BEGIN, SET_END,
    BOOL, BYTE, I16, I32, I64, DOUBLE, STRING,
  } kind;
  std::string text = {};  // struct or field name, string value (initialised: events are built field-less)
  int8_t t1 = 0;     // field type, element type, key type
  int8_t t2 = 0;     // value type
  int64_t n = 0;     // field id, element count, integer value
  double d = 0;      // double value, compared by its bits

  bool operator==(const event& o) const;
  std::string str() const;
};
using events = std::vector<event>;

// Readable listing of a sequence, one event per line, for failure messages.
std::string describe(const events& ev);
// Index of the first difference, or -1 when equal.
long first_difference(const events& a, const events& b);

// The binary protocol's bytes for the events (strict write; records carry no names on the wire).
std::string to_bytes(const events& ev);

// Small builder of hand-assembled encodings, big-endian as the binary protocol writes them.
class wire_writer {
 public:
  wire_writer& field(int8_t type, int16_t id) { return i8(type).i16(id); }
  wire_writer& stop() { return i8(0); }
  wire_writer& list(int8_t elem, int32_t count) { return i8(elem).i32(count); }
  wire_writer& map(int8_t key, int8_t value, int32_t count) { return i8(key).i8(value).i32(count); }
  wire_writer& i8(int8_t v);
  wire_writer& i16(int16_t v);
  wire_writer& i32(int32_t v);
  wire_writer& i64(int64_t v);
  wire_writer& dbl(double v);
  wire_writer& str(const std::string& v);
  wire_writer& raw(const std::string& bytes);
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// Records every write call as an event; reading is not supported.
class recording_protocol
    : public apache::thrift::protocol::TVirtualProtocol<recording_protocol, apache::thrift::protocol::TProtocolDefaults> {
 public:
  recording_protocol();
  explicit recording_protocol(int recursion_limit);

  events log;

  uint32_t writeStructBegin(const char* name);
  uint32_t writeStructEnd();
  uint32_t writeFieldBegin(const char* name, const apache::thrift::protocol::TType type, const int16_t id);
  uint32_t writeFieldEnd();
  uint32_t writeFieldStop();
  uint32_t writeMapBegin(const apache::thrift::protocol::TType key, const apache::thrift::protocol::TType value, const uint32_t size);
  uint32_t writeMapEnd();
  uint32_t writeListBegin(const apache::thrift::protocol::TType elem, const uint32_t size);
  uint32_t writeListEnd();
  uint32_t writeSetBegin(const apache::thrift::protocol::TType elem, const uint32_t size);
  uint32_t writeSetEnd();
  uint32_t writeBool(const bool v);
  uint32_t writeByte(const int8_t v);
  uint32_t writeI16(const int16_t v);
  uint32_t writeI32(const int32_t v);
  uint32_t writeI64(const int64_t v);
  uint32_t writeDouble(const double v);
  uint32_t writeString(const std::string& v);
  uint32_t writeBinary(const std::string& v) { return writeString(v); }
};

// A protocol over a memory buffer holding bytes, built by peer_protocol.
struct memory_protocol {
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer;
  std::shared_ptr<graph::rpc::peer_binary_protocol<apache::thrift::transport::TMemoryBuffer>> protocol;

  explicit memory_protocol(const std::string& bytes = {}, const graph::rpc::peer_limits& limits = {});
  // Bytes not yet read.
  uint32_t unread() const { return buffer->available_read(); }
  // Everything written so far.
  std::string written() const { return buffer->getBufferAsString(); }
};

// Binary encoding of a record through peer_protocol.
template <class Record>
std::string encode(const Record& r) {
  memory_protocol m;
  r.write(m.protocol.get());
  return m.written();
}

// The events a record's write produces.
template <class Record>
events record_write(const Record& r) {
  recording_protocol p;
  r.write(&p);
  return p.log;
}

}  // namespace vorn::rpc_test
