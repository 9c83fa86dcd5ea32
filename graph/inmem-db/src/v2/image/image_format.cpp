#include "graph/inmem-db/src/v2/image/image_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "bedrock/huge_pages.h"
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

// A section of length-prefixed lists as its walk finds them: where every kBlock-th list's length
// field is (and, for the rows of a relation table, where that row goes among the table's arenas)
// and the number of lists. The walk is the one serial step of a load, so it hands the lists over in
// chunks of whole blocks while it goes on: the workers make a chunk while the walk is still on the
// ones after it. `blocks` is reserved for the whole section before the walk starts, so the entries
// the workers read never move while the walk appends.
struct walked {
  static constexpr size_t kBlock = 2048;
  uint64_t lists = 0;
  std::vector<std::pair<const char*, size_t>> blocks;
};

// The blocks [first, last) of a walked section, whose rows take the bytes [from, to) of the table's
// arena space. A chunk of rows gets an arena of its own, so it can be made before the walk knows what
// the rest of the table takes.
struct chunk {
  size_t first = 0, last = 0;
  size_t from = 0, to = 0;
};

// A chunk closes at a block boundary: a chunk of lists once it holds kChunkBlocks blocks, a chunk of
// rows once its rows take as many bytes as the section's rows before it, at least kFirstChunkBytes
// and at most kChunkBytes. The first chunks of rows are small, so the workers start early; the later
// ones grow, so a large table comes in a dozen arenas (each a huge-page block) rather than hundreds,
// while what is left to make after the walk ends stays a short run on all workers.
constexpr size_t kChunkBlocks = 32;
constexpr size_t kFirstChunkBytes = size_t{1} << 20;
constexpr size_t kChunkBytes = size_t{32} << 20;

// Steps over n lists (each length counts units of `unit` bytes), checking every length against the
// bytes left, notes the blocks and hands every chunk over as soon as it is walked; with `arena`,
// places the rows in arena space. It does no more per list than that (no division: what else a
// length must satisfy is checked by the workers that make the lists). On a refusal the chunks handed
// over before it still run; their lists are dropped with the refused tables.
STATUS_ENUM walk_lists(in_block& in, uint64_t n, uint64_t unit, bool arena, const std::string& what,
                       const refusal& refuse, walked& plan, const std::function<void(const chunk&)>& hand_over) {
  plan.lists = n;
  plan.blocks.reserve(static_cast<size_t>(n / walked::kBlock + 1));
  const uint64_t longest = UINT64_MAX / unit;
  size_t at = 0;
  chunk c;
  for (uint64_t i = 0; i < n; ++i) {
    if (i % walked::kBlock == 0) {
      const size_t b = plan.blocks.size();
      const bool full = arena ? at - c.from >= std::clamp(c.from, kFirstChunkBytes, kChunkBytes)
                              : b - c.first >= kChunkBlocks;
      if (full) {
        c.last = b;
        c.to = at;
        hand_over(c);
        c = chunk{b, b, at, at};
      }
      plan.blocks.emplace_back(in.at(), at);
    }
    uint64_t len = 0;
    if (!in.u64(len)) return refuse(what + ": truncated list");
    if (len > longest || len * unit > in.left()) return refuse(what + ": list length exceeds the image");
    const size_t bytes = static_cast<size_t>(len * unit);
    in.take(bytes);
    if (arena && bytes) at += vorn::global::row_arena::footprint(bytes);
  }
  if (plan.blocks.size() > c.first) {
    c.last = plan.blocks.size();
    c.to = at;
    hand_over(c);
  }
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

// Fills lists[i] (sized by the caller) for the lists of a chunk, on the workers, each list checked by
// ok_list while its bytes are in cache. False when ok_list refused one.
template <class List, class OkList>
bool place_lists(const walked& plan, const chunk& c, std::vector<List>& lists, const OkList& ok_list) {
  using T = typename List::value_type;
  static_assert(std::is_trivially_copyable_v<T>);
  std::atomic<bool> bad{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(c.first, c.last, 1), [&](const tbb::blocked_range<size_t>& br) {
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

// Reserves room for n elements in fresh storage and maps it on the workers before anything is
// written to it. On fresh memory each 4 KiB page first reached is a fault (on this kind of VM an
// expensive one): a vector constructed or copied into on one thread walks through all of them
// serially, which for the million lists of a million-node graph took longer than copying the lists'
// bytes on all workers. The storage is advised for huge pages where the kernel grants them and touched
// by the workers a page at a time; the caller constructs the elements afterwards, on mapped memory.
template <class T>
std::vector<T> reserve_mapped(size_t n) {
  std::vector<T> fresh;
  fresh.reserve(n);
  char* const base = reinterpret_cast<char*>(fresh.data());
  const size_t bytes = n * sizeof(T);
  constexpr size_t kPage = 4096, kHuge = size_t{2} << 20;
  vorn::graph::mem::advise_huge_pages(base, bytes);  // a hint only
  // Raw storage, not yet objects: a byte written per page maps it. Volatile, so that the stores
  // stay although the elements are constructed over them right after.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, bytes, kHuge), [base](const tbb::blocked_range<size_t>& r) {
    for (size_t at = r.begin(); at < r.end(); at += kPage) static_cast<volatile char*>(base)[at] = 0;
  });
  return fresh;
}

// Makes v a vector of n empty lists (a table's rows, the adjacency or tag lists) in fresh storage.
template <class T>
void size_fresh(std::vector<T>& v, size_t n) {
  std::vector<T> fresh = reserve_mapped<T>(n);
  fresh.resize(n);
  v.swap(fresh);
}

// Runs tasks on a task group once it opens; tasks handed over before that wait for it. The chunks
// of a section are handed over by the walk, which must not wait for the section's table to be sized;
// the task that sizes the table opens its gate.
class gate {
 public:
  explicit gate(tbb::task_group& g) : g_(g) {}
  void run(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!open_) {
        waiting_.push_back(std::move(f));
        return;
      }
    }
    g_.run(std::move(f));
  }
  void open() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
      ready.swap(waiting_);
    }
    for (auto& f : ready) g_.run(std::move(f));
  }

 private:
  tbb::task_group& g_;
  std::mutex m_;
  bool open_ = false;
  std::vector<std::function<void()>> waiting_;
};

// What the workers found wrong in the rows of a relation table.
struct row_faults {
  std::atomic<bool> partial_record{false};  // a row's length is not whole records
  std::atomic<bool> names_no_node{false};   // a record's other end names no node
};

// Copies the rows of a chunk of a walked relation-table section into an arena of their own, on the
// workers, checking every row while its bytes are in cache: its length must be whole records; every
// other-end id must name a node (a record and a row), out-records carrying bit 31, in-records not,
// while an empty record (type byte 254, 255 while a drop runs) may carry the no-node id instead.
// Throws std::bad_alloc when the arena cannot be had.
void place_rows(const walked& plan, const chunk& c, vorn::global::rel_table& t, bool out_records, uint64_t node_rows,
                row_faults& faults) {
  using vorn::global::row_arena;
  if (c.to == c.from) return;
  row_arena* arena = row_arena::create(c.to - c.from);
  vorn::global::arena_hold hold(arena);
  const uint32_t w = t.width;
  tbb::parallel_for(tbb::blocked_range<size_t>(c.first, c.last, 1), [&](const tbb::blocked_range<size_t>& br) {
    for (size_t b = br.begin(); b != br.end(); ++b) {
      // The block's rows each take one reference (a block that never runs takes none).
      size_t filled = 0;
      each_in_block(plan, b, 1, [&](size_t, const char*, size_t bytes) { filled += bytes != 0; });
      arena->hold(filled);
      char* dst = arena->bytes() + (plan.blocks[b].second - c.from);
      each_in_block(plan, b, 1, [&](size_t i, const char* src, size_t n) {
        if (n == 0) return;
        if (n % w != 0) faults.partial_record.store(true, std::memory_order_relaxed);
        std::memcpy(dst, src, n);
        t.rows[i].adopt(arena, dst, n);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(dst);
        for (size_t k = 0, m = n / w; k < m; ++k, p += w) {
          const uint32_t other = reinterpret_cast<const rel_entity_ref*>(p)->other();
          if (p[0] >= EMPTY_TYPE && (other & NODE_ID_MASK) == NO_NODE_ID) continue;
          const bool flagged = (other & NODE_ID_FLAG) != 0;
          if (flagged != out_records || (other & NODE_ID_MASK) >= node_rows)
            faults.names_no_node.store(true, std::memory_order_relaxed);
        }
        dst += row_arena::footprint(n);
      });
    }
  });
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
  // of it. The tables are sized from the header's counts at once, beside the walk; each section's
  // chunks wait at its gate until its table is sized.
  walked adj_plan, out_plan, in_plan, tag_plan;
  std::atomic<bool> bad_adj{false};
  row_faults out_faults, in_faults;
  tbb::task_group copies;
  gate adj_sized(copies), out_sized(copies), in_sized(copies), tags_sized(copies);
  joined join_copies{copies};
  copies.run([&out, &adj_sized, n_adj] {
    size_fresh(out.adj, static_cast<size_t>(n_adj));
    adj_sized.open();
  });
  for (auto [table, sized] : {std::pair{&out.out_table, &out_sized}, std::pair{&out.in_table, &in_sized}}) {
    copies.run([table, sized, n_out] {
      if (table->rows.size() != n_out) size_fresh(table->rows, static_cast<size_t>(n_out));  // not sized ahead
      sized->open();
    });
  }

  // adj
  uint64_t n = 0;
  if (!in.u64(n) || n != n_adj) return refuse("adj: count disagrees with the header");
  if (!fits(in, n, 8)) return refuse("adj: list count exceeds the image");
  const auto adj_chunk = [&out, &adj_plan, &adj_sized, &bad_adj, ids](const chunk& c) {
    adj_sized.run([&out, &adj_plan, &bad_adj, ids, c] {
      const bool ok = place_lists(adj_plan, c, out.adj, [ids](const std::vector<uint32_t>& l) {
        for (uint32_t v : l)
          if ((v & NODE_ID_MASK) >= ids) return false;
        return true;
      });
      if (!ok) bad_adj.store(true, std::memory_order_relaxed);
    });
  };
  if (STATUS_ENUM s = walk_lists(in, n, sizeof(uint32_t), false, "adj", refuse, adj_plan, adj_chunk)) return s;

  // node
  if (!in.u64(n) || n != n_nodes) return refuse("node: count disagrees with the header");
  if (!fits(in, n, node_width)) return refuse("node: record count exceeds the image");
  const size_t node_bytes = static_cast<size_t>(n) * node_width;
  const char* records = in.take(node_bytes);
  copies.run([&out, records, node_bytes] {
    std::vector<char> fresh = reserve_mapped<char>(node_bytes);
    fresh.assign(records, records + node_bytes);
    out.nodes.bytes().swap(fresh);
  });

  // rel, rel rev
  struct rel_section {
    const char* what;
    uint64_t expected;
    vorn::global::rel_table& table;
    walked& plan;
    gate& sized;
    row_faults& faults;
    bool out_records;
  };
  for (const rel_section& r : {rel_section{"rel table", n_out, out.out_table, out_plan, out_sized, out_faults, true},
                               rel_section{"rel rev table", n_in, out.in_table, in_plan, in_sized, in_faults, false}}) {
    const std::string what = r.what;
    if (!in.u64(n)) return refuse(what + ": truncated count");
    if (n != r.expected) return refuse(what + ": row count disagrees with the header");
    if (!fits(in, n, 8)) return refuse(what + ": row count exceeds the image");
    if (w == 0) return refuse(what + ": edge record width 0");
    const auto rows_chunk = [&r, ids](const chunk& c) {
      r.sized.run([&table = r.table, &plan = r.plan, &faults = r.faults, out_records = r.out_records, ids, c] {
        place_rows(plan, c, table, out_records, ids, faults);
      });
    };
    if (STATUS_ENUM s = walk_lists(in, n, 1, true, what, refuse, r.plan, rows_chunk)) return s;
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
      out.tags = std::make_unique<std::vector<std::vector<int>>>();
      copies.run([tags = out.tags.get(), &tags_sized, t] {
        size_fresh(*tags, static_cast<size_t>(t));
        tags_sized.open();
      });
      // Tags take any value: their lists are never refused.
      const auto tag_chunk = [tags = out.tags.get(), &tag_plan, &tags_sized](const chunk& c) {
        tags_sized.run([tags, &tag_plan, c] { (void)place_lists(tag_plan, c, *tags, [](const auto&) { return true; }); });
      };
      if (STATUS_ENUM s = walk_lists(in, t, sizeof(int), false, "tag", refuse, tag_plan, tag_chunk)) return s;
    } else {
      return refuse("unexpected section \"" + name + "\"");
    }
  }
  if (seen != flags) return refuse("a section announced by the header is missing");
  copies.wait();
  if (bad_adj) return refuse("adj: entry names no node");
  for (const auto& [what, faults] : {std::pair<const char*, row_faults*>{"rel table", &out_faults},
                                     std::pair<const char*, row_faults*>{"rel rev table", &in_faults}}) {
    if (faults->partial_record) return refuse(std::string(what) + ": list length is not whole records");
    if (faults->names_no_node) return refuse(std::string(what) + ": edge record names no node");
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
