#include "tests/rpc/synth.h"

namespace vorn::rpc_test {

namespace {

class synthesizer {
 public:
  explicit synthesizer(const synth_options& o) : opt_(o) {}

  events run(const record_row& r) {
    write_record(r, /*top=*/true, /*filled=*/opt_.filled);
    return std::move(out_);
  }

 private:
  const synth_options& opt_;
  events out_;
  int64_t seq_ = 0;
  bool cut_ = false;

  void emit(event e) {
    if (!cut_) out_.push_back(std::move(e));
  }

  void write_record(const record_row& r, bool top, bool filled) {
    emit({event::STRUCT_BEGIN, r.name});
    for (const auto& f : r.fields) {
      if (cut_) return;
      if (top && f.id == opt_.omit) continue;
      const bool field_filled = filled && !(top && f.id == opt_.defaulted);
      // An optional field is written only when set; nothing sets one in a default-constructed record.
      if (f.req == requiredness::optional && !field_filled) continue;
      emit({event::FIELD_BEGIN, f.name, f.type->code(), 0, f.id});
      const bool u32 = f.in_memory.starts_with("vector of unsigned 32-bit");
      if (top && f.id == opt_.cut_field) write_cut(*f.type, 0, u32);
      else write_value(*f.type, field_filled, u32);
      emit({event::FIELD_END});
    }
    emit({event::FIELD_STOP});
    emit({event::STRUCT_END});
  }

  void write_value(const type_expr& t, bool filled, bool u32) {
    const int64_t n = filled ? ++seq_ : 0;
    switch (t.kind) {
      case type_expr::BOOL: emit({event::BOOL, {}, 0, 0, filled ? 1 : 0}); break;
      case type_expr::I16: emit({event::I16, {}, 0, 0, n}); break;
      case type_expr::I32: emit({event::I32, {}, 0, 0, filled ? 1000 + n : 0}); break;
      case type_expr::I64: emit({event::I64, {}, 0, 0, filled && !u32 ? (int64_t{1} << 33) + n : n}); break;
      case type_expr::DOUBLE: emit({event::DOUBLE, {}, 0, 0, 0, filled ? static_cast<double>(n) + 0.25 : 0.0}); break;
      case type_expr::STRING: emit({event::STRING, filled ? "s" + std::to_string(n) : std::string()}); break;
      case type_expr::ENUM: emit({event::I32, {}, 0, 0, filled ? 7 : 0}); break;
      case type_expr::RECORD: write_record(table_record(t.name), false, filled); break;
      case type_expr::LIST:
        emit({event::LIST_BEGIN, {}, t.elem().code(), 0, filled ? 1 : 0});
        if (filled) write_value(t.elem(), true, u32);
        emit({event::LIST_END});
        break;
      case type_expr::MAP:
        emit({event::MAP_BEGIN, {}, t.key().code(), t.value().code(), filled ? 1 : 0});
        if (filled) {
          write_value(t.key(), true, u32);
          write_value(t.value(), true, u32);
        }
        emit({event::MAP_END});
        break;
    }
  }

  // The value of the field being cut: containers along the first element down to list level
  // cut_level, which announces three elements, holds one, and ends the encoding.
  void write_cut(const type_expr& t, int level, bool u32) {
    if (t.kind == type_expr::MAP) {
      emit({event::MAP_BEGIN, {}, t.key().code(), t.value().code(), 1});
      write_value(t.key(), true, u32);
      write_cut(t.value(), level, u32);
      return;
    }
    emit({event::LIST_BEGIN, {}, t.elem().code(), 0, 3});
    if (level == opt_.cut_level) {
      write_value(t.elem(), true, u32);
      cut_ = true;
      return;
    }
    write_cut(t.elem(), level + 1, u32);
  }
};

}  // namespace

events synthesize(const record_row& record, const synth_options& options) { return synthesizer(options).run(record); }

std::vector<int64_t> counts_after_cut(const field_row& field, int cut_level) {
  std::vector<int64_t> counts;
  const type_expr* t = field.type.get();
  int level = 0;
  while (true) {
    if (t->kind == type_expr::MAP) {
      counts.push_back(1);  // the entry exists before its value is decoded
      t = &t->value();
      continue;
    }
    const bool appended = field.decoding[static_cast<size_t>(level)] == 'A';
    if (level == cut_level) {
      counts.push_back(appended ? 1 : 3);
      return counts;
    }
    if (appended) {
      counts.push_back(0);  // the first element was never completed, so never appended
      return counts;
    }
    counts.push_back(3);
    t = &t->elem();
    ++level;
  }
}

std::vector<int64_t> counts_in(const events& ev, int16_t id, size_t n) {
  std::vector<int64_t> counts;
  int depth = 0;
  size_t i = 0;
  for (; i < ev.size(); ++i) {
    const auto& e = ev[i];
    if (e.kind == event::STRUCT_BEGIN) ++depth;
    if (e.kind == event::STRUCT_END) --depth;
    if (depth == 1 && e.kind == event::FIELD_BEGIN && e.n == id) break;
  }
  for (; i < ev.size() && counts.size() < n; ++i)
    if (ev[i].kind == event::LIST_BEGIN || ev[i].kind == event::MAP_BEGIN) counts.push_back(ev[i].n);
  return counts;
}

}  // namespace vorn::rpc_test
