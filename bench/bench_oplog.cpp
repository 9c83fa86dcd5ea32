// The oplog service on 127.0.0.1, each figure against a baseline timed in the same run.
//
//  - auth round trip: the synchronous client (TSocket + TBufferedTransport + peer_protocol, as the
//    remote pull builds it) against a TThreadedServer serving the generated processor factory.
//    Baseline: a plain TCP ping-pong (TCP_NODELAY on both ends) moving the same request and reply
//    byte counts, so the ratio is what Thrift's layers and the generated code add to one round trip.
//    Goal: at most 1.5x.
//  - one concurrent client shared by 8 threads against the same client used by 1 thread (auth calls
//    per second): what request pipelining over one connection buys.
//  - graph copy, bytes per second: the catalogue's receiver (copy stream over a socket into a staging
//    directory, files and directories fsynced) plus the install rename, fed by a sender thread.
//    Baseline: the same bytes read from the same kind of socket into one file through one 256 KiB
//    buffer, with one fsync. 256 MiB in 8 files (4 GiB in 100 files plus a 1 GiB image with --full).
//    Goal: at least 0.8x.
//  - graph copy, cost per file: the same receiver and install on a copy of 2,000 empty files (what
//    a store of many small tables sends), in microseconds per file. Baseline: creating, writing
//    and closing the same files in one directory with one directory fsync, no socket. Goal: at most
//    3x the baseline (the receiver syncs the staged store once, not once per file).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <fcntl.h>

#include <filesystem>
#include <thread>

#include "graph/inmem-db/src/graph_copy.h"
#include "rpc/devivu_oplog_interface.h"
#include "tests/support/graph_copy_kit.h"
#include "tests/support/oplog_loopback.h"

namespace {

namespace t = ::devivu::thrift;
using vorn::test::oplog_server;

bool g_full = false;

class auth_handler : public t::devivu_oplog_interfaceNull {
 public:
  void auth(t::inner_response& r, const std::string&, const std::string&) override {
    r.message = "ok";
    r.status = 0;
    r.cost_time = 0.25;
  }
};

oplog_server& server() {
  static oplog_server s(vorn::test::oplog_processors(
      std::make_shared<t::devivu_oplog_interfaceIfSingletonFactory>(std::make_shared<auth_handler>())));
  return s;
}

const std::string kUser = "replicator";
const std::string kPassword = "correct-horse-battery";

// The bytes of one auth request and one auth reply, as the client and the processor write them.
std::pair<size_t, size_t> auth_sizes() {
  auto req = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  t::devivu_oplog_interfaceClient client(vorn::graph::rpc::peer_protocol(req));
  client.send_auth(kUser, kPassword);
  auto rep = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(rep);
  t::devivu_oplog_interface_auth_result result;
  auth_handler().auth(result.success, kUser, kPassword);
  result.__isset.success = true;
  p.writeMessageBegin("auth", apache::thrift::protocol::T_REPLY, 0);
  result.write(&p);
  p.writeMessageEnd();
  return {req->available_read(), rep->available_read()};
}

std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}
std::mutex g_results_mutex;

void record(benchmark::State& s, const std::string& key, double per_second_or_us) {
  if (s.thread_index() != 0) return;
  std::lock_guard<std::mutex> lock(g_results_mutex);
  results()[key] = per_second_or_us;
}

void BM_Auth_SyncClient(benchmark::State& s) {
  vorn::test::oplog_connection c = vorn::test::connect_oplog(server().port());
  t::devivu_oplog_interfaceClient client(c.protocol);
  t::inner_response r;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : s) {
    client.auth(r, kUser, kPassword);
    benchmark::DoNotOptimize(r.status);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  record(s, "auth/sync_us", us / static_cast<double>(s.iterations()));
  c.transport->close();
}

void BM_Auth_PingPongBaseline(benchmark::State& s) {
  const auto [req, rep] = auth_sizes();
  const std::string reply(rep, 'r');
  vorn::test::raw_listener echo([&](int fd) {
    std::string in(req, '\0');
    while (vorn::test::read_exact(fd, in.data(), in.size()) && vorn::test::write_exact(fd, reply)) {
    }
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(echo.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    s.SkipWithError("connect");
    ::close(fd);
    return;
  }
  const std::string request(req, 'q');
  std::string in(rep, '\0');
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : s) {
    if (!vorn::test::write_exact(fd, request) || !vorn::test::read_exact(fd, in.data(), in.size())) {
      s.SkipWithError("ping-pong");
      break;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  record(s, "auth/pingpong_us", us / static_cast<double>(s.iterations()));
  ::close(fd);
}

// One concurrent client for every thread count; built by thread 0 before the threads start.
struct shared_concurrent {
  vorn::test::oplog_connection c;
  std::shared_ptr<t::devivu_oplog_interfaceConcurrentClient> client;
};
std::unique_ptr<shared_concurrent> g_concurrent;

void BM_Auth_ConcurrentClient(benchmark::State& s) {
  if (s.thread_index() == 0) {
    g_concurrent = std::make_unique<shared_concurrent>();
    g_concurrent->c = vorn::test::connect_oplog(server().port());
    g_concurrent->client = std::make_shared<t::devivu_oplog_interfaceConcurrentClient>(
        g_concurrent->c.protocol, std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
  }
  t::inner_response r;
  for (auto _ : s) {  // the loop's start is a barrier: the client exists by then
    g_concurrent->client->auth(r, kUser, kPassword);
    benchmark::DoNotOptimize(r.status);
  }
  s.SetItemsProcessed(s.iterations());
}

BENCHMARK(BM_Auth_PingPongBaseline)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Auth_SyncClient)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Auth_ConcurrentClient)->Threads(1)->Threads(8)->MinTime(1.0)->UseRealTime();


// ---- graph copy ----

const std::string& copy_bytes() {
  static const std::string bytes = [] {
    const int files = g_full ? 100 : 8;
    const size_t each = g_full ? (size_t{4} << 30) / 100 : (size_t{256} << 20) / 8;
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < files; ++i) list.emplace_back("f" + std::to_string(i) + ".sst", std::string(each, char('a' + i % 26)));
    return vorn::test::copy_stream::of(list, g_full ? "1.snp" : "", g_full ? std::string(size_t{1} << 30, 'i') : "").bytes;
  }();
  return bytes;
}

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/bench-graph-copy-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// One copy received from a sender thread and installed under a new name (one rename, the data
// directory synced): its seconds, the clean-up after it excluded.
double receive_and_install(const std::string& bytes) {
  const auto data = bench_dir() / "data";
  std::filesystem::create_directories(data);
  vorn::test::copy_sender sender(bytes);
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t log_id = 0, instance_id = 0;
  std::filesystem::path staging;
  vorn::graph::memdb::socket_copy_source src(sender.fd());
  if (vorn::graph::memdb::receive_graph_copy(src, data, "bench", log_id, instance_id, staging) != vorn::graph::S_OK) std::abort();
  std::filesystem::rename(staging, data / "G");
  const int fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(fd);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::filesystem::remove_all(data / "G");
  return seconds;
}

void BM_GraphCopy_Receive(benchmark::State& s) {
  const std::string& bytes = copy_bytes();
  double seconds = 0;
  for (auto _ : s) seconds += receive_and_install(bytes);
  s.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * static_cast<int64_t>(s.iterations()));
  record(s, "copy/receive_Bps", static_cast<double>(bytes.size()) * static_cast<double>(s.iterations()) / seconds);
}

void BM_GraphCopy_PlainSocketBaseline(benchmark::State& s) {
  const std::string& bytes = copy_bytes();
  const auto file = bench_dir() / "plain";
  std::vector<char> buf(vorn::graph::memdb::kCopyPiece);
  double seconds = 0;
  for (auto _ : s) {
    vorn::test::copy_sender sender(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (;;) {
      const ssize_t n = ::recv(sender.fd(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) std::abort();
    }
    ::fsync(out);
    ::close(out);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  s.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * static_cast<int64_t>(s.iterations()));
  record(s, "copy/plain_Bps", static_cast<double>(bytes.size()) * static_cast<double>(s.iterations()) / seconds);
  std::filesystem::remove(file);
}

BENCHMARK(BM_GraphCopy_PlainSocketBaseline)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GraphCopy_Receive)->Iterations(3)->UseRealTime();

constexpr int kManyFiles = 2000;

const std::string& many_files_bytes() {
  static const std::string bytes = [] {
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < kManyFiles; ++i) list.emplace_back(std::to_string(100000 + i) + ".sst", std::string());
    return vorn::test::copy_stream::of(list, "", "").bytes;
  }();
  return bytes;
}

void BM_GraphCopy_ManyFiles(benchmark::State& s) {
  const std::string& bytes = many_files_bytes();
  double seconds = 0;
  for (auto _ : s) seconds += receive_and_install(bytes);
  record(s, "copy/per_file_us", seconds * 1e6 / kManyFiles / static_cast<double>(s.iterations()));
}

void BM_GraphCopy_ManyFilesBaseline(benchmark::State& s) {
  const auto dir = bench_dir() / "many";
  double seconds = 0;
  for (auto _ : s) {
    std::filesystem::create_directories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kManyFiles; ++i) {
      const auto f = dir / (std::to_string(100000 + i) + ".sst");
      const int out = ::open(f.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (out < 0) std::abort();
      ::close(out);
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(fd);
    ::close(fd);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::filesystem::remove_all(dir);
  }
  record(s, "copy/per_file_plain_us", seconds * 1e6 / kManyFiles / static_cast<double>(s.iterations()));
}

BENCHMARK(BM_GraphCopy_ManyFilesBaseline)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GraphCopy_ManyFiles)->Iterations(3)->UseRealTime();

// Takes calls per second of the concurrent runs from the reporter (Google Benchmark sums the
// threads' items into one rate).
class rate_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.benchmark_name().find("BM_Auth_ConcurrentClient") == std::string::npos) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) results()["concurrent/threads" + std::to_string(run.threads)] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void summary() {
  auto& r = results();
  const auto [req, rep] = auth_sizes();
  const double sync = r["auth/sync_us"];
  const double ping = r["auth/pingpong_us"];
  const double ratio = ping > 0 ? sync / ping : 0.0;
  std::printf("\nOplog service on 127.0.0.1 (auth: %zu request bytes, %zu reply bytes):\n", req, rep);
  std::printf("  auth round trip, sync client     %8.1f us\n", sync);
  std::printf("  plain TCP ping-pong baseline     %8.1f us\n", ping);
  std::printf("  ratio                            %8.2fx (goal <= 1.5x) %s\n", ratio, ratio <= 1.5 ? "ok" : "MISSED");
  const double one = r["concurrent/threads1"];
  const double eight = r["concurrent/threads8"];
  std::printf("  concurrent client, 1 thread      %8.0f calls/s\n", one);
  std::printf("  concurrent client, 8 threads     %8.0f calls/s (%.2fx)\n", eight, one > 0 ? eight / one : 0.0);
  const double got = r["copy/receive_Bps"], plain = r["copy/plain_Bps"];
  std::printf("  graph copy, receiver + install   %8.0f MiB/s\n", got / (1 << 20));
  std::printf("  plain socket copy baseline       %8.0f MiB/s\n", plain / (1 << 20));
  std::printf("  ratio                            %8.2fx (goal >= 0.8x) %s\n", plain > 0 ? got / plain : 0.0,
              plain > 0 && got / plain >= 0.8 ? "ok" : "MISSED");
  const double per_file = r["copy/per_file_us"], per_file_plain = r["copy/per_file_plain_us"];
  std::printf("  graph copy, %d empty files      %8.1f us per file\n", kManyFiles, per_file);
  std::printf("  plain create + close baseline    %8.1f us per file\n", per_file_plain);
  std::printf("  ratio                            %8.2fx (goal <= 3x) %s\n",
              per_file_plain > 0 ? per_file / per_file_plain : 0.0,
              per_file_plain > 0 && per_file <= 3 * per_file_plain ? "ok" : "MISSED");
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  g_concurrent.reset();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--full") g_full = true;
    else args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  rate_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary();
  benchmark::Shutdown();
  return 0;
}
