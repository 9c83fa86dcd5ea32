// config_parser: reads a configuration text of key/value lines into an ordered map.
//
// Format: "key = value" lines split at the first separator (later separators stay in the value);
// the comment marker cuts a line; lines without the separator are ignored, except that lines
// following an entry continue its value (joined by end-of-line characters) until a blank line or
// the next line that holds the separator; the last occurrence of a key wins. Blanks and one pair
// of enclosing quotes around keys and values are removed (string_util::trim_quotes).
//
// The parser knows no keys: it keeps every key it reads. It notes where each entry came from (the
// line of the key) and every line with text but no separator, so that whoever knows the keys can
// name the line a fault is on.
//
// Thread-safety: none; one parser belongs to one thread.
#pragma once
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph::conf {

class WEAVE_API config_parser {
 public:
  config_parser();  // separator "=", comment marker "#"
  config_parser(std::string separator, std::string comment_marker);

  // Reads a file into this parser's map (entries of the same key are replaced). Logs the current
  // working directory first. Throws vorn_exception S_NOT_FOUND (3) "config_parser config file not
  // found!" followed by the path in quotes and parentheses when the file cannot be opened, and with
  // the reason after the path when the path is a directory or cannot be read; the map is then
  // unchanged.
  void read_file(const std::string& path);

  // A line that holds text but no separator (its number from 1 in its stream): it goes on with the
  // value of the entry of `key` on line `key_line`, or, with no entry open (`key_line` 0: at the
  // start, or after a blank line), it is ignored.
  struct loose_line {
    int line = 0;
    std::string key;
    int key_line = 0;
    bool operator==(const loose_line&) const = default;
  };

  // The value of the exact key, or "" when absent.
  std::string get_prop(const std::string& key) const;
  // The line (from 1) of the key's last entry; 0 when absent.
  int line_of(const std::string& key) const;
  // The loose lines read, in stream order.
  const std::vector<loose_line>& loose_lines() const { return loose_lines_; }
  const std::map<std::string, std::string>& get_values() const { return values_; }
  const std::string& get_separator() const { return separator_; }
  const std::string& get_comment_marker() const { return comment_marker_; }

  // "key = value" lines in key order (the separator between blanks). Values of secret keys
  // (conf::is_secret_key) are masked.
  std::string to_string() const;

  friend WEAVE_API std::istream& operator>>(std::istream& in, config_parser& parser);
  friend std::ostream& operator<<(std::ostream& out, const config_parser& parser);

 private:
  std::string separator_;
  std::string comment_marker_;
  std::map<std::string, std::string> values_;
  std::map<std::string, int> lines_;
  std::vector<loose_line> loose_lines_;
};

}  // namespace vorn::graph::conf
