// The C++ side of the cross-check against Thrift's Python run time (cross_check.py).
//
//   rpc_cross_driver --list
//     One line per record in declaration order: the name, then "unordered" when its encoding follows
//     a concurrent unordered map's iteration order (else "ordered"), then the fields the Python side
//     must treat specially, from the transcribed record table: "u32=<field>" for a list held as a
//     vector of unsigned 32-bit integers, "optional=<field>" and "default=<field>".
//   rpc_cross_driver <dir>
//     For every "<record>.<n>.in" in <dir>: decodes it into a fresh record through peer_protocol,
//     encodes the record again and writes "<record>.<n>.out"; a failed decode writes
//     "<record>.<n>.err" with the reason. Exits 1 when any decode failed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/rpc/decode.h"
#include "tests/rpc/record_table.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn::rpc_test;

int list_records() {
  for (const auto& r : record_table()) {
    std::cout << r.name << (r.has_unordered_map() ? " unordered" : " ordered");
    for (const auto& f : r.fields) {
      if (f.in_memory.find("unsigned 32-bit") != std::string::npos) std::cout << " u32=" << f.name;
      if (f.req == requiredness::optional) std::cout << " optional=" << f.name;
      if (f.req == requiredness::plain) std::cout << " default=" << f.name;
    }
    std::cout << '\n';
  }
  return 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

int round_trip_dir(const fs::path& dir) {
  int failed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path& in = entry.path();
    if (in.extension() != ".in") continue;
    const std::string stem = in.stem().string();  // <record>.<n>
    const std::string record = stem.substr(0, stem.find('.'));
    const decode_outcome d = decode_named(record, slurp(in));
    fs::path out = in;
    if (d.result != decode_outcome::ok || d.unread != 0) {
      ++failed;
      spill(out.replace_extension(".err"), describe(d));
      continue;
    }
    spill(out.replace_extension(".out"), d.rebytes);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--list") return list_records();
    if (argc == 2) return round_trip_dir(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "rpc_cross_driver: " << e.what() << '\n';
    return 2;
  }
  std::cerr << "usage: rpc_cross_driver --list | <dir>\n";
  return 2;
}
