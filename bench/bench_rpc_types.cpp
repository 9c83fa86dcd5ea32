// Cost of encoding and decoding the RPC records through the generated code and peer_protocol over
// TBinaryProtocolT<TMemoryBuffer>, each beside the floor of the wire format: a plain serial loop that
// writes and reads the same bytes from std::vectors of plain structs.
//  - paths_v2 (concurrent vectors of concurrent vectors) and its plain-vector twin one_path_v3, which
//    has the same bytes: 10^3 paths of 100 edge_basic (10^4 with VORN_BENCH_FULL=1);
//  - graph: 10^4 nodes of 10 properties in a concurrent unordered map and 10^5 edges in a concurrent
//    vector (10^5 and 10^6 full);
//  - neighbour_v2: 10^3 concurrent maps of 10 keys to concurrent vectors of 10 node_basic (10^4 full).
// Goals (regression guards): paths_v2 decodes within 10x of one_path_v3 (the append-then-copy
// decoding of concurrent vectors is that cost); one_path_v3 encodes and decodes within 40x of the
// floor. A worse ratio means a slower protocol or transport class, or an extra copy, crept in. The
// generated codec is not tuned by hand; the benchmark only makes its cost visible.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <thrift/transport/TBufferTransports.h>

#include "bench/bench_util.h"
#include "rpc/peer_protocol.h"
#include "rpc/vorntypes_types.h"

namespace {

namespace t = ::devivu::thrift;
using apache::thrift::transport::TMemoryBuffer;
using vorn::bench::results;
using vorn::bench::timed;

bool g_full = false;
uint64_t scale() { return g_full ? 10 : 1; }

// Room for the full-size graph (about 70 MB) in one message.
const vorn::graph::rpc::peer_limits kLimits{.max_message_size = 1 << 30, .max_string_size = 1 << 20,
                                            .max_container_size = 1 << 24};

// ---- The floor: plain structs, written and read as the binary protocol's bytes. ----

struct plain_edge_basic {
  int32_t src = 0, dst = 0, id = 0;
  int16_t type = 0;
};
struct plain_node_basic {
  int32_t id = 0;
  int16_t type = 0;
};
template <class K, class V>
struct plain_map : std::vector<std::pair<K, V>> {};
struct plain_node {
  std::string type;
  plain_map<std::string, std::string> props;
};
struct plain_edge {
  int32_t start = 0, end = 0, rel = 0;
  std::string type;
  plain_map<std::string, std::string> props;
};

template <class T> constexpr int8_t code = 12;  // records
template <> constexpr int8_t code<int16_t> = 6;
template <> constexpr int8_t code<int32_t> = 8;
template <> constexpr int8_t code<int64_t> = 10;
template <> constexpr int8_t code<double> = 4;
template <> constexpr int8_t code<std::string> = 11;
template <class T> constexpr int8_t code<std::vector<T>> = 15;
template <class K, class V> constexpr int8_t code<plain_map<K, V>> = 13;

// Big-endian on the wire.
template <class U>
U swap_bytes(U v) {
  if constexpr (sizeof(U) == 2) return std::bit_cast<U>(__builtin_bswap16(std::bit_cast<uint16_t>(v)));
  if constexpr (sizeof(U) == 4) return std::bit_cast<U>(__builtin_bswap32(std::bit_cast<uint32_t>(v)));
  if constexpr (sizeof(U) == 8) return std::bit_cast<U>(__builtin_bswap64(std::bit_cast<uint64_t>(v)));
  return v;
}

struct writer {
  std::vector<uint8_t> out;  // grown by doubling, never value-initialised per write
  size_t n = 0;
  template <class U>
  void raw(U v) {
    if (n + sizeof(U) > out.size()) out.resize(std::max<size_t>(2 * out.size(), 4096));
    v = swap_bytes(v);
    std::memcpy(out.data() + n, &v, sizeof(U));
    n += sizeof(U);
  }
  void bytes(const std::string& s) {
    while (n + s.size() > out.size()) out.resize(std::max<size_t>(2 * out.size(), 4096));
    std::memcpy(out.data() + n, s.data(), s.size());
    n += s.size();
  }
  std::string str() const { return std::string(reinterpret_cast<const char*>(out.data()), n); }
  void field(int8_t type, int16_t id) { raw(type), raw(id); }
  void stop() { raw(int8_t{0}); }
};
struct reader {
  const uint8_t* p;
  const uint8_t* end;
  template <class U>
  U raw() {
    if (end - p < static_cast<ptrdiff_t>(sizeof(U))) throw std::runtime_error("floor: input ends");
    U v;
    std::memcpy(&v, p, sizeof(U));
    p += sizeof(U);
    if constexpr (sizeof(U) > 1) v = swap_bytes(v);
    return v;
  }
  void field(int8_t type, int16_t id) {
    const int8_t t = raw<int8_t>();
    if (t != type || raw<int16_t>() != id) throw std::runtime_error("floor: unexpected field");
  }
  void stop() {
    if (raw<int8_t>() != 0) throw std::runtime_error("floor: expected stop");
  }
};

template <class T> requires std::is_arithmetic_v<T>
void put(writer& w, T v) { w.raw(v); }
void put(writer& w, double v) { w.raw(std::bit_cast<int64_t>(v)); }
void put(writer& w, const std::string& s) {
  w.raw(static_cast<int32_t>(s.size()));
  w.bytes(s);
}
template <class T>
void put(writer& w, const std::vector<T>& v) {
  w.raw(code<T>), w.raw(static_cast<int32_t>(v.size()));
  for (const T& e : v) put(w, e);
}
template <class K, class V>
void put(writer& w, const plain_map<K, V>& m) {
  w.raw(code<K>), w.raw(code<V>), w.raw(static_cast<int32_t>(m.size()));
  for (const auto& [k, v] : m) put(w, k), put(w, v);
}
template <class T>
void put_field(writer& w, int16_t id, const T& v) { w.field(code<T>, id), put(w, v); }
void put(writer& w, const plain_edge_basic& e) {
  put_field(w, 1, e.src), put_field(w, 2, e.dst), put_field(w, 3, e.id), put_field(w, 4, e.type), w.stop();
}
void put(writer& w, const plain_node_basic& n) { put_field(w, 1, n.id), put_field(w, 2, n.type), w.stop(); }
void put(writer& w, const plain_node& n) { put_field(w, 1, n.type), put_field(w, 2, n.props), w.stop(); }
void put(writer& w, const plain_edge& e) {
  put_field(w, 1, e.start), put_field(w, 2, e.end), put_field(w, 3, e.rel), put_field(w, 4, e.type),
      put_field(w, 5, e.props), w.stop();
}

template <class T> requires std::is_arithmetic_v<T>
void get(reader& r, T& v) { v = r.raw<T>(); }
void get(reader& r, double& v) { v = std::bit_cast<double>(r.raw<int64_t>()); }
void get(reader& r, std::string& s) {
  const int32_t n = r.raw<int32_t>();
  if (n < 0 || r.end - r.p < n) throw std::runtime_error("floor: bad string");
  s.assign(reinterpret_cast<const char*>(r.p), static_cast<size_t>(n));
  r.p += n;
}
template <class T>
void get(reader& r, std::vector<T>& v) {
  r.raw<int8_t>();
  v.resize(static_cast<size_t>(r.raw<int32_t>()));
  for (T& e : v) get(r, e);
}
template <class K, class V>
void get(reader& r, plain_map<K, V>& m) {
  r.raw<int8_t>(), r.raw<int8_t>();
  m.resize(static_cast<size_t>(r.raw<int32_t>()));
  for (auto& [k, v] : m) get(r, k), get(r, v);
}
template <class T>
void get_field(reader& r, int16_t id, T& v) { r.field(code<T>, id), get(r, v); }
void get(reader& r, plain_edge_basic& e) {
  get_field(r, 1, e.src), get_field(r, 2, e.dst), get_field(r, 3, e.id), get_field(r, 4, e.type), r.stop();
}
void get(reader& r, plain_node_basic& n) { get_field(r, 1, n.id), get_field(r, 2, n.type), r.stop(); }
void get(reader& r, plain_node& n) { get_field(r, 1, n.type), get_field(r, 2, n.props), r.stop(); }
void get(reader& r, plain_edge& e) {
  get_field(r, 1, e.start), get_field(r, 2, e.end), get_field(r, 3, e.rel), get_field(r, 4, e.type),
      get_field(r, 5, e.props), r.stop();
}

// The three records' floors: the response trio, then the record's own fields.
struct response_head {
  int32_t status = 0;
  std::string message;
  double cost_time = 0;
};
void put(writer& w, const response_head& h) {
  put_field(w, 1, h.status), put_field(w, 2, h.message), put_field(w, 3, h.cost_time);
}
void get(reader& r, response_head& h) {
  get_field(r, 1, h.status), get_field(r, 2, h.message), get_field(r, 3, h.cost_time);
}
struct plain_paths {
  response_head head;
  std::vector<std::vector<plain_edge_basic>> paths;
  std::vector<plain_node_basic> nodes;
  std::vector<std::string> node_types, edge_types;
};
void put(writer& w, const plain_paths& p) {
  put(w, p.head), put_field(w, 4, p.paths), put_field(w, 5, p.nodes), put_field(w, 6, p.node_types),
      put_field(w, 7, p.edge_types), w.stop();
}
void get(reader& r, plain_paths& p) {
  get(r, p.head), get_field(r, 4, p.paths), get_field(r, 5, p.nodes), get_field(r, 6, p.node_types),
      get_field(r, 7, p.edge_types), r.stop();
}
struct plain_graph {
  response_head head;
  plain_map<int32_t, plain_node> nodes;
  std::vector<plain_edge> relations;
};
void put(writer& w, const plain_graph& g) { put(w, g.head), put_field(w, 4, g.nodes), put_field(w, 5, g.relations), w.stop(); }
void get(reader& r, plain_graph& g) { get(r, g.head), get_field(r, 4, g.nodes), get_field(r, 5, g.relations), r.stop(); }
struct plain_neighbour {
  response_head head;
  std::vector<plain_map<int32_t, std::vector<plain_node_basic>>> nodes;
  std::vector<int64_t> counts;
  std::vector<std::string> node_types;
};
void put(writer& w, const plain_neighbour& n) {
  put(w, n.head), put_field(w, 4, n.nodes), put_field(w, 5, n.counts), put_field(w, 6, n.node_types), w.stop();
}
void get(reader& r, plain_neighbour& n) {
  get(r, n.head), get_field(r, 4, n.nodes), get_field(r, 5, n.counts), get_field(r, 6, n.node_types), r.stop();
}

// ---- The records and their floors, built once per size. ----

std::vector<std::string> type_names(const char* stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

struct paths_data {
  t::one_path_v3 plain;
  t::paths_v2 concurrent;
  plain_paths floor;
};
const paths_data& paths() {
  static std::optional<paths_data> d;
  if (d) return *d;
  d.emplace();
  vorn::bench::rng r{25};
  const uint64_t n_paths = 1000 * scale();
  auto& f = d->floor;
  f.head = {0, "ok", 0.25};
  f.paths.resize(n_paths);
  for (auto& path : f.paths) {
    path.resize(100);
    for (auto& e : path)
      e = {static_cast<int32_t>(r.next() % 1000000), static_cast<int32_t>(r.next() % 1000000),
           static_cast<int32_t>(r.next() % 10000000), static_cast<int16_t>(r.next() % 8)};
  }
  f.nodes.resize(n_paths * 10);
  for (auto& n : f.nodes) n = {static_cast<int32_t>(r.next() % 1000000), static_cast<int16_t>(r.next() % 4)};
  f.node_types = type_names("node_type_", 4);
  f.edge_types = type_names("edge_type_", 8);
  auto to_edge = [](const plain_edge_basic& e) {
    t::edge_basic x;
    x.src_node_id = e.src, x.dest_node_id = e.dst, x.edge_id = e.id, x.edge_type = e.type;
    return x;
  };
  auto to_node = [](const plain_node_basic& n) {
    t::node_basic x;
    x.node_id = n.id, x.node_type = n.type;
    return x;
  };
  for (auto* rec : {&d->plain}) {
    rec->status = f.head.status, rec->message = f.head.message, rec->cost_time = f.head.cost_time;
    for (const auto& path : f.paths) {
      auto& out = rec->paths.emplace_back();
      for (const auto& e : path) out.push_back(to_edge(e));
    }
    for (const auto& n : f.nodes) rec->nodes.push_back(to_node(n));
    rec->node_type_mapping = f.node_types;
    rec->edge_type_mapping = f.edge_types;
  }
  auto& c = d->concurrent;
  c.status = f.head.status, c.message = f.head.message, c.cost_time = f.head.cost_time;
  for (const auto& path : f.paths) {
    auto& out = *c.paths.emplace_back();
    for (const auto& e : path) out.push_back(to_edge(e));
  }
  for (const auto& n : f.nodes) c.nodes.push_back(to_node(n));
  c.node_type_mapping = f.node_types;
  c.edge_type_mapping = f.edge_types;
  return *d;
}

struct graph_data {
  t::graph record;
  plain_graph floor;
};
const graph_data& graph() {
  static std::optional<graph_data> d;
  if (d) return *d;
  d.emplace();
  vorn::bench::rng r{26};
  const uint64_t n_nodes = 10000 * scale(), n_edges = 100000 * scale();
  auto& g = d->record;
  g.message = "ok";
  for (uint64_t i = 0; i < n_nodes; ++i) {
    t::node n;
    n.type = "person";
    for (int p = 0; p < 10; ++p) n.props["prop_" + std::to_string(p)] = "value_" + std::to_string(r.next() % 100000);
    g.nodes.emplace(static_cast<int32_t>(i), std::move(n));
  }
  for (uint64_t e = 0; e < n_edges; ++e) {
    t::edge x;
    x.start_id = static_cast<int32_t>(r.next() % n_nodes), x.end_id = static_cast<int32_t>(r.next() % n_nodes);
    x.rel_id = static_cast<int32_t>(e);
    x.type = "knows";
    g.relations.push_back(std::move(x));
  }
  // The floor in the record's own iteration order, so that both write the same bytes.
  auto& f = d->floor;
  f.head = {g.status, g.message, g.cost_time};
  for (const auto& [k, n] : g.nodes) {
    plain_node p{n.type, {}};
    for (const auto& kv : n.props) p.props.push_back(kv);
    f.nodes.emplace_back(k, std::move(p));
  }
  for (const auto& e : g.relations) f.relations.push_back({e.start_id, e.end_id, e.rel_id, e.type, {}});
  return *d;
}

struct neighbour_data {
  t::neighbour_v2 record;
  plain_neighbour floor;
};
const neighbour_data& neighbour() {
  static std::optional<neighbour_data> d;
  if (d) return *d;
  d.emplace();
  vorn::bench::rng r{27};
  auto& n = d->record;
  n.message = "ok";
  for (uint64_t i = 0; i < 1000 * scale(); ++i) {
    auto& m = *n.nodes.emplace_back();
    for (int32_t k = 0; k < 10; ++k) {
      auto& v = m[k];
      for (int j = 0; j < 10; ++j) {
        t::node_basic b;
        b.node_id = static_cast<int32_t>(r.next() % 1000000), b.node_type = static_cast<int16_t>(r.next() % 4);
        v.push_back(b);
      }
    }
    n.neighbour_count.push_back(static_cast<int64_t>(r.next() % 100000));
  }
  n.node_type_mapping = type_names("node_type_", 4);
  auto& f = d->floor;
  f.head = {n.status, n.message, n.cost_time};
  for (const auto& m : n.nodes) {
    auto& out = f.nodes.emplace_back();
    for (const auto& [k, v] : m) {
      std::vector<plain_node_basic> list;
      for (const auto& b : v) list.push_back({b.node_id, b.node_type});
      out.emplace_back(k, std::move(list));
    }
  }
  f.counts.assign(n.neighbour_count.begin(), n.neighbour_count.end());
  f.node_types = n.node_type_mapping;
  return *d;
}

// ---- Timing. ----

template <class R>
std::string encode_bytes(const R& record) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  auto protocol = vorn::graph::rpc::peer_protocol(buffer, kLimits);
  record.write(protocol.get());
  return buffer->getBufferAsString();
}
template <class Plain>
std::string floor_bytes(const Plain& p) {
  writer w;
  put(w, p);
  return w.str();
}

// Bytes of each benchmark's message, for MB/s in the summary.
std::map<std::string, double>& sizes() {
  static std::map<std::string, double> s;
  return s;
}

template <class R>
void bench_encode(benchmark::State& state, const std::string& name, const R& record) {
  const std::string bytes = encode_bytes(record);
  auto buffer = std::make_shared<TMemoryBuffer>(static_cast<uint32_t>(bytes.size()));
  auto protocol = vorn::graph::rpc::peer_protocol(buffer, kLimits);
  const int iters = timed(state, name, [&] { buffer->resetBuffer(); }, [&] { benchmark::DoNotOptimize(record.write(protocol.get())); });
  if (buffer->getBufferAsString() != bytes) state.SkipWithError("encoding changed between runs");
  state.SetBytesProcessed(static_cast<int64_t>(iters) * static_cast<int64_t>(bytes.size()));
  sizes()[name] = static_cast<double>(bytes.size());
}

template <class R>
void bench_decode(benchmark::State& state, const std::string& name, const std::string& bytes) {
  std::shared_ptr<TMemoryBuffer> buffer;
  std::shared_ptr<apache::thrift::protocol::TBinaryProtocolT<TMemoryBuffer>> protocol;
  std::optional<R> record;
  const int iters = timed(
      state, name,
      [&] {
        record.reset();  // releasing the previous result stays outside the clock
        record.emplace();
        buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                 static_cast<uint32_t>(bytes.size()), TMemoryBuffer::OBSERVE);
        protocol = vorn::graph::rpc::peer_protocol(buffer, kLimits);
      },
      [&] { benchmark::DoNotOptimize(record->read(protocol.get())); });
  if (encode_bytes(*record).size() != bytes.size()) state.SkipWithError("decoded record differs");
  state.SetBytesProcessed(static_cast<int64_t>(iters) * static_cast<int64_t>(bytes.size()));
  sizes()[name] = static_cast<double>(bytes.size());
}

template <class Plain>
void bench_floor(benchmark::State& state, const std::string& name, const Plain& plain, const std::string& record_bytes) {
  const std::string bytes = floor_bytes(plain);
  if (bytes != record_bytes) {
    state.SkipWithError("the floor writes other bytes than the record");
    return;
  }
  writer w;
  w.out.resize(bytes.size());
  const int e = timed(state, name + "/floor_encode", [&] { w.n = 0; }, [&] { put(w, plain); });
  benchmark::DoNotOptimize(w.out.data());
  Plain back;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  double decode_total = 0;
  for (int i = 0; i < e; ++i) {
    back = Plain{};  // releasing the previous result stays outside the clock
    reader r{data, data + bytes.size()};
    const auto t0 = std::chrono::steady_clock::now();
    get(r, back);
    decode_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  results()[name + "/floor_decode"] = e ? decode_total / e : 0;
  if (floor_bytes(back) != bytes) state.SkipWithError("the floor's decode lost data");
  state.SetBytesProcessed(static_cast<int64_t>(e) * static_cast<int64_t>(bytes.size()));
  sizes()[name + "/floor_encode"] = sizes()[name + "/floor_decode"] = static_cast<double>(bytes.size());
}

void BM_Paths_Encode_ConcurrentV2(benchmark::State& s) { bench_encode(s, "paths_v2/encode", paths().concurrent); }
void BM_Paths_Decode_ConcurrentV2(benchmark::State& s) {
  bench_decode<t::paths_v2>(s, "paths_v2/decode", encode_bytes(paths().concurrent));
}
void BM_Paths_Encode_PlainV3(benchmark::State& s) { bench_encode(s, "one_path_v3/encode", paths().plain); }
void BM_Paths_Decode_PlainV3(benchmark::State& s) {
  bench_decode<t::one_path_v3>(s, "one_path_v3/decode", encode_bytes(paths().plain));
}
void BM_Paths_Floor(benchmark::State& s) { bench_floor(s, "paths", paths().floor, encode_bytes(paths().plain)); }
void BM_Graph_Encode(benchmark::State& s) { bench_encode(s, "graph/encode", graph().record); }
void BM_Graph_Decode(benchmark::State& s) { bench_decode<t::graph>(s, "graph/decode", encode_bytes(graph().record)); }
void BM_Graph_Floor(benchmark::State& s) { bench_floor(s, "graph", graph().floor, encode_bytes(graph().record)); }
void BM_Neighbour_Encode(benchmark::State& s) { bench_encode(s, "neighbour_v2/encode", neighbour().record); }
void BM_Neighbour_Decode(benchmark::State& s) {
  bench_decode<t::neighbour_v2>(s, "neighbour_v2/decode", encode_bytes(neighbour().record));
}
void BM_Neighbour_Floor(benchmark::State& s) {
  bench_floor(s, "neighbour_v2", neighbour().floor, encode_bytes(neighbour().record));
}

#define VORN_RPC_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)
VORN_RPC_BENCH(BM_Paths_Encode_ConcurrentV2);
VORN_RPC_BENCH(BM_Paths_Decode_ConcurrentV2);
VORN_RPC_BENCH(BM_Paths_Encode_PlainV3);
VORN_RPC_BENCH(BM_Paths_Decode_PlainV3);
VORN_RPC_BENCH(BM_Paths_Floor);
VORN_RPC_BENCH(BM_Graph_Encode);
VORN_RPC_BENCH(BM_Graph_Decode);
VORN_RPC_BENCH(BM_Graph_Floor);
VORN_RPC_BENCH(BM_Neighbour_Encode);
VORN_RPC_BENCH(BM_Neighbour_Decode);
VORN_RPC_BENCH(BM_Neighbour_Floor);

void summary() {
  auto& r = results();
  auto mbps = [&](const std::string& k) { return r[k] > 0 ? sizes()[k] / r[k] / 1e6 : 0.0; };
  auto ratio = [&](const std::string& a, const std::string& b) { return r[b] > 0 ? r[a] / r[b] : 0.0; };
  std::printf("\nRPC records through peer_protocol over TMemoryBuffer (%s sizes), MB/s:\n", g_full ? "full" : "default");
  std::printf("  %-22s %10s %10s\n", "", "encode", "decode");
  const char* rows[][3] = {{"paths_v2", "paths_v2/encode", "paths_v2/decode"},
                           {"one_path_v3", "one_path_v3/encode", "one_path_v3/decode"},
                           {"paths floor", "paths/floor_encode", "paths/floor_decode"},
                           {"graph", "graph/encode", "graph/decode"},
                           {"graph floor", "graph/floor_encode", "graph/floor_decode"},
                           {"neighbour_v2", "neighbour_v2/encode", "neighbour_v2/decode"},
                           {"neighbour_v2 floor", "neighbour_v2/floor_encode", "neighbour_v2/floor_decode"}};
  for (const auto& row : rows) std::printf("  %-22s %10.0f %10.0f\n", row[0], mbps(row[1]), mbps(row[2]));
  const double twin = ratio("paths_v2/decode", "one_path_v3/decode");
  const double enc_floor = ratio("one_path_v3/encode", "paths/floor_encode");
  const double dec_floor = ratio("one_path_v3/decode", "paths/floor_decode");
  std::printf("Ratios (time):\n");
  std::printf("  paths_v2 / one_path_v3 decode   %6.1fx (goal <= 10x) %s\n", twin, twin <= 10 ? "ok" : "MISSED");
  std::printf("  paths_v2 / one_path_v3 encode   %6.1fx\n", ratio("paths_v2/encode", "one_path_v3/encode"));
  std::printf("  one_path_v3 / floor encode      %6.1fx (goal <= 40x) %s\n", enc_floor, enc_floor <= 40 ? "ok" : "MISSED");
  std::printf("  one_path_v3 / floor decode      %6.1fx (goal <= 40x) %s\n", dec_floor, dec_floor <= 40 ? "ok" : "MISSED");
  std::printf("  graph / floor encode, decode    %6.1fx %6.1fx\n", ratio("graph/encode", "graph/floor_encode"),
              ratio("graph/decode", "graph/floor_decode"));
  std::printf("  neighbour_v2 / floor enc, dec   %6.1fx %6.1fx\n", ratio("neighbour_v2/encode", "neighbour_v2/floor_encode"),
              ratio("neighbour_v2/decode", "neighbour_v2/floor_decode"));
}

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, summary); }
