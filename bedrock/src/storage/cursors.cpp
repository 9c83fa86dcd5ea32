// Index cursors. A cursor pins a RocksDB snapshot and holds the engine through a shared_ptr, so it
// stays valid while held, also after its storage was closed. Index entries and rows are always
// written in the same WriteBatch, so the entries a snapshot shows are exactly those of its rows.
#include <rocksdb/db.h>

#include <cstring>

#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

namespace {

template <bool IsNode>
class rocks_index_iterator final : public index_iterator<IsNode> {
 public:
  rocks_index_iterator(std::shared_ptr<engine> eng, int32_t key_type, bool unique, size_t prefix_len,
                       std::string lower, std::string upper)
      : eng_(std::move(eng)),
        key_type_(key_type),
        unique_(unique),
        prefix_len_(prefix_len),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        upper_slice_(upper_) {
    snap_ = eng_->db()->GetSnapshot();
    rocksdb::ReadOptions ro;
    ro.snapshot = snap_;
    ro.total_order_seek = true;
    ro.iterate_upper_bound = &upper_slice_;
    it_.reset(eng_->db()->NewIterator(ro, eng_->cf(CF_IDX)));
    rewind();
  }
  ~rocks_index_iterator() override {
    it_.reset();
    eng_->db()->ReleaseSnapshot(snap_);
  }

  void rewind() override { it_->Seek(lower_); }
  bool valid() const override { return it_->Valid(); }
  void next() override { it_->Next(); }

  void get_id(uint32_t& id) const override {
    if constexpr (IsNode) {
      rocksdb::Slice s = entity();
      if (s.size() == 4) id = get_be32(s.data());
    }
  }
  void get_id(edge_id_basic& id) const override {
    if constexpr (!IsNode) {
      rocksdb::Slice s = entity();
      if (s.size() == 10) {
        id.start_id = get_be32(s.data());
        id.end_id = get_be32(s.data() + 4);
        id.rel_id = get_be16(s.data() + 8);
      }
    }
  }
  void get_key(prop_data& out) const override {
    rocksdb::Slice k = it_->key();
    const char* p = k.data() + prefix_len_;
    if (!decode_index_component(key_type_, p, k.data() + k.size(), out)) out.change_type(key_type_);
  }

 private:
  // The entity id bytes of the current entry: the value of a unique entry, the key's tail otherwise.
  rocksdb::Slice entity() const {
    if (unique_) return it_->value();
    rocksdb::Slice k = it_->key();
    const size_t n = IsNode ? 4 : 10;
    return k.size() >= n ? rocksdb::Slice(k.data() + k.size() - n, n) : rocksdb::Slice();
  }

  std::shared_ptr<engine> eng_;
  int32_t key_type_;
  bool unique_;
  size_t prefix_len_;
  std::string lower_, upper_;
  rocksdb::Slice upper_slice_;
  const rocksdb::Snapshot* snap_ = nullptr;
  std::unique_ptr<rocksdb::Iterator> it_;
};

// A cursor over a list of node ids found by a scan, all with the same key.
class listed_node_iterator final : public index_iterator<true> {
 public:
  listed_node_iterator(std::vector<uint32_t> ids, prop_data key) : ids_(std::move(ids)), key_(std::move(key)) {}
  void rewind() override { pos_ = 0; }
  bool valid() const override { return pos_ < ids_.size(); }
  void next() override { ++pos_; }
  void get_id(uint32_t& id) const override {
    if (valid()) id = ids_[pos_];
  }
  void get_id(edge_id_basic&) const override {}
  void get_key(prop_data& out) const override { out = key_; }

 private:
  std::vector<uint32_t> ids_;
  prop_data key_;
  size_t pos_ = 0;
};

// The bound text as its property's index component; false when the text is not a value.
bool bound_component(int32_t type, const std::string& text, std::string& out) {
  prop_data v(type);
  if (!v.set_value(text) || v.is_null()) return false;
  append_index_component(out, v);
  return true;
}

}  // namespace

template <bool IsNode>
S engine::index_iterator_open(std::unique_ptr<index_iterator<IsNode>>& out, const std::string& type,
                              const std::string& prop, const std::string* low, bool low_incl,
                              const std::string* high, bool high_incl) {
  const entity_kind k = IsNode ? NODE : EDGE;
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  // The first unique index led by the property, else the first index led by it.
  const index_info* ix = nullptr;
  for (const auto& i : t->indexes) {
    if (i.pos.empty() || t->props[i.pos[0]].p.name != prop) continue;
    if (i.unique()) {
      ix = &i;
      break;
    }
    if (!ix) ix = &i;
  }
  if (!ix) return S_NEED_UNIQUE_INDEX;
  const int32_t key_type = t->props[ix->pos[0]].p.type;
  const std::string prefix = index_prefix(k, t->id, ix->uid);
  std::string lower = prefix, upper;
  if (low) {
    if (!bound_component(key_type, *low, lower)) return S_INVALID_PARAMETER;
    if (!low_incl) lower = prefix_successor(lower);
  }
  if (high) {
    upper = prefix;
    if (!bound_component(key_type, *high, upper)) return S_INVALID_PARAMETER;
    if (high_incl) upper = prefix_successor(upper);
  } else {
    upper = prefix_successor(prefix);
  }
  out = std::make_unique<rocks_index_iterator<IsNode>>(shared_from_this(), key_type, ix->unique(), prefix.size(),
                                                       std::move(lower), std::move(upper));
  return S_OK;
}

template S engine::index_iterator_open<true>(std::unique_ptr<index_iterator<true>>&, const std::string&,
                                             const std::string&, const std::string*, bool, const std::string*,
                                             bool);
template S engine::index_iterator_open<false>(std::unique_ptr<index_iterator<false>>&, const std::string&,
                                              const std::string&, const std::string*, bool, const std::string*,
                                              bool);

S engine::node_iterator_by_cached(std::unique_ptr<index_iterator<true>>& out, const std::string& type,
                                  const std::string& prop, uint64_t code) {
  auto snap = schema();
  auto t = snap->find_shared(NODE, type);
  if (!t) return S_NOT_FOUND;
  int pos = t->find(prop);
  if (pos < 0) return S_NOT_FOUND;
  const auto& pi = t->props[pos];
  const int32_t ty = pi.p.type;
  prop_data key(ty);
  if (ty == String || ty == Text) {
    std::string text;
    if (S s = dict_text(pi.uid, code, text)) return s;
    key.set_str(std::move(text));
  } else if (is_numeric_type(ty)) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(code >> (8 * i));
    key.set_raw(b);
  } else {
    return S_INVALID_TYPE;
  }
  const std::string text = key.get_value_to_str();
  // An index led by the property answers exactly; without one the type's rows are scanned.
  for (const auto& i : t->indexes)
    if (!i.pos.empty() && i.pos[0] == pos && !text.empty())
      return index_iterator_open<true>(out, type, prop, &text, true, &text, true);

  std::vector<uint32_t> ids;
  const rocksdb::Snapshot* sn = db_->GetSnapshot();
  rocksdb::ReadOptions ro;
  ro.snapshot = sn;
  ro.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[CF_NODES]));
  row_vals vals;
  S result = S_OK;
  for (it->Seek(std::string(1, static_cast<char>(t->id))); it->Valid() && static_cast<uint8_t>(it->key()[0]) == t->id;
       it->Next()) {
    if (it->key().size() != 5) continue;
    if (!decode_row(*t, std::string_view(it->value().data(), it->value().size()), vals)) {
      result = S_MAIN_FILES_ARE_DAMAGED;
      break;
    }
    const prop_data& v = vals.present[pos] ? vals.v[pos] : pi.def;
    bool match;
    if (is_numeric_type(ty)) {
      char a[8] = {}, c[8] = {};
      v.get_value(a);
      key.get_value(c);
      match = std::memcmp(a, c, 8) == 0;
    } else {
      match = v.get_value_to_str() == text;
    }
    if (match) ids.push_back(get_be32(it->key().data() + 1));
  }
  if (result == S_OK && !it->status().ok()) result = rocks_status(it->status());
  it.reset();
  db_->ReleaseSnapshot(sn);
  if (result) return result;
  out = std::make_unique<listed_node_iterator>(std::move(ids), std::move(key));
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
