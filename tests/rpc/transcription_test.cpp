// Every generated record against the transcribed record table: names, ids, wire types, element and
// key types, requiredness and decoding of every field, at every level of nesting.
#include <gtest/gtest.h>

#include "tests/rpc/decode.h"
#include "tests/rpc/record_table.h"
#include "tests/rpc/synth.h"
#include "tests/support/rpc_records.h"

namespace vorn::rpc_test::transcription_test {
namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

// Where two event sequences first differ, with some context, for failure messages.
std::string show_difference(const events& want, const events& got) {
  const long at = first_difference(want, got);
  if (at < 0) return "equal";
  auto slice = [&](const events& ev) {
    const size_t b = static_cast<size_t>(std::max(0L, at - 3));
    const size_t e = std::min(ev.size(), static_cast<size_t>(at) + 4);
    return describe(events(ev.begin() + static_cast<long>(std::min(b, ev.size())), ev.begin() + static_cast<long>(e)));
  };
  return "first difference at event " + std::to_string(at) + "\nexpected:\n" + slice(want) + "generated:\n" + slice(got);
}

TEST(RpcRecordTable, ListsEveryGeneratedRecordInDeclarationOrder) {
  const auto& table = record_table();
  ASSERT_EQ(table.size(), RPC_RECORD_COUNT);
  ASSERT_EQ(table.size(), 108u);
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, RPC_RECORD_NAMES[i]) << "position " << i;
    EXPECT_EQ(table[i].file, i < 11 ? "vorncommon" : "vorntypes") << table[i].name;
  }
}

// The calls that write of a default-constructed record makes: struct and field names, wire types
// and ids in order, containers empty with their element types, nested records by name, optional
// fields absent and fields of default requiredness present.
TEST(RpcRecordTable, DefaultConstructedRecordsWriteTheirTable) {
  for (const auto& r : record_table()) {
    const events want = synthesize(r, {});
    const events got = default_write_named(r.name);
    EXPECT_EQ(want, got) << r.name << ": " << show_difference(want, got);
  }
}

// A record with every field set and one element in every container decodes from the table's
// encoding and writes it back call for call, so every nested element, key and value type matches.
TEST(RpcRecordTable, FilledRecordsRoundTripTheirTable) {
  for (const auto& r : record_table()) {
    const events want = synthesize(r, {.filled = true});
    const std::string bytes = to_bytes(want);
    const decode_outcome d = decode_named(r.name, bytes);
    ASSERT_EQ(d.result, decode_outcome::ok) << r.name << ": " << describe(d);
    EXPECT_EQ(d.unread, 0u) << r.name;
    EXPECT_EQ(d.consumed, bytes.size()) << r.name;
    EXPECT_EQ(want, d.rewritten) << r.name << ": " << show_difference(want, d.rewritten);
    EXPECT_EQ(d.rebytes, bytes) << r.name;
  }
}

// All fields but one: a missing required field fails with kind 1 once the whole record, stop
// included, has been read; a missing optional field stays absent and a missing field of default
// requiredness is written back empty.
TEST(RpcRecordTable, EachMissingFieldFailsOnlyWhenRequired) {
  for (const auto& r : record_table()) {
    for (const auto& f : r.fields) {
      const std::string bytes = to_bytes(synthesize(r, {.filled = true, .omit = f.id}));
      const decode_outcome d = decode_named(r.name, bytes);
      const std::string where = r.name + "." + f.name;
      if (f.req == requiredness::required) {
        EXPECT_EQ(d.result, decode_outcome::protocol_error) << where << ": " << describe(d);
        EXPECT_EQ(d.kind, TProtocolException::INVALID_DATA) << where << ": " << describe(d);
        EXPECT_EQ(d.unread, 0u) << where << ": the error comes after the stop";
        continue;
      }
      ASSERT_EQ(d.result, decode_outcome::ok) << where << ": " << describe(d);
      const events want = f.req == requiredness::optional ? synthesize(r, {.filled = true, .omit = f.id})
                                                          : synthesize(r, {.filled = true, .defaulted = f.id});
      EXPECT_EQ(want, d.rewritten) << where << ": " << show_difference(want, d.rewritten);
    }
  }
}

// A known id with another wire type is skipped: the field counts as missing.
TEST(RpcRecordTable, AFieldWithAnotherWireTypeIsSkipped) {
  for (const auto& r : record_table()) {
    for (const auto& f : r.fields) {
      // The same id carried as an i32 (or, for an i32 field, as a string) in place of the field.
      events ev = synthesize(r, {.filled = true, .omit = f.id});
      const bool as_string = f.type->code() == W_I32;
      const events wrong = {{event::FIELD_BEGIN, f.name, as_string ? W_STRING : W_I32, 0, f.id},
                            as_string ? event{event::STRING, "x"} : event{event::I32, {}, 0, 0, 5},
                            {event::FIELD_END}};
      ev.insert(ev.begin() + 1, wrong.begin(), wrong.end());
      const decode_outcome d = decode_named(r.name, to_bytes(ev));
      const std::string where = r.name + "." + f.name;
      if (f.req == requiredness::required) {
        EXPECT_EQ(d.kind, TProtocolException::INVALID_DATA) << where << ": " << describe(d);
        EXPECT_EQ(d.unread, 0u) << where;
      } else {
        EXPECT_EQ(d.result, decode_outcome::ok) << where << ": " << describe(d);
      }
    }
  }
}

// One row per list level: the encoding ends after the first of three announced elements, so the
// second fails to decode. An appended list keeps the one completed element, a resized list holds
// the announced three; a list appended one level up never receives the unfinished element.
TEST(RpcRecordTable, AListCutShortKeepsWhatItsDecodingPromises) {
  int rows = 0;
  for (const auto& r : record_table()) {
    for (const auto& f : r.fields) {
      for (int level = 0; level < f.type->list_levels(); ++level) {
        ++rows;
        const std::string bytes = to_bytes(synthesize(r, {.filled = true, .cut_field = f.id, .cut_level = level}));
        const decode_outcome d = decode_named(r.name, bytes);
        const std::string where = r.name + "." + f.name + " level " + std::to_string(level);
        EXPECT_EQ(d.result, decode_outcome::transport_error) << where << ": " << describe(d);
        EXPECT_EQ(d.kind, TTransportException::END_OF_FILE) << where;
        const std::vector<int64_t> want = counts_after_cut(f, level);
        EXPECT_EQ(counts_in(d.rewritten, f.id, want.size()), want) << where << " (" << f.decoding << ")";
      }
    }
  }
  EXPECT_GT(rows, 60);
}

}  // namespace
}  // namespace vorn::rpc_test::transcription_test
