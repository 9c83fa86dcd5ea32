// METIS partitioning of a generated graph for training on parts, against the gpmetis program on the
// same graph in the same run.
//
// The graph is a Chung-Lu edge list (bench_util.h), N nodes and M edges, written straight into a
// graph's record tables, its adjacency table rebuilt from them. For k-way and recursive bisection
// into 8 and 64 parts:
//   split      split_graph_nodes over the graph's plain adjacency table: the CSR conversion, METIS
//              (one refinement iteration) and the edge parts
//   metis      split_graph_nodes_by_metis alone on the CSR built before the clock
//   gpmetis    `gpmetis -niter=1 -ptype=kway|rb` on the same CSR (self-loops left out) written as a
//              METIS graph file before the clock; the time is the one gpmetis reports for its
//              partitioning (its file reading and writing left out)
// The summary prints the edge cut of both, whether the parts are identical, and the time of the
// split and of METIS alone against gpmetis's (goals: the same cut, parts identical when the
// options match, else the cut within 2%; time within 1.5x of gpmetis's).
//
// Sizes: 100,000 nodes and 1,000,000 edges; VORN_BENCH_NODES and VORN_BENCH_EDGES set them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <oneapi/tbb/info.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "gnn/cpp/db_impl/src/db_subgraph_handler.h"

extern char** environ;

namespace {

namespace dbi = vorn::gnn::db_impl;
using vorn::bench::env_u64;
using vorn::bench::results;
using vorn::bench::timed;

bool g_full = false;

struct world {
  uint32_t n = 0;
  std::unique_ptr<vorn::bench::edge_list_graph> g;
  std::vector<int32_t> offsets, targets;
  std::filesystem::path graph_file;

  world() {
    n = static_cast<uint32_t>(env_u64("VORN_BENCH_NODES", 100000));
    const uint64_t m = env_u64("VORN_BENCH_EDGES", 1000000);
    std::vector<uint32_t> src, dst;
    vorn::bench::power_law_edges(n, m, 11, src, dst);
    g = std::make_unique<vorn::bench::edge_list_graph>("metis", n, src, dst);
    // The plain adjacency table follows the record tables written around the graph's own writes.
    if (g->graph->rebuild_adj_table() != vorn::graph::S_OK) throw std::runtime_error("adjacency table not rebuilt");
    dbi::convert_to_csr(dbi::plain_adjacency(*g->graph), offsets, targets);
    // The METIS graph file: 1-based neighbours, no self-loops, every edge at both ends.
    graph_file = std::filesystem::temp_directory_path() / ("vorn-bench-metis-" + std::to_string(::getpid()) + ".graph");
    std::ostringstream body;
    size_t entries = 0;
    for (uint32_t v = 0; v + 1 < offsets.size(); ++v) {
      for (int32_t i = offsets[v]; i < offsets[v + 1]; ++i)
        if (static_cast<uint32_t>(targets[i]) != v) {
          body << ' ' << targets[i] + 1;
          ++entries;
        }
      body << '\n';
    }
    std::ofstream(graph_file) << (offsets.size() - 1) << ' ' << entries / 2 << '\n' << body.str();
  }
  ~world() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(graph_file.parent_path(), ec))
      if (e.path().filename().string().rfind(graph_file.filename().string(), 0) == 0)
        std::filesystem::remove(e.path(), ec);
  }

  // Undirected edges (self-loops left out) whose ends lie in different parts.
  uint64_t edge_cut(const std::vector<uint32_t>& parts) const {
    uint64_t cut = 0;
    for (uint32_t v = 0; v + 1 < offsets.size(); ++v)
      for (int32_t i = offsets[v]; i < offsets[v + 1]; ++i) cut += parts[v] != parts[static_cast<uint32_t>(targets[i])];
    return cut / 2;
  }
};

world& w() {
  static world instance;
  return instance;
}

struct outcome {
  std::vector<uint32_t> parts;
  uint64_t reported_cut = 0;
  std::vector<double> seconds;  // per repetition: our time, or the partitioning time gpmetis reports
};
std::map<std::string, outcome>& outcomes() {
  static std::map<std::string, outcome> o;
  return o;
}

std::string label(const char* what, int64_t parts, bool recursive) {
  return std::string(what) + "_" + (recursive ? "rb" : "kway") + "_" + std::to_string(parts);
}

// Runs gpmetis on the world's graph file with its output in log (no shell: the arguments go to the
// program as they are). Returns the exit status, -1 when it could not be started.
int run_gpmetis(const std::string& file, int64_t parts, bool recursive, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args{"gpmetis", "-niter=1", recursive ? "-ptype=rb" : "-ptype=kway", file,
                                std::to_string(parts)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "gpmetis", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number after key in text (0 when missing).
double number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

void BM_split(benchmark::State& state) {
  world& x = w();
  const bool recursive = state.range(1) != 0;
  std::vector<uint32_t> node_parts, edge_parts;
  const std::string name = label("split", state.range(0), recursive);
  timed(state, name, [&] {
    dbi::split_graph_nodes(dbi::plain_adjacency(*x.g->graph), static_cast<int32_t>(state.range(0)),
                           recursive ? dbi::Recursive : dbi::Kway, node_parts, edge_parts);
  });
  outcomes()[name].parts = node_parts;
  outcomes()[name].seconds.push_back(results()[name]);
}

void BM_metis(benchmark::State& state) {
  world& x = w();
  const bool recursive = state.range(1) != 0;
  std::vector<uint32_t> node_parts;
  const std::string name = label("metis", state.range(0), recursive);
  timed(state, name, [&] {
    dbi::split_graph_nodes_by_metis(x.offsets, x.targets, static_cast<int32_t>(state.range(0)), recursive ? 1 : 0,
                                    node_parts);
  });
  outcomes()[name].seconds.push_back(results()[name]);
}

void BM_gpmetis(benchmark::State& state) {
  world& x = w();
  const bool recursive = state.range(1) != 0;
  const std::string name = label("gpmetis", state.range(0), recursive);
  const std::string file = x.graph_file.string(), log = file + ".log";
  outcome& o = outcomes()[name];
  timed(state, name, [&] {
    if (run_gpmetis(file, state.range(0), recursive, log) != 0) state.SkipWithError("gpmetis failed");
  });
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  o.reported_cut = static_cast<uint64_t>(number_after(text, "Edgecut:"));
  o.seconds.push_back(number_after(text, "Partitioning:"));
  std::ifstream part(file + ".part." + std::to_string(state.range(0)));
  o.parts.clear();
  for (uint32_t p; part >> p;) o.parts.push_back(p);
}

void cases(benchmark::internal::Benchmark* b) {
  for (int64_t recursive : {0, 1})
    for (int64_t parts : {8, 64}) b->Args({parts, recursive});
}

// One call per repetition; the summary takes the median of each case's repetitions.
BENCHMARK(BM_split)->Apply(cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_metis)->Apply(cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_gpmetis)->Apply(cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void summary() {
  world& x = w();
  using vorn::bench::median;
  std::printf("\npower-law graph: %u nodes, %zu CSR entries, %d workers\n", x.n, x.targets.size(),
              tbb::info::default_concurrency());
  std::printf("%-10s %10s %10s %9s %10s %10s %12s %8s %8s\n", "case", "cut", "gp cut", "same", "split ms", "metis ms",
              "gpmetis ms", "split/x", "metis/x");
  for (bool recursive : {false, true})
    for (int64_t parts : {8, 64}) {
      const outcome& ours = outcomes()[label("split", parts, recursive)];
      const outcome& theirs = outcomes()[label("gpmetis", parts, recursive)];
      const double gp = median(theirs.seconds), split = median(ours.seconds),
                   metis = median(outcomes()[label("metis", parts, recursive)].seconds);
      const uint64_t cut = ours.parts.size() == x.n ? x.edge_cut(ours.parts) : 0;
      std::printf("%-4s %-5lld %10llu %10llu %9s %10.1f %10.1f %12.1f %7.2fx %7.2fx\n", recursive ? "rb" : "kway",
                  static_cast<long long>(parts), static_cast<unsigned long long>(cut),
                  static_cast<unsigned long long>(theirs.reported_cut), ours.parts == theirs.parts ? "yes" : "no",
                  split * 1e3, metis * 1e3, gp * 1e3, gp > 0 ? split / gp : 0.0, gp > 0 ? metis / gp : 0.0);
    }
  std::printf("(goals: the same cut, or within 2%%; time within 1.5x of gpmetis's partitioning time)\n");
}

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, summary); }
