// Database address parser.
#include "graph/inmem-db/src/v2/import/scheme_parser.h"

#include <string_view>

#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"

namespace vorn::graph::memdb {

namespace {

constexpr std::string_view kFile = "file://";
constexpr std::string_view kRemote = "devivu://";

bool word_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool host_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ':' || c == ','; }
// What "." of the expression matches: anything but a line terminator.
bool any_char(char c) { return c != '\n' && c != '\r'; }

// Length of the run of chars from pos that satisfy pred.
template <class Pred>
size_t run(std::string_view s, size_t pos, Pred pred) {
  size_t n = 0;
  while (pos + n < s.size() && pred(s[pos + n])) ++n;
  return n;
}

struct remote_parts {
  std::string_view creds, host, path;
};

// host and optional path from pos to the end: ([0-9.:,]+)(/.+)?$. A host run is maximal here
// because '/' is no host char, so no other split can match.
bool match_host_path(std::string_view s, size_t pos, remote_parts& out) {
  size_t h = run(s, pos, host_char);
  if (h == 0) return false;
  size_t p = pos + h;
  if (p == s.size()) {
    out.host = s.substr(pos, h);
    out.path = {};
    return true;
  }
  if (s[p] != '/') return false;
  size_t rest = run(s, p + 1, any_char);
  if (rest == 0 || p + 1 + rest != s.size()) return false;
  out.host = s.substr(pos, h);
  out.path = s.substr(p);
  return true;
}

// The whole expression. Each alternative of the optional credentials group matches in at most one
// way (':' and '@' end the two words), so trying "with" and then "without" decides the language.
bool match_remote(std::string_view s, remote_parts& out) {
  if (s.substr(0, kRemote.size()) != kRemote) return false;
  const size_t start = kRemote.size();
  size_t u = run(s, start, word_char);
  if (u > 0 && start + u < s.size() && s[start + u] == ':') {
    size_t pw = run(s, start + u + 1, word_char);
    size_t at = start + u + 1 + pw;
    if (pw > 0 && at < s.size() && s[at] == '@' && match_host_path(s, at + 1, out)) {
      out.creds = s.substr(start, at + 1 - start);
      return true;
    }
  }
  out.creds = {};
  return match_host_path(s, start, out);
}

}  // namespace

int scheme_parser::parser(const std::string& address, url_server_address& out, std::string* why) {
  const auto refuse = [why](const char* text) {
    if (why) *why = text;
    return -1;
  };
  constexpr const char* kRemoteForm =
      "a server address reads devivu://[user:password@]<ip>:<rpc port>:<socket port>/<graph name>";
  if (string_util::startsWith(address, kFile)) {
    std::string rest = address.substr(kFile.size());
    if (rest.empty() || rest.front() != '/') return refuse("file:// is followed by an absolute directory path");
    std::string canon;
    if (graph::utils::path::canonical(rest, canon) != S_OK) return refuse("the directory path cannot be resolved");
    out.file_path = std::move(canon);
    out.is_file = true;
    return 0;
  }
  if (!string_util::startsWith(address, kRemote))
    return refuse("an address begins with file:// (a directory) or devivu:// (a server)");

  remote_parts parts;
  if (!match_remote(address, parts)) return refuse(kRemoteForm);
  std::string user, password;
  if (!parts.creds.empty()) {
    auto creds = string_util::split_str(std::string(parts.creds), ":");
    if (creds.size() != 2) return refuse(kRemoteForm);
    user = creds[0];
    password = creds[1].substr(0, creds[1].size() - 1);  // without its '@'
  }
  if (parts.host.empty()) return refuse(kRemoteForm);
  if (parts.path.size() <= 1) return refuse("no /<graph name> after the server part");
  // The host part must hold exactly three fields: count the colons before splitting, so that an
  // address of millions of fields costs one pass and no allocation per field.
  size_t colons = 0;
  for (char c : parts.host) colons += c == ':' ? 1 : 0;
  if (colons != 2) return refuse("the server part holds three fields, <ip>:<rpc port>:<socket port>");
  auto fields = string_util::split_str(std::string(parts.host), ":");
  if (fields.size() != 3) return refuse("the server part holds three fields, <ip>:<rpc port>:<socket port>");
  // An empty field (two colons in a row) can name no server or port: refuse it here rather than
  // let a later port conversion fail.
  for (const auto& f : fields)
    if (f.empty()) return refuse("a field of the server part <ip>:<rpc port>:<socket port> is empty");
  if (!parts.creds.empty()) {
    out.user = std::move(user);
    out.password = std::move(password);
  }
  out.ip = fields[0];
  out.rpc_port = fields[1];
  out.socket_port = fields[2];
  out.db_name = std::string(parts.path.substr(1));
  out.is_file = false;
  return 0;
}

std::string scheme_parser::mask_credentials(const std::string& address) {
  size_t scheme = address.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = address.rfind('@');
  if (at == std::string::npos || at < start) return address;
  return address.substr(0, start) + "***" + address.substr(at);
}

}  // namespace vorn::graph::memdb
