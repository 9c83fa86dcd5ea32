// Database addresses: where a graph to be restored comes from.
//
//   file://<absolute directory>                      a local copy of a graph's storage files
//   devivu://[user:password@]<ip>:<rpc port>:<socket port>/<graph name>
//                                                    a graph on another server
//
// The remote form is the exact language of the expression
//   ^devivu://([_a-zA-Z0-9]+:[_a-zA-Z0-9]+@)?([0-9.:,]+)(/.+)?$   (ECMAScript)
// with a path required and the host part split at ':' into exactly three non-empty fields. It is
// matched by hand, in linear time and constant stack, so that no address can exhaust the stack
// of a backtracking matcher.
//
// Addresses may carry a password: never log or echo one unmasked (use mask_credentials).
//
// Thread-safety: stateless; any thread at once.
#pragma once
#include <string>

#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {

struct url_server_address {
  std::string ip;           // remote form: the server's address (digits and dots)
  std::string rpc_port;     // remote form: the oplog RPC port, decimal text
  std::string socket_port;  // remote form: the raw socket port, decimal text
  std::string user;         // remote form: empty without credentials
  std::string password;     // remote form: empty without credentials
  std::string db_name;      // remote form: the graph's name on the server
  std::string file_path;    // file form: the canonical absolute directory path
  bool is_file = false;
};

class WEAVE_API scheme_parser {
 public:
  // 0 when the address is valid and the record was filled (only the fields of the form found;
  // user and password only when given); -1 when it is not, and then why (when given) says what is
  // wrong, without repeating any part of the address that may hold credentials. The file form's
  // path is canonicalised (absolute, normalised, symbolic links of its existing prefix resolved); it
  // need not exist.
  static int parser(const std::string& address, url_server_address& out, std::string* why = nullptr);

  // The address with everything between "://" (or, without it, the start) and the last "@"
  // replaced by "***": the form to put into logs and messages, valid or not.
  static std::string mask_credentials(const std::string& address);
};

}  // namespace vorn::graph::memdb
