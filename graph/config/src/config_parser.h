// config_parser: reads a configuration text of key/value lines into an ordered map.
//
// Format: "key = value" lines split at the first separator (later separators stay in the value);
// the comment marker cuts a line; lines without the separator are ignored, except that lines
// following an entry continue its value (joined by end-of-line characters) until a blank line or
// the next line that holds the separator; the last occurrence of a key wins. Blanks and one pair
// of enclosing quotes around keys and values are removed (string_util::trim_quotes).
//
// The parser knows no keys: it keeps every key it reads.
//
// Thread-safety: none; one parser belongs to one thread.
#pragma once
#include <iosfwd>
#include <map>
#include <string>

#include "bedrock/records/visibility.h"

namespace vorn::graph::conf {

class WEAVE_API config_parser {
 public:
  config_parser();  // separator "=", comment marker "#"
  config_parser(std::string separator, std::string comment_marker);

  // Reads a file into this parser's map (entries of the same key are replaced). Logs the current
  // working directory first. Throws vorn_exception S_NOT_FOUND (3) "config_parser config file not
  // found!" followed by the path in quotes and parentheses when the file cannot be opened; the map
  // is then unchanged.
  void read_file(const std::string& path);

  // The value of the exact key, or "" when absent.
  std::string get_prop(const std::string& key) const;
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
};

}  // namespace vorn::graph::conf
