// mem_storage: a small in-memory storage_interface2 for tests and benchmarks of the graph store.
//
// It follows the storage contract where the graph store relies on it: type ids lowest free first,
// node ids from a counter and never reused, rows indexed by storage_pos and padded with defaults,
// unique indexes refusing clashes with 22 (naming the holder), rel ids lowest free per
// (type, start, end) or the one asked for, slots encoded as the storage encodes them (numbers as
// their own little-endian bytes through prop_data, strings and texts as dictionary codes that exist
// once a value has been encoded), batch calls as one all-or-nothing step.
//
// Fault injection: fail(op, status, skip) makes the (skip + 1)-th next call of `op` return
// `status` without doing anything; throw_on(op) makes the next call throw
// vorn_exception(S_STORAGE_ERROR (81)). calls(op) counts calls. Thread-safe (one mutex; the graph
// resolves keys from many workers). Operations the graph store does not use here answer
// S_UNSUPPORTED (4).
#pragma once
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/storage/import_helpers.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"

namespace vorn::test {

using namespace vorn::graph;
using vorn::graph::storage::pmap;
using vorn::graph::storage::prow;
using vorn::graph::storage::trow;
using S = STATUS_ENUM;

class mem_storage : public vorn::graph::storage::storage_interface2 {
 public:
  struct node_row {
    uint8_t type_i;
    trow values;
  };
  using edge_key = std::tuple<uint8_t, uint32_t, uint32_t, uint16_t>;  // type, start, end, rel

  // Slot widths used to encode until the graph stores its settings record.
  explicit mem_storage(uint16_t node_slot = 8, uint16_t edge_slot = 8) : node_slot_(node_slot), edge_slot_(edge_slot) {}

  // ---- test controls ----
  void fail(const std::string& op, S status, int skip = 0) {
    std::lock_guard g(mu_);
    faults_.push_back({op, skip, status, false});
  }
  void throw_on(const std::string& op) {
    std::lock_guard g(mu_);
    faults_.push_back({op, 0, S_STORAGE_ERROR, true});
  }
  void clear_faults() {
    std::lock_guard g(mu_);
    faults_.clear();
  }
  int calls(const std::string& op) const {
    std::lock_guard g(mu_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  // Read access for model comparisons (not thread-safe against writers).
  const std::map<uint32_t, node_row>& nodes() const { return nodes_; }
  const std::map<edge_key, trow>& edges() const { return edges_; }
  uint16_t node_slot_width() const { return node_slot_; }
  uint16_t edge_slot_width() const { return edge_slot_; }
  // Hands out node ids from here on (to simulate a storage that is ahead of memory).
  void set_next_node_id(uint32_t id) {
    std::lock_guard g(mu_);
    next_node_ = id;
  }

  // ---- types and schemas ----
  S get_all_node_type(std::vector<std::string>& out) override { return list_types("get_all_node_type", ntypes_, out); }
  S get_all_edge_type(std::vector<std::string>& out) override { return list_types("get_all_edge_type", etypes_, out); }
  S get_node_schema(const std::string& type, entity_schema_s& out) override {
    return schema_by_name("get_node_schema", ntypes_, type, out);
  }
  S get_edge_schema(const std::string& type, entity_schema_s& out) override {
    return schema_by_name("get_edge_schema", etypes_, type, out);
  }
  S get_node_schema_by_id(uint8_t t, entity_schema_s& out) override {
    return schema_by_id("get_node_schema_by_id", ntypes_, t, out);
  }
  S get_edge_schema_by_id(uint8_t t, entity_schema_s& out) override {
    return schema_by_id("get_edge_schema_by_id", etypes_, t, out);
  }
  S get_graph_schema(graph_schema_s&) override { return S_UNSUPPORTED; }
  bool is_node_type_empty(const std::string& type) override {
    std::lock_guard g(mu_);
    auto t = find_type(ntypes_, type);
    if (!t) return true;
    for (const auto& [id, n] : nodes_)
      if (n.type_i == *t) return false;
    return true;
  }
  bool is_edge_type_empty(const std::string& type) override {
    std::lock_guard g(mu_);
    auto t = find_type(etypes_, type);
    if (!t) return true;
    for (const auto& [k, v] : edges_)
      if (std::get<0>(k) == *t) return false;
    return true;
  }
  S create_node_type(const std::string& type, const std::vector<entity_property_i>& props,
                     const std::vector<index>& indexes) override {
    return create_type("create_node_type", ntypes_, type, props, indexes, false);
  }
  S create_edge_type(const std::string& type, const std::vector<entity_property_i>& props,
                     const std::vector<index>& indexes, bool single_mode) override {
    return create_type("create_edge_type", etypes_, type, props, indexes, single_mode);
  }
  S drop_node_type(const std::string& type, const std::vector<std::vector<uint32_t>>& listed_nodes,
                   const std::vector<std::vector<edge_mem_handle>>& listed_edges) override {
    std::lock_guard g(mu_);
    if (S s = enter("drop_node_type")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    std::set<uint32_t> gone;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->second.type_i == *t) {
        gone.insert(it->first);
        drop_keys(it->first, it->second);
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
    last_drop_nodes_ = 0;
    for (const auto& l : listed_nodes) last_drop_nodes_ += l.size();
    last_drop_edges_ = 0;
    for (const auto& l : listed_edges) last_drop_edges_ += l.size();
    std::erase_if(edges_, [&](const auto& e) {
      return gone.count(std::get<1>(e.first)) || gone.count(std::get<2>(e.first));
    });
    ntypes_[*t].reset();
    return S_OK;
  }
  S drop_edge_type(const std::string& type) override {
    std::lock_guard g(mu_);
    if (S s = enter("drop_edge_type")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    std::erase_if(edges_, [&](const auto& e) { return std::get<0>(e.first) == *t; });
    etypes_[*t].reset();
    return S_OK;
  }
  S create_node_index(const std::string& type, const index& ix) override {
    return add_index("create_node_index", ntypes_, type, ix);
  }
  S create_edge_index(const std::string& type, const index& ix) override {
    return add_index("create_edge_index", etypes_, type, ix);
  }
  S drop_node_index(const std::string& type, const std::string& name) override {
    return drop_index("drop_node_index", ntypes_, type, name);
  }
  S drop_edge_index(const std::string& type, const std::string& name) override {
    return drop_index("drop_edge_index", etypes_, type, name);
  }
  S get_unique_index(const std::string&, const std::vector<std::string>&, index&) override { return S_UNSUPPORTED; }
  S add_node_property(const std::string& type, const entity_property_i& prop) override {
    return add_prop("add_node_property", ntypes_, type, prop);
  }
  S add_edge_property(const std::string& type, const entity_property_i& prop) override {
    return add_prop("add_edge_property", etypes_, type, prop);
  }
  S remove_node_property(const std::string& type, const std::string& name) override {
    return remove_prop("remove_node_property", ntypes_, type, name);
  }
  S remove_edge_property(const std::string& type, const std::string& name) override {
    return remove_prop("remove_edge_property", etypes_, type, name);
  }
  S finish_node_type_projection(const std::string&, bool) override { return S_UNSUPPORTED; }
  S finish_edge_type_projection(const std::string&, bool) override { return S_UNSUPPORTED; }
  S update_node_type_props(const std::string&, const std::vector<entity_property_i>&, void*) override {
    return S_UNSUPPORTED;
  }
  S update_edge_type_props(const std::string&, const std::vector<entity_property_i>&, void*, void*) override {
    return S_UNSUPPORTED;
  }
  S finish_rebuild() override { return S_UNSUPPORTED; }

  // ---- nodes ----
  uint32_t get_node_id_size() override {
    std::lock_guard g(mu_);
    return next_node_;
  }
  S get_free_node_ids(std::vector<uint32_t>& out) override {
    std::lock_guard g(mu_);
    out.clear();
    for (uint32_t i = 0; i < next_node_; ++i)
      if (!nodes_.count(i)) out.push_back(i);
    return S_OK;
  }
  S add_node(const std::string& type, const trow& row, uint32_t& id) override {
    std::lock_guard g(mu_);
    if (S s = enter("add_node")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    trow full;
    if (S s = complete_row(*ntypes_[*t], row, full)) return s;
    if (auto holder = node_key_holder(*t, full, std::nullopt)) {
      id = *holder;
      return S_CONSTRAINT_VERIFICATION_FAILED;
    }
    id = next_node_++;
    set_node(id, *t, std::move(full));
    return S_OK;
  }
  S add_node(int, uint32_t, uint8_t, const prow&, uint8_t*) override { return S_UNSUPPORTED; }
  S fill_node_slot(uint32_t, const std::string& type, const trow& row, uint8_t* slot) override {
    std::lock_guard g(mu_);
    if (S s = enter("fill_node_slot")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    trow full;
    if (S s = complete_row(*ntypes_[*t], row, full)) return s;
    encode(*ntypes_[*t], full, slot, node_slot_);
    return S_OK;
  }
  S add_or_update_node_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<uint32_t>& ids, std::vector<S>& row_status) override {
    std::lock_guard g(mu_);
    if (S s = enter("add_or_update_node_batch")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    const entity_schema_s& schema = *ntypes_[*t];
    ids.assign(rows.size(), NO_NODE_ID);
    row_status.assign(rows.size(), S_OK);
    for (size_t k = 0; k < rows.size(); ++k) {
      trow full;
      if (S s = complete_row(schema, rows[k], full)) {
        row_status[k] = s;
        continue;
      }
      uint32_t id;
      if (auto holder = node_key_holder(*t, full, std::nullopt)) {
        id = *holder;
      } else {
        id = next_node_++;
      }
      set_node(id, *t, full);
      ids[k] = id;
      encode(schema, full, recs + k * width + 1, static_cast<uint16_t>(width - 1));
    }
    return S_OK;
  }
  S update_node(uint32_t* id, const std::string& type, pmap props, uint8_t* slot) override {
    std::lock_guard g(mu_);
    if (S s = enter("update_node")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    const uint32_t i = *id & NODE_ID_MASK;
    auto it = nodes_.find(i);
    if (it == nodes_.end() || it->second.type_i != *t) return S_NODE_NOT_EXIST;
    const entity_schema_s& schema = *ntypes_[*t];
    trow next = it->second.values;
    for (const auto& [name, value] : props) {
      const entity_property_i* p = live_prop(schema, name);
      if (!p) return S_INVALID_PARAMETER;
      if (!value_ok(p->type, value)) return S_INVALID_PARAMETER;
      next[p->storage_pos] = value;
    }
    if (node_key_holder(*t, next, i)) return S_CONSTRAINT_VERIFICATION_FAILED;
    set_node(i, *t, std::move(next));
    encode(schema, it->second.values, slot, node_slot_);
    return S_OK;
  }
  S remove_node(uint32_t* id, const std::string&, uint8_t*) override {
    std::lock_guard g(mu_);
    if (S s = enter("remove_node")) return s;
    auto it = nodes_.find(*id & NODE_ID_MASK);
    if (it == nodes_.end()) return S_NOT_EXIST;
    drop_keys(it->first, it->second);
    nodes_.erase(it);
    return S_OK;
  }
  S get_node_id_by_index(const std::string& type, const pmap& key, uint32_t& id) override {
    std::lock_guard g(mu_);
    if (S s = enter("get_node_id_by_index")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    const entity_schema_s& schema = *ntypes_[*t];
    const index* ix = unique_index_over(schema, key);
    if (!ix) return S_NEED_UNIQUE_INDEX;
    std::vector<std::string> parts;
    for (const auto& name : ix->props) parts.push_back(key.at(name));
    auto it = node_keys_.find(key_text(*t, *ix, parts));
    if (it == node_keys_.end()) return S_NOT_FOUND;
    id = it->second;
    return S_OK;
  }
  S get_node_by_unique_key(const std::string&, const pmap&, uint32_t&, trow&) override { return S_UNSUPPORTED; }
  S get_node_id_by_unique_value(const std::string&, const std::string&, const std::string&, uint32_t&) override {
    return S_UNSUPPORTED;
  }
  S get_node_id_by_unique_index(const std::string&, const index&, const trow&, uint32_t&) override {
    return S_UNSUPPORTED;
  }
  S get_node_values(uint8_t type_i, uint32_t id, trow& out) override {
    std::lock_guard g(mu_);
    if (S s = enter("get_node_values")) return s;
    auto it = nodes_.find(id & NODE_ID_MASK);
    if (it == nodes_.end() || it->second.type_i != type_i) return S_NODE_NOT_EXIST;
    out = it->second.values;
    return S_OK;
  }
  S get_node(uint8_t, uint32_t, prow&) override { return S_UNSUPPORTED; }
  S get_node_index_iterator(std::unique_ptr<storage::index_iterator<true>>&, const std::string&, const std::string&,
                            const std::string*, bool, const std::string*, bool) override {
    return S_UNSUPPORTED;
  }
  S get_node_iterator_by_cached(std::unique_ptr<storage::index_iterator<true>>&, const std::string&,
                                const std::string&, uint64_t) override {
    return S_UNSUPPORTED;
  }
  S get_node_prop_str_to_i(const std::string& type, const std::string& prop, const std::string& value,
                           long long& out) override {
    std::lock_guard g(mu_);
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    const entity_property_i* p = live_prop(*ntypes_[*t], prop);
    if (!p) return S_NOT_FOUND;
    return str_to_i(p->type, value, out);
  }
  S get_node_prop_str_to_i(uint8_t type_i, const uint16_t& pos, const std::string& value, long long& out) override {
    std::lock_guard g(mu_);
    if (!ntypes_[type_i] || pos >= ntypes_[type_i]->props.size()) return S_NOT_FOUND;
    return str_to_i(ntypes_[type_i]->props[pos].type, value, out);
  }

  // ---- edges ----
  S add_edge(const std::string& type, const trow& row, edge_id_basic& ref) override {
    std::lock_guard g(mu_);
    if (S s = enter("add_edge")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    const entity_schema_s& schema = *etypes_[*t];
    const uint32_t s = ref.start_id & NODE_ID_MASK, e = ref.end_id & NODE_ID_MASK;
    if (!nodes_.count(s) || !nodes_.count(e)) return S_NODE_NOT_EXIST;
    trow full;
    if (S st = complete_row(schema, row, full)) return st;
    if (auto clash = edge_clash(*t, schema, s, e, full, std::nullopt)) {
      ref = *clash;
      return S_CONSTRAINT_VERIFICATION_FAILED;
    }
    uint16_t rel;
    if (ref.rel_id != NO_REL_ID) {
      if (edges_.count({*t, s, e, ref.rel_id})) return S_EDGE_EXIST;
      rel = ref.rel_id;
    } else {
      rel = lowest_free_rel(*t, s, e);
    }
    edges_[{*t, s, e, rel}] = std::move(full);
    ref = edge_id_basic{s, e, rel};
    return S_OK;
  }
  S add_edge(int, uint32_t, uint32_t, uint16_t, uint8_t, const prow&, uint8_t*) override { return S_UNSUPPORTED; }
  S fill_edge_slot(const edge_id_basic&, const std::string& type, const trow& row, uint8_t* slot) override {
    std::lock_guard g(mu_);
    if (S s = enter("fill_edge_slot")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    trow full;
    if (S s = complete_row(*etypes_[*t], row, full)) return s;
    encode(*etypes_[*t], full, slot, edge_slot_);
    return S_OK;
  }
  S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<edge_id_basic>& refs,
                             std::vector<std::pair<uint64_t, vorn_exception>>& refused) override {
    std::lock_guard g(mu_);
    if (S s = enter("add_or_update_edge_batch")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    const entity_schema_s& schema = *etypes_[*t];
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t s = refs[k].start_id & NODE_ID_MASK, e = refs[k].end_id & NODE_ID_MASK;
      trow full;
      S st = nodes_.count(s) && nodes_.count(e) ? complete_row(schema, rows[k], full) : S_NODE_NOT_EXIST;
      if (st != S_OK) {
        refused.emplace_back(k, vorn_exception(st));
        continue;
      }
      uint16_t rel;
      if (auto clash = edge_clash(*t, schema, s, e, full, std::nullopt)) {
        if (clash->start_id != s || clash->end_id != e) {  // a unique key held by another pair
          refused.emplace_back(k, vorn_exception(S_CONSTRAINT_VERIFICATION_FAILED));
          continue;
        }
        rel = clash->rel_id;
      } else {
        rel = lowest_free_rel(*t, s, e);
      }
      edges_[{*t, s, e, rel}] = full;
      refs[k].rel_id = rel;
      encode(schema, full, recs + k * width + 7, static_cast<uint16_t>(width - 7));
    }
    return S_OK;
  }
  // The batch with the caller's view: answered from the double's own tables as above; counts the
  // calls ("add_or_update_edge_batch view") and every answer of the view that differs from the
  // tables ("edge batch view disagrees").
  S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<edge_id_basic>& refs, std::vector<std::pair<uint64_t, vorn_exception>>& refused,
                             const edge_batch_view& view) override {
    {
      std::lock_guard g(mu_);
      ++calls_["add_or_update_edge_batch view"];
      auto t = find_type(etypes_, type);
      for (size_t k = 0; t && k < refs.size() && k < rows.size(); ++k) {
        const uint32_t s = refs[k].start_id & NODE_ID_MASK, e = refs[k].end_id & NODE_ID_MASK;
        for (uint32_t id : {s, e})
          if (view.node_exists && view.node_exists(id) != (nodes_.count(id) > 0)) ++calls_["edge batch view disagrees"];
        if (!view.rels_taken) continue;
        std::vector<uint16_t> got, want;
        view.rels_taken(s, e, got);
        for (auto it = edges_.lower_bound({*t, s, e, 0}); it != edges_.end(); ++it) {
          const auto& [ti, ks, ke, rel] = it->first;
          if (ti != *t || ks != s || ke != e) break;
          want.push_back(rel);
        }
        std::sort(got.begin(), got.end());
        if (got != want) ++calls_["edge batch view disagrees"];
      }
    }
    return add_or_update_edge_batch(type, recs, width, rows, refs, refused);
  }
  S update_edge(edge_id_basic* key, const std::string& type, pmap props, uint8_t* out_slot) override {
    std::lock_guard g(mu_);
    if (S s = enter("update_edge")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    auto it = edges_.find({*t, key->start_id & NODE_ID_MASK, key->end_id & NODE_ID_MASK, key->rel_id});
    if (it == edges_.end()) return S_EDGE_NOT_EXIST;
    const entity_schema_s& schema = *etypes_[*t];
    trow next = it->second;
    for (const auto& [name, value] : props) {
      const entity_property_i* p = live_prop(schema, name);
      if (!p || !value_ok(p->type, value)) return S_INVALID_PARAMETER;
      next[p->storage_pos] = value;
    }
    it->second = std::move(next);
    encode(schema, it->second, out_slot, edge_slot_);
    return S_OK;
  }
  S remove_edge(edge_id_basic* key, const std::string& type, uint8_t*) override {
    std::lock_guard g(mu_);
    if (S s = enter("remove_edge")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    return edges_.erase({*t, key->start_id & NODE_ID_MASK, key->end_id & NODE_ID_MASK, key->rel_id}) ? S_OK
                                                                                                    : S_NOT_EXIST;
  }
  S get_edge_id_by_index(const std::string&, const pmap&, edge_id_basic&) override { return S_UNSUPPORTED; }
  S get_edge_id_by_unique_prop(const std::string&, const std::string&, const std::string&, edge_id_basic&) override {
    return S_UNSUPPORTED;
  }
  S get_edge_by_unique_key(const std::string&, const pmap&, edge_id_basic&, trow&) override { return S_UNSUPPORTED; }
  S get_edge_values(uint8_t type_i, const edge_id_basic& key, trow& out) override {
    std::lock_guard g(mu_);
    if (S s = enter("get_edge_values")) return s;
    auto it = edges_.find({type_i, key.start_id & NODE_ID_MASK, key.end_id & NODE_ID_MASK, key.rel_id});
    if (it == edges_.end()) return S_EDGE_NOT_EXIST;
    out = it->second;
    return S_OK;
  }
  S get_edge(uint8_t, const edge_id_basic&, prow&) override { return S_UNSUPPORTED; }
  S get_edge(uint8_t, const edge_id&, prow&) override { return S_UNSUPPORTED; }
  std::vector<storage::edge_read_failure> get_edges(uint8_t, const std::vector<edge_id_basic>& keys,
                                                    std::vector<prow>&, bool) override {
    std::vector<storage::edge_read_failure> f;
    for (size_t i = 0; i < keys.size(); ++i) f.push_back({i, S_UNSUPPORTED});
    return f;
  }
  S get_edge_index_iterator(std::unique_ptr<storage::index_iterator<false>>&, const std::string&, const std::string&,
                            const std::string*, bool, const std::string*, bool) override {
    return S_UNSUPPORTED;
  }
  S get_edge_prop_str_to_i(const std::string& type, const std::string& prop, const std::string& value,
                           long long& out) override {
    std::lock_guard g(mu_);
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    const entity_property_i* p = live_prop(*etypes_[*t], prop);
    if (!p) return S_NOT_FOUND;
    return str_to_i(p->type, value, out);
  }
  S get_edge_prop_str_to_i(uint8_t type_i, const uint16_t& pos, const std::string& value, long long& out) override {
    std::lock_guard g(mu_);
    if (!etypes_[type_i] || pos >= etypes_[type_i]->props.size()) return S_NOT_FOUND;
    return str_to_i(etypes_[type_i]->props[pos].type, value, out);
  }

  // ---- records ----
  S put_record(const std::string& key, size_t n, const void* data) override {
    std::lock_guard g(mu_);
    if (S s = enter("put_record")) return s;
    records_[key].assign(static_cast<const char*>(data), static_cast<const char*>(data) + n);
    if (key == "memdb.graph.config" && n >= 8) {
      uint16_t nw, ew;
      std::memcpy(&nw, static_cast<const char*>(data) + 4, 2);
      std::memcpy(&ew, static_cast<const char*>(data) + 6, 2);
      node_slot_ = nw == 0xFFFF ? 8 : nw;
      edge_slot_ = ew == 0xFFFF ? 8 : ew;
    }
    return S_OK;
  }
  S get_record(const std::string& key, size_t cap, void* buf, size_t* len) override {
    std::lock_guard g(mu_);
    if (S s = enter("get_record")) return s;
    auto it = records_.find(key);
    if (it == records_.end()) return S_NOT_FOUND;
    // A size probe passes no buffer (cap 0); memcpy must not see its null pointer.
    if (const size_t n = std::min(cap, it->second.size())) std::memcpy(buf, it->second.data(), n);
    if (len) *len = it->second.size();
    return S_OK;
  }
  S get_log_version(uint64_t&) override { return S_NOT_FOUND; }
  S write_memory_image(const std::function<void(storage::snapshot_writer&)>&, uint64_t, int) override {
    return S_UNSUPPORTED;
  }
  S open_memory_image_reader(std::unique_ptr<storage::snapshot_reader>&, uint64_t) override { return S_UNSUPPORTED; }
  S find_memory_image(uint64_t, std::string&) override { return S_UNSUPPORTED; }
  S create_checkpoint(std::filesystem::path&, const std::string&) override { return S_UNSUPPORTED; }
  S find_checkpoint(std::filesystem::path&, const std::string&) override { return S_UNSUPPORTED; }
  S remove_checkpoint(const std::string&) override { return S_UNSUPPORTED; }
  S export_files(const std::filesystem::path&) override { return S_UNSUPPORTED; }
  std::unique_ptr<storage::storage_node_import_helper> create_node_appender(const std::string&, int) override {
    return nullptr;
  }
  std::unique_ptr<storage::storage_edge_import_helper> create_edge_appender(const std::string&, int) override {
    return nullptr;
  }
  std::unique_ptr<storage::storage_edge_import_helper> create_edge_batch_appender(const std::string&, int) override {
    return nullptr;
  }
  S update_node_slots(const std::string& type, const std::vector<entity_property_i>& props,
                      const std::function<uint8_t*(uint32_t)>& acc) override {
    std::lock_guard g(mu_);
    if (S s = enter("update_node_slots")) return s;
    auto t = find_type(ntypes_, type);
    if (!t) return S_NOT_FOUND;
    entity_schema_s& schema = *ntypes_[*t];
    persist_positions(schema, props);
    for (const auto& [id, n] : nodes_) {
      if (n.type_i != *t) continue;
      if (uint8_t* slot = acc(id)) encode(schema, n.values, slot, node_slot_);
    }
    return S_OK;
  }
  S update_edge_slots(const std::string& type, const std::vector<entity_property_i>& props, int n,
                      const std::function<uint8_t*(const edge_id_basic&)>* accs) override {
    std::lock_guard g(mu_);
    if (S s = enter("update_edge_slots")) return s;
    auto t = find_type(etypes_, type);
    if (!t) return S_NOT_FOUND;
    entity_schema_s& schema = *etypes_[*t];
    persist_positions(schema, props);
    for (const auto& [k, values] : edges_) {
      if (std::get<0>(k) != *t) continue;
      const edge_id_basic key{std::get<1>(k), std::get<2>(k), std::get<3>(k)};
      for (int a = 0; a < n; ++a)
        if (uint8_t* slot = accs[a](key)) encode(schema, values, slot, edge_slot_);
    }
    return S_OK;
  }
  S get_node_iterator(const entity_schema_s&, std::unique_ptr<storage::node_row_iterator>&) override {
    return S_UNSUPPORTED;
  }
  S get_edge_iterator(const entity_schema_s&, std::unique_ptr<storage::edge_row_iterator>&) override {
    return S_UNSUPPORTED;
  }
  S get_string_slot_iterator(const entity_schema_s&, uint16_t, std::unique_ptr<storage::slot_code_iterator>&) override {
    return S_UNSUPPORTED;
  }

  size_t last_drop_nodes_ = 0;
  size_t last_drop_edges_ = 0;

  // Protected so that test doubles of other areas can extend this one.
 protected:
  struct fault {
    std::string op;
    int skip;
    S status;
    bool do_throw;
  };
  using type_table = std::array<std::optional<entity_schema_s>, 254>;

  // Counts the call and applies a pending fault (0 when none).
  S enter(const std::string& op) {
    ++calls_[op];
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->op != op) continue;
      if (it->skip-- > 0) return S_OK;
      const fault f = *it;
      faults_.erase(it);
      if (f.do_throw) throw vorn_exception(S_STORAGE_ERROR, "injected storage exception");
      return f.status;
    }
    return S_OK;
  }
  static std::optional<uint8_t> find_type(const type_table& types, const std::string& name) {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] && types[i]->type == name) return static_cast<uint8_t>(i);
    return std::nullopt;
  }
  S list_types(const char* op, const type_table& types, std::vector<std::string>& out) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    out.clear();
    for (const auto& t : types)
      if (t) out.push_back(t->type);
    return S_OK;
  }
  S schema_by_name(const char* op, const type_table& types, const std::string& name, entity_schema_s& out) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    auto t = find_type(types, name);
    if (!t) return S_NOT_FOUND;
    out = *types[*t];
    return S_OK;
  }
  S schema_by_id(const char* op, const type_table& types, uint8_t t, entity_schema_s& out) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    if (t >= types.size() || !types[t]) return S_NOT_FOUND;
    out = *types[t];
    return S_OK;
  }
  S create_type(const char* op, type_table& types, const std::string& name, const std::vector<entity_property_i>& props,
                const std::vector<index>& indexes, bool single_mode) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    if (find_type(types, name)) return S_ALREADY_EXIST;
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i]) continue;
      entity_schema_s s;
      s.type_i = static_cast<uint8_t>(i);
      s.type = name;
      s.props = props;
      s.indexes = indexes;
      s.single_mode = single_mode;
      for (size_t p = 0; p < s.props.size(); ++p) s.props[p].storage_pos = static_cast<uint16_t>(p);
      mark_index_bits(s);
      int32_t prefer = 0;
      for (const auto& p : s.props)
        if (p.is_cacheable()) prefer += static_cast<int32_t>(cached_width(p.type));
      s.prefer_size = prefer;
      types[i] = std::move(s);
      return S_OK;
    }
    return S_TYPE_NUM_IS_FULL;
  }
  S add_index(const char* op, type_table& types, const std::string& type, const index& ix) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    auto t = find_type(types, type);
    if (!t) return S_NOT_FOUND;
    types[*t]->indexes.push_back(ix);
    mark_index_bits(*types[*t]);
    rebuild_node_keys();
    return S_OK;
  }
  S drop_index(const char* op, type_table& types, const std::string& type, const std::string& name) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    auto t = find_type(types, type);
    if (!t) return S_NOT_FOUND;
    auto& ix = types[*t]->indexes;
    auto it = std::find_if(ix.begin(), ix.end(), [&](const index& i) { return i.name == name; });
    if (it == ix.end()) return S_NOT_FOUND;
    ix.erase(it);
    mark_index_bits(*types[*t]);
    rebuild_node_keys();
    return S_OK;
  }
  S add_prop(const char* op, type_table& types, const std::string& type, const entity_property_i& prop) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    auto t = find_type(types, type);
    if (!t) return S_NOT_FOUND;
    entity_schema_s& s = *types[*t];
    if (live_prop(s, prop.name)) return S_ALREADY_EXIST;
    entity_property_i p = prop;
    p.storage_pos = static_cast<uint16_t>(s.props.size());
    s.props.push_back(p);
    // Existing rows read the new property as its default.
    auto pad = [&](trow& row) { row.push_back(prop.default_value); };
    if (&types == &ntypes_) {
      for (auto& [id, n] : nodes_)
        if (n.type_i == *t) pad(n.values);
    } else {
      for (auto& [k, v] : edges_)
        if (std::get<0>(k) == *t) pad(v);
    }
    return S_OK;
  }
  S remove_prop(const char* op, type_table& types, const std::string& type, const std::string& name) {
    std::lock_guard g(mu_);
    if (S s = enter(op)) return s;
    auto t = find_type(types, type);
    if (!t) return S_NOT_FOUND;
    for (auto& p : types[*t]->props) {
      if (p.name == name && p.is_valid()) {
        p.valid = 0;  // dirty: the schema keeps it until the rows are rewritten
        p.slot_pos = NO_SLOT_POS;
        rebuild_node_keys();
        return S_OK;
      }
    }
    return S_NOT_FOUND;
  }
  static void mark_index_bits(entity_schema_s& s) {
    for (auto& p : s.props) {
      p.valid &= static_cast<uint8_t>(~PROP_INDEXED_BITS);
      for (const auto& ix : s.indexes)
        if (std::find(ix.props.begin(), ix.props.end(), p.name) != ix.props.end()) p.valid |= 0x10;
    }
  }
  static const entity_property_i* live_prop(const entity_schema_s& s, const std::string& name) {
    for (const auto& p : s.props)
      if (p.name == name && p.is_valid()) return &p;
    return nullptr;
  }
  static bool value_ok(int32_t type, const std::string& text) {
    if (is_string_held_type(type)) return true;
    if (text.empty()) return true;
    storage::prop_data v(type);
    return v.set_value(text);
  }
  // A full row (one value per stored property), defaults filling the gaps; S_INVALID_PARAMETER (7)
  // when too long or a value is not a value of its type.
  static S complete_row(const entity_schema_s& s, const trow& row, trow& out) {
    if (row.size() > s.props.size()) return S_INVALID_PARAMETER;
    out.resize(s.props.size());
    for (size_t i = 0; i < s.props.size(); ++i) {
      out[i] = i < row.size() ? row[i] : s.props[i].default_value;
      if (!value_ok(s.props[i].type, out[i])) return S_INVALID_PARAMETER;
    }
    return S_OK;
  }
  static void persist_positions(entity_schema_s& s, const std::vector<entity_property_i>& props) {
    for (const auto& given : props)
      for (auto& p : s.props)
        if (p.name == given.name && p.is_valid()) p.slot_pos = given.slot_pos;
  }
  void encode(const entity_schema_s& s, const trow& row, uint8_t* slot, uint16_t width) {
    for (size_t i = 0; i < s.props.size(); ++i) {
      const auto& p = s.props[i];
      const uint32_t w = cached_width(p.type);
      if (!p.is_cacheable() || p.slot_pos == NO_SLOT_POS || w == 0 || size_t{p.slot_pos} + w > width) continue;
      uint8_t* dst = slot + p.slot_pos;
      if (p.type == String || p.type == Text) {
        auto [it, fresh] = dict_.try_emplace(row[i], dict_.size() + 1);
        const uint64_t code = it->second;
        std::memcpy(dst, &code, w);
      } else {
        storage::prop_data v(p.type);
        if (!row[i].empty()) v.set_value(row[i]);
        v.get_value(dst);
      }
    }
  }
  S str_to_i(int32_t type, const std::string& value, long long& out) {
    if (type == String || type == Text) {
      auto it = dict_.find(value);
      if (it == dict_.end()) return S_NOT_FOUND;
      out = static_cast<long long>(it->second);
      return S_OK;
    }
    if (!is_numeric_type(type)) return S_INVALID_TYPE;
    return string_to_ll(type, value, out) == 0 ? S_OK : S_INVALID_PARAMETER;
  }
  static const index* unique_index_over(const entity_schema_s& s, const pmap& key) {
    for (const auto& ix : s.indexes) {
      if (ix.type != INDEX_UNIQUE || ix.props.size() != key.size()) continue;
      bool same = true;
      for (const auto& p : ix.props)
        if (!key.count(p)) same = false;
      if (same) return &ix;
    }
    return nullptr;
  }
  // Holder of a unique key of `row` among the other nodes of the type, if any.
  std::optional<uint32_t> node_key_holder(uint8_t t, const trow& row, std::optional<uint32_t> self) {
    for (const auto& k : keys_of(t, row)) {
      auto it = node_keys_.find(k);
      if (it != node_keys_.end() && (!self || it->second != *self)) return it->second;
    }
    return std::nullopt;
  }
  // Unique-key index of the nodes: one text per (type, unique index, key values).
  static std::string key_text(uint8_t t, const index& ix, const std::vector<std::string>& parts) {
    std::string k(1, static_cast<char>(t));
    k += ix.name;
    for (const auto& p : parts) {
      k += '\x1f';
      k += p;
    }
    return k;
  }
  std::vector<std::string> keys_of(uint8_t t, const trow& row) {
    std::vector<std::string> out;
    const entity_schema_s& s = *ntypes_[t];
    for (const auto& ix : s.indexes) {
      if (ix.type != INDEX_UNIQUE) continue;
      std::vector<std::string> parts;
      for (const auto& name : ix.props)
        if (const auto* p = live_prop(s, name)) parts.push_back(row[p->storage_pos]);
      out.push_back(key_text(t, ix, parts));
    }
    return out;
  }
  void drop_keys(uint32_t id, const node_row& n) {
    if (!ntypes_[n.type_i]) return;
    for (const auto& k : keys_of(n.type_i, n.values)) {
      auto it = node_keys_.find(k);
      if (it != node_keys_.end() && it->second == id) node_keys_.erase(it);
    }
  }
  void set_node(uint32_t id, uint8_t t, trow values) {
    auto it = nodes_.find(id);
    if (it != nodes_.end()) drop_keys(id, it->second);
    node_row& n = nodes_[id];
    n = {t, std::move(values)};
    for (auto& k : keys_of(t, n.values)) node_keys_[std::move(k)] = id;
  }
  void rebuild_node_keys() {
    node_keys_.clear();
    for (const auto& [id, n] : nodes_)
      if (ntypes_[n.type_i])
        for (auto& k : keys_of(n.type_i, n.values)) node_keys_[std::move(k)] = id;
  }

  // The stored edge a new one clashes with: a unique key, or the pair under single mode.
  std::optional<edge_id_basic> edge_clash(uint8_t t, const entity_schema_s& s, uint32_t start, uint32_t end,
                                          const trow& row, std::optional<edge_key> self) {
    for (const auto& ix : s.indexes) {
      if (ix.type != INDEX_UNIQUE) continue;
      std::vector<size_t> pos;
      for (const auto& name : ix.props)
        if (const auto* p = live_prop(s, name)) pos.push_back(p->storage_pos);
      for (const auto& [k, v] : edges_) {
        if (std::get<0>(k) != t || (self && k == *self)) continue;
        bool same = true;
        for (size_t q : pos)
          if (v[q] != row[q]) same = false;
        if (same) return edge_id_basic{std::get<1>(k), std::get<2>(k), std::get<3>(k)};
      }
    }
    if (s.single_mode) {
      auto it = edges_.lower_bound({t, start, end, 0});
      if (it != edges_.end() && std::get<0>(it->first) == t && std::get<1>(it->first) == start &&
          std::get<2>(it->first) == end)
        return edge_id_basic{start, end, std::get<3>(it->first)};
    }
    return std::nullopt;
  }
  uint16_t lowest_free_rel(uint8_t t, uint32_t s, uint32_t e) const {
    uint16_t r = 0;
    for (auto it = edges_.lower_bound({t, s, e, 0});
         it != edges_.end() && std::get<0>(it->first) == t && std::get<1>(it->first) == s &&
         std::get<2>(it->first) == e && std::get<3>(it->first) == r;
         ++it)
      ++r;
    return r;
  }

  mutable std::mutex mu_;
  std::map<std::string, int> calls_;
  std::vector<fault> faults_;
  type_table ntypes_, etypes_;
  std::map<uint32_t, node_row> nodes_;
  std::unordered_map<std::string, uint32_t> node_keys_;
  uint32_t next_node_ = 0;
  std::map<edge_key, trow> edges_;
  std::map<std::string, uint64_t> dict_;
  std::map<std::string, std::vector<char>> records_;
  uint16_t node_slot_ = 8, edge_slot_ = 8;
};

}  // namespace vorn::test
