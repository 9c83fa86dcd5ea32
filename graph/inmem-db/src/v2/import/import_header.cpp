// Header lines of node and edge data files into import items.
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/streaming/csv_header.h"

namespace vorn::graph::utils::importer {

using streaming::file::header_item;
using streaming::file::parse_header_item;

namespace {

[[noreturn]] void header_fault(const char* fmt, const std::string& item, size_t i) {
  throw vorn_exception(S_INVALID_PARAMETER,
                       string_util::str_format(fmt, item.c_str(), static_cast<int>(i)));
}

bool has_name(const std::vector<iconf_prop_col_s>& cols, const std::string& name) {
  for (const auto& c : cols) {
    if (c.name == name) return true;
  }
  return false;
}

// One START_ID or END_ID item into its side.
void add_key_column(iconf_endpoint_s& side, const header_item& h, const std::string& item, size_t i,
                    const char* bad_header, const char* bad_type, const char* duplicated) {
  if (h.name.empty() || h.arg.empty()) header_fault(bad_header, item, i);
  if (!side.type.empty() && side.type != h.arg) header_fault(bad_type, item, i);
  if (side.type.empty()) side.type = h.arg;
  if (has_name(side.unique, h.name)) header_fault(duplicated, item, i);
  side.unique.push_back({static_cast<int32_t>(i), h.name});
}

}  // namespace

STATUS_ENUM parse_node_header(const std::string& type, const std::string& header,
                              iconf_file_item_s<iconf_node_item_s>& item, const std::string& sep) {
  item.conf.type = type;
  const std::vector<std::string> items = string_util::split_str(header, sep);
  header_item h;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].empty()) continue;
    if (!parse_header_item(items[i], h)) {
      header_fault("invalid item in node header: \"%s\", index = %d", items[i], i);
    }
    item.conf.props.push_back({static_cast<int32_t>(i), h.name});
    item.conf.max_column = static_cast<int32_t>(i);
  }
  return S_OK;
}

STATUS_ENUM parse_edge_header(const std::string& type, const std::string& header,
                              iconf_file_item_s<iconf_edge_item_s>& item, const std::string& sep) {
  iconf_edge_item_s& conf = item.conf;
  conf.type = type;
  const std::vector<std::string> items = string_util::split_str(header, sep);
  header_item h;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& it = items[i];
    if (it.empty()) continue;
    if (!parse_header_item(it, h)) header_fault("invalid item in edge header: \"%s\", index = %d", it, i);
    if (h.kind == "START_ID") {
      add_key_column(conf.start_node, h, it, i, "invalid start node header: \"%s\", index = %d, ",
                     "invalid start node type: \"%s\", index = %d, ",
                     "duplicated start node property: \"%s\", index = %d, ");
    } else if (h.kind == "END_ID") {
      add_key_column(conf.end_node, h, it, i, "invalid end node header: \"%s\", index = %d, ",
                     "invalid end node type: \"%s\", index = %d, ",
                     "duplicated end node property: \"%s\", index = %d, ");
    } else if (!h.kind.empty()) {
      header_fault("invalid item in header line: \"%s\", index = %d", it, i);
    } else {
      if (h.name.empty()) header_fault("invalid edge property: \"%s\", index = %d, ", it, i);
      if (has_name(conf.props, h.name)) header_fault("duplicated edge property: \"%s\", index = %d, ", it, i);
      conf.props.push_back({static_cast<int32_t>(i), h.name});
    }
    conf.max_column = static_cast<int32_t>(i);
  }
  return S_OK;
}

}  // namespace vorn::graph::utils::importer
