#include "graph/inmem-db/src/v2/image/image_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "bedrock/vorn_exception.h"

namespace vorn::graph::memdb::v2::image {

using vorn::global::rel_entity_ref;

namespace {

constexpr size_t kBuffer = size_t{1} << 20;

// Batches small writes through a 1 MiB buffer; large ones go straight through.
class out_stream {
 public:
  explicit out_stream(storage::snapshot_writer& w) : w_(w) { buf_.reserve(kBuffer); }
  void put(const void* p, size_t n) {
    if (n == 0) return;
    // Large blocks go straight through, after everything buffered before them.
    if (n >= kBuffer / 2 || buf_.size() + n > kBuffer) flush();
    if (n >= kBuffer / 2) {
      w_.write(p, n);
      return;
    }
    const char* c = static_cast<const char*>(p);
    buf_.insert(buf_.end(), c, c + n);
  }
  void u64(uint64_t v) { put(&v, 8); }
  void u32(uint32_t v) { put(&v, 4); }
  void flush() {
    if (!buf_.empty()) w_.write(buf_.data(), buf_.size());
    buf_.clear();
  }
  uint64_t size() const { return w_.size() + buf_.size(); }

 private:
  storage::snapshot_writer& w_;
  std::vector<char> buf_;
};

// The payload in memory, taken front to back; tells how many bytes are left so that every length can
// be checked before it is used.
class in_block {
 public:
  in_block(const char* p, uint64_t n) : p_(p), left_(n) {}
  uint64_t left() const { return left_; }
  bool get(void* dst, size_t n) {
    if (n > left_) return false;
    if (n) std::memcpy(dst, p_, n);  // dst may be the null data() of an empty list
    skip(n);
    return true;
  }
  bool u64(uint64_t& v) { return get(&v, 8); }
  bool u32(uint32_t& v) { return get(&v, 4); }
  // The next n bytes (n checked against left() by the caller).
  const char* take(size_t n) {
    const char* at = p_;
    skip(n);
    return at;
  }

 private:
  void skip(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const char* p_;
  uint64_t left_;
};

// The payload of a reader that cannot map it, read in chunks: memory grows only with bytes that
// actually arrived, so a payload length the reader cannot back allocates nothing large.
std::vector<char> read_whole(storage::snapshot_reader& r, uint64_t n) {
  constexpr size_t kChunk = size_t{16} << 20;
  std::vector<char> b;
  while (b.size() < n) {
    const size_t at = b.size();
    const size_t k = static_cast<size_t>(std::min<uint64_t>(kChunk, n - at));
    b.resize(at + k);
    r.read(b.data() + at, k);
  }
  return b;
}

void write_rows(out_stream& out, const vorn::global::rel_table& t) {
  out.u64(t.size());
  for (const auto& row : t.rows) {
    out.u64(row.size());
    out.put(row.data(), row.size());
  }
}

void write_name(out_stream& out, const char* name) {
  const uint64_t n = std::strlen(name);
  out.u64(n);
  out.put(name, n);
}

struct refusal {
  std::string& why;
  STATUS_ENUM operator()(const std::string& text) const {
    why = text;
    return S_FILE_CONTENT_ERROR;
  }
};

// A count of items of at least `min_item` bytes each must fit in what is left.
bool fits(const in_block& in, uint64_t count, uint64_t min_item) {
  return min_item == 0 || count <= in.left() / min_item;
}

// Reads `lists.size()` length-prefixed lists (the length counts units of `unit` bytes). Allocating
// and filling many short lists dominates a restore, so it runs on the workers as a pipeline: the
// serial stage walks the lengths, checks them and cuts batches of lists; the workers allocate, fill
// and check the lists of a batch (each list checked while its bytes are still in cache) while the
// next batches are cut. ok_len refuses lengths the section does not allow; ok_list refuses the
// content of a list (`bad` then names the fault).
template <class List, class OkLen, class OkList>
STATUS_ENUM read_lists(in_block& in, std::vector<List>& lists, uint64_t unit, const OkLen& ok_len,
                       const OkList& ok_list, const std::string& what, const std::string& bad,
                       const refusal& refuse) {
  using T = typename List::value_type;
  static_assert(std::is_trivially_copyable_v<T>);
  constexpr size_t kBatchLists = 1024, kBatchBytes = size_t{256} << 10;
  struct batch {
    size_t first = 0;
    std::vector<std::pair<const char*, size_t>> spans;  // bytes of lists first, first + 1, ...
  };
  const size_t n = lists.size();
  size_t next = 0;
  const char* fault = nullptr;
  std::atomic<bool> refused{false};
  auto cut = [&](tbb::flow_control& fc) -> batch {
    batch b;
    if (next == n || fault) {
      fc.stop();
      return b;
    }
    b.first = next;
    b.spans.reserve(std::min(kBatchLists, n - next));  // one allocation per batch
    size_t bytes = 0;
    while (next < n && b.spans.size() < kBatchLists && bytes < kBatchBytes) {
      uint64_t len = 0;
      if (!in.u64(len)) fault = "truncated list";
      else if (!fits(in, len, unit)) fault = "list length exceeds the image";
      else if (!ok_len(len)) fault = "list length is not whole records";
      if (fault) break;
      const size_t k = static_cast<size_t>(len * unit);
      b.spans.emplace_back(in.take(k), k);
      bytes += k;
      ++next;
    }
    return b;
  };
  auto build = [&](const batch& b) {
    for (size_t j = 0; j < b.spans.size(); ++j) {
      const auto [from, bytes] = b.spans[j];
      List& l = lists[b.first + j];
      if (reinterpret_cast<uintptr_t>(from) % alignof(T) == 0) {
        const T* f = reinterpret_cast<const T*>(from);
        l.assign(f, f + bytes / sizeof(T));  // no zero fill before the copy
      } else {
        l.resize(bytes / sizeof(T));
        if (bytes) std::memcpy(l.data(), from, bytes);
      }
      if (!ok_list(l)) refused.store(true, std::memory_order_relaxed);
    }
  };
  tbb::parallel_pipeline(4 * static_cast<size_t>(tbb::this_task_arena::max_concurrency()),
                         tbb::make_filter<void, batch>(tbb::filter_mode::serial_in_order, cut) &
                             tbb::make_filter<batch, void>(tbb::filter_mode::parallel, build));
  if (fault) return refuse(what + ": " + fault);
  return refused.load() ? refuse(what + ": " + bad) : S_OK;
}

// Every other-end id must name a node (a record and a row): out-records carry bit 31, in-records do
// not. An empty record (type byte 254, 255 while a drop runs) may carry the no-node id instead.
STATUS_ENUM read_rows(in_block& in, uint64_t expected, vorn::global::rel_table& t, bool out_records,
                      uint64_t node_rows, const char* what, const refusal& refuse) {
  uint64_t r = 0;
  if (!in.u64(r)) return refuse(std::string(what) + ": truncated count");
  if (r != expected) return refuse(std::string(what) + ": row count disagrees with the header");
  if (!fits(in, r, 8)) return refuse(std::string(what) + ": row count exceeds the image");
  if (t.width == 0) return refuse(std::string(what) + ": edge record width 0");
  if (t.rows.size() != r) {  // not sized ahead by the caller
    t.rows.clear();
    t.rows.resize(static_cast<size_t>(r));
  }
  const uint32_t w = t.width;
  auto ok_row = [w, out_records, node_rows](const std::vector<char>& row) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data());
    for (size_t k = 0, m = row.size() / w; k < m; ++k, p += w) {
      const uint32_t other = reinterpret_cast<const rel_entity_ref*>(p)->other();
      if (p[0] >= EMPTY_TYPE && (other & NODE_ID_MASK) == NO_NODE_ID) continue;
      const bool flagged = (other & NODE_ID_FLAG) != 0;
      if (flagged != out_records || (other & NODE_ID_MASK) >= node_rows) return false;
    }
    return true;
  };
  return read_lists(in, t.rows, 1, [w](uint64_t len) { return len % w == 0; }, ok_row, what,
                    "edge record names no node", refuse);
}

// The whole payload: header, sections, nothing after them.
STATUS_ENUM parse_image(in_block& in, tables& out, const refusal& refuse) {
  char magic[sizeof MAGIC];
  uint32_t version = 0, flags = 0, node_width = 0, edge_width = 0;
  uint64_t n_adj = 0, n_nodes = 0, n_out = 0, n_in = 0;
  if (!in.get(magic, sizeof magic) || !in.u32(version) || !in.u32(flags) || !in.u32(node_width) ||
      !in.u32(edge_width) || !in.u64(n_adj) || !in.u64(n_nodes) || !in.u64(n_out) || !in.u64(n_in))
    return refuse("header: truncated");
  if (std::memcmp(magic, MAGIC, sizeof MAGIC) != 0) return refuse("header: not a graph memory image");
  if (version != FORMAT_VERSION) return refuse("header: unknown format version " + std::to_string(version));
  if ((flags & ~(FLAG_BLACK | FLAG_TAG)) != 0) return refuse("header: unknown flags");
  if (out.nodes.width() == 0 && out.out_table.width == 0) {
    // Tables of no width (no graph has them) take the widths the image names.
    if (node_width == 0 || edge_width == 0) return refuse("header: record width 0");
    out.nodes = vorn::global::node_table(node_width);
    out.out_table.width = out.in_table.width = edge_width;
  } else if (node_width != out.nodes.width() || edge_width != out.out_table.width)
    return refuse("header: record widths " + std::to_string(node_width) + "/" + std::to_string(edge_width) +
                  " differ from the graph's " + std::to_string(out.nodes.width()) + "/" +
                  std::to_string(out.out_table.width));
  if (n_out != n_in) return refuse("header: out-table and in-table row counts differ");
  // Every list the header counts needs at least its length in the payload, every node record its
  // bytes: with that checked, the two row tables are sized on the side while the adjacency lists
  // are read (sizing them is one thread zero-filling fresh memory).
  const uint64_t lists = n_adj + n_out + n_in;
  if (n_adj > in.left() / 8 || n_out > in.left() / 8 || lists > in.left() / 8 ||
      (node_width && n_nodes > (in.left() - lists * 8) / node_width))
    return refuse("header: counts exceed the image");
  tbb::task_group sizing;
  struct join {
    tbb::task_group& g;
    ~join() { g.wait(); }
  } joined{sizing};
  sizing.run([&] { out.out_table.rows.resize(static_cast<size_t>(n_out)); });
  sizing.run([&] { out.in_table.rows.resize(static_cast<size_t>(n_in)); });

  // adj
  uint64_t n = 0;
  if (!in.u64(n) || n != n_adj) return refuse("adj: count disagrees with the header");
  if (!fits(in, n, 8)) return refuse("adj: list count exceeds the image");
  out.adj.assign(static_cast<size_t>(n), {});
  auto any_len = [](uint64_t) { return true; };
  auto any_list = [](const auto&) { return true; };
  // Every record and adjacency entry must name a node that has both a record and its rows.
  const uint64_t ids = std::min(n_nodes, n_out);
  auto ok_adj = [ids](const std::vector<uint32_t>& l) {
    for (uint32_t v : l)
      if ((v & NODE_ID_MASK) >= ids) return false;
    return true;
  };
  if (STATUS_ENUM s = read_lists(in, out.adj, sizeof(uint32_t), any_len, ok_adj, "adj", "entry names no node", refuse))
    return s;

  // node
  if (!in.u64(n) || n != n_nodes) return refuse("node: count disagrees with the header");
  if (!fits(in, n, node_width)) return refuse("node: record count exceeds the image");
  const size_t node_bytes = static_cast<size_t>(n) * node_width;
  const char* records = in.take(node_bytes);
  out.nodes.bytes().assign(records, records + node_bytes);

  // rel, rel rev
  sizing.wait();
  if (STATUS_ENUM s = read_rows(in, n_out, out.out_table, true, ids, "rel table", refuse)) return s;
  if (STATUS_ENUM s = read_rows(in, n_in, out.in_table, false, ids, "rel rev table", refuse)) return s;

  // optional sections, each at most once and only when the header announces it
  uint32_t seen = 0;
  while (in.left() > 0) {
    uint64_t len = 0;
    if (!in.u64(len) || len > 16 || len > in.left()) return refuse("section name: bad length");
    std::string name(static_cast<size_t>(len), '\0');
    in.get(name.data(), name.size());
    if (name == "black" && (flags & FLAG_BLACK) && !(seen & FLAG_BLACK)) {
      seen |= FLAG_BLACK;
      uint64_t b = 0;
      if (!in.u64(b) || b > in.left()) return refuse("black: bitmap length exceeds the image");
      out.black = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(b));
      in.get(out.black->data(), out.black->size());
    } else if (name == "tag" && (flags & FLAG_TAG) && !(seen & FLAG_TAG)) {
      seen |= FLAG_TAG;
      uint64_t t = 0;
      if (!in.u64(t) || !fits(in, t, 8)) return refuse("tag: list count exceeds the image");
      out.tags = std::make_unique<std::vector<std::vector<int>>>(static_cast<size_t>(t));
      if (STATUS_ENUM s = read_lists(in, *out.tags, sizeof(int), any_len, any_list, "tag", "", refuse)) return s;
    } else {
      return refuse("unexpected section \"" + name + "\"");
    }
  }
  if (seen != flags) return refuse("a section announced by the header is missing");
  return S_OK;
}

}  // namespace

void write_image(storage::snapshot_writer& w, const tables_view& t,
                 const std::function<void(section, uint64_t)>& after_section) {
  out_stream out(w);
  auto done = [&](section s) {
    out.flush();
    if (after_section) after_section(s, out.size());
  };
  out.put(MAGIC, sizeof MAGIC);
  out.u32(FORMAT_VERSION);
  out.u32((t.black ? FLAG_BLACK : 0) | (t.tags ? FLAG_TAG : 0));
  out.u32(t.nodes.width());
  out.u32(t.out_table.width);
  out.u64(t.adj.size());
  out.u64(t.nodes.size());
  out.u64(t.out_table.size());
  out.u64(t.in_table.size());

  out.u64(t.adj.size());
  for (const auto& l : t.adj) {
    out.u64(l.size());
    out.put(l.data(), l.size() * sizeof(uint32_t));
  }
  done(section::adj);
  out.u64(t.nodes.size());
  out.put(t.nodes.data(), t.nodes.size() * size_t{t.nodes.width()});
  done(section::node);
  write_rows(out, t.out_table);
  done(section::rel);
  write_rows(out, t.in_table);
  done(section::rel_rev);
  if (t.black) {
    write_name(out, "black");
    done(section::black_type);
    out.u64(t.black->size());
    out.put(t.black->data(), t.black->size());
    done(section::black);
  }
  if (t.tags) {
    write_name(out, "tag");
    done(section::tag_type);
    out.u64(t.tags->size());
    for (const auto& l : *t.tags) {
      out.u64(l.size());
      out.put(l.data(), l.size() * sizeof(int));
    }
    done(section::tag);
  }
  out.flush();
}

STATUS_ENUM read_image(storage::snapshot_reader& r, uint64_t payload_length, tables& out, std::string& why) {
  const refusal refuse{why};
  const char* mapped = r.map();
  if (!mapped) {
    // A stream checks its own checksum when its last byte is read.
    const std::vector<char> payload = read_whole(r, payload_length);
    in_block in(payload.data(), payload.size());
    return parse_image(in, out, refuse);
  }
  // The checksum pass runs beside the parse; the tables are fresh, so a mismatch found after the
  // parse still leaves the graph as it was.
  STATUS_ENUM sum = S_OK;
  tbb::task_group checksum;
  checksum.run([&] { sum = r.verify(); });
  STATUS_ENUM s;
  try {
    in_block in(mapped, payload_length);
    s = parse_image(in, out, refuse);
  } catch (...) {
    checksum.wait();
    throw;
  }
  checksum.wait();
  if (sum != S_OK) return refuse("checksum mismatch");
  return s;
}

void read_newest(storage::storage_manager2& m, const std::string& graph, read_ahead& out) {
  std::unique_ptr<storage::snapshot_reader> r;
  try {
    out.status = m.open_newest_memory_image(graph, r);
    if (out.status != S_OK) return;
    if (!r) {
      out.status = S_INTERNAL_SERVER_ERROR;
      return;
    }
    out.version = r->header().version;
    out.header = r->header();
    out.tables = std::make_unique<tables>(0, 0);  // the image names its record widths
    out.status = read_image(*r, r->header().payload_length, *out.tables, out.why);
  } catch (const vorn_exception& e) {
    out.status = e.status() != S_OK ? e.status() : S_FILE_CONTENT_ERROR;
    out.why = e.what();
  } catch (const std::bad_alloc&) {
    out.status = S_OUT_OF_MEMORY;
    out.why = "out of memory";
  }
  if (out.status != S_OK) out.tables.reset();
}

}  // namespace vorn::graph::memdb::v2::image
