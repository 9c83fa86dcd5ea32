// Fuzzes the database address parser.
//
// Checks, besides memory errors: short addresses are accepted exactly when the reference
// expression (with its three-field host rule) accepts them; an accepted remote address has three
// non-empty host fields and a graph name; an accepted file address is absolute; the masked form
// of an address with credentials no longer holds them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "graph/inmem-db/src/v2/import/scheme_parser.h"

using vorn::graph::memdb::scheme_parser;
using vorn::graph::memdb::url_server_address;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool reference(const std::string& s) {
  static const std::regex re("^devivu://([_a-zA-Z0-9]+:[_a-zA-Z0-9]+@)?([0-9.:,]+)(/.+)?$",
                             std::regex::ECMAScript);
  std::smatch m;
  if (!std::regex_match(s, m, re)) return false;
  const std::string host = m[2].str();
  int colons = 0;
  for (char c : host) colons += c == ':';
  bool empty_field = host.front() == ':' || host.back() == ':' || host.find("::") != std::string::npos;
  return m[3].length() > 1 && colons == 2 && !empty_field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  url_server_address a;
  const bool ok = scheme_parser::parser(address, a) == 0;
  if (ok && a.is_file) check(!a.file_path.empty() && a.file_path.front() == '/');
  if (ok && !a.is_file) {
    check(!a.ip.empty() && !a.rpc_port.empty() && !a.socket_port.empty() && !a.db_name.empty());
    if (!a.password.empty()) {
      std::string creds = a.user + ":" + a.password + "@";
      check(scheme_parser::mask_credentials(address).find(creds) == std::string::npos);
    }
  }
  // The reference expression backtracks; keep it to short texts.
  if (size <= 200 && address.rfind("devivu://", 0) == 0) check(ok == reference(address));
  return 0;
}
