// Reads YAML text into a plain tree of nodes with libyaml's event parser. Aliases are copied in
// place of their anchors, nesting is limited and alias copies are counted, so no input can make the
// reader loop, recurse without end or blow up in memory. Errors carry libyaml's own problem text
// with the position ("did not find expected ',' or ']' at line 2 column 1, while parsing a flow
// sequence at line 1 column 8").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::yaml {

// Nested sequences and mappings deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 128;
// Copying anchored nodes for aliases may create at most this many nodes and scalar bytes.
inline constexpr std::size_t kMaxAliasNodes = 200'000;
inline constexpr std::size_t kMaxAliasBytes = 64 * 1024 * 1024;

struct Mark {
  std::size_t line = 0;  // from 0
  std::size_t column = 0;
};

struct Entry;

struct Node {
  enum class Kind { null, scalar, sequence, mapping };
  Kind kind = Kind::null;
  std::string text;                            // a scalar's value
  Mark mark;                                   // where the node starts
  std::vector<Node> items;                     // a sequence's items
  std::vector<Entry> entries;                  // a mapping's key and value pairs, in order

  bool is_null() const { return kind == Kind::null; }
  bool is_scalar() const { return kind == Kind::scalar; }
  bool is_sequence() const { return kind == Kind::sequence; }
  bool is_mapping() const { return kind == Kind::mapping; }
};

struct Entry {
  Node key;
  Node value;
};

// " at line L column C" (counted from 1), as the readers put positions into their errors.
std::string at(const Mark& mark);

// Every document of the text, in order. A plain scalar "", "~", "null", "Null" or "NULL" reads as a
// null node; any other scalar (quoted ones included) as a scalar.
Result<std::vector<Node>> read_documents(std::string_view text);

}  // namespace tolvenmarch::yaml
