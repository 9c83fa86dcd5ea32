#include "bedrock/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vorn::graph::string_util_test {
namespace {

using strings = std::vector<std::string>;

TEST(StringUtil, SplitKeepsEmptyItems) {
  struct row {
    std::string text, sep;
    strings items;
  };
  const row rows[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",", ",", {"", ""}},
      {"", ",", {""}},
      {"a::b::", "::", {"a", "b", ""}},
      {"a:::b", "::", {"a", ":b"}},
      {"abc", "", {"abc"}},
      {"no separator", ";", {"no separator"}},
  };
  for (const row& r : rows) EXPECT_EQ(string_util::split_str(r.text, r.sep), r.items) << r.text;
}

TEST(StringUtil, TrimQuotes) {
  struct row {
    std::string in, out;
  };
  const row rows[] = {
      {"  plain  ", "plain"},
      {" \t\r\n value \v\f", "value"},
      {"\"quoted\"", "quoted"},
      {"  ' single '  ", "single"},
      {"\"mixed'", "\"mixed'"},
      {"\"", "\""},
      {"\"\"", ""},
      {"\"   \"", ""},
      {"\"\"inner\"\"", "\"inner\""},  // one pair only
      {"   ", ""},
      {"a \"b\" c", "a \"b\" c"},
  };
  for (const row& r : rows) EXPECT_EQ(string_util::trim_quotes(r.in), r.out) << "[" << r.in << "]";
}

TEST(StringUtil, ReplaceAllNeverRescansInsertedText) {
  struct row {
    std::string text, from, to, out;
  };
  const row rows[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"aaaa", "aa", "a", "aa"},
      {"abab", "ab", "b", "bb"},
      {"hello", "l", "", "heo"},
      {"x", "", "y", "x"},
      {"localhost:1,localhost:2", "localhost", "10.0.0.1", "10.0.0.1:1,10.0.0.1:2"},
      {"abc", "abcd", "z", "abc"},
      {"", "a", "b", ""},
  };
  for (const row& r : rows) {
    std::string s = r.text;
    string_util::replaceAll(s, r.from, r.to);
    EXPECT_EQ(s, r.out) << r.text << " / " << r.from << " -> " << r.to;
  }
}

TEST(StringUtil, StrFormat) {
  EXPECT_EQ(string_util::str_format("Error Code %d: %s", 1006, "File inaccessible."),
            "Error Code 1006: File inaccessible.");
  EXPECT_EQ(string_util::str_format("100%%"), "100%");
  EXPECT_EQ(string_util::str_format("%s", ""), "");
  EXPECT_EQ(string_util::str_format("%lld|%.2f|%c", LLONG_MIN, 2.5, 'x'),
            std::to_string(LLONG_MIN) + "|2.50|x");
  std::string long_text(5000, 'q');
  EXPECT_EQ(string_util::str_format("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(string_util::str_format(nullptr), "");
}

TEST(StringUtil, ComparisonsAndJoining) {
  EXPECT_TRUE(string_util::startsWith("192.168.1.1", "192.168"));
  EXPECT_TRUE(string_util::startsWith("abc", ""));
  EXPECT_FALSE(string_util::startsWith("19", "192"));
  EXPECT_TRUE(string_util::endsWith("a.key", ".key"));
  EXPECT_FALSE(string_util::endsWith("key", ".key"));
  EXPECT_TRUE(string_util::equals_ignore_case("ReplicaSet", "REPLICASET"));
  EXPECT_FALSE(string_util::equals_ignore_case("REPLICASET ", "REPLICASET"));
  EXPECT_FALSE(string_util::equals_ignore_case("\xC3\xA9", "\xC3\x89"));  // ASCII only
  EXPECT_EQ(string_util::concat_str({"a", "", "c"}), "a,,c");
  EXPECT_EQ(string_util::concat_str({"a", "b"}, " | "), "a | b");
  EXPECT_EQ(string_util::concat_str({}), "");
  // Joining what split produced gives the text back.
  for (std::string text : {"", ",", "a,,b,", "x"})
    EXPECT_EQ(string_util::concat_str(string_util::split_str(text, ",")), text);
}

TEST(StringUtil, StringToBool) {
  struct row {
    const char* text;
    bool ok, value;
  };
  const row rows[] = {{"1", true, true},      {"0", true, false},   {"TRUE", true, true},
                      {" false ", true, false}, {"yes", false, false}, {"", false, false},
                      {"10", false, false},    {"truex", false, false}};
  for (const row& r : rows) {
    bool v = !r.value;
    EXPECT_EQ(string_to_bool(r.text, v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

// fixed_text must give printf "%f" byte for byte: column writes store that text's value.
TEST(StringUtil, FixedTextIsPrintfsFixedSixDecimals) {
  auto printf_text = [](double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    return std::string(buf);
  };
  std::vector<double> values = {0.0, -0.0, 1.5, -2.25, 0.1, 1e-7, -1e-9, 5e-7, 0.0000005, 0.0000015, 0.0000025,
                                123456789.0, 3.4028234663852886e38, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<float>::denorm_min(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(), 9007199254740993.0, 1e22, 0.9999995,
                                0.99999949999999999};
  // exact ties at the seventh decimal (k / 2^7 ... k / 2^20): printf rounds them half to even
  for (int e = 7; e <= 20; ++e)
    for (int k = 1; k < 64; k += 2) values.push_back(std::ldexp(k, -e));
  std::mt19937_64 rng(53);
  for (int i = 0; i < 200000; ++i) {
    uint32_t fbits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &fbits, 4);
    values.push_back(f);  // every float exponent, as a float column's values are widened
    uint64_t dbits = rng();
    double d;
    std::memcpy(&d, &dbits, 8);
    values.push_back(d);
    values.push_back(std::ldexp(static_cast<double>(rng() % 100000000), -static_cast<int>(rng() % 40)));
  }
  for (double v : values) ASSERT_EQ(string_util::fixed_text(v), printf_text(v)) << std::hexfloat << v;
}

}  // namespace
}  // namespace vorn::graph::string_util_test
