// Reads YAML text into compact trees of nodes with libyaml's event parser. All nodes of one read
// live in flat arrays (a node is a few numbers, a scalar's bytes sit in one shared buffer), so the
// memory a file costs grows with its size. An alias shares the node its anchor names instead of
// copying it, and the size that aliases add to a document, counted as if every alias were written
// out, is limited: readers that walk the tree never see more than that. Nesting is limited too,
// also through aliases, so no input can make the reader loop, recurse without end or blow up.
// Errors carry libyaml's own problem text with the position ("did not find expected ',' or ']' at
// line 2 column 1, while parsing a flow sequence at line 1 column 8").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::yaml {

// Nested sequences and mappings deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 128;
// Aliases may add at most this many nodes and scalar bytes to a document, counted written out.
inline constexpr std::size_t kMaxAliasNodes = 200'000;
inline constexpr std::size_t kMaxAliasBytes = 4 * 1024 * 1024;

struct Mark {
  std::size_t line = 0;  // from 0
  std::size_t column = 0;
};

struct Storage;

// One node of a read document. A small handle: valid while the Documents it came from live.
class Node {
 public:
  enum class Kind : std::uint8_t { null, scalar, sequence, mapping };

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_scalar() const { return kind() == Kind::scalar; }
  bool is_sequence() const { return kind() == Kind::sequence; }
  bool is_mapping() const { return kind() == Kind::mapping; }

  std::string_view text() const;  // a scalar's value
  Mark mark() const;              // where the node starts
  std::size_t size() const;       // a sequence's items, a mapping's key and value pairs
  Node item(std::size_t i) const;
  Node key(std::size_t i) const;
  Node value(std::size_t i) const;

 private:
  friend class Documents;
  Node(const Storage* storage, std::uint32_t index) : storage_(storage), index_(index) {}
  Node child(std::size_t i) const;

  const Storage* storage_;
  std::uint32_t index_;
};

// The documents of one read, in order.
class Documents {
 public:
  explicit Documents(std::unique_ptr<Storage> storage);
  Documents(Documents&&) noexcept;
  Documents& operator=(Documents&&) noexcept;
  ~Documents();

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  Node operator[](std::size_t i) const;
  Node front() const { return (*this)[0]; }

 private:
  std::unique_ptr<Storage> storage_;
};

// " at line L column C" (counted from 1), as the readers put positions into their errors.
std::string at(const Mark& mark);

// Every document of the text. A plain scalar "", "~", "null", "Null" or "NULL" reads as a null
// node; any other scalar (quoted ones included) as a scalar.
Result<Documents> read_documents(std::string_view text);

}  // namespace tolvenmarch::yaml
