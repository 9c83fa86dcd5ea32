#include "graph/inmem-db/src/v2/image/image_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include <sys/mman.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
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
  const char* at() const { return p_; }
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

// A section of length-prefixed lists after its walk: where every kBlock-th list's length field is
// (and, for the rows of a relation table, where that row goes in the table's arena), the number of
// lists and the bytes their arena needs. The walk is the one serial step of a section; the lists are
// then made on the workers, a block each, while the walk goes on to the next section.
struct walked {
  static constexpr size_t kBlock = 2048;
  uint64_t lists = 0;
  std::vector<std::pair<const char*, size_t>> blocks;
  size_t arena_bytes = 0;
};

// Steps over n lists (each length counts units of `unit` bytes), checking every length against the
// bytes left, and notes the blocks; with `arena`, sums what the rows take in one. The walk is the
// serial step of a load, so it does no more per list than that (no division: what else a length must
// satisfy is checked by the workers that make the lists).
STATUS_ENUM walk_lists(in_block& in, uint64_t n, uint64_t unit, bool arena, const std::string& what,
                       const refusal& refuse, walked& plan) {
  plan.lists = n;
  plan.blocks.reserve(static_cast<size_t>(n / walked::kBlock + 1));
  const uint64_t longest = UINT64_MAX / unit;
  size_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i % walked::kBlock == 0) plan.blocks.emplace_back(in.at(), at);
    uint64_t len = 0;
    if (!in.u64(len)) return refuse(what + ": truncated list");
    if (len > longest || len * unit > in.left()) return refuse(what + ": list length exceeds the image");
    const size_t bytes = static_cast<size_t>(len * unit);
    in.take(bytes);
    if (arena && bytes) at += vorn::graph::memdb::v2::row_arena::footprint(bytes);
  }
  plan.arena_bytes = at;
  return S_OK;
}

// Calls f(list index, bytes, byte count) for every list of block b of a walked section.
template <class F>
void each_in_block(const walked& plan, size_t b, uint64_t unit, const F& f) {
  const size_t first = b * walked::kBlock;
  const size_t last = static_cast<size_t>(std::min<uint64_t>(plan.lists, first + walked::kBlock));
  const char* src = plan.blocks[b].first;
  for (size_t i = first; i < last; ++i) {
    uint64_t len;
    std::memcpy(&len, src, 8);
    const size_t bytes = static_cast<size_t>(len * unit);
    f(i, src + 8, bytes);
    src += 8 + bytes;
  }
}

// Fills lists[i] (sized by the caller) from a walked section, on the workers, each list checked by
// ok_list while its bytes are in cache. False when ok_list refused one.
template <class List, class OkList>
bool place_lists(const walked& plan, std::vector<List>& lists, const OkList& ok_list) {
  using T = typename List::value_type;
  static_assert(std::is_trivially_copyable_v<T>);
  std::atomic<bool> bad{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, plan.blocks.size(), 1), [&](const tbb::blocked_range<size_t>& br) {
    for (size_t b = br.begin(); b != br.end(); ++b) {
      each_in_block(plan, b, sizeof(T), [&](size_t i, const char* from, size_t bytes) {
        List& l = lists[i];
        if (reinterpret_cast<uintptr_t>(from) % alignof(T) == 0) {
          const T* f = reinterpret_cast<const T*>(from);
          l.assign(f, f + bytes / sizeof(T));  // no zero fill before the copy
        } else {
          l.resize(bytes / sizeof(T));
          if (bytes) std::memcpy(l.data(), from, bytes);
        }
        if (!ok_list(l)) bad.store(true, std::memory_order_relaxed);
      });
    }
  });
  return !bad.load();
}

// Makes v a vector of n empty lists (a table's rows, the adjacency or tag lists) in fresh storage.
// vector::resize value-initialises every element on one thread, and on fresh memory each 4 KiB it
// reaches is a page fault: for the million lists of a million-node graph that serial walk through
// faults took longer than copying the lists' bytes on all workers. The storage is reserved first,
// touched by the workers a page at a time (advised for huge pages where the kernel grants them),
// and only then constructed, on memory already mapped.
template <class T>
void size_fresh(std::vector<T>& v, size_t n) {
  std::vector<T> fresh;
  fresh.reserve(n);
  char* const base = reinterpret_cast<char*>(fresh.data());
  const size_t bytes = n * sizeof(T);
  constexpr size_t kPage = 4096, kHuge = size_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(base) + bytes) & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint only
  // Raw storage, not yet objects: a byte written per page maps it. Volatile, so that the stores
  // stay although the elements are constructed over them right after.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, bytes, kHuge), [base](const tbb::blocked_range<size_t>& r) {
    for (size_t at = r.begin(); at < r.end(); at += kPage) static_cast<volatile char*>(base)[at] = 0;
  });
  fresh.resize(n);
  v.swap(fresh);
}

// Whether ok(entry) holds for every u32 entry of a walked section, checked on the workers where the
// entries lie (nothing is copied).
template <class Ok>
bool each_entry_ok(const walked& plan, const Ok& ok) {
  std::atomic<bool> bad{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, plan.blocks.size(), 1), [&](const tbb::blocked_range<size_t>& br) {
    for (size_t b = br.begin(); b != br.end(); ++b)
      each_in_block(plan, b, sizeof(uint32_t), [&](size_t, const char* from, size_t bytes) {
        for (size_t k = 0; k < bytes; k += sizeof(uint32_t)) {
          uint32_t v;
          std::memcpy(&v, from + k, sizeof v);
          if (!ok(v)) bad.store(true, std::memory_order_relaxed);
        }
      });
  });
  return !bad.load();
}

// What the workers found wrong in a section they made.
enum class fault_kind : int { none, content, partial_record };

// Copies the rows of a walked relation-table section into one arena for the table (sized by the
// caller), on the workers, checking every row while its bytes are in cache: its length must be whole
// records (else partial_record); every other-end id must name a node (a record and a row), out-records
// carrying bit 31, in-records not, while an empty record (type byte 254, 255 while a drop runs) may
// carry the no-node id instead (else content). Throws std::bad_alloc when the arena cannot be had.
fault_kind place_rows(const walked& plan, vorn::global::rel_table& t, bool out_records, uint64_t node_rows) {
  using vorn::graph::memdb::v2::row_arena;
  if (plan.arena_bytes == 0) return fault_kind::none;
  row_arena* arena = row_arena::create(plan.arena_bytes);
  vorn::graph::memdb::v2::arena_hold hold(arena);
  const uint32_t w = t.width;
  std::atomic<bool> bad{false}, partial{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, plan.blocks.size(), 1), [&](const tbb::blocked_range<size_t>& br) {
    for (size_t b = br.begin(); b != br.end(); ++b) {
      // The block's rows each take one reference (a block that never runs takes none).
      size_t filled = 0;
      each_in_block(plan, b, 1, [&](size_t, const char*, size_t bytes) { filled += bytes != 0; });
      arena->hold(filled);
      char* dst = arena->bytes() + plan.blocks[b].second;
      each_in_block(plan, b, 1, [&](size_t i, const char* src, size_t n) {
        if (n == 0) return;
        if (n % w != 0) partial.store(true, std::memory_order_relaxed);
        std::memcpy(dst, src, n);
        t.rows[i].adopt(arena, dst, n);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(dst);
        for (size_t k = 0, m = n / w; k < m; ++k, p += w) {
          const uint32_t other = reinterpret_cast<const rel_entity_ref*>(p)->other();
          if (p[0] >= EMPTY_TYPE && (other & NODE_ID_MASK) == NO_NODE_ID) continue;
          const bool flagged = (other & NODE_ID_FLAG) != 0;
          if (flagged != out_records || (other & NODE_ID_MASK) >= node_rows) bad.store(true, std::memory_order_relaxed);
        }
        dst += row_arena::footprint(n);
      });
    }
  });
  return partial.load() ? fault_kind::partial_record : bad.load() ? fault_kind::content : fault_kind::none;
}

// Waits for a task group on every path out of a scope; on a path that already fails (a refusal
// returned, an exception passing), what the tasks threw is dropped with their tables.
struct joined {
  tbb::task_group& g;
  ~joined() {
    try {
      g.wait();
    } catch (...) {
    }
  }
};

// The whole payload: header, sections, nothing after them. Each section is walked on this thread
// (checking every count and length before anything is allocated from it); its lists, rows and
// records are made on the workers meanwhile, and every fault they find refuses the image at the end.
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
  // bytes: with that checked, the tables can be sized from the counts.
  const uint64_t lists = n_adj + n_out + n_in;
  if (n_adj > in.left() / 8 || n_out > in.left() / 8 || lists > in.left() / 8 ||
      (node_width && n_nodes > (in.left() - lists * 8) / node_width))
    return refuse("header: counts exceed the image");
  // Every record and adjacency entry must name a node that has both a record and its rows.
  const uint64_t ids = std::min(n_nodes, n_out);
  const uint32_t w = out.out_table.width;
  // What the workers make, and their verdicts; declared before the tasks' guard, which outlives none
  // of it.
  walked adj_plan, out_plan, in_plan, tag_plan;
  std::atomic<bool> bad_adj{false};
  std::atomic<fault_kind> bad_out{fault_kind::none}, bad_in{fault_kind::none};
  tbb::task_group copies;
  joined join_copies{copies};

  // adj
  uint64_t n = 0;
  if (!in.u64(n) || n != n_adj) return refuse("adj: count disagrees with the header");
  if (!fits(in, n, 8)) return refuse("adj: list count exceeds the image");
  if (STATUS_ENUM s = walk_lists(in, n, sizeof(uint32_t), false, "adj", refuse, adj_plan)) return s;
  out.adj_lists = n;
  // Every entry must name a node, whether the lists are kept or only checked.
  const auto names_node = [ids](uint32_t v) { return (v & NODE_ID_MASK) < ids; };
  if (out.keep_adj) {
    copies.run([&out, &adj_plan, &bad_adj, names_node] {
      size_fresh(out.adj, static_cast<size_t>(adj_plan.lists));
      bad_adj = !place_lists(adj_plan, out.adj, [names_node](const std::vector<uint32_t>& l) {
        return std::all_of(l.begin(), l.end(), names_node);
      });
    });
  } else {
    copies.run([&adj_plan, &bad_adj, names_node] { bad_adj = !each_entry_ok(adj_plan, names_node); });
  }

  // node
  if (!in.u64(n) || n != n_nodes) return refuse("node: count disagrees with the header");
  if (!fits(in, n, node_width)) return refuse("node: record count exceeds the image");
  const size_t node_bytes = static_cast<size_t>(n) * node_width;
  const char* records = in.take(node_bytes);
  copies.run([&out, records, node_bytes] { out.nodes.bytes().assign(records, records + node_bytes); });

  // rel, rel rev
  struct rel_section {
    const char* what;
    uint64_t expected;
    vorn::global::rel_table& table;
    walked& plan;
    std::atomic<fault_kind>& bad;
    bool out_records;
  };
  for (const rel_section& r : {rel_section{"rel table", n_out, out.out_table, out_plan, bad_out, true},
                               rel_section{"rel rev table", n_in, out.in_table, in_plan, bad_in, false}}) {
    const std::string what = r.what;
    if (!in.u64(n)) return refuse(what + ": truncated count");
    if (n != r.expected) return refuse(what + ": row count disagrees with the header");
    if (!fits(in, n, 8)) return refuse(what + ": row count exceeds the image");
    if (w == 0) return refuse(what + ": edge record width 0");
    if (STATUS_ENUM s = walk_lists(in, n, 1, true, what, refuse, r.plan)) return s;
    copies.run([&table = r.table, &plan = r.plan, &bad = r.bad, out_records = r.out_records, ids] {
      if (table.rows.size() != plan.lists) size_fresh(table.rows, static_cast<size_t>(plan.lists));  // not sized ahead
      bad = place_rows(plan, table, out_records, ids);
    });
  }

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
      if (STATUS_ENUM s = walk_lists(in, t, sizeof(int), false, "tag", refuse, tag_plan)) return s;
      out.tags = std::make_unique<std::vector<std::vector<int>>>();
      // Tags take any value: their lists are never refused.
      copies.run([&out, &tag_plan] {
        size_fresh(*out.tags, static_cast<size_t>(tag_plan.lists));
        (void)place_lists(tag_plan, *out.tags, [](const auto&) { return true; });
      });
    } else {
      return refuse("unexpected section \"" + name + "\"");
    }
  }
  if (seen != flags) return refuse("a section announced by the header is missing");
  copies.wait();
  if (bad_adj) return refuse("adj: entry names no node");
  for (const auto& [what, bad] : {std::pair<const char*, fault_kind>{"rel table", bad_out.load()},
                                  std::pair<const char*, fault_kind>{"rel rev table", bad_in.load()}}) {
    if (bad == fault_kind::partial_record) return refuse(std::string(what) + ": list length is not whole records");
    if (bad == fault_kind::content) return refuse(std::string(what) + ": edge record names no node");
  }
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
    out.tables->keep_adj = false;                 // the graph builds its table when first asked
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
