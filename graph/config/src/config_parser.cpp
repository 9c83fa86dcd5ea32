#include "graph/config/src/config_parser.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
  VORN_LOG(0, 0, kConfigParserLog) << "current path: " << current_dir();
  auto refuse = [&path](const std::string& why) {
    throw_exception(vorn_exception(S_NOT_FOUND, "config_parser config file not found! (\"" + path + "\"" +
                                                    (why.empty() ? "" : ": " + why) + ")"));
  };
  // A directory opens like a file and reads as nothing: every key would silently take its default.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) refuse("a directory, not a file");
  errno = 0;
  std::ifstream in(path);
  if (!in.is_open()) refuse(errno == 0 || errno == ENOENT ? std::string() : std::strerror(errno));
  // Read into a copy: a file that fails part way leaves this parser as it was.
  config_parser read(*this);
  in >> read;
  if (in.bad()) refuse(std::string("reading failed") + (errno ? std::string(": ") + std::strerror(errno) : ""));
  *this = std::move(read);
}

std::string config_parser::get_prop(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

int config_parser::line_of(const std::string& key) const {
  auto it = lines_.find(key);
  return it == lines_.end() ? 0 : it->second;
}

// The line reader. One line may be held back: the line read while looking for continuation lines
// that turned out to end the value; it is read again as the next entry. A read that fails at the
// end of the stream yields no line at all (not an empty one). Lines are numbered from 1 as read.
std::istream& operator>>(std::istream& in, config_parser& parser) {
  const std::string& sep = parser.separator_;
  const std::string& marker = parser.comment_marker_;
  std::string held;
  bool has_held = false;
  int line_no = 0, held_no = 0;

  while (true) {
    std::string line;
    int at_line = 0;
    if (has_held) {
      line.swap(held);
      at_line = held_no;
      has_held = false;
    } else if (stream_failed(in) || !std::getline(in, line)) {
      break;
    } else {
      at_line = ++line_no;
    }

    line = cut_comment(line, marker);
    size_t at = line.find(sep);  // an empty separator is found at 0
    if (at == std::string::npos) {
      if (!string_util::trim_quotes(line).empty()) parser.loose_lines_.push_back({at_line, std::string(), 0});
      continue;
    }
    std::string key = string_util::trim_quotes(line.substr(0, at));
    std::string value = line.substr(at + sep.size());

    // Continuation lines: lines that are not blank and hold no separator.
    while (!stream_failed(in) && std::getline(in, held)) {
      held_no = ++line_no;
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
      if (!string_util::trim_quotes(rest).empty()) {
        value += '\n';
        parser.loose_lines_.push_back({held_no, key, at_line});
      }
      value += rest;
    }

    parser.values_[key] = string_util::trim_quotes(value);
    parser.lines_[key] = at_line;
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
