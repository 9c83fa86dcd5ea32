// Runs a fuzz target without a fuzzing engine: every file of the corpus directories named, then
// inputs generated from a fixed seed (corpus inputs with a few bytes changed or cut short, and
// random bytes). What the target checks is checked; a broken check aborts the run.
//
//   replay_<target> [--generated N] [--max-len L] [--min-rate R] <corpus dir or file>...
//
// --generated: how many inputs to generate (default 0); --max-len: the longest random input
// (default 4096); --min-rate: the fewest inputs a second the whole replay may average, below which
// it fails (default none). Prints what it ran and its rate.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(const std::string& input) {
  // A copy of exactly the input's size, so that a read past its end is a read past a buffer.
  std::vector<uint8_t> bytes(input.begin(), input.end());
  LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t generated = 0, max_len = 4096;
  double min_rate = 0;
  std::vector<fs::path> places;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--generated" || a == "--max-len" || a == "--min-rate") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "--generated") generated = std::strtoull(v, nullptr, 10);
      else if (a == "--max-len") max_len = std::max<size_t>(1, std::strtoull(v, nullptr, 10));
      else min_rate = std::strtod(v, nullptr);
    } else {
      places.emplace_back(a);
    }
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::string> corpus;
  for (const fs::path& p : places) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> files;
      for (const auto& de : fs::directory_iterator(p))
        if (de.is_regular_file()) files.push_back(de.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) corpus.push_back(read_file(f));
    } else if (fs::is_regular_file(p, ec)) {
      corpus.push_back(read_file(p));
    }
  }

  std::mt19937_64 rng(0x5eed5eedULL);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& input : corpus) run(input);
  for (size_t i = 0; i < generated; ++i) {
    std::string input;
    if (!corpus.empty() && i % 4 != 3) {
      input = corpus[rng() % corpus.size()];
      if (!input.empty()) {
        const size_t changes = 1 + rng() % 4;
        for (size_t k = 0; k < changes; ++k) input[rng() % input.size()] = static_cast<char>(rng());
        if (rng() % 4 == 0) input.resize(rng() % input.size());
      }
    } else {
      input.resize(rng() % (max_len + 1));
      for (char& c : input) c = static_cast<char>(rng());
    }
    run(input);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t inputs = corpus.size() + generated;
  const double rate = seconds > 0 ? static_cast<double>(inputs) / seconds : 0;
  std::printf("replayed %zu corpus inputs and %zu generated ones in %.3f s: %.0f inputs/s\n", corpus.size(),
              generated, seconds, rate);
  if (min_rate > 0 && inputs > 0 && rate < min_rate) {
    std::fprintf(stderr, "too slow: %.0f inputs/s, fewer than %.0f\n", rate, min_rate);
    return 1;
  }
  return 0;
}
