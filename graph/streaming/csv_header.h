// Header lines of delimited data files.
//
// A header line is split at the separator into items numbered from 0 (empty items keep their
// number and name no column). Every other item has the form
//
//   NAME              a property column
//   NAME:KIND         a typed column (the kind word is the reader's to interpret)
//   NAME:KIND(ARG)    a typed column with an argument, as in id:START_ID(person)
//
// where NAME and KIND are non-empty runs of characters other than ':', '(' and ')', and ARG is any
// non-empty text without CR or LF (it may hold colons and parentheses: k:START_ID(a(b)) has the
// argument "a(b)"). An item is taken exactly as the split returns it: blanks are part of it.
//
// Thread-safety: pure functions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph::streaming::file {

struct header_item {
  int32_t column = -1;  // the item's number in the line
  std::string name;
  std::string kind;  // empty when the item has no kind word
  std::string arg;   // empty when the item has no parenthesised argument
};

// Parses one non-empty item; false when it does not have one of the three forms (out is then
// unspecified).
WEAVE_API bool parse_header_item(std::string_view item, header_item& out);

// The items of a header line split at sep, empty items included. The caller hands each non-empty
// item to parse_header_item and words the error for its own kind of file.
WEAVE_API std::vector<std::string> split_header_line(const std::string& line, char sep);

}  // namespace vorn::graph::streaming::file
