#include "common/utils/include/ip_utils.h"

#include <gtest/gtest.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"

namespace vorn::graph::ip_utils {
namespace {

TEST(IpText, DottedIpv4Only) {
  struct row {
    const char* text;
    bool ok;
  };
  const row rows[] = {
      {"1.2.3.4", true},        {"255.255.255.255", true}, {"01.02.03.04", true},
      {"0.0.0.0", true},        {"199.249.250.99", true},  {"256.1.1.1", false},
      {"001.1.1.1", false},     {"1.2.3", false},          {"1.2.3.4.5", false},
      {" 1.2.3.4", false},      {"1.2.3.4 ", false},       {"", false},
      {"1.2.3.4\n", false},     {"a.b.c.d", false},        {"1..2.3", false},
      {"300.1.1.1", false},
  };
  for (const row& r : rows) EXPECT_EQ(check_ip_valid(r.text), r.ok) << "'" << r.text << "'";
}

TEST(InterfaceChoice, FirstPrefixMatchElseLastNonLoopback) {
  using list = std::vector<std::string>;
  struct row {
    const char* name;
    list addresses;
    const char* prefix;
    const char* chosen;
    bool matched;
  };
  const row rows[] = {
      {"prefix match wins", {"127.0.0.1", "10.0.0.5", "192.168.1.7"}, "192.168", "192.168.1.7", true},
      {"first match wins", {"192.168.1.7", "192.168.2.8"}, "192.168", "192.168.1.7", true},
      {"no match: last non-loopback", {"10.0.0.5", "127.0.0.1", "172.16.0.3"}, "192.168",
       "172.16.0.3", false},
      {"loopback listed first matches", {"127.0.0.1", "127.0.0.2"}, "127", "127.0.0.1", true},
      {"only loopback: empty", {"127.0.0.1"}, "192.168", "", false},
      {"no addresses", {}, "10.", "", false},
      {"other 127 addresses are not loopback-like", {"127.1.0.1"}, "10.", "127.1.0.1", false},
  };
  for (const row& r : rows) {
    interface_choice c = choose_interface_address(r.addresses, r.prefix);
    EXPECT_EQ(c.address, r.chosen) << r.name;
    EXPECT_EQ(c.prefix_matched, r.matched) << r.name;
  }
}

TEST(ResolvedChoice, SingleAnswerWinsElseFirstPrefixMatch) {
  using list = std::vector<std::string>;
  EXPECT_EQ(choose_resolved_address(list{"10.0.0.1"}, "192.168"), "10.0.0.1");
  EXPECT_EQ(choose_resolved_address(list{"10.0.0.1", "10.0.0.2"}, "192.168"), "");
  EXPECT_EQ(choose_resolved_address(list{"10.0.0.1", "192.168.0.2", "192.168.0.3"}, "192.168"),
            "192.168.0.2");
  EXPECT_EQ(choose_resolved_address(list{}, ""), "");
}

TEST(Resolution, LoopbackNamesAndAddresses) {
  EXPECT_EQ(get_ip_by_domain("127.0.0.1", "192.168"), "127.0.0.1");
  EXPECT_EQ(get_ip_by_domain("localhost", "192.168"), "127.0.0.1");
  EXPECT_EQ(get_ip_by_domain("", "192.168"), "");
  EXPECT_EQ(get_ip_by_domain("host..invalid", "192.168"), "");
}

TEST(Resolution, LocalInterfaces) {
  // Loopback is listed and begins with this prefix.
  EXPECT_EQ(get_ip_addr_v2("127.0.0"), "127.0.0.1");
  // Nothing begins with this prefix: the fallback is a non-loopback address or empty, and logged.
  std::string got;
  auto records = log::capture([&] { got = get_ip_addr_v2("no-such-prefix"); });
  if (!got.empty()) {
    EXPECT_TRUE(check_ip_valid(got)) << got;
    EXPECT_FALSE(string_util::startsWith(got, "127.0.")) << got;
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "get network id address:" + got);
  EXPECT_EQ(records[0].level, 0);
  EXPECT_EQ(records[0].file, "common/utils/include/ip_utils");
}

}  // namespace
}  // namespace vorn::graph::ip_utils
