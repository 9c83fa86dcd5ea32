#include "common/kernel/src/check_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "bedrock/vorn_exception.h"

namespace vorn::graph::check_util_test {
namespace {

TEST(StandardString, LettersDigitsUnderscoresWithinTheWindow) {
  struct row {
    std::string text;
    bool ok;
  };
  const row rows[] = {
      {"amber_kite_river", true},
      {"abcdefgh", true},
      {"abcdefg", false},
      {std::string(32, 'x'), true},
      {std::string(33, 'x'), false},
      {"with-minus1", false},
      {"with blank1", false},
      {"caf\xC3\xA9_latte_x", false},
      {"", false},
      {"abcdefgh\n", false},
  };
  for (const row& r : rows) EXPECT_EQ(check_util::check_standard_string(r.text, 8, 32), r.ok) << r.text;
  EXPECT_TRUE(check_util::check_standard_string("", 0, 3));
  // A window that is no valid range is met by no text, and no window throws.
  EXPECT_FALSE(check_util::check_standard_string("abc", 5, 2));
  EXPECT_FALSE(check_util::check_standard_string("abc", -1, 2));
  EXPECT_FALSE(check_util::check_standard_string("", -1, -1));
  EXPECT_TRUE(check_util::check_standard_string(std::string(1000, 'a'), 8, std::numeric_limits<int>::max()));
}

TEST(Widen, DecodesUtf8AndRejectsInvalidText) {
  EXPECT_EQ(string_util::widen(""), L"");
  EXPECT_EQ(string_util::widen("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
            (std::wstring{L'a', wchar_t(0xE9), wchar_t(0x4E2D), wchar_t(0x1F600)}));
  EXPECT_EQ(string_util::widen("\xF4\x8F\xBF\xBF"), std::wstring(1, wchar_t(0x10FFFF)));
  const char* bad[] = {
      "\x80",              // lone continuation byte
      "\xC3",              // truncated
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",
      "ok\xE4\xB8",  // truncated at the end
  };
  for (const char* b : bad) {
    try {
      (void)string_util::widen(b);  // throws
      ADD_FAILURE() << "accepted: " << b;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER) << b;
    }
  }
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(GraphName, RefusalsReportTheFirstOffendingCodePoint) {
  struct row {
    std::string name;
    const char* error;  // nullptr: accepted
  };
  const row rows[] = {
      {"", nullptr},
      {"graph_1", nullptr},
      {"\xE5\x9B\xBE\xE8\xB0\xB1", nullptr},  // two CJK characters
      {"abc def", "special character not allowed @3"},
      {"a.b", "special character not allowed @1"},
      {"a\tb", "special character not allowed @1"},  // listed before the control range
      {"x/y", "special character not allowed @1"},
      {"\xE5\x9B\xBE\xE8\xB0\xB1/", "special character not allowed @2"},  // code points, not bytes
      {std::string("ab\0c", 4), "null character not allowed @2"},
      {"a\x07", "invalid character not allowed @1"},
      {"a\x1B", nullptr},  // U+001A..U+001F pass
      {"a\x7F", "invalid character not allowed @1"},
      {"a" + utf8(0x9F), "invalid character not allowed @1"},
      {"a" + utf8(0xA0), nullptr},
      {utf8(0xE000), "invalid character not allowed @0"},  // private use
      {utf8(0xF8FF), "invalid character not allowed @0"},
      {utf8(0xF900), nullptr},
      {utf8(0xFFF0), "invalid character not allowed @0"},
      {utf8(0xFFFD), "invalid character not allowed @0"},
      {utf8(0x1FFFE), "invalid character not allowed @0"},
      {utf8(0xEFFFF), "invalid character not allowed @0"},
      {utf8(0x1FFFD), nullptr},
      {utf8(0xF0000), "invalid character not allowed @0"},
      {utf8(0xFFFFF), "invalid character not allowed @0"},
      {utf8(0x100000), nullptr},  // plane 16 passes
      {"ok" + utf8(0x1F600) + " ", "special character not allowed @3"},
  };
  for (const row& r : rows) {
    std::string error = "untouched";
    bool ok = check_util::check_graph_string(r.name, error);
    EXPECT_EQ(ok, r.error == nullptr) << r.name;
    EXPECT_EQ(error, r.error ? r.error : "untouched") << r.name;
  }
  // Text that is not UTF-8 is refused where its first bad sequence starts (in code points), after
  // the characters before it were checked.
  const row not_utf8[] = {
      {"bad\xC3", "invalid UTF-8 not allowed @3"},
      {utf8(0x1F600) + "\xFF" + "ok", "invalid UTF-8 not allowed @1"},
      {"a b\xC3", "special character not allowed @1"},
  };
  for (const row& r : not_utf8) {
    std::string error;
    EXPECT_FALSE(check_util::check_graph_string(r.name, error));
    EXPECT_EQ(error, r.error);
  }
}

TEST(SchemaName, TextWithoutNulOrControlCharacters) {
  struct row {
    std::string name;
    const char* error;  // null: accepted
  };
  const row rows[] = {
      {"person", nullptr},
      {"../x", nullptr},  // a name of the store, never a path
      {"a b.c/d:e", nullptr},
      {"\xE5\x9B\xBE\xE8\xB0\xB1", nullptr},
      {"a" + std::string("\xF0\x9F\x98\x80"), nullptr},
      {"", "empty name not allowed @0"},
      {std::string("../x\0y", 6), "null character not allowed @4"},
      {"a\tb", "control character not allowed @1"},
      {"a\x1F", "control character not allowed @1"},
      {"a\x7F", "control character not allowed @1"},
      {"a\xC2\x85", "control character not allowed @1"},  // U+0085
      {"\xE5\x9B\xBE\xC3", "invalid UTF-8 not allowed @1"},
      {"caf\xC3\xA9\xFF", "invalid UTF-8 not allowed @4"},
      {"\xED\xA0\x80", "invalid UTF-8 not allowed @0"},  // a surrogate
      {"\xC0\xAF", "invalid UTF-8 not allowed @0"},      // an overlong "/"
  };
  for (const row& r : rows) {
    std::string error = "untouched";
    EXPECT_EQ(check_util::check_schema_name(r.name, error), r.error == nullptr) << r.name;
    EXPECT_EQ(error, r.error ? r.error : "untouched") << r.name;
  }
}

TEST(GraphName, InvalidCharacterListOrder) {
  const wchar_t expected[] = {L' ', L'.', L',', L';', L':', L'|', L'=', L'@',
                              L'&', L'"', L'\n', L'\t', L'\v', L'\r', L'\f', L'/'};
  ASSERT_EQ(graph_name_invalid_chars.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(graph_name_invalid_chars[i], expected[i]);
}

}  // namespace
}  // namespace vorn::graph::check_util_test
