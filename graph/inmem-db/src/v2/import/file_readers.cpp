// Schema-file reading: type words, file helpers, and the JSON walkers of the schema format.
#include "graph/inmem-db/src/v2/import/file_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include "bedrock/log.h"
#include "bedrock/records/ids.h"
#include "bedrock/prop_data.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/json_parser.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace fs = std::filesystem;

namespace vorn::graph {

namespace {
constexpr const char* kSrc = "graph/inmem-db/src/v2/graph_db_conf";
}  // namespace

bool index::set_default_name(index& ix) {
  static constexpr const char* kWords[] = {"", "unique", "default", "geometry"};
  if (ix.type == 0 || ix.type > INDEX_GEOMETRY || ix.props.empty()) return false;
  std::string name = kWords[ix.type];
  name += "_index_on";
  for (const auto& p : ix.props) {
    name += '_';
    name += p;
  }
  ix.name = std::move(name);
  return true;
}

namespace utils {

bool path::is_valid_file(const std::string& p) {
  // stat() directly: it gives the exact errno of the failed test, and a path with a NUL byte
  // must not be silently cut short at it.
  int err = EINVAL;
  if (p.find('\0') == std::string::npos) {
    struct stat sb;
    if (::stat(p.c_str(), &sb) == 0) return !S_ISDIR(sb.st_mode);
    err = errno;
  }
  throw vorn_exception(S_FILE_INACCESSIBLE,
                       string_util::str_format("invalid file: %s (code: %d, %d).", p.c_str(), err, 0));
}

STATUS_ENUM path::canonical(const std::string& p, std::string& out) {
  if (p.empty() || p.find('\0') != std::string::npos) return S_INVALID_PARAMETER;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return S_FILE_INACCESSIBLE;
  fs::path c = fs::weakly_canonical(abs, ec);
  if (ec) return S_FILE_INACCESSIBLE;
  std::string s = c.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  out = std::move(s);
  return S_OK;
}

bool path::is_within(const std::string& p, const std::string& dir) {
  if (dir.empty() || p.size() < dir.size() || p.compare(0, dir.size(), dir) != 0) return false;
  return p.size() == dir.size() || dir == "/" || p[dir.size()] == '/';
}

graph_schema_s parse_schema_from_json(const std::string& text) {
  graph_schema_s schema;
  if (STATUS_ENUM s = memdb::v2::graph_file_readers::load_schema_from_json(text, schema))
    throw vorn_exception(s, "parser failed: schema text");
  return schema;
}

}  // namespace utils

namespace memdb::v2 {

STATUS_ENUM utils::file::read_str_from_file(const std::string& p, std::string& out) {
  auto fail = [&](int err) {
    VORN_LOG(1, 3, kSrc) << "read_str_from_file" << " failed. e: " << std::strerror(err)
                         << ", path = " << p;
    return S_FILE_INACCESSIBLE;
  };
  if (p.find('\0') != std::string::npos) return fail(EINVAL);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat sb;
  int stat_err = ::fstat(fd, &sb) != 0 ? errno : (S_ISDIR(sb.st_mode) ? EISDIR : 0);
  if (stat_err != 0) {
    ::close(fd);
    return fail(stat_err);
  }
  std::string text;
  try {
    if (S_ISREG(sb.st_mode) && sb.st_size > 0) text.reserve(static_cast<size_t>(sb.st_size));
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return fail(err);
      }
      text.append(buf, static_cast<size_t>(n));
    }
  } catch (const std::exception& e) {
    ::close(fd);
    VORN_LOG(1, 3, kSrc) << "read_str_from_file" << " failed. e: " << e.what();
    return S_FILE_INACCESSIBLE;
  }
  ::close(fd);
  out.swap(text);
  return S_OK;
}

namespace json_parser {

namespace {

// Text of a value for messages: "null" for null, the scalar's text, a marker for containers
// (whose text could be arbitrarily long).
std::string value_text(const Json::Value& v) {
  if (v.isNull()) return "null";
  if (v.isArray()) return "[array]";
  if (v.isObject()) return "{object}";
  return v.asString();
}

// The text of a type word: "" for null, the scalar's text, a marker for containers.
std::string word_text(const Json::Value& v) {
  if (v.isNull()) return {};
  return value_text(v);
}

// Reads an int from the start of text the way the C library does: leading blanks, an optional
// sign, at least one digit; anything after the digits is ignored. False when no digit follows or
// the number does not fit an int.
bool leading_int(const std::string& text, int& out) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  size_t start = i;
  int64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
    ++i;
  }
  if (i == start) return false;
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// The decimal text of a JSON number: whole numbers without a fraction, others in the shortest
// form that reads back to the same double.
std::string number_text(const Json::Value& v) {
  if (v.type() == Json::intValue) return std::to_string(v.asLargestInt());
  if (v.type() == Json::uintValue) return std::to_string(v.asLargestUInt());
  double d = v.asDouble();
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18)
    return std::to_string(static_cast<long long>(d));
  return storage::format_double(d);
}

// The canonical value text of a numeric default (empty text stands for 0). False when the text
// is not a value of the type, so that a default is never stored that the type cannot hold.
bool numeric_default_text(int32_t type, const std::string& text, std::string& out) {
  if (string_util::trim(text).empty()) {
    out.assign(1, '0');  // not `= "0"`: GCC 12 at -O3 reports a false -Wrestrict on that form
    return true;
  }
  storage::prop_data v(type);
  if (!v.set_value(text) || v.is_null()) return false;
  out = v.get_value_to_str();
  return true;
}

}  // namespace

bool read_json(const std::string& text, Json::Value& root, std::string* why) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  Json::Value parsed;
  const char* begin = text.data();
  try {
    if (!reader->parse(begin, begin + text.size(), &parsed, &errs) || !errs.empty()) {
      if (why) {
        // The reader's first report, "* Line 1, Column 9\n  Syntax error: ...\n", on one line.
        const auto line = [&](size_t from) {
          const size_t end = errs.find('\n', from);
          std::string l = errs.substr(from, end == std::string::npos ? std::string::npos : end - from);
          const size_t b = l.find_first_not_of("* ");
          return std::make_pair(b == std::string::npos ? std::string() : l.substr(b),
                                end == std::string::npos ? errs.size() : end + 1);
        };
        const auto [where, next] = line(0);
        const std::string what = line(next).first;
        *why = where.empty() ? std::string("not JSON") : what.empty() ? where : where + ": " + what;
      }
      return false;
    }
  } catch (const std::exception& e) {
    // The reader throws instead of reporting for some texts (nesting beyond its depth limit).
    if (why) *why = e.what();
    return false;
  }
  root.swap(parsed);
  return true;
}

const Json::Value& member(const Json::Value& v, const char* key) {
  if (!v.isObject()) return Json::Value::nullSingleton();
  const Json::Value* found = v.find(key, key + std::strlen(key));
  return found ? *found : Json::Value::nullSingleton();
}

STATUS_ENUM parse_slot_type(const Json::Value& v, DbEntityStructType& width,
                            const std::function<bool(int)>& valid_width) {
  if (!v.isString()) return S_OK;
  const std::string text = v.asString();
  if (text == "auto") {
    width = AUTO_SLOT;
    return S_OK;
  }
  // Widths may be written with a unit letter around them ("s64s", "64 bytes").
  size_t b = text.find_first_not_of('s');
  size_t e = text.find_last_not_of('s');
  std::string core = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  int n = 0;
  // A width the graph store cannot lay out is refused rather than silently replaced by "auto".
  if (!leading_int(core, n) || !valid_width(n)) {
    VORN_LOG(2, 3, kSrc) << string_util::str_format("Error Code %d: %s", status_code(S_INVALID_PARAMETER),
                                                     text.c_str());
    return S_INVALID_PARAMETER;
  }
  width = static_cast<DbEntityStructType>(n);
  return S_OK;
}

void parse_string_vec(const Json::Value& v, std::vector<std::string>& out) {
  if (!v.isArray()) return;
  for (const auto& el : v)
    if (el.isString()) out.push_back(el.asString());
}

STATUS_ENUM parse_indexes(const Json::Value& v, std::vector<index>& out) {
  if (!v.isArray()) return S_INVALID_PARAMETER;
  for (const auto& el : v) {
    if (!el.isObject() && !el.isNull()) return S_INVALID_PARAMETER;
    index ix;
    const Json::Value& name = member(el, "name");
    if (name.isString()) ix.name = name.asString();
    const Json::Value& kind = member(el, "type");
    if (!kind.isString()) return S_INVALID_PARAMETER;
    ix.type = index::get_index_type(kind.asString());
    parse_string_vec(member(el, "props"), ix.props);
    if (ix.name.empty()) index::set_default_name(ix);
    out.push_back(std::move(ix));
  }
  return S_OK;
}

STATUS_ENUM parse_entity_prop_i_vec(const Json::Value& v, uint8_t /*type_pos*/,
                                    std::vector<entity_property_i>& out) {
  if (!v.isArray()) return S_INVALID_PARAMETER;
  int k = 0;
  for (const auto& el : v) {
    if (!el.isObject() && !el.isNull()) return S_INVALID_PARAMETER;
    entity_property_i p;
    p.storage_pos = static_cast<uint16_t>(k);
    p.slot_pos = NO_SLOT_POS;
    p.type = Unknown;
    p.cache_level = -1;
    p.valid = PROP_VALID;

    const Json::Value& name = member(el, "name");
    if (!name.isString())
      throw vorn_exception(S_INVALID_PARAMETER,
                           string_util::str_format("invalid property name: %s", value_text(name).c_str()));
    p.name = name.asString();

    const std::string type_word = word_text(member(el, "type"));
    p.type = graph::utils::property::parse_type(type_word);
    if (p.type == Unknown)
      throw vorn_exception(S_INVALID_PARAMETER, string_util::str_format("invalid type: %s, property: %s",
                                                                        type_word.c_str(), p.name.c_str()));

    const Json::Value& def = member(el, "default_value");
    const bool numeric = is_numeric_type(p.type);
    auto bad_numeric = [&](const std::string& text) {
      return vorn_exception(S_INVALID_PARAMETER,
                            string_util::str_format("invalid default value for numeric-type: %s, name = %s, index = %d",
                                                    text.c_str(), p.name.c_str(), k));
    };
    if (numeric && def.isNumeric()) {
      std::string text = number_text(def);
      if (!numeric_default_text(p.type, text, p.default_value)) throw bad_numeric(text);
    } else if (!def.isString()) {
      throw vorn_exception(S_INVALID_PARAMETER,
                           string_util::str_format("invalid default_value (property: %s, type: %s)",
                                                   p.name.c_str(), type_word.c_str()));
    } else if (numeric) {
      std::string text = def.asString();
      if (!numeric_default_text(p.type, text, p.default_value)) throw bad_numeric(text);
    } else {
      p.default_value = def.asString();
      if (p.default_value.empty() && p.type == Array) p.default_value = "[]";
      if (p.default_value.empty() && p.type == Map) p.default_value = "{}";
    }

    const Json::Value& level = member(el, "cache_level");
    if (level.isInt()) p.cache_level = level.asInt();

    out.push_back(std::move(p));
    ++k;
  }
  return S_OK;
}

STATUS_ENUM parse_entity_schema(const Json::Value& v, std::vector<entity_schema_s>& out) {
  if (!v.isArray()) return S_OK;
  unsigned pos = 0;
  for (const auto& el : v) {
    if (!el.isObject() && !el.isNull()) return S_INVALID_PARAMETER;
    entity_schema_s s;
    s.type_i = EMPTY_TYPE;
    s.single_mode = false;
    const Json::Value& type = member(el, "type");
    if (type.isString()) s.type = type.asString();
    if (STATUS_ENUM st = parse_indexes(member(el, "indexes"), s.indexes)) return st;
    if (STATUS_ENUM st = parse_entity_prop_i_vec(member(el, "props"), static_cast<uint8_t>(pos), s.props))
      return st;
    const Json::Value& single = member(el, "single_mode");
    if (single.isBool()) s.single_mode = single.asBool();
    out.push_back(std::move(s));
    ++pos;
  }
  return S_OK;
}

}  // namespace json_parser

STATUS_ENUM graph_file_readers::load_schema_from_json(const std::string& text, graph_schema_s& schema) {
  Json::Value root;
  if (!json_parser::read_json(text, root))
    throw vorn_exception(S_INVALID_PARAMETER, "invalid file (JSON) format.");
  if (!root.isObject()) return S_OK;

  using json_parser::member;
  const Json::Value& name = member(root, "db_name");
  if (name.isString() && schema.db_name.empty()) schema.db_name = name.asString();
  const Json::Value& basic = member(root, "is_basic");
  if (basic.isBool()) schema.is_basic = basic.asBool();
  const Json::Value& autoload = member(root, "auto_load");
  if (autoload.isBool()) schema.auto_load = autoload.asBool();

  if (STATUS_ENUM st = json_parser::parse_slot_type(member(root, "node_cache"), schema.node_slot_type,
                                                    [](int w) { return is_valid_node_slot(w); }))
    throw vorn_exception(st, "parser failed: node_cache");
  if (STATUS_ENUM st = json_parser::parse_slot_type(member(root, "edge_cache"), schema.edge_slot_type,
                                                    [](int w) { return is_valid_edge_slot(w); }))
    throw vorn_exception(st, "parser failed: edge_cache");

  if (STATUS_ENUM st = json_parser::parse_entity_schema(member(root, "node_schema"), schema.node_schema))
    throw vorn_exception(st, "parser failed: node_schema");
  if (STATUS_ENUM st = json_parser::parse_entity_schema(member(root, "edge_schema"), schema.edge_schema))
    throw vorn_exception(st, "parser failed: edge_schema");
  return S_OK;
}

STATUS_ENUM graph_file_readers::load_schema_from_file(const std::string& p, graph_schema_s& schema) {
  std::string text;
  if (graph::utils::path::is_valid_file(p) && utils::file::read_str_from_file(p, text) != S_OK)
    throw vorn_exception(S_FILE_INACCESSIBLE, "file inaccessible: " + p);
  return load_schema_from_json(text, schema);
}

}  // namespace memdb::v2

}  // namespace vorn::graph
