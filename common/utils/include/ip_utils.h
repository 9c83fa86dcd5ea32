// The node's own IPv4 address: local interface addresses chosen by a preferred prefix, a test for
// dotted IPv4 text, and host-name resolution. Addresses are dotted decimal text; an empty result
// is the failure signal (none of these throws for bad input).
//
// Thread-safety: get_ip_addr_v2 and get_ip_by_domain query the platform and are meant for the
// configuration lifecycle's single thread; check_ip_valid and the choice rules are pure.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph::ip_utils {

// The first local IPv4 address (interface-list order) that begins with prefix, loopback included;
// otherwise the last one that does not begin like the loopback address ("127.0."), or "" when
// there is none (logged "get network id address:<fallback>").
WEAVE_API std::string get_ip_addr_v2(std::string prefix);

// Whether the whole text is four dot-separated fields, each of one or two digits or a number from
// 100 to 255 written with three digits.
WEAVE_API bool check_ip_valid(const std::string& text);

// The IPv4 address of a host name (a dotted address resolves to itself): the only one when there
// is one, otherwise the first that begins with prefix, otherwise "". A name with IPv6 addresses
// only gives "" (logged).
WEAVE_API std::string get_ip_by_domain(const std::string& name, const std::string& prefix);

// The choice rules above, apart from the platform queries. `addresses` are dotted IPv4 texts in
// the platform's order.
struct interface_choice {
  std::string address;  // the chosen address, possibly empty
  bool prefix_matched;  // false when address is the fallback
};
WEAVE_API interface_choice choose_interface_address(const std::vector<std::string>& addresses,
                                                    std::string_view prefix);
WEAVE_API std::string choose_resolved_address(const std::vector<std::string>& addresses,
                                              std::string_view prefix);

}  // namespace vorn::graph::ip_utils
