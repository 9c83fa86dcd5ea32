// engine: value rows (text and typed), index entries, slot encoding and the string dictionaries.
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstring>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/string_util.h"

namespace vorn::graph::storage::detail {

namespace {

// The value a row reads at a position: its own, or the property's default.
const prop_data& effective(const type_info& t, const row_vals& vals, size_t i) {
  return vals.present[i] ? vals.v[i] : t.props[i].def;
}

// Whether an effective value takes part in indexes: absent values with an empty default, and empty
// texts, are not indexed (so rows without a key never clash on a unique index).
bool indexable_value(const prop_data& v) {
  if (v.is_null()) return false;
  if (is_string_held_type(v.get_type()) || v.get_type() == Date || v.get_type() == DateTime)
    return !v.held_text().empty();
  return true;
}

}  // namespace

std::string dict_value_key(uint32_t uid, const std::string& text) {
  std::string k;
  k.reserve(5 + text.size());
  assign_dict_value_key(k, uid, text);
  return k;
}

std::string dict_code_key(uint32_t uid, uint64_t code) {
  std::string k;
  assign_dict_code_key(k, uid, code);
  return k;
}


// ---- rows ----

S engine::convert_row(const type_info& t, const trow& row, row_vals& vals) {
  return convert_cells(t, row.data(), row.size(), vals);
}

namespace {

// Cells are std::string or std::string_view. A value that already has its property's type (the
// same row_vals converting row after row) is overwritten in place, keeping its text buffer.
template <class Cell>
S convert_cells_of(const type_info& t, const Cell* row, size_t cells, row_vals& vals) {
  const size_t n = t.props.size();
  if (cells > n) return S_INVALID_PARAMETER;
  vals.reset(n);
  for (size_t i = 0; i < cells; ++i) {
    const auto& pi = t.props[i];
    if (!pi.live()) continue;  // a property being removed takes no new values
    prop_data& v = vals.v[i];
    if (v.get_type() != pi.p.type) v.change_type(pi.p.type);
    if (!v.set_value(std::string_view(row[i]))) return S_INVALID_PARAMETER;
    vals.present[i] = !v.is_null();
  }
  return S_OK;
}

}  // namespace

S engine::convert_cells(const type_info& t, const std::string* row, size_t cells, row_vals& vals) {
  return convert_cells_of(t, row, cells, vals);
}

S engine::convert_cells(const type_info& t, const std::string_view* row, size_t cells, row_vals& vals) {
  return convert_cells_of(t, row, cells, vals);
}

S engine::merge_map(const type_info& t, const pmap& props, row_vals& vals) {
  for (const auto& [name, text] : props) {
    int i = t.find(name);
    if (i < 0 || !t.props[i].live()) return S_INVALID_PARAMETER;
    if (S s = set_text(t, i, text, vals)) return s;
  }
  return S_OK;
}

S engine::set_text(const type_info& t, int i, const std::string& text, row_vals& vals) {
  prop_data v(t.props[i].p.type);
  if (!v.set_value(text)) return S_INVALID_PARAMETER;
  vals.present[i] = !v.is_null();
  vals.v[i] = std::move(v);
  return S_OK;
}

std::string engine::encode_row(const type_info& t, const row_vals& vals) {
  std::string blob;
  encode_row(t, vals, blob);
  return blob;
}

void engine::encode_row(const type_info& t, const row_vals& vals, std::string& blob) {
  size_t n = 0;
  for (size_t i = 0; i < t.props.size(); ++i) n += vals.present[i] ? 1 : 0;
  begin_row(blob, n);
  for (size_t i = 0; i < t.props.size(); ++i)
    if (vals.present[i]) append_row_value(blob, t.props[i].uid, vals.v[i]);
}

bool engine::decode_row(const type_info& t, std::string_view blob, row_vals& vals, const uint8_t* only) {
  vals.reset(t.props.size());
  size_t j = 0;
  return walk_row(blob, [&](uint32_t uid, int32_t type, reader& r) {
    while (j < t.props.size() && t.props[j].uid < uid) ++j;
    // Values of properties that were projected away are skipped (and dropped on the next write).
    if (j == t.props.size() || t.props[j].uid != uid || t.props[j].p.type != type) return skip_row_value(r, type);
    if (only && !only[j]) return skip_row_value(r, type);
    if (!decode_row_value(r, type, vals.v[j])) return false;
    vals.present[j] = 1;
    return true;
  });
}

row_vals& engine::scratch_row() {
  thread_local row_vals vals;
  return vals;
}

void engine::typed_row(const type_info& t, const row_vals& vals, prow& out) {
  const size_t n = t.props.size();
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = effective(t, vals, i);
}

void engine::text_row(const type_info& t, const row_vals& vals, trow& out) {
  const size_t n = t.props.size();
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = vals.present[i] ? vals.v[i].get_value_to_str() : t.props[i].def_text;
}

// ---- index entries ----

void engine::append_index_prefix(std::string& key, entity_kind k, uint8_t type_id, uint16_t uid) {
  key.push_back(kind_char(k));
  put_u8(key, type_id);
  put_be16(key, uid);
}

std::string engine::index_prefix(entity_kind k, uint8_t type_id, uint16_t uid) {
  std::string p;
  p.reserve(32);
  append_index_prefix(p, k, type_id, uid);
  return p;
}

bool engine::unique_key(entity_kind k, const type_info& t, const index_info& ix, const row_vals& vals,
                        std::string& key) {
  key.clear();  // the caller's buffer is reused
  append_index_prefix(key, k, t.id, ix.uid);
  for (uint16_t pos : ix.pos) {
    const prop_data& v = effective(t, vals, pos);
    if (!indexable_value(v)) return false;
    append_index_component(key, v);
  }
  return true;
}

void engine::index_entries(entity_kind k, const type_info& t, const row_vals& vals, std::string_view suffix,
                           std::vector<idx_entry>& out) {
  out.clear();
  for (const auto& ix : t.indexes) {
    idx_entry e;
    e.ix = &ix;
    if (!unique_key(k, t, ix, vals, e.key)) continue;
    if (ix.unique()) {
      e.value.assign(suffix);
    } else {
      e.key.append(suffix);
    }
    out.push_back(std::move(e));
  }
}

// ---- dictionaries ----

bool engine::cached_code(const std::string& ckey, uint64_t& code) {
  auto& sh = dict_cache_[std::hash<std::string>{}(ckey) % DICT_SHARDS];
  std::lock_guard lk(sh.m);
  auto it = sh.codes.find(ckey);
  if (it == sh.codes.end()) return false;
  code = it->second;
  return true;
}

void engine::remember_code(const std::string& ckey, uint64_t code) {
  auto& sh = dict_cache_[std::hash<std::string>{}(ckey) % DICT_SHARDS];
  std::lock_guard lk(sh.m);
  if (sh.codes.size() >= (1u << 16)) sh.codes.clear();  // bounded; misses fall back to the store
  sh.codes.emplace(ckey, code);
}

S engine::dict_text(uint32_t uid, uint64_t code, std::string& text) {
  if (code == 0) {
    text.clear();
    return S_OK;
  }
  auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_DICT], dict_code_key(uid, code), &text);
  return rocks_status(st);
}

S engine::resolve_codes(std::vector<code_request>& reqs, bool assign) {
  std::vector<size_t> missing;
  for (size_t i = 0; i < reqs.size(); ++i) {
    auto& r = reqs[i];
    if (!r.s || r.s->empty()) {
      r.code = 0;  // "" is always code 0
      continue;
    }
    std::string vkey = dict_value_key(r.uid, *r.s);
    if (cached_code(vkey, r.code)) continue;
    rocksdb::PinnableSlice v;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_DICT], vkey, &v);
    if (st.ok() && v.size() == 8) {
      r.code = get_be64(v.data());
      remember_code(vkey, r.code);
      continue;
    }
    if (!st.ok() && !st.IsNotFound()) return rocks_status(st);
    missing.push_back(i);
  }
  if (missing.empty()) return S_OK;
  if (!assign) return S_NOT_FOUND;
  if (read_only_) return S_NOT_WRITABLE;

  // New texts get the next codes of their property, under one mutex, and are synced before any
  // row that uses them is written.
  std::lock_guard lk(dict_mu_);
  rocksdb::WriteBatch b;
  std::unordered_map<std::string, uint64_t> assigned;
  std::unordered_map<uint32_t, uint64_t> next = {};
  for (size_t i : missing) {
    auto& r = reqs[i];
    std::string vkey = dict_value_key(r.uid, *r.s);
    if (auto it = assigned.find(vkey); it != assigned.end()) {
      r.code = it->second;
      continue;
    }
    std::string v;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_DICT], vkey, &v);
    if (st.ok() && v.size() == 8) {  // assigned meanwhile by another writer
      r.code = get_be64(v.data());
      assigned.emplace(vkey, r.code);
      continue;
    }
    auto nit = dict_next_.find(r.uid);
    if (nit == dict_next_.end()) {
      uint64_t last = 0;
      std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_DICT]));
      std::string top = dict_code_key(r.uid, ~0ull);
      it->SeekForPrev(top);
      if (it->Valid() && it->key().size() == 13 && std::memcmp(it->key().data(), top.data(), 5) == 0)
        last = get_be64(it->key().data() + 5);
      nit = dict_next_.emplace(r.uid, last + 1).first;
    }
    uint64_t code = nit->second;
    if ((!r.text && code > 0xFFFFFFFFull) || code == ~0ull) return S_OUT_OF_SIZE;
    b.Put(cf_[CF_DICT], vkey, [&] {
      std::string c;
      put_be64(c, code);
      return c;
    }());
    b.Put(cf_[CF_DICT], dict_code_key(r.uid, code), *r.s);
    next[r.uid] = code + 1;
    nit->second = code + 1;
    r.code = code;
    assigned.emplace(std::move(vkey), code);
  }
  if (b.Count() > 0) {
    if (S s = write(b, true)) {
      // The codes were not stored: forget the counters so that they are read again.
      for (const auto& [uid, _] : next) dict_next_.erase(uid);
      return s;
    }
  }
  for (auto& [k, c] : assigned) remember_code(k, c);
  return S_OK;
}

// ---- slots ----

namespace {
bool placed(const prop_info& p, uint32_t width) {
  uint32_t w = cached_width(p.p.type);
  return p.live() && p.p.slot_pos != NO_SLOT_POS && w > 0 && uint32_t{p.p.slot_pos} + w <= width;
}
}  // namespace

void engine::collect_codes(const type_info& t, const row_vals& vals, uint32_t width, std::vector<code_request>& reqs) {
  for (size_t i = 0; i < t.props.size(); ++i) {
    const auto& p = t.props[i];
    if (!placed(p, width) || (p.p.type != String && p.p.type != Text)) continue;
    const prop_data& v = effective(t, vals, i);
    const std::string* s = v.is_null() ? nullptr : &v.held_text();
    reqs.push_back(code_request{p.uid, p.p.type == Text, s, 0});
  }
}

void engine::write_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width,
                        const code_request* reqs, size_t first_req) {
  if (width > 0) std::memset(slot, 0, width);
  size_t r = first_req;
  for (size_t i = 0; i < t.props.size(); ++i) {
    const auto& p = t.props[i];
    if (!placed(p, width)) continue;
    uint8_t* dst = slot + p.p.slot_pos;
    if (p.p.type == String) {
      uint32_t c = static_cast<uint32_t>(reqs[r++].code);
      std::memcpy(dst, &c, 4);
    } else if (p.p.type == Text) {
      uint64_t c = reqs[r++].code;
      std::memcpy(dst, &c, 8);
    } else {
      effective(t, vals, i).get_value(dst);
    }
  }
}

// ---- the road for rows of numbers ----

bool number_rows::plan(const type_info& t, uint32_t slot_width) {
  usable_ = false;
  props_.assign(t.props.size(), prop{});
  slot_width_ = slot_width;
  if (t.props.size() >= 128) return false;
  blob_room_ = 2;  // format byte, value count
  for (size_t i = 0; i < t.props.size(); ++i) {
    const prop_info& pi = t.props[i];
    if (!pi.live()) continue;
    const int32_t type = pi.p.type;
    if (!is_numeric_type(type) || pi.def.get_type() != type) return false;
    prop& p = props_[i];
    p.type = type;
    p.width = static_cast<uint8_t>(cached_width(type));
    const size_t n = store_varint(p.head, pi.uid);
    p.head[n] = static_cast<char>(static_cast<uint8_t>(type));
    p.head_len = static_cast<uint8_t>(n + 1);
    if (placed(pi, slot_width)) p.slot_pos = pi.p.slot_pos;
    pi.def.get_value(&p.def);  // zero bytes when the default is empty
    blob_room_ += p.head_len + p.width;
  }
  blob_room_ += 8;  // read() copies a whole head and a whole value (8 bytes each) where it writes fewer
  usable_ = true;
  return true;
}

namespace {

// A value's bytes as prop_data holds them after set_int (the integer narrowed to its type).
uint64_t int_bytes(int64_t v, int32_t type) {
  uint64_t out = 0;
  switch (cached_width(type)) {
    case 1: { const int8_t x = static_cast<int8_t>(v); std::memcpy(&out, &x, 1); break; }
    case 2: { const int16_t x = static_cast<int16_t>(v); std::memcpy(&out, &x, 2); break; }
    case 4: { const int32_t x = static_cast<int32_t>(v); std::memcpy(&out, &x, 4); break; }
    default: std::memcpy(&out, &v, 8); break;
  }
  return out;
}

}  // namespace

// Each cell as prop_data::set_value reads it (a blank cell is no value), each value as
// append_row_value and write_slot write it.
bool number_rows::read(const std::string_view* cells, size_t n, char* blob, size_t& len, uint64_t* values) const {
  char* out = blob + 2;
  size_t count = 0;
  for (size_t i = 0; i < props_.size(); ++i) {
    const prop& p = props_[i];
    if (p.type == 0) continue;
    values[i] = p.def;
    if (i >= n || string_util::trim_view(cells[i]).empty()) continue;
    uint64_t v = 0;
    switch (p.type) {
      case Bool: {
        bool b = false;
        if (!string_to_bool(cells[i], b)) return false;
        v = b ? 1 : 0;
        break;
      }
      case Float32: {
        double d = 0;
        if (!parse_float_text(cells[i], Float32, d)) return false;
        const float f = static_cast<float>(d);
        std::memcpy(&v, &f, 4);
        break;
      }
      case Float64: {
        double d = 0;
        if (!parse_float_text(cells[i], Float64, d)) return false;
        std::memcpy(&v, &d, 8);
        break;
      }
      default: {
        int64_t x = 0;
        if (!parse_int_text(cells[i], p.type, x)) return false;
        v = int_bytes(x, p.type);
        break;
      }
    }
    values[i] = v;
    // Whole heads and values are copied (fixed sizes, no call); the room holds what they write
    // past the row's end.
    std::memcpy(out, p.head, sizeof p.head);
    out += p.head_len;
    std::memcpy(out, &v, sizeof v);
    out += p.width;
    ++count;
  }
  blob[0] = static_cast<char>(ROW_FORMAT);
  blob[1] = static_cast<char>(count);  // below 128: one varint byte
  len = static_cast<size_t>(out - blob);
  return true;
}

void number_rows::write_slot(const uint64_t* values, uint8_t* slot) const {
  if (slot_width_ > 0) std::memset(slot, 0, slot_width_);
  for (size_t i = 0; i < props_.size(); ++i) {
    const prop& p = props_[i];
    if (p.slot_pos < 0) continue;
    uint8_t* dst = slot + p.slot_pos;
    switch (p.width) {  // fixed sizes: a copy of a size known only here is a call
      case 1: std::memcpy(dst, &values[i], 1); break;
      case 2: std::memcpy(dst, &values[i], 2); break;
      case 4: std::memcpy(dst, &values[i], 4); break;
      default: std::memcpy(dst, &values[i], 8); break;
    }
  }
}

std::vector<uint8_t> engine::slot_value_positions(const type_info& t, uint32_t width) {
  std::vector<uint8_t> only(t.props.size(), 0);
  for (size_t i = 0; i < t.props.size(); ++i) {
    const auto& p = t.props[i];
    only[i] = placed(p, width) && p.p.type != String && p.p.type != Text ? 1 : 0;
  }
  return only;
}

S engine::encode_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width) {
  if (!slot) return S_OK;
  std::vector<code_request> reqs;
  collect_codes(t, vals, width, reqs);
  if (S s = resolve_codes(reqs, true)) return s;
  write_slot(t, vals, slot, width, reqs, 0);
  return S_OK;
}

S engine::fill_slot(entity_kind k, const std::string& type, const trow& row, uint8_t* slot) {
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  row_vals vals;
  if (S s = convert_row(*t, row, vals)) return s;
  if (!slot) return S_INVALID_PARAMETER;
  return encode_slot(*t, vals, slot, slot_width(k));
}

// ---- value to cached form ----

S engine::prop_str_to_i(entity_kind k, uint8_t type_i, uint16_t pos, const std::string& value, long long& out) {
  auto snap = schema();
  const type_info* t = snap->get(k, type_i);
  if (!t) return S_NOT_FOUND;
  if (pos >= t->props.size()) return S_NOT_FOUND;
  const auto& p = t->props[pos];
  int32_t ty = p.p.type;
  if (ty == String || ty == Text) {
    std::vector<code_request> reqs{code_request{p.uid, ty == Text, &value, 0}};
    if (S s = resolve_codes(reqs, false)) return s;  // a lookup never assigns
    out = static_cast<long long>(reqs[0].code);
    return S_OK;
  }
  if (!is_numeric_type(ty)) return S_INVALID_TYPE;
  prop_data v(ty);
  if (!v.set_value(value)) return S_INVALID_PARAMETER;
  if (v.is_null()) v = p.def;  // no value reads as the default, as in a slot
  char b[8] = {};
  v.get_value(b);
  switch (cached_width(ty)) {
    case 1: out = ty == Bool ? (b[0] != 0) : get_le<int8_t>(b); break;
    case 2: out = get_le<int16_t>(b); break;
    case 4: out = get_le<int32_t>(b); break;
    default: out = get_le<int64_t>(b); break;
  }
  return S_OK;
}

S engine::prop_str_to_i(entity_kind k, const std::string& type, const std::string& prop, const std::string& value,
                        long long& out) {
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  int pos = t->find(prop);
  if (pos < 0) return S_NOT_FOUND;
  return prop_str_to_i(k, t->id, static_cast<uint16_t>(pos), value, out);
}

}  // namespace vorn::graph::storage::detail
