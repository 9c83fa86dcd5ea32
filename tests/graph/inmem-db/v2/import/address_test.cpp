#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/import/scheme_parser.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::memdb::address_test {
namespace {

// A refused address names no fields.
struct remote_case {
  const char* address;
  bool ok;
  const char* ip = nullptr;
  const char* rpc_port = nullptr;
  const char* socket_port = nullptr;
  const char* user = nullptr;
  const char* password = nullptr;
  const char* db_name = nullptr;
};

const remote_case kRemote[] = {
    {"devivu://10.0.0.1:9090:9091/graph", true, "10.0.0.1", "9090", "9091", "", "", "graph"},
    {"devivu://u_1:P4ss_w@10.0.0.1:1:2/g", true, "10.0.0.1", "1", "2", "u_1", "P4ss_w", "g"},
    {"devivu://1:2@3:4:5/x@y", true, "3", "4", "5", "1", "2", "x@y"},
    {"devivu://1:2:3/a@b", true, "1", "2", "3", "", "", "a@b"},
    {"devivu://1.2,3.4:5:6/g/sub", true, "1.2,3.4", "5", "6", "", "", "g/sub"},
    {"devivu://1..2:.:,/ g", true, "1..2", ".", ",", "", "", " g"},  // fields are not checked further
    {"devivu://10.0.0.1:9090:9091", false},
    {"devivu://10.0.0.1:9090:9091/", false},
    {"devivu://10.0.0.1:9090/g", false},
    {"devivu://10.0.0.1:1:2:3/g", false},
    {"devivu://10.0.0.1::2/g", false},  // an empty field names no port
    {"devivu://:1:2/g", false},
    {"devivu://host:1:2/g", false},
    {"devivu://u-1:p@1:2:3/g", false},
    {"devivu://u:p!@1:2:3/g", false},
    {"devivu://:p@1:2:3/g", false},
    {"devivu://u:@1:2:3/g", false},
    {"devivu://u:p:q@1:2:3/g", false},
    {"devivu://u:p@/g", false},
    {"devivu://1:2:3/g\nx", false},
    {"devivu://1:2:3/\r", false},
    {"DEVIVU://1:2:3/g", false},
    {"http://1:2:3/g", false},
    {"devivu:/1:2:3/g", false},
    {"", false},
};

TEST(Address, RemoteForm) {
  for (const auto& c : kRemote) {
    url_server_address a;
    int rc = scheme_parser::parser(c.address, a);
    if (!c.ok) {
      EXPECT_EQ(rc, -1) << c.address;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.address;
    EXPECT_FALSE(a.is_file);
    EXPECT_EQ(a.ip, c.ip) << c.address;
    EXPECT_EQ(a.rpc_port, c.rpc_port) << c.address;
    EXPECT_EQ(a.socket_port, c.socket_port) << c.address;
    EXPECT_EQ(a.user, c.user) << c.address;
    EXPECT_EQ(a.password, c.password) << c.address;
    EXPECT_EQ(a.db_name, c.db_name) << c.address;
    EXPECT_TRUE(a.file_path.empty());
  }
}

TEST(Address, FileForm) {
  vorn::test::temp_dir dir;
  const std::string root = std::filesystem::canonical(dir.root()).string();
  std::filesystem::create_directories(dir.root() / "real");
  std::filesystem::create_symlink(dir.root() / "real", dir.root() / "link");
  const std::pair<std::string, std::string> accepted[] = {
      {"file:///tmp/x", "/tmp/x"},
      {"file:///", "/"},
      {"file:///a/./b/../c/", "/a/c"},
      {"file:///a//b", "/a/b"},
      {"file://" + root + "/link/copy", root + "/real/copy"},
  };
  for (const auto& [address, path] : accepted) {
    url_server_address a;
    a.user = "untouched";
    ASSERT_EQ(scheme_parser::parser(address, a), 0) << address;
    EXPECT_TRUE(a.is_file);
    EXPECT_EQ(a.file_path, path) << address;
    EXPECT_EQ(a.user, "untouched") << "the file form writes its own fields only";
  }
  const std::string refused[] = {"file://", "file://rel/x", "file://./x", "file:/x", "FILE:///x",
                                 std::string("file:///a\0b", 11)};
  for (const auto& address : refused) {
    url_server_address a;
    EXPECT_EQ(scheme_parser::parser(address, a), -1) << address;
    EXPECT_FALSE(a.is_file);
  }
}

// The hand matcher accepts exactly the language of the expression, split as the expression
// groups it: compared on the table and on random texts over the characters that matter.
TEST(Address, SameLanguageAsTheExpression) {
  const std::regex re("^devivu://([_a-zA-Z0-9]+:[_a-zA-Z0-9]+@)?([0-9.:,]+)(/.+)?$",
                      std::regex::ECMAScript);
  auto reference = [&](const std::string& s) {
    std::smatch m;
    if (!std::regex_match(s, m, re)) return false;
    std::string host = m[2].str();
    int colons = 0;
    bool empty_field = host.front() == ':' || host.back() == ':' || host.find("::") != std::string::npos;
    for (char ch : host) colons += ch == ':';
    return m[3].length() > 1 && colons == 2 && !empty_field;
  };
  std::vector<std::string> texts;
  for (const auto& c : kRemote) texts.emplace_back(c.address);
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789.:,/@_aZ-\n";
  for (int i = 0; i < 20000; ++i) {
    std::string s = "devivu://";
    int len = static_cast<int>(rng() % 14);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    texts.push_back(s);
  }
  for (const auto& s : texts) {
    url_server_address a;
    EXPECT_EQ(scheme_parser::parser(s, a) == 0, reference(s)) << s;
  }
}

TEST(Address, LongAddressesAreRefusedWithoutExhaustingTheStack) {
  url_server_address a;
  std::string host(1 << 20, '1');
  EXPECT_EQ(scheme_parser::parser("devivu://" + host + "/g", a), -1);
  EXPECT_EQ(scheme_parser::parser("devivu://1:2:3/" + std::string(1 << 20, 'g'), a), 0);
  EXPECT_EQ(a.db_name.size(), size_t{1} << 20);
}

// Addresses of millions of host fields cost one pass: the fields are counted before anything is
// split (16 MB of ':' once took seconds, one allocation per empty field).
TEST(Address, ManyHostFieldsAreRefusedInLinearTime) {
  const std::string colons(16u << 20, ':');
  const std::string addresses[] = {"devivu://" + colons + "/g", "devivu://1" + colons + "1/g",
                                   "devivu://u:p@" + colons + "/g", "devivu://1:2:3" + colons + "/g"};
  for (const auto& address : addresses) {
    url_server_address a;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(scheme_parser::parser(address, a), -1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 2.0) << "address of " << address.size() << " bytes";
    EXPECT_TRUE(a.ip.empty());
  }
}

// A refusal says what is wrong with the address, and never repeats its credentials.
TEST(Address, RefusalsSayWhy) {
  const std::pair<const char*, const char*> refused[] = {
      {"garbage", "begins with file:// (a directory) or devivu:// (a server)"},
      {"http://1.2.3.4:1:2/g", "begins with file://"},
      {"user:secret@1.2.3.4:1:2/g", "begins with file://"},
      {"file://", "absolute directory path"},
      {"file://rel/x", "absolute directory path"},
      {"devivu://garbage", "devivu://[user:password@]<ip>:<rpc port>:<socket port>/<graph name>"},
      {"devivu://u:secret@host:1:2/g", "<ip>:<rpc port>:<socket port>/<graph name>"},
      {"devivu://u:secret@1.2.3.4:1:2", "no /<graph name>"},
      {"devivu://u:secret@1.2.3.4:1/g", "three fields"},
      {"devivu://1.2.3.4::2/g", "is empty"},
  };
  for (const auto& [address, why] : refused) {
    url_server_address a;
    std::string text;
    EXPECT_EQ(scheme_parser::parser(address, a, &text), -1) << address;
    EXPECT_NE(text.find(why), std::string::npos) << address << ": " << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
  url_server_address a;
  std::string text = "untouched";
  EXPECT_EQ(scheme_parser::parser("devivu://1.2.3.4:1:2/g", a, &text), 0);
  EXPECT_EQ(text, "untouched") << "an address taken leaves why alone";
}

TEST(Address, CredentialsAreNeverShownOrLogged) {
  const std::pair<const char*, const char*> masks[] = {
      {"devivu://user:secret@1.2.3.4:1:2/g", "devivu://***@1.2.3.4:1:2/g"},
      {"devivu://user:se@cret@1.2.3.4:1:2/g", "devivu://***@1.2.3.4:1:2/g"},
      {"devivu://u:p@x/s@cret", "devivu://***@cret"},  // masks too much rather than too little
      {"devivu://1.2.3.4:1:2/g", "devivu://1.2.3.4:1:2/g"},
      {"file:///data/x", "file:///data/x"},
      {"user:secret@host", "***@host"},  // no scheme: the credentials are masked all the same
  };
  for (const auto& [address, masked] : masks) EXPECT_EQ(scheme_parser::mask_credentials(address), masked);

  auto records = log::capture([] {
    url_server_address a;
    scheme_parser::parser("devivu://user:topsecret@1.2.3.4:1:2/g", a);
    scheme_parser::parser("devivu://user:topsecret@1.2.3.4:1/g", a);
  });
  for (const auto& r : records) EXPECT_EQ(r.text.find("topsecret"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace vorn::graph::memdb::address_test
