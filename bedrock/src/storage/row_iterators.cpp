// Row iterators: the stored rows of one node or edge type in key order, and the dictionary codes of
// one string or text property. Like the index cursors they pin a RocksDB snapshot and hold the
// engine, so they stay valid while held, also across a close of the storage; the type is the one
// the schema snapshot knew when the iterator was opened.
#include <rocksdb/db.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

namespace {

constexpr const char* kRowIteratorsLog = "bedrock/storage/rows";

// A forward walk over the keys of one type in one column family.
class type_walk {
 public:
  type_walk(std::shared_ptr<engine> eng, cf_id cf, uint8_t type_id, size_t key_size)
      : eng_(std::move(eng)), key_size_(key_size), lower_(1, static_cast<char>(type_id)) {
    upper_.push_back(static_cast<char>(type_id + 1));  // type ids stop at 253
    upper_slice_ = rocksdb::Slice(upper_);
    snap_ = eng_->db()->GetSnapshot();
    rocksdb::ReadOptions ro;
    ro.snapshot = snap_;
    ro.total_order_seek = true;
    ro.iterate_upper_bound = &upper_slice_;
    it_.reset(eng_->db()->NewIterator(ro, eng_->cf(cf)));
  }
  ~type_walk() {
    it_.reset();
    eng_->db()->ReleaseSnapshot(snap_);
  }
  type_walk(const type_walk&) = delete;
  type_walk& operator=(const type_walk&) = delete;

  void first() {
    it_->Seek(lower_);
    skip_foreign();
  }
  void next() {
    it_->Next();
    skip_foreign();
  }
  bool valid() const { return it_->Valid(); }
  const char* key() const { return it_->key().data(); }
  std::string_view value() const { return std::string_view(it_->value().data(), it_->value().size()); }

 private:
  // Keys of another length cannot be rows of the type.
  void skip_foreign() {
    while (it_->Valid() && it_->key().size() != key_size_) it_->Next();
  }

  std::shared_ptr<engine> eng_;
  size_t key_size_;
  std::string lower_, upper_;
  rocksdb::Slice upper_slice_;
  const rocksdb::Snapshot* snap_ = nullptr;
  std::unique_ptr<rocksdb::Iterator> it_;
};

class rocks_node_rows final : public node_row_iterator {
 public:
  rocks_node_rows(std::shared_ptr<engine> eng, std::shared_ptr<const type_info> t)
      : t_(std::move(t)), walk_(std::move(eng), CF_NODES, t_->id, 5) {
    walk_.first();
  }
  void first() override { walk_.first(); }
  bool valid() const override { return walk_.valid(); }
  void next() override { walk_.next(); }
  uint32_t id() const override { return walk_.valid() ? get_be32(walk_.key() + 1) : NO_NODE_ID; }
  S values(std::vector<prop_data>& out) override {
    if (!walk_.valid()) return S_NOT_FOUND;
    if (!engine::decode_row(*t_, walk_.value(), vals_)) return S_MAIN_FILES_ARE_DAMAGED;
    engine::typed_row(*t_, vals_, out);
    return S_OK;
  }

 private:
  std::shared_ptr<const type_info> t_;
  type_walk walk_;
  row_vals vals_;
};

class rocks_edge_rows final : public edge_row_iterator {
 public:
  rocks_edge_rows(std::shared_ptr<engine> eng, std::shared_ptr<const type_info> t)
      : t_(std::move(t)), walk_(std::move(eng), CF_EDGES, t_->id, 11) {
    walk_.first();
  }
  void first() override { walk_.first(); }
  bool valid() const override { return walk_.valid(); }
  void next() override { walk_.next(); }
  void key(uint32_t& start, uint32_t& end, uint16_t& rel) const override {
    if (!walk_.valid()) return;
    start = get_be32(walk_.key() + 1);
    end = get_be32(walk_.key() + 5);
    rel = get_be16(walk_.key() + 9);
  }
  S values(std::vector<prop_data>& out) override {
    if (!walk_.valid()) return S_NOT_FOUND;
    if (!engine::decode_row(*t_, walk_.value(), vals_)) return S_MAIN_FILES_ARE_DAMAGED;
    engine::typed_row(*t_, vals_, out);
    return S_OK;
  }

 private:
  std::shared_ptr<const type_info> t_;
  type_walk walk_;
  row_vals vals_;
};

// Codes of one property: the code of each node's value as its slot would hold it (absent values
// read as the default). A code that cannot be had (read-only store, I/O failure) reads as 0, the
// code of "", and is logged once.
class rocks_slot_codes final : public slot_code_iterator {
 public:
  rocks_slot_codes(std::shared_ptr<engine> eng, std::shared_ptr<const type_info> t, uint16_t pos)
      : eng_(eng), t_(std::move(t)), pos_(pos), walk_(std::move(eng), CF_NODES, t_->id, 5) {
    first();
  }
  void first() override {
    walk_.first();
    load();
  }
  bool valid() const override { return walk_.valid(); }
  void next() override {
    walk_.next();
    load();
  }
  uint32_t id() const override { return walk_.valid() ? get_be32(walk_.key() + 1) : NO_NODE_ID; }
  uint64_t code() const override { return code_; }

 private:
  void load() {
    code_ = 0;
    if (!walk_.valid()) return;
    const prop_info& p = t_->props[pos_];
    S s = S_MAIN_FILES_ARE_DAMAGED;
    if (engine::decode_row(*t_, walk_.value(), vals_)) {
      const prop_data& v = vals_.present[pos_] ? vals_.v[pos_] : p.def;
      const std::string& text = v.held_text();  // "" when null
      s = eng_->text_code(p.uid, p.p.type == Text, text, code_);
    }
    if (s != S_OK) {
      code_ = 0;
      if (!warned_) {
        warned_ = true;
        VORN_LOG(2, 2, kRowIteratorsLog) << "no dictionary code for property " << p.p.name << " of node type "
                                         << t_->name << ", status " << static_cast<int>(s);
      }
    }
  }

  std::shared_ptr<engine> eng_;
  std::shared_ptr<const type_info> t_;
  uint16_t pos_;
  type_walk walk_;
  row_vals vals_;
  uint64_t code_ = 0;
  bool warned_ = false;
};

// The stored type a caller's schema names: by name, else by id.
std::shared_ptr<const type_info> find_type(const schema_snapshot& snap, entity_kind k, const entity_schema_s& s) {
  if (auto t = snap.find_shared(k, s.type)) return t;
  if (s.type.empty()) return snap.get_shared(k, s.type_i);
  return nullptr;
}

}  // namespace

S engine::open_node_rows(const entity_schema_s& schema_in, std::unique_ptr<node_row_iterator>& out) {
  auto t = find_type(*schema(), NODE, schema_in);
  if (!t) return S_NOT_FOUND;
  out = std::make_unique<rocks_node_rows>(shared_from_this(), std::move(t));
  return S_OK;
}

S engine::open_edge_rows(const entity_schema_s& schema_in, std::unique_ptr<edge_row_iterator>& out) {
  auto t = find_type(*schema(), EDGE, schema_in);
  if (!t) return S_NOT_FOUND;
  out = std::make_unique<rocks_edge_rows>(shared_from_this(), std::move(t));
  return S_OK;
}

S engine::open_slot_codes(const entity_schema_s& schema_in, uint16_t pos, std::unique_ptr<slot_code_iterator>& out) {
  auto t = find_type(*schema(), NODE, schema_in);
  if (!t) return S_NOT_FOUND;
  if (pos >= t->props.size()) return S_NOT_FOUND;
  const int32_t ty = t->props[pos].p.type;
  if (ty != String && ty != Text) return S_INVALID_TYPE;
  out = std::make_unique<rocks_slot_codes>(shared_from_this(), std::move(t), pos);
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
