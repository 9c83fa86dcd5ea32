#include "graph/config/src/config_parser.h"

#include <unistd.h>

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"

namespace vorn::graph::conf {
namespace {

constexpr const char* kConfigParserLog = "graph/config/src/config_parser";

std::string current_dir() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// The text before the first comment marker (an empty marker empties the line).
std::string cut_comment(const std::string& line, const std::string& marker) {
  size_t at = line.find(marker);
  return at == std::string::npos ? line : line.substr(0, at);
}

bool stream_failed(const std::istream& in) { return in.fail() || in.bad(); }

}  // namespace

config_parser::config_parser() : separator_("="), comment_marker_("#") {}

config_parser::config_parser(std::string separator, std::string comment_marker)
    : separator_(std::move(separator)), comment_marker_(std::move(comment_marker)) {}

void config_parser::read_file(const std::string& path) {
  std::ifstream in(path);
  VORN_LOG(0, 0, kConfigParserLog) << "current path: " << current_dir();
  if (!in.is_open()) {
    throw_exception(vorn_exception(S_NOT_FOUND, "config_parser config file not found! (\"" + path + "\")"));
  }
  in >> *this;
}

std::string config_parser::get_prop(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

// The line reader. One line may be held back: the line read while looking for continuation lines
// that turned out to end the value; it is read again as the next entry. A read that fails at the
// end of the stream yields no line at all (not an empty one).
std::istream& operator>>(std::istream& in, config_parser& parser) {
  const std::string& sep = parser.separator_;
  const std::string& marker = parser.comment_marker_;
  std::string held;
  bool has_held = false;

  while (true) {
    std::string line;
    if (has_held) {
      line.swap(held);
      has_held = false;
    } else if (stream_failed(in) || !std::getline(in, line)) {
      break;
    }

    line = cut_comment(line, marker);
    size_t at = line.find(sep);  // an empty separator is found at 0
    if (at == std::string::npos) continue;
    std::string key = line.substr(0, at);
    std::string value = line.substr(at + sep.size());

    // Continuation lines: lines that are not blank and hold no separator.
    while (!stream_failed(in) && std::getline(in, held)) {
      if (string_util::trim_quotes(held).empty()) {  // a blank line ends the value
        has_held = true;
        break;
      }
      std::string rest = cut_comment(held, marker);
      if (sep.empty() || rest.find(sep) != std::string::npos) {  // the next entry
        held = std::move(rest);
        has_held = true;
        break;
      }
      if (!string_util::trim_quotes(rest).empty()) value += '\n';
      value += rest;
    }

    parser.values_[string_util::trim_quotes(key)] = string_util::trim_quotes(value);
  }
  return in;
}

std::ostream& operator<<(std::ostream& out, const config_parser& parser) {
  for (const auto& [key, value] : parser.values_) {
    out << key << ' ' << parser.separator_ << ' '
        << (is_secret_key(key) && !value.empty() ? "******" : value) << std::endl;
  }
  return out;
}

std::string config_parser::to_string() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

}  // namespace vorn::graph::conf
