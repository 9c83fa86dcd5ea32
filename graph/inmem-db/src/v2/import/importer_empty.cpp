// A whole import configuration into a graph created from its schema: check everything first, then
// the node types (by name), then the edge types (by name), then the adjacency table.
//
// Node rows are staged straight from the loader's workers keyed by their place in the type's files,
// so ids follow the files. Edge rows resolve both endpoints through the node helpers' key lookups
// and are staged in the same pass: each edge file is read once.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <new>

#include "graph/inmem-db/src/v2/import/importer_internal.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"

namespace vorn::graph::memdb::v2 {

using namespace import_detail;
using streaming::file::ColumnType;
using streaming::file::general_file_loader;
using streaming::file::load_options;

namespace {

constexpr uint64_t kCountingStep = 10000000;

const entity_schema_s* find_schema(const std::vector<entity_schema_s>& list, const std::string& name) {
  for (const auto& s : list) {
    if (s.type == name) return &s;
  }
  return nullptr;
}

template <class Item>
std::map<std::string, std::vector<size_t>> group_by_type(const std::vector<iconf_file_item_s<Item>>& items) {
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < items.size(); ++i) groups[items[i].conf.type].push_back(i);
  return groups;
}

// The endpoint check of one side of an edge item.
void check_endpoint(const graph_schema_s& schema, const iconf_endpoint_s& side, const std::string& edge_type,
                    storage::storage_interface2& storage, std::vector<index>& indexes) {
  const entity_schema_s* node = find_schema(schema.node_schema, side.type);
  if (!node) {
    throw vorn_exception(S_INVALID_KEY, "invalid node type (" + side.type + ") on edge: " + edge_type);
  }
  std::vector<std::string> names;
  for (const auto& c : side.unique) names.push_back(c.name);
  index found;
  const STATUS_ENUM s = storage.get_unique_index(side.type, names, found);
  if (s != S_OK) {
    throw vorn_exception(s, string_util::str_format("invalid unique for node(%s) on edge(%s): unique_props = [%s]",
                                                    side.type.c_str(), edge_type.c_str(),
                                                    string_util::concat_str(names, ",").c_str()));
  }
  index& entry = indexes[node->type_i];
  if (entry.name.empty()) {
    entry = found;
  } else if (entry.name != found.name) {
    // Two edge files key one node type by different unique indexes: only one can serve the lookups.
    throw vorn_exception(S_INVALID_PARAMETER,
                         string_util::str_format("duplicated unique for node(%s) on edge(%s): unique_index = %s, %s",
                                                 side.type.c_str(), edge_type.c_str(), entry.name.c_str(),
                                                 found.name.c_str()));
  }
}

// One committed type of the configuration, for a user to see what a failed import left behind.
void record_step(storage::storage_interface2& storage, const std::string& step) {
  if (graph_db_conf::add_import_step(storage, step) != S_OK) IMPORT_LOG(1) << "committed step not recorded: " << step;
}

// Key lookups of one side through the node type's import helper.
struct helper_side {
  storage::storage_node_import_helper* helper = nullptr;
  std::vector<int32_t> slots;
  std::vector<std::string> names;
  std::vector<int32_t> types;  // property types of the keys, as names
  std::vector<int32_t> order;

  // The keys of n rows of `width` cells each (row i at cells[i * width]; key cells hold values, empty
  // ones are refused before the lookup): found[i] and ids[i], a key of one cell for all rows at once.
  void lookup_rows(const std::string_view* cells, size_t width, size_t n, uint32_t* ids, uint8_t* found) const {
    if (slots.size() != 1) {
      std::vector<std::string> texts(slots.size());
      std::vector<const std::string*> keys(order.size());
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < slots.size(); ++j) {
          texts[j].assign(cells[i * width + slots[j]]);
          keys[order[j]] = &texts[j];
        }
        found[i] = helper->lookup_by_keys(keys, ids[i]) ? 1 : 0;
      }
      return;
    }
    std::vector<std::string_view> texts(n);
    for (size_t i = 0; i < n; ++i) texts[i] = cells[i * width + slots[0]];
    helper->lookup_by_key_batch(texts.data(), n, ids, found);
  }
};

void prepare_helper_side(helper_side& side, const entity_schema_s& edge, const entity_schema_s& node, const index& ix,
                         storage::storage_node_import_helper* helper, bool is_start) {
  side.helper = helper;
  side.types = key_types(node, side.names);
  if (!ix.check_props(side.names, &side.order)) {
    throw vorn_exception(
        S_INVALID_PARAMETER,
        string_util::str_format("import edge(%s): invalid properties(%s) for %s's unique index, "
                                "index_name(%s), props(%s)",
                                edge.type.c_str(), string_util::concat_str(side.names, ",").c_str(),
                                is_start ? "start_node" : "end_node", ix.name.c_str(),
                                string_util::concat_str(ix.props, ",").c_str()));
  }
}

}  // namespace

void graph_db_importer::check_import_from_empty(
    const graph_schema_s& schema, const iconf_file_s& conf, storage::storage_interface2& storage,
    std::vector<std::vector<int32_t>>& positions,
    std::vector<std::unique_ptr<storage::storage_node_import_helper>>& helpers, std::vector<index>& indexes,
    char sep) {
  helpers.resize(TYPE_ID_SLOTS);
  indexes.resize(TYPE_ID_SLOTS);
  IMPORT_LOG(0) << "check node configs.";
  for (const auto& item : conf.nodes) {
    const std::string& type = item.conf.type;
    (void)check_item(item, false);
    if (!storage.is_node_type_empty(type)) {
      throw vorn_exception(S_ALREADY_EXIST, string_util::str_format("node(%s) is not empty.", type.c_str()));
    }
    const entity_schema_s* node = find_schema(schema.node_schema, type);
    if (!node || node->type_i >= TYPE_ID_SLOTS) throw vorn_exception(S_INVALID_KEY, "invalid node type: " + type);
    positions.emplace_back();
    if (STATUS_ENUM s = utils::property::get_prop_output_pos(*node, item.conf, positions.back()))
      throw vorn_exception(s, "invalid columns of node type: " + type);
    check_known_columns(*node, item.conf.props, "node");
    const std::vector<named_column> cols = configured_columns(item.conf);
    const uint32_t columns = column_count(item.conf, cols, item.path);
    check_columns_present(item.path, false, sep, get_column_types(*node, columns, item.conf.props, ColumnType::Auto),
                          columns, cols);
    auto helper = storage.create_node_appender(type, 0);
    if (!helper) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "fail to init node appender: node_type = " + type);
    helpers[node->type_i] = std::move(helper);
  }
  IMPORT_LOG(0) << "check edge configs.";
  for (const auto& item : conf.edges) {
    const std::string& type = item.conf.type;
    (void)check_item(item);
    if (!storage.is_edge_type_empty(type)) {
      throw vorn_exception(S_ALREADY_EXIST, string_util::str_format("edge(%s) is not empty.", type.c_str()));
    }
    const entity_schema_s* edge = find_schema(schema.edge_schema, type);
    if (!edge || edge->type_i >= TYPE_ID_SLOTS) throw vorn_exception(S_INVALID_KEY, "edge type not exist: " + type);
    check_endpoint(schema, item.conf.start_node, type, storage, indexes);
    check_endpoint(schema, item.conf.end_node, type, storage, indexes);
    check_known_columns(*edge, item.conf.props, "edge");
    // The column mapping the edge phase will use, refused here rather than after the nodes are in.
    std::vector<int32_t> pos, start_slots, end_slots;
    std::vector<std::string> start_names, end_names;
    if (STATUS_ENUM s = utils::property::get_prop_output_pos(
            *edge, *find_schema(schema.node_schema, item.conf.start_node.type),
            *find_schema(schema.node_schema, item.conf.end_node.type), item.conf, pos, start_slots, end_slots,
            start_names, end_names))
      throw vorn_exception(s, "invalid columns of edge type: " + type);
    const std::vector<named_column> cols = configured_columns(item.conf);
    const uint32_t columns = column_count(item.conf, cols, item.path);
    check_columns_present(item.path, false, sep, get_column_types(*edge, columns, item.conf.props, ColumnType::Auto),
                          columns, cols);
  }
}

STATUS_ENUM graph_db_importer::import_from_empty(const graph_schema_s& schema, const iconf_file_s& conf,
                                                 storage::storage_interface2& storage, graph_db_rel_manager& rel) {
  const step_clock whole;
  uint64_t all_rows = 0;
  std::vector<std::unique_ptr<storage::storage_node_import_helper>> helpers;
  std::vector<index> indexes;
  std::vector<std::vector<int32_t>> positions;
  const char sep = get_column_sep(rel.dbm);
  check_import_from_empty(schema, conf, storage, positions, helpers, indexes, sep);

  // ---- node phase ----
  for (const auto& group : group_by_type(conf.nodes)) {
    const std::string& type = group.first;  // (named, not bound: the row callbacks capture it)
    const std::vector<size_t>& files = group.second;
    const entity_schema_s& node = *find_schema(schema.node_schema, type);
    const step_clock clock;
    IMPORT_LOG(0) << "start importing node:\n\tnode_type = " << type;
    std::vector<uint64_t> counts(files.size());
    uint64_t total = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      general_file_loader::count_file_rows(conf.nodes[files[f]].path, counts[f]);
      total += counts[f];
    }
    IMPORT_LOG(0) << "batch size = " << total;
    if (total > MAX_NODE_ID) return S_OUT_OF_SIZE;
    storage::storage_node_import_helper* helper = helpers[node.type_i].get();
    if (!helper) return S_INTERNAL_SERVER_ERROR;
    IMPORT_LOG(0) << "start importing nodes from meta data.";
    helper->reserve_node_rows(total);

    // The first seq of each file, and the row of a seq named in a message.
    std::vector<uint64_t> starts;
    for (size_t f = 0, at = 0; f < files.size(); at += counts[f], ++f) starts.push_back(at);
    auto where = [&](uint64_t seq) {
      const size_t f = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), seq) - starts.begin()) - 1;
      return row_source::file(conf.nodes[files[f]].path).where(seq - starts[f]);
    };
    const std::string what = "import node(" + type + ")";
    const std::vector<size_t> keys = unique_key_cells(node);
    std::vector<uint32_t> file_columns(files.size());
    std::vector<std::vector<ColumnType>> file_kinds(files.size());
    for (size_t f = 0; f < files.size(); ++f) {
      const uint64_t offset = starts[f];
      const auto& item = conf.nodes[files[f]];
      const std::vector<int32_t>& pos = positions[files[f]];  // one list per node item, in item order
      IMPORT_LOG(0) << "file path: " << item.path;
      const row_source file = row_source::file(item.path);
      file_columns[f] = column_count(item.conf, configured_columns(item.conf), item.path);
      file_kinds[f] = get_column_types(node, file_columns[f], item.conf.props, ColumnType::Auto);
      load_options opt = item_load_options(file_columns[f], sep, file_kinds[f], pos, counts[f], "nodes", type);
      // The rows' cells are views of the loader's block, staged without a copy.
      opt.block_cells = [&](std::string_view* block, size_t width, size_t n, uint64_t first) {
        for (size_t i = 0; i < n; ++i) {
          const std::span<std::string_view> cells(block + i * width, width);
          const uint64_t r = first + i;
          refuse_empty_key(what, node, keys, cells, pos, file, r);
          fill_prop_defaults(node, cells);
          uint64_t clash = UINT64_MAX;
          if (!helper->stage_node_row_at(offset + r, cells.data(), width, &clash)) {
            throw_node_refusal(what, node, cell_strings(cells), pos, where(offset + r),
                               clash == UINT64_MAX ? std::string() : where(clash));
          }
          // Progress by the row's place, not by a count of staged rows: a counter that every
          // worker adds to for every row holds them all up on its one cache line.
          const uint64_t c = offset + r;
          if (c > kCountingStep && c % kCountingStep == 0) {
            IMPORT_LOG(0) << string_util::str_format("counting: %ld, per: %.2f%%", static_cast<long>(c),
                                                     100.0 * static_cast<double>(c) / static_cast<double>(total));
          }
        }
      };
      general_file_loader::load(item.path, {}, opt);
    }
    // Keys repeated within or across the type's files: the later row, read again for the message.
    uint64_t clash = UINT64_MAX;
    const STATUS_ENUM ks = helper->check_staged_keys(clash);
    if (ks == S_CONSTRAINT_VERIFICATION_FAILED && clash != UINT64_MAX) {
      const size_t f = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), clash) - starts.begin()) - 1;
      const auto& item = conf.nodes[files[f]];
      const std::vector<std::string> cells = read_row_cells(item.path, clash - starts[f], sep, file_kinds[f],
                                                            file_columns[f], positions[files[f]]);
      throw_duplicate_key(what, node, cells, positions[files[f]], where(clash), "an earlier row");
    }
    if (ks != S_OK) return ks;

    IMPORT_LOG(0) << "start updating all_node_i";
    uint32_t first = 0, count = 0;
    const STATUS_ENUM s = commit_nodes(*helper, node.type_i, static_cast<uint32_t>(total), rel, false, first, count);
    if (s != S_OK) return s;
    IMPORT_LOG(0) << "start cleaning";
    if (!indexes[node.type_i].name.empty()) {
      IMPORT_LOG(0) << "set node index(" << indexes[node.type_i].name << ") for edge.";
      const STATUS_ENUM k = helper->set_key_index(indexes[node.type_i]);
      if (k != S_OK) return k;
    }
    helper->clean();
    record_step(storage, "nodes " + type + ": " + std::to_string(count));
    clock.report("imported nodes of " + type, count);
    all_rows += count;
    IMPORT_LOG(0) << "complete: " << type;
  }

  // ---- edge phase ----
  const size_t nodes = rel.all_node_i.size();
  rel.rel_table.rows.resize(nodes);
  rel.rel_rev_table.rows.resize(nodes);
  for (const auto& group : group_by_type(conf.edges)) {
    const std::string& type = group.first;
    const std::vector<size_t>& files = group.second;
    const entity_schema_s& edge = *find_schema(schema.edge_schema, type);
    const step_clock clock;
    std::unique_ptr<storage::storage_edge_import_helper> appender = storage.create_edge_appender(type, 0);
    if (!appender) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "fail to init edge appender: edge_type = " + type);
    IMPORT_LOG(0) << "start importing edge, edge_type = " << type;
    std::vector<uint64_t> counts(files.size());
    uint64_t total = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      general_file_loader::count_file_rows(conf.edges[files[f]].path, counts[f]);
      total += counts[f];
    }
    IMPORT_LOG(0) << "batch size = " << total;
    appender->reserve_edge_rows(total);
    memory_charge counters;  // the per-node counts below, held against the memory limit
    if (!counters.set(2 * sizeof(uint32_t) * nodes)) throw std::bad_alloc();
    storage::counter_vec new_out(nodes), new_in(nodes);
    IMPORT_LOG(0) << "start importing edges from meta data.";

    uint64_t offset = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      const auto& item = conf.edges[files[f]];
      IMPORT_LOG(0) << "file path: " << item.path;
      const entity_schema_s* start = find_schema(schema.node_schema, item.conf.start_node.type);
      const entity_schema_s* end = find_schema(schema.node_schema, item.conf.end_node.type);
      if (!start || !end || !helpers[start->type_i] || !helpers[end->type_i]) return S_INTERNAL_SERVER_ERROR;
      std::vector<int32_t> pos;
      helper_side from, to;
      if (STATUS_ENUM s = utils::property::get_prop_output_pos(edge, *start, *end, item.conf, pos, from.slots,
                                                               to.slots, from.names, to.names))
        return s;
      prepare_helper_side(from, edge, *start, indexes[start->type_i], helpers[start->type_i].get(), true);
      prepare_helper_side(to, edge, *end, indexes[end->type_i], helpers[end->type_i].get(), false);
      const uint32_t columns = column_count(item.conf, configured_columns(item.conf), item.path);
      const std::vector<ColumnType> kinds = get_column_types(edge, columns, item.conf.props, ColumnType::Auto);
      const row_source source = row_source::file(item.path);
      const std::string what = "import edge(" + type + ")";
      load_options opt = item_load_options(columns, sep, kinds, pos, counts[f], "edges", type);
      // A block's rows in two passes: first every row's checks and endpoint lookups (the key
      // lookups of the block's rows at once, their reads overlapping), then the staging. A row
      // refused in the first pass is refused after the rows before it went through the second, so
      // each row meets its checks in the order it would alone. The per-node counts come from the
      // appender once every file is staged (no shared counter per row).
      opt.block_cells = [&](std::string_view* rows, size_t width, size_t n, uint64_t first) {
        auto row = [&](size_t i) { return std::span<std::string_view>(rows + i * width, width); };
        // A key cell whose first byte is no blank holds a value, whatever the key's type: only a
        // row with a key cell that is missing, empty or starts with a blank takes the full checks
        // (which find and name the cell).
        auto keys_held = [](std::span<const std::string_view> cells, const std::vector<int32_t>& slots) {
          for (const int32_t at : slots) {
            if (static_cast<size_t>(at) >= cells.size()) return false;
            if (string_util::trim_view(cells[static_cast<size_t>(at)].substr(0, 1)).empty()) return false;
          }
          return true;
        };
        std::exception_ptr refused;
        size_t checked = 0;
        try {
          for (; checked < n; ++checked) {
            const std::span<std::string_view> cells = row(checked);
            const uint64_t r = first + checked;
            if (!keys_held(cells, from.slots) || !keys_held(cells, to.slots)) {
              refuse_empty_endpoint(what, "start_node", from.names, from.slots, from.types, cells, pos, source, r);
              refuse_empty_endpoint(what, "end_node", to.names, to.slots, to.types, cells, pos, source, r);
            }
            fill_prop_defaults(edge, cells);
          }
        } catch (...) {
          refused = std::current_exception();
        }
        std::vector<uint32_t> s_ids(checked, NO_NODE_ID), e_ids(checked, NO_NODE_ID);
        std::vector<uint8_t> s_found(checked), e_found(checked);
        from.lookup_rows(rows, width, checked, s_ids.data(), s_found.data());
        to.lookup_rows(rows, width, checked, e_ids.data(), e_found.data());
        std::vector<std::pair<uint32_t, uint32_t>> ends(checked);
        size_t found = 0;
        try {
          for (; found < checked; ++found) {
            const uint64_t r = first + found;
            if (!s_found[found]) {
              throw_missing_endpoint(what, "start_node", *start, from.names, from.slots, pos,
                                     cell_strings(row(found)), source.where(r));
            }
            if (!e_found[found]) {
              throw_missing_endpoint(what, "end_node", *end, to.names, to.slots, pos, cell_strings(row(found)),
                                     source.where(r));
            }
            ends[found] = {checked_node_id(s_ids[found], nodes, type, r + 1),
                           checked_node_id(e_ids[found], nodes, type, r + 1)};
          }
        } catch (...) {
          refused = std::current_exception();  // an earlier row than the first pass's
        }
        const size_t staged = appender->add_edge_rows_at(offset + first, ends.data(), rows, width, found);
        if (staged < found) {
          throw_edge_refusal(what, edge, cell_strings(row(staged)), pos, source.where(first + staged));
        }
        if (refused) std::rethrow_exception(refused);
      };
      general_file_loader::load(item.path, {}, opt);
      offset += counts[f];
    }

    IMPORT_LOG(0) << "start updating rel_table.";
    if (const STATUS_ENUM c = appender->count_staged_edges(new_out, new_in)) return c;
    const STATUS_ENUM s = commit_edges(*appender, edge.type_i, new_out, new_in, rel);
    if (s != S_OK) {
      IMPORT_LOG(2) << "commit edge failed, code = " << static_cast<int>(s);
      return s;
    }
    record_step(storage, "edges " + type + ": " + std::to_string(total));
    clock.report("imported edges of " + type, total);
    all_rows += total;
    IMPORT_LOG(0) << "complete: " << type;
    IMPORT_LOG(0) << "\tall_node_i.size = " << nodes;
    IMPORT_LOG(0) << "\trel_table.size = " << rel.rel_table.size();
    IMPORT_LOG(0) << "\trel_rev_table.size = " << rel.rel_rev_table.size();
  }

  (void)rel.rebuild_adj_table(DbEntityDeleteKeep);  // nothing to refill when detached
  whole.report("imported graph " + schema.db_name, all_rows);
  IMPORT_LOG(0) << "complete: create (" << schema.db_name << ") from empty.";
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
