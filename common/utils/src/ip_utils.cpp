#include "common/utils/include/ip_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <regex>

#include "bedrock/log.h"
#include "bedrock/string_util.h"

namespace vorn::graph::ip_utils {
namespace {

constexpr const char* kIpUtilsLog = "common/utils/include/ip_utils";
// The first two dotted numbers of the IPv4 loopback address.
constexpr std::string_view kLoopbackStart = "127.0.";

std::string dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace

interface_choice choose_interface_address(const std::vector<std::string>& addresses,
                                          std::string_view prefix) {
  std::string fallback;
  for (const std::string& a : addresses) {
    if (!string_util::startsWith(a, kLoopbackStart)) fallback = a;
    if (string_util::startsWith(a, prefix)) return {a, true};
  }
  return {fallback, false};
}

std::string choose_resolved_address(const std::vector<std::string>& addresses,
                                    std::string_view prefix) {
  if (addresses.size() == 1) return addresses.front();
  for (const std::string& a : addresses) {
    if (string_util::startsWith(a, prefix)) return a;
  }
  return {};
}

std::string get_ip_addr_v2(std::string prefix) {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    VORN_LOG(3, 0, kIpUtilsLog) << "get network card error！";
    list = nullptr;
  }
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    std::string text = dotted(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
    if (!text.empty()) addresses.push_back(std::move(text));
  }
  if (list) freeifaddrs(list);
  interface_choice choice = choose_interface_address(addresses, prefix);
  if (!choice.prefix_matched) VORN_LOG(0, 0, kIpUtilsLog) << "get network id address:" << choice.address;
  return choice.address;
}

bool check_ip_valid(const std::string& text) {
  static const std::regex pattern(
      R"(^((\d{1,2}|1\d{2}|2[0-4]\d|25[0-5])\.){3}(\d{1,2}|1\d{2}|2[0-4]\d|25[0-5])$)",
      std::regex::ECMAScript);
  return std::regex_match(text, pattern);
}

std::string get_ip_by_domain(const std::string& name, const std::string& prefix) {
  if (name.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
  std::vector<std::string> v4;
  bool saw_v6 = false;
  for (addrinfo* it = res; it != nullptr; it = it->ai_next) {
    if (it->ai_family == AF_INET && it->ai_addr) {
      std::string text = dotted(reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr);
      if (!text.empty() && std::find(v4.begin(), v4.end(), text) == v4.end())
        v4.push_back(std::move(text));
    } else if (it->ai_family == AF_INET6) {
      saw_v6 = true;
    }
  }
  freeaddrinfo(res);
  if (v4.empty()) {
    if (saw_v6) {
      VORN_LOG(3, 0, kIpUtilsLog) << "parse domain " << name << " error, only support ipv4 address.";
    }
    return {};
  }
  return choose_resolved_address(v4, prefix);
}

}  // namespace vorn::graph::ip_utils
