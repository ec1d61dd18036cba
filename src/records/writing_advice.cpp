/*
 * Maps the advice structs to and from JSON. One overload pair handles a single item and another
 * the whole set, while the last two functions turn a bare item list into text and back.
 */
#include "records/writing_advice.h"

namespace tolvenmarch::records {

void write_json(json::Writer& w, const AdviceItem& item) {
  w.begin_object();
  w.field("title", item.title);
  w.field("advice", item.advice);
  w.field("example", item.example);
  w.end_object();
}

// These keys must stay equal to those the matching read_into requires, since a renamed key on one
// side makes written text unreadable; note created_at travels as "createdAt".
void write_json(json::Writer& w, const WritingAdvice& advice) {
  w.begin_object();
  w.field("items", advice.items);
  w.field("createdAt", advice.created_at);
  w.field("stale", advice.stale);
  w.end_object();
}

json::Read<void> read_into(const json::Value& value, AdviceItem& out) {
  return json::Fields("struct AdviceItem")
      .required("title", out.title)
      .required("advice", out.advice)
      .required("example", out.example)
      .read(value);
}

// All three keys are required, so a set without "stale" is an error and does not fall back to the
// struct's default.
json::Read<void> read_into(const json::Value& value, WritingAdvice& out) {
  return json::Fields("struct WritingAdvice")
      .required("items", out.items)
      .required("createdAt", out.created_at)
      .required("stale", out.stale)
      .read(value);
}

std::string items_text(const std::vector<AdviceItem>& items) { return json::to_text(items); }

json::Read<std::vector<AdviceItem>> read_items(std::string_view text) {
  return json::read_text<std::vector<AdviceItem>>(text);
}

}  // namespace tolvenmarch::records
