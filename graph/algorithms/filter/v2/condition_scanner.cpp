// Condition scanner: a hand-written longest-match automaton over one byte-class table. Every rule
// starts on a byte class no other rule starts on (blanks, operator bytes, commas, digits, the double
// quote, word starts), so one look at the first byte picks the rule and the longest match is the
// rule's own run; only the quote rule can fail after it started, and then its quote is unmatched.
#include "graph/algorithms/filter/v2/condition_scanner.h"

#include <array>
#include <limits>

namespace vorn::graph::algorithms::parser {

namespace {

enum byte_class : uint8_t {
  C_OTHER = 0,
  C_BLANK = 1,
  C_COMMA = 2,
  C_DIGIT = 3,
  C_QUOTE = 4,
  C_OP = 5,          // > < = ( )
  C_BANG = 6,        // ! (an operator only before '=')
  C_WORD_START = 7,  // letters and '-'
  C_WORD_ONLY = 8,   // '_', '.', ':' (inside a word only)
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\n'] = C_BLANK;
  t[','] = C_COMMA;
  for (int c = '0'; c <= '9'; ++c) t[c] = C_DIGIT;
  t['"'] = C_QUOTE;
  t['>'] = t['<'] = t['='] = t['('] = t[')'] = C_OP;
  t['!'] = C_BANG;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = C_WORD_START;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = C_WORD_START;
  t['-'] = C_WORD_START;
  t['_'] = t['.'] = t[':'] = C_WORD_ONLY;
  return t;
}

constexpr std::array<uint8_t, 256> kClass = make_classes();

inline uint8_t cls(char c) { return kClass[static_cast<uint8_t>(c)]; }
inline bool word_byte(char c) {
  const uint8_t k = cls(c);
  return k == C_WORD_START || k == C_WORD_ONLY || k == C_DIGIT;
}

void push_text(std::vector<LexToken>& out, std::string_view s) {
  LexToken& t = out.emplace_back();
  t.text.assign(s.data(), s.size());
  t.type = TOKEN_TEXT;
}

}  // namespace

int vorn_parser(std::string_view text, std::vector<LexToken>* tokens, scan_report* report) {
  if (!tokens) return scan_no_output;
  scan_report local;
  scan_report& rep = report ? *report : local;
  rep = scan_report{};
  if (text.size() > MAX_CONDITION_BYTES) return scan_too_long;

  auto unmatched = [&rep](size_t at, char c) {
    if (rep.unmatched++ == 0) {
      rep.first_unmatched_at = at;
      rep.first_unmatched = static_cast<uint8_t>(c);
    }
  };

  // The text ends at its first NUL; anything but NUL padding after it would be cut off unseen.
  size_t end = text.find('\0');
  const bool hidden_tail =
      end != std::string_view::npos && text.find_first_not_of('\0', end) != std::string_view::npos;
  if (end == std::string_view::npos) end = text.size();

  std::vector<LexToken>& out = *tokens;
  size_t p = 0;
  while (p < end) {
    const char c = text[p];
    switch (cls(c)) {
      case C_BLANK:
      case C_COMMA: {
        const uint8_t k = cls(c);
        while (p < end && cls(text[p]) == k) ++p;
        break;
      }
      case C_OP:
        if ((c == '>' || c == '<') && p + 1 < end && text[p + 1] == '=') {
          push_text(out, text.substr(p, 2));
          p += 2;
        } else {
          push_text(out, text.substr(p, 1));
          ++p;
        }
        break;
      case C_BANG:
        if (p + 1 < end && text[p + 1] == '=') {
          push_text(out, text.substr(p, 2));
          p += 2;
        } else {
          unmatched(p, c);
          ++p;
        }
        break;
      case C_DIGIT: {
        // Decimal whatever the leading digits; saturate, and refuse, past the 64-bit range.
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        int64_t v = 0;
        bool over = false;
        for (; p < end && cls(text[p]) == C_DIGIT; ++p) {
          const int d = text[p] - '0';
          if (over || v > (kMax - d) / 10) {
            over = true;
            continue;
          }
          v = v * 10 + d;
        }
        if (over) {
          ++rep.out_of_range;
          v = kMax;
        }
        LexToken& t = out.emplace_back();
        t.value = v;
        t.type = TOKEN_INTEGER;
        break;
      }
      case C_QUOTE: {
        // At least one byte, no quote and no line feed, before the closing quote.
        size_t q = p + 1;
        while (q < end && text[q] != '"' && text[q] != '\n') ++q;
        if (q < end && text[q] == '"' && q > p + 1) {
          push_text(out, text.substr(p + 1, q - p - 1));
          p = q + 1;
        } else {
          unmatched(p, c);
          ++p;
        }
        break;
      }
      case C_WORD_START: {
        size_t q = p + 1;
        while (q < end && word_byte(text[q])) ++q;
        push_text(out, text.substr(p, q - p));
        p = q;
        break;
      }
      default:
        unmatched(p, c);
        ++p;
        break;
    }
  }
  if (hidden_tail) unmatched(end, '\0');
  if (rep.unmatched) return scan_unmatched;
  if (rep.out_of_range) return scan_out_of_range;
  return scan_ok;
}

}  // namespace vorn::graph::algorithms::parser
