#include "graph/streaming/csv_header.h"

#include "bedrock/string_util.h"

namespace vorn::graph::streaming::file {

namespace {
bool is_reserved(char c) { return c == ':' || c == '(' || c == ')'; }
}  // namespace

bool parse_header_item(std::string_view item, header_item& out) {
  const size_t n = item.size();
  size_t i = 0;
  while (i < n && !is_reserved(item[i])) ++i;
  if (i == 0) return false;  // empty name
  out.name.assign(item.substr(0, i));
  out.kind.clear();
  out.arg.clear();
  if (i == n) return true;
  if (item[i] != ':') return false;  // '(' or ')' right after the name

  size_t k = ++i;
  while (i < n && !is_reserved(item[i])) ++i;
  if (i == k) return false;  // empty kind word
  out.kind.assign(item.substr(k, i - k));
  if (i == n) return true;
  if (item[i] != '(') return false;  // a second ':' or a stray ')'

  // The argument runs from after '(' to the item's last character, which must be ')'.
  size_t a = i + 1;
  if (n < a + 2 || item[n - 1] != ')') return false;
  std::string_view arg = item.substr(a, n - 1 - a);
  for (char c : arg) {
    if (c == '\n' || c == '\r') return false;
  }
  out.arg.assign(arg);
  return true;
}

std::vector<std::string> split_header_line(const std::string& line, char sep) {
  return string_util::split_str(line, std::string(1, sep));
}

}  // namespace vorn::graph::streaming::file
