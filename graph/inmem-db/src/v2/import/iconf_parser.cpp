// Import-configuration reading: the JSON walkers of the configuration format and the loaders of
// whole configurations and single items.
#include <filesystem>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"
#include "graph/inmem-db/src/v2/import/json_parser.h"

namespace vorn::graph {

namespace memdb::v2 {

namespace json_parser {

void parse_prop_vec(const Json::Value& v, std::vector<iconf_prop_col_s>& out, int32_t& max_column) {
  if (!v.isArray()) return;
  for (const auto& el : v) {
    if (!el.isObject()) continue;
    iconf_prop_col_s col;
    const Json::Value& name = member(el, "name");
    if (name.isString()) col.name = name.asString();
    const Json::Value& column = member(el, "column");
    if (column.isInt()) col.column = column.asInt();
    max_column = std::max(max_column, col.column);
    out.push_back(std::move(col));
  }
}

STATUS_ENUM parse_iconf_prop_col_vec(const Json::Value& v, std::vector<iconf_prop_col_s>& out) {
  if (!v.isArray()) return S_INVALID_PARAMETER;
  out.clear();
  for (const auto& el : v) {
    const Json::Value& name = member(el, "name");
    const Json::Value& column = member(el, "column");
    if (!el.isObject() || !name.isString() || !column.isInt()) return S_INVALID_PARAMETER;
    out.push_back(iconf_prop_col_s{column.asInt(), name.asString()});
  }
  return S_OK;
}

STATUS_ENUM parse_iconf_item(const Json::Value& v, iconf_item_s& item) {
  if (!v.isObject()) return S_INVALID_PARAMETER;
  const Json::Value& type = member(v, "type");
  if (type.isString()) item.type = type.asString();
  parse_prop_vec(member(v, "props"), item.props, item.max_column);
  auto flag = [&](const char* key, bool& out) {
    const Json::Value& f = member(v, key);
    if (f.isBool()) out = f.asBool();
  };
  flag("mini_batch_mode", item.mini_batch_mode);
  flag("low_mem_mode", item.low_mem_mode);
  flag("blacklist_mode", item.blacklist_mode);
  return S_OK;
}

namespace {
STATUS_ENUM parse_endpoint(const Json::Value& v, iconf_endpoint_s& out, int32_t& max_column) {
  if (!v.isObject()) return S_INVALID_PARAMETER;
  const Json::Value& type = member(v, "type");
  if (type.isString()) out.type = type.asString();
  if (STATUS_ENUM st = parse_iconf_prop_col_vec(member(v, "unique"), out.unique)) return st;
  for (const auto& col : out.unique) max_column = std::max(max_column, col.column);
  return S_OK;
}
}  // namespace

STATUS_ENUM parse_iconf_item(const Json::Value& v, iconf_edge_item_s& item) {
  if (STATUS_ENUM st = parse_iconf_item(v, static_cast<iconf_item_s&>(item))) return st;
  if (STATUS_ENUM st = parse_endpoint(member(v, "start_node"), item.start_node, item.max_column)) return st;
  return parse_endpoint(member(v, "end_node"), item.end_node, item.max_column);
}

namespace {
template <class T>
STATUS_ENUM parse_files(const Json::Value& v, std::vector<iconf_file_item_s<T>>& out, bool node_files) {
  if (v.isNull()) return S_OK;
  if (!v.isArray()) return S_INVALID_PARAMETER;
  for (const auto& el : v) {
    if (!el.isObject() && !el.isNull()) return S_INVALID_PARAMETER;
    iconf_file_item_s<T> item;
    const Json::Value& path = member(el, "path");
    if (path.isString()) item.path = path.asString();
    const Json::Value& type = member(el, "type");
    if (type.isString()) item.file_type = type.asString();
    if (node_files) {
      const Json::Value& name = member(el, "file_name");
      if (name.isString()) item.file_name = name.asString();
    }
    if (parse_iconf_item(member(el, "conf"), item.conf) != S_OK) return S_INVALID_PARAMETER;
    out.push_back(std::move(item));
  }
  return S_OK;
}
}  // namespace

STATUS_ENUM parse_iconf_node_files(const Json::Value& v,
                                   std::vector<iconf_file_item_s<iconf_node_item_s>>& out) {
  return parse_files(v, out, true);
}

STATUS_ENUM parse_iconf_edge_files(const Json::Value& v,
                                   std::vector<iconf_file_item_s<iconf_edge_item_s>>& out) {
  return parse_files(v, out, false);
}

STATUS_ENUM parse_iconf_node_item(const std::string& text, iconf_node_item_s& item) {
  Json::Value root;
  if (!read_json(text, root)) return S_INVALID_PARAMETER;
  return parse_iconf_item(root, item);
}

STATUS_ENUM parse_iconf_edge_item(const std::string& text, iconf_edge_item_s& item) {
  Json::Value root;
  if (!read_json(text, root)) return S_INVALID_PARAMETER;
  return parse_iconf_item(root, item);
}

}  // namespace json_parser

namespace {

// Data-file paths come back canonical. An absolute path is kept where it points; a relative one is
// read against the base directory when there is one (<base>/<path>) and must stay below it: "..",
// and symbolic links leading out, are refused. All paths are checked before any is replaced. why
// (when given) receives what a refusal is about.
STATUS_ENUM resolve_paths(const std::string& base_dir, iconf_file_s& conf, std::string* why) {
  namespace gpath = graph::utils::path;
  std::string base;
  if (!base_dir.empty()) {
    if (STATUS_ENUM st = gpath::canonical(base_dir, base)) {
      if (why) *why = "its directory " + base_dir + " cannot be resolved";
      return st;
    }
  }
  std::vector<std::string> resolved;
  resolved.reserve(conf.nodes.size() + conf.edges.size());
  auto resolve = [&](const std::string& p, const char* list, size_t at) -> STATUS_ENUM {
    const auto refuse = [&](STATUS_ENUM st, const std::string& what) {
      if (why) *why = std::string("\"path\" of ") + list + "[" + std::to_string(at) + "], \"" + p + "\": " + what;
      return st;
    };
    std::string out;
    if (base.empty() || (!p.empty() && p.front() == '/')) {
      if (!p.empty()) {
        if (STATUS_ENUM st = gpath::canonical(p, out)) return refuse(st, "the path cannot be resolved");
      }
    } else {
      if (STATUS_ENUM st = gpath::canonical(base + "/" + p, out)) return refuse(st, "the path cannot be resolved");
      if (!gpath::is_within(out, base))
        return refuse(S_INVALID_PARAMETER, "a relative path is read below the configuration's directory " + base +
                                               " and this one leads out of it (an absolute path is read where it "
                                               "points)");
    }
    resolved.push_back(std::move(out));
    return S_OK;
  };
  for (size_t i = 0; i < conf.nodes.size(); ++i)
    if (STATUS_ENUM st = resolve(conf.nodes[i].path, "nodes", i)) return st;
  for (size_t i = 0; i < conf.edges.size(); ++i)
    if (STATUS_ENUM st = resolve(conf.edges[i].path, "edges", i)) return st;
  size_t i = 0;
  for (auto& f : conf.nodes) f.path = std::move(resolved[i++]);
  for (auto& f : conf.edges) f.path = std::move(resolved[i++]);
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_file_readers::load_iconf_from_json(const std::string& text, const std::string& base_dir,
                                                  iconf_file_s& conf, std::string* why) {
  const auto refuse = [why](STATUS_ENUM st, std::string what) {
    if (why) *why = std::move(what);
    return st;
  };
  Json::Value root;
  std::string syntax;
  if (!json_parser::read_json(text, root, &syntax)) return refuse(S_FILE_FORMAT_ERROR, "not JSON: " + syntax);
  if (!root.isObject()) return refuse(S_INVALID_PARAMETER, "not a JSON object");
  const Json::Value& name = json_parser::member(root, "db_name");
  if (name.isString()) conf.db_name = name.asString();
  if (STATUS_ENUM st = json_parser::parse_iconf_node_files(json_parser::member(root, "nodes"), conf.nodes))
    return refuse(st, "\"nodes\" is not a list of file items (objects with a \"conf\" object)");
  if (STATUS_ENUM st = json_parser::parse_iconf_edge_files(json_parser::member(root, "edges"), conf.edges))
    return refuse(st, "\"edges\" is not a list of file items (objects with a \"conf\" object whose \"start_node\" "
                      "and \"end_node\" list their \"unique\" key columns)");
  for (size_t i = 0; i < conf.nodes.size(); ++i)
    if (conf.nodes[i].conf.props.empty())
      return refuse(S_INVALID_PARAMETER, "nodes[" + std::to_string(i) + "] (node type \"" + conf.nodes[i].conf.type +
                                             "\") has no \"props\" columns");
  return resolve_paths(base_dir, conf, why);
}

STATUS_ENUM graph_file_readers::load_iconf_from_file(const std::string& p, iconf_file_s& conf, bool relative,
                                                  std::string* why) {
  std::string text;
  if (STATUS_ENUM st = utils::file::read_str_from_file(p, text)) return st;
  std::string base;
  if (relative) {
    // The directory of the file as it really is (a bare file name has the working directory).
    std::string file;
    if (STATUS_ENUM st = graph::utils::path::canonical(p, file)) return st;
    base = std::filesystem::path(file).parent_path().string();
  }
  return load_iconf_from_json(text, base, conf, why);
}

template <class T>
STATUS_ENUM graph_file_readers::load_iconf_item_from_json(const std::string& text, iconf_file_item_s<T>& item) {
  Json::Value root;
  if (!json_parser::read_json(text, root)) return S_FILE_FORMAT_ERROR;
  if (!root.isObject()) return S_INVALID_PARAMETER;
  const Json::Value& path = json_parser::member(root, "path");
  if (path.isString()) item.path = path.asString();
  const Json::Value& type = json_parser::member(root, "type");
  if (type.isString()) item.file_type = type.asString();
  if (json_parser::parse_iconf_item(json_parser::member(root, "conf"), item.conf) != S_OK)
    return S_INVALID_PARAMETER;
  if (!item.path.empty()) {
    std::string c;
    if (STATUS_ENUM st = graph::utils::path::canonical(item.path, c)) return st;
    item.path = std::move(c);
  }
  return S_OK;
}

template STATUS_ENUM graph_file_readers::load_iconf_item_from_json<iconf_node_item_s>(
    const std::string&, iconf_file_item_s<iconf_node_item_s>&);
template STATUS_ENUM graph_file_readers::load_iconf_item_from_json<iconf_edge_item_s>(
    const std::string&, iconf_file_item_s<iconf_edge_item_s>&);

}  // namespace memdb::v2

namespace utils::iconf_utils {

iconf_node_item_s parser_node_item(const std::string& text) {
  iconf_node_item_s item;
  if (STATUS_ENUM st = memdb::v2::json_parser::parse_iconf_node_item(text, item))
    throw vorn_exception(st, "parser node item failed.");
  return item;
}

iconf_edge_item_s parser_edge_item(const std::string& text) {
  iconf_edge_item_s item;
  if (STATUS_ENUM st = memdb::v2::json_parser::parse_iconf_edge_item(text, item))
    throw vorn_exception(st, "parser edge item failed.");
  return item;
}

}  // namespace utils::iconf_utils

}  // namespace vorn::graph
