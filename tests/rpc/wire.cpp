#include "tests/rpc/wire.h"

#include <bit>
#include <cstring>
#include <sstream>

namespace vorn::rpc_test {

namespace proto = apache::thrift::protocol;

bool event::operator==(const event& o) const {
  return kind == o.kind && text == o.text && t1 == o.t1 && t2 == o.t2 && n == o.n &&
         std::bit_cast<uint64_t>(d) == std::bit_cast<uint64_t>(o.d);
}

std::string event::str() const {
  std::ostringstream s;
  switch (kind) {
    case STRUCT_BEGIN: s << "struct " << text; break;
    case STRUCT_END: s << "end struct"; break;
    case FIELD_BEGIN: s << "field " << text << " type " << int(t1) << " id " << n; break;
    case FIELD_END: s << "end field"; break;
    case FIELD_STOP: s << "stop"; break;
    case LIST_BEGIN: s << "list of " << int(t1) << " count " << n; break;
    case LIST_END: s << "end list"; break;
    case MAP_BEGIN: s << "map " << int(t1) << " -> " << int(t2) << " count " << n; break;
    case MAP_END: s << "end map"; break;
    case SET_BEGIN: s << "set of " << int(t1) << " count " << n; break;
    case SET_END: s << "end set"; break;
    case BOOL: s << "bool " << n; break;
    case BYTE: s << "byte " << n; break;
    case I16: s << "i16 " << n; break;
    case I32: s << "i32 " << n; break;
    case I64: s << "i64 " << n; break;
    case DOUBLE: s << "double " << d; break;
    case STRING: s << "string \"" << text << '"'; break;
  }
  return s.str();
}

std::string describe(const events& ev) {
  std::string out;
  int depth = 0;
  for (const auto& e : ev) {
    if (e.kind == event::STRUCT_END || e.kind == event::LIST_END || e.kind == event::MAP_END || e.kind == event::SET_END) --depth;
    out += std::string(2 * std::max(depth, 0), ' ') + e.str() + "\n";
    if (e.kind == event::STRUCT_BEGIN || e.kind == event::LIST_BEGIN || e.kind == event::MAP_BEGIN || e.kind == event::SET_BEGIN) ++depth;
  }
  return out;
}

long first_difference(const events& a, const events& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

wire_writer& wire_writer::i8(int8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}
wire_writer& wire_writer::i16(int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  out_.push_back(static_cast<char>(u >> 8));
  out_.push_back(static_cast<char>(u));
  return *this;
}
wire_writer& wire_writer::i32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<char>(u >> s));
  return *this;
}
wire_writer& wire_writer::i64(int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<char>(u >> s));
  return *this;
}
wire_writer& wire_writer::dbl(double v) { return i64(std::bit_cast<int64_t>(v)); }
wire_writer& wire_writer::str(const std::string& v) {
  i32(static_cast<int32_t>(v.size()));
  out_ += v;
  return *this;
}
wire_writer& wire_writer::raw(const std::string& bytes) {
  out_ += bytes;
  return *this;
}

std::string to_bytes(const events& ev) {
  wire_writer w;
  for (const auto& e : ev) {
    switch (e.kind) {
      case event::STRUCT_BEGIN:
      case event::STRUCT_END:
      case event::FIELD_END:
      case event::LIST_END:
      case event::MAP_END:
      case event::SET_END: break;
      case event::FIELD_BEGIN: w.field(e.t1, static_cast<int16_t>(e.n)); break;
      case event::FIELD_STOP: w.stop(); break;
      case event::LIST_BEGIN:
      case event::SET_BEGIN: w.list(e.t1, static_cast<int32_t>(e.n)); break;
      case event::MAP_BEGIN: w.map(e.t1, e.t2, static_cast<int32_t>(e.n)); break;
      case event::BOOL:
      case event::BYTE: w.i8(static_cast<int8_t>(e.n)); break;
      case event::I16: w.i16(static_cast<int16_t>(e.n)); break;
      case event::I32: w.i32(static_cast<int32_t>(e.n)); break;
      case event::I64: w.i64(e.n); break;
      case event::DOUBLE: w.dbl(e.d); break;
      case event::STRING: w.str(e.text); break;
    }
  }
  return w.bytes();
}

recording_protocol::recording_protocol() : recording_protocol(graph::rpc::peer_recursion_limit) {}

recording_protocol::recording_protocol(int recursion_limit)
    : TVirtualProtocol(std::make_shared<apache::thrift::transport::TMemoryBuffer>()) {
  setRecurisionLimit(static_cast<uint32_t>(recursion_limit));
}

uint32_t recording_protocol::writeStructBegin(const char* name) {
  log.push_back({event::STRUCT_BEGIN, name});
  return 0;
}
uint32_t recording_protocol::writeStructEnd() {
  log.push_back({event::STRUCT_END});
  return 0;
}
uint32_t recording_protocol::writeFieldBegin(const char* name, const proto::TType type, const int16_t id) {
  log.push_back({event::FIELD_BEGIN, name, static_cast<int8_t>(type), 0, id});
  return 3;
}
uint32_t recording_protocol::writeFieldEnd() {
  log.push_back({event::FIELD_END});
  return 0;
}
uint32_t recording_protocol::writeFieldStop() {
  log.push_back({event::FIELD_STOP});
  return 1;
}
uint32_t recording_protocol::writeMapBegin(const proto::TType key, const proto::TType value, const uint32_t size) {
  log.push_back({event::MAP_BEGIN, {}, static_cast<int8_t>(key), static_cast<int8_t>(value), size});
  return 6;
}
uint32_t recording_protocol::writeMapEnd() {
  log.push_back({event::MAP_END});
  return 0;
}
uint32_t recording_protocol::writeListBegin(const proto::TType elem, const uint32_t size) {
  log.push_back({event::LIST_BEGIN, {}, static_cast<int8_t>(elem), 0, size});
  return 5;
}
uint32_t recording_protocol::writeListEnd() {
  log.push_back({event::LIST_END});
  return 0;
}
uint32_t recording_protocol::writeSetBegin(const proto::TType elem, const uint32_t size) {
  log.push_back({event::SET_BEGIN, {}, static_cast<int8_t>(elem), 0, size});
  return 5;
}
uint32_t recording_protocol::writeSetEnd() {
  log.push_back({event::SET_END});
  return 0;
}
uint32_t recording_protocol::writeBool(const bool v) {
  log.push_back({event::BOOL, {}, 0, 0, v ? 1 : 0});
  return 1;
}
uint32_t recording_protocol::writeByte(const int8_t v) {
  log.push_back({event::BYTE, {}, 0, 0, v});
  return 1;
}
uint32_t recording_protocol::writeI16(const int16_t v) {
  log.push_back({event::I16, {}, 0, 0, v});
  return 2;
}
uint32_t recording_protocol::writeI32(const int32_t v) {
  log.push_back({event::I32, {}, 0, 0, v});
  return 4;
}
uint32_t recording_protocol::writeI64(const int64_t v) {
  log.push_back({event::I64, {}, 0, 0, v});
  return 8;
}
uint32_t recording_protocol::writeDouble(const double v) {
  log.push_back({event::DOUBLE, {}, 0, 0, 0, v});
  return 8;
}
uint32_t recording_protocol::writeString(const std::string& v) {
  log.push_back({event::STRING, v});
  return 4 + static_cast<uint32_t>(v.size());
}

memory_protocol::memory_protocol(const std::string& bytes, const graph::rpc::peer_limits& limits) {
  buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  if (!bytes.empty()) buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  protocol = graph::rpc::peer_protocol(buffer, limits);
}

}  // namespace vorn::rpc_test
