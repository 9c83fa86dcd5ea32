#include "graph/inmem-db/src/v2/image_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace vorn::graph::memdb::v2::image {

using vorn::global::rel_entity_ref;

namespace {

constexpr size_t kBuffer = size_t{1} << 20;

// Batches small writes; large ones go straight through.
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

// Reads through a buffer, never asking the reader for more than the payload holds, and tells how
// many payload bytes are left so that every length can be checked before it is used.
class in_stream {
 public:
  in_stream(storage::snapshot_reader& r, uint64_t payload) : r_(r), unread_(payload) {}
  uint64_t left() const { return unread_ + (len_ - pos_); }
  bool get(void* dst, size_t n) {
    if (n > left()) return false;
    if (n == 0) return true;  // dst may be the null data() of an empty list
    char* d = static_cast<char*>(dst);
    const size_t from_buf = std::min(n, len_ - pos_);
    if (from_buf) std::memcpy(d, buf_.data() + pos_, from_buf);
    pos_ += from_buf;
    d += from_buf;
    n -= from_buf;
    if (n == 0) return true;
    if (n >= kBuffer / 2) {
      r_.read(d, n);
      unread_ -= n;
      return true;
    }
    refill();
    std::memcpy(d, buf_.data(), n);
    pos_ = n;
    return true;
  }
  bool u64(uint64_t& v) { return get(&v, 8); }
  bool u32(uint32_t& v) { return get(&v, 4); }

 private:
  void refill() {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBuffer, unread_));
    if (buf_.size() < kBuffer) buf_.resize(kBuffer);
    r_.read(buf_.data(), want);
    unread_ -= want;
    pos_ = 0;
    len_ = want;
  }

  storage::snapshot_reader& r_;
  uint64_t unread_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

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
bool fits(const in_stream& in, uint64_t count, uint64_t min_item) {
  return min_item == 0 || count <= in.left() / min_item;
}

// Reads `lists.size()` length-prefixed lists (the length counts units of `unit` bytes). Allocating
// and filling many short lists dominates a restore, so it runs on the workers: the sequential
// reader gathers the bytes of up to kStage into one staging buffer, then the lists of that stage
// are allocated, filled and checked in parallel (each list checked while its bytes are still in
// cache). A list of more than half a stage is read straight into place. ok_len refuses lengths the
// section does not allow; ok_list refuses the content of a list (`bad` then names the fault).
constexpr size_t kStage = size_t{16} << 20;

template <class List, class OkLen, class OkList>
STATUS_ENUM read_lists(in_stream& in, std::vector<List>& lists, uint64_t unit, const OkLen& ok_len,
                       const OkList& ok_list, const std::string& what, const std::string& bad,
                       const refusal& refuse) {
  using T = typename List::value_type;
  static_assert(std::is_trivially_copyable_v<T>);
  const size_t n = lists.size();
  const size_t cap = static_cast<size_t>(std::min<uint64_t>(kStage, in.left()));
  std::unique_ptr<char[]> stage(new char[cap ? cap : 1]);
  size_t used = 0, first = 0;
  std::atomic<bool> refused{false};
  std::vector<std::pair<size_t, size_t>> spans;  // offset in the stage, bytes
  auto build = [&](size_t end) {
    tbb::parallel_for(tbb::blocked_range<size_t>(first, end, 512), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const auto [off, bytes] = spans[i - first];
        if constexpr (sizeof(T) == 1) {
          const char* from = stage.get() + off;
          lists[i].assign(from, from + bytes);  // no zero fill before the copy
        } else {
          lists[i].resize(bytes / sizeof(T));
          if (bytes) std::memcpy(lists[i].data(), stage.get() + off, bytes);
        }
        if (!ok_list(lists[i])) refused.store(true, std::memory_order_relaxed);
      }
    });
    used = 0;
    spans.clear();
    first = end;
  };
  for (size_t i = 0; i < n; ++i) {
    uint64_t len = 0;
    if (!in.u64(len)) return refuse(what + ": truncated list");
    if (!fits(in, len, unit)) return refuse(what + ": list length exceeds the image");
    if (!ok_len(len)) return refuse(what + ": list length is not whole records");
    const size_t bytes = static_cast<size_t>(len * unit);
    if (bytes > kStage / 2) {
      build(i);
      lists[i].resize(bytes / sizeof(T));
      in.get(lists[i].data(), bytes);
      if (!ok_list(lists[i])) refused.store(true, std::memory_order_relaxed);
      first = i + 1;
      continue;
    }
    if (used + bytes > cap) build(i);
    in.get(stage.get() + used, bytes);
    spans.emplace_back(used, bytes);
    used += bytes;
  }
  build(n);
  return refused.load() ? refuse(what + ": " + bad) : S_OK;
}

// Every other-end id must name a node (a record and a row): out-records carry bit 31, in-records do
// not. An empty record (type byte 254, 255 while a drop runs) may carry the no-node id instead.
STATUS_ENUM read_rows(in_stream& in, uint64_t expected, vorn::global::rel_table& t, bool out_records,
                      uint64_t node_rows, const char* what, const refusal& refuse) {
  uint64_t r = 0;
  if (!in.u64(r)) return refuse(std::string(what) + ": truncated count");
  if (r != expected) return refuse(std::string(what) + ": row count disagrees with the header");
  if (!fits(in, r, 8)) return refuse(std::string(what) + ": row count exceeds the image");
  if (t.width == 0) return refuse(std::string(what) + ": edge record width 0");
  t.rows.clear();
  t.rows.resize(static_cast<size_t>(r));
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
  in_stream in(r, payload_length);

  char magic[sizeof MAGIC];
  uint32_t version = 0, flags = 0, node_width = 0, edge_width = 0;
  uint64_t n_adj = 0, n_nodes = 0, n_out = 0, n_in = 0;
  if (!in.get(magic, sizeof magic) || !in.u32(version) || !in.u32(flags) || !in.u32(node_width) ||
      !in.u32(edge_width) || !in.u64(n_adj) || !in.u64(n_nodes) || !in.u64(n_out) || !in.u64(n_in))
    return refuse("header: truncated");
  if (std::memcmp(magic, MAGIC, sizeof MAGIC) != 0) return refuse("header: not a graph memory image");
  if (version != FORMAT_VERSION) return refuse("header: unknown format version " + std::to_string(version));
  if ((flags & ~(FLAG_BLACK | FLAG_TAG)) != 0) return refuse("header: unknown flags");
  if (node_width != out.nodes.width() || edge_width != out.out_table.width)
    return refuse("header: record widths " + std::to_string(node_width) + "/" + std::to_string(edge_width) +
                  " differ from the graph's " + std::to_string(out.nodes.width()) + "/" +
                  std::to_string(out.out_table.width));
  if (n_out != n_in) return refuse("header: out-table and in-table row counts differ");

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
  out.nodes.bytes().resize(static_cast<size_t>(n) * node_width);
  in.get(out.nodes.data(), out.nodes.bytes().size());

  // rel, rel rev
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

}  // namespace vorn::graph::memdb::v2::image
