// Fuzzes the configuration-file line reader and the command-line reader.
//
// Input: byte 0 picks the separator and comment marker, the rest is the file text. Checked on
// every input:
//  - the stream reader (one held-back line, stream states) gives exactly the map of a plain model
//    that works on the text split into lines;
//  - appending an end of line changes nothing;
//  - no key holds the separator, the comment marker or an end of line, and no key or value
//    begins or ends with a blank;
//  - the same bytes split at NUL into arguments: every field the command-line reader fills holds
//    one of the plain arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bedrock/string_util.h"
#include "graph/config/src/config_parser.h"
#include "graph/config/src/db_config_parser.h"

namespace {

using vorn::graph::conf::config_parser;
using entries = std::map<std::string, std::string>;
namespace su = vorn::graph::string_util;

struct syntax {
  const char* sep;
  const char* marker;
};
constexpr syntax kSyntaxes[] = {{"=", "#"}, {"=", "#"}, {":", ";"}, {"=>", "//"}, {"", "#"}, {"=", ""}};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "fuzz_config_parser: %s\n", what);
  abort();
}

std::string cut(const std::string& line, const std::string& marker) {
  size_t at = line.find(marker);
  return at == std::string::npos ? line : line.substr(0, at);
}

// The reader's outcome over the text split into lines (std::getline's lines: no empty last line
// after a final end of line).
entries model(const std::string& text, const std::string& sep, const std::string& marker) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  entries out;
  size_t i = 0;
  while (i < lines.size()) {
    std::string line = cut(lines[i++], marker);
    size_t at = line.find(sep);
    if (at == std::string::npos) continue;
    std::string key = line.substr(0, at), value = line.substr(at + sep.size());
    while (i < lines.size()) {
      if (su::trim_quotes(lines[i]).empty()) break;
      std::string rest = cut(lines[i], marker);
      if (rest.find(sep) != std::string::npos) break;
      if (!su::trim_quotes(rest).empty()) value += '\n';
      value += rest;
      ++i;
    }
    out[su::trim_quotes(key)] = su::trim_quotes(value);
  }
  return out;
}

entries parse(const std::string& text, const std::string& sep, const std::string& marker) {
  config_parser p(sep, marker);
  std::istringstream in(text);
  in >> p;
  return p.get_values();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void check_command_line(const std::string& bytes) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= bytes.size() && args.size() < 64) {
    size_t nul = bytes.find('\0', start);
    if (nul == std::string::npos) nul = bytes.size();
    args.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  vorn::graph::config::db_config_s c;
  vorn::graph::config::db_config_parser::load_config_from_cmd_line(c, static_cast<int>(argv.size()),
                                                                    argv.data());
  if (c.parsed != 1 || c.program_name != argv[0]) fail("command line record not marked");
  for (const std::string* f : {&c.addr, &c.port, &c.datapath, &c.oplogpath, &c.config,
                               &c.servertype, &c.logpath}) {
    if (f->empty()) continue;
    bool found = false;
    for (const auto& a : args) found = found || (a == *f && a[0] != '-');
    if (!found) fail("command line field holds no plain argument");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const syntax& s = kSyntaxes[data[0] % std::size(kSyntaxes)];
  std::string sep = s.sep, marker = s.marker;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  entries got = parse(text, sep, marker);
  if (got != model(text, sep, marker)) fail("stream reader and line model disagree");
  // (With an empty separator every line, an empty one too, is an entry of the empty key.)
  if (!sep.empty() && parse(text + "\n", sep, marker) != got)
    fail("a final end of line changed the result");
  for (const auto& [key, value] : got) {
    if (!sep.empty() && key.find(sep) != std::string::npos) fail("key holds the separator");
    if (!marker.empty() && (key.find(marker) != std::string::npos ||
                            value.find(marker) != std::string::npos))
      fail("comment text kept");
    if (key.find('\n') != std::string::npos) fail("key spans lines");
    for (const std::string* t : {&key, &value})
      if (!t->empty() && (blank(t->front()) || blank(t->back()))) fail("untrimmed text");
  }

  check_command_line(text);
  return 0;
}
