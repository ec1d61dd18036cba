// Writing advice: AdviceItem, one habit behind the user's review mistakes, and WritingAdvice, the
// set of one language as the writing tab receives it:
//   {"items":[{"title":…,"advice":…,"example":…}],"createdAt":…,"stale":…}
// The history stores a set's items as the JSON text of the array (`items_text`) and reads it back
// with `read_items`, which accepts each item as an object (all three keys required, a key twice
// is an error, others skipped) or as an array of the three strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace tolvenmarch::records {

struct AdviceItem {
  std::string title;
  std::string advice;
  std::string example;

  bool operator==(const AdviceItem&) const = default;
};

struct WritingAdvice {
  std::vector<AdviceItem> items;
  std::int64_t created_at = 0;  // Unix milliseconds
  bool stale = false;

  bool operator==(const WritingAdvice&) const = default;
};

void write_json(json::Writer& w, const AdviceItem& item);
void write_json(json::Writer& w, const WritingAdvice& advice);
json::Read<void> read_into(const json::Value& value, AdviceItem& out);
json::Read<void> read_into(const json::Value& value, WritingAdvice& out);

// The stored text of a set's items: a compact JSON array of item objects.
std::string items_text(const std::vector<AdviceItem>& items);

// Reads a stored items text; the whole list or an error, never part of it.
json::Read<std::vector<AdviceItem>> read_items(std::string_view text);

}  // namespace tolvenmarch::records
