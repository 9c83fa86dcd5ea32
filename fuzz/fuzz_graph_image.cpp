// Fuzzes the reader of a graph's memory-image payload (the tables a snapshot writes).
//
// Input: the payload bytes, read by a graph of node record width 9 and edge record width 11.
// Checked on every input, besides memory errors and leaks:
//  - the reader answers S_OK (0) or S_FILE_CONTENT_ERROR (91) and throws nothing (the payload
//    length is exact);
//  - nothing is allocated from a length the input cannot back (address sanitizer's allocation
//    limit catches a violation);
//  - an accepted payload is consistent: writing the tables read and reading that again gives the
//    same tables, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graph/inmem-db/src/v2/image/image_format.h"

using namespace vorn::graph;
namespace image = vorn::graph::memdb::v2::image;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct bytes_reader : storage::snapshot_reader {
  const uint8_t* data;
  size_t size, pos = 0;
  storage::image_header h;
  bytes_reader(const uint8_t* d, size_t n) : data(d), size(n) { h.payload_length = n; }
  void read(void* out, size_t n) override {
    check(n <= size - pos);  // the reader never asks beyond the payload it was told
    if (n) std::memcpy(out, data + pos, n);
    pos += n;
  }
  bool has_more() override { return pos < size; }
  void close() override {}
  const storage::image_header& header() const override { return h; }
};

struct bytes_writer : storage::snapshot_writer {
  std::string bytes;
  void write(const void* p, size_t n) override { bytes.append(static_cast<const char*>(p), n); }
  uint64_t size() const override { return bytes.size(); }
};

bool same(const image::tables& a, const image::tables& b) {
  auto opt_eq = [](const auto& x, const auto& y) { return (!x && !y) || (x && y && *x == *y); };
  return a.adj == b.adj && a.nodes.bytes() == b.nodes.bytes() && a.out_table.rows == b.out_table.rows &&
         a.in_table.rows == b.in_table.rows && opt_eq(a.black, b.black) && opt_eq(a.tags, b.tags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes_reader r(data, size);
  image::tables t(9, 11);
  std::string why;
  const STATUS_ENUM s = image::read_image(r, size, t, why);
  check(s == S_OK || s == S_FILE_CONTENT_ERROR);
  if (s != S_OK) return 0;
  bytes_writer w;
  image::write_image(w,
                     image::tables_view{t.adj, t.nodes, t.out_table, t.in_table, t.black.get(), t.tags.get()},
                     nullptr);
  bytes_reader again(reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size());
  image::tables u(9, 11);
  check(image::read_image(again, w.bytes.size(), u, why) == S_OK);
  check(same(t, u));
  return 0;
}
