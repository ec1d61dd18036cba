/*
 * Turns translate-run events and the records they carry into JSON and back. Writing an event opens
 * one object, puts the `type` word first and lets a visitor add the variant's fields to that same
 * object. Reading goes the other way: the tag is matched against the table of type words, and its
 * index selects which variant's fields to read. The table, the variant's order and the reader's
 * cases therefore share one numbering, and each record's writer and reader must agree on key
 * names.
 */
#include "records/stream_event.h"

#include <array>

namespace tolvenmarch::records {
namespace {

// In the order of the alternatives of `StreamEvent`, as the position serves as the variant index.
// A `DoneEvent` has index 3, which gives "done" here and case 3 in `read_variant`. Moving an entry
// in one place alone would mislabel events.
constexpr std::array<std::string_view, 6> kEventTypes = {"started", "thinking", "delta", "done", "error", "saved"};

// Adds a variant's own fields to an object that is already open and has its `type`. It needs an
// overload for each alternative, or the visit doesn't compile.
struct Write {
  json::Writer& w;

  void operator()(const StartedEvent& e) const { w.field("warm", e.warm); }
  // Nothing to add: the type word is the whole event.
  void operator()(const ThinkingEvent&) const {}
  void operator()(const DeltaEvent& e) const { w.field("sections", e.sections); }
  void operator()(const DoneEvent& e) const {
    w.field("sections", e.sections);
    w.field("timing", e.timing);
    w.field("rateLimit", e.rate_limit);
  }
  void operator()(const ErrorEvent& e) const {
    w.field("kind", e.kind);
    w.field("message", e.message);
    w.field("provider", e.provider);
  }
  void operator()(const SavedEvent& e) const {
    w.field("messageId", e.message_id);
    w.field("threadId", e.thread_id);
  }
};

// The fields of one variant, read from the same object (or the array after the tag).
json::Read<void> read_variant(const json::Value& value, std::size_t type, StreamEvent& out) {
  // `type` is an index into `kEventTypes`. The default case stands for 5, "saved", so a further
  // event type needs its own case or it would be read as a saved event.
  switch (type) {
    case 0: {
      StartedEvent e;
      // The 1 given to `read` is for the array form, where element 0 is the tag and the fields
      // start after it.
      auto ok = json::Fields("struct variant StreamEvent::Started").required("warm", e.warm).read(value, 1);
      // Assigned whether or not the read succeeded, so on an error `out` may hold a partly filled
      // event; callers must test the result before using it.
      out = e;
      return ok;
    }
    // Has no fields, so anything beside the tag goes unread.
    case 1: out = ThinkingEvent{}; return {};
    case 2: {
      DeltaEvent e;
      auto ok = json::Fields("struct variant StreamEvent::Delta").required("sections", e.sections).read(value, 1);
      out = std::move(e);
      return ok;
    }
    case 3: {
      DoneEvent e;
      auto ok = json::Fields("struct variant StreamEvent::Done")
                    .required("sections", e.sections)
                    .required("timing", e.timing)
                    .optional("rateLimit", e.rate_limit)
                    .read(value, 1);
      out = std::move(e);
      return ok;
    }
    case 4: {
      ErrorEvent e;
      auto ok = json::Fields("struct variant StreamEvent::Error")
                    .required("kind", e.kind)
                    .required("message", e.message)
                    .optional("provider", e.provider)
                    .read(value, 1);
      out = std::move(e);
      return ok;
    }
    default: {
      SavedEvent e;
      auto ok = json::Fields("struct variant StreamEvent::Saved")
                    .required("messageId", e.message_id)
                    .required("threadId", e.thread_id)
                    .read(value, 1);
      out = e;
      return ok;
    }
  }
}

}  // namespace

// The event must hold a value: a variant left empty by an exception has an index far outside the
// table.
std::string_view event_type(const StreamEvent& event) { return kEventTypes[event.index()]; }

// The order of the calls is the order of the keys on the wire. A renamed key must change in the
// matching `read_into` as well.
void write_json(json::Writer& w, const Sections& s) {
  w.begin_object();
  w.field("translation", s.translation);
  w.field("backTranslation", s.back_translation);
  w.field("notes", s.notes);
  w.field("verdict", s.verdict);
  w.field("issues", s.issues);
  w.field("suggestion", s.suggestion);
  w.field("suggestionVi", s.suggestion_vi);
  w.field("advice", s.advice);
  w.end_object();
}

void write_json(json::Writer& w, const Tokens& t) {
  w.begin_object();
  w.field("input", t.input);
  w.field("cached", t.cached);
  w.field("output", t.output);
  w.end_object();
}

void write_json(json::Writer& w, const Timing& t) {
  w.begin_object();
  w.field("firstTokenMs", t.first_token_ms);
  w.field("totalMs", t.total_ms);
  w.field("thought", t.thought);
  w.field("warm", t.warm);
  w.field("model", t.model);
  w.field("promptVersion", t.prompt_version);
  w.field("provider", t.provider);
  w.field("fallbackFrom", t.fallback_from);
  w.field("tokens", t.tokens);
  w.end_object();
}

void write_json(json::Writer& w, const RateLimit& r) {
  w.begin_object();
  w.field("status", r.status);
  w.field("utilization", r.utilization);
  w.field("resetsAt", r.resets_at);
  w.field("limitType", r.limit_type);
  w.end_object();
}

void write_json(json::Writer& w, const StreamEvent& event) {
  w.begin_object();
  w.field("type", event_type(event));
  // Must follow the `type` field, which has to be the first key.
  std::visit(Write{w}, event);
  w.end_object();
}

// All eight keys are required, even for parts the answer lacks: those are written as empty
// strings, so a missing key means a malformed record.
json::Read<void> read_into(const json::Value& value, Sections& out) {
  return json::Fields("struct Sections")
      .required("translation", out.translation)
      .required("backTranslation", out.back_translation)
      .required("notes", out.notes)
      .required("verdict", out.verdict)
      .required("issues", out.issues)
      .required("suggestion", out.suggestion)
      .required("suggestionVi", out.suggestion_vi)
      .required("advice", out.advice)
      .read(value);
}

// No key is required, so a back end that gave no counts still yields a readable record.
json::Read<void> read_into(const json::Value& value, Tokens& out) {
  return json::Fields("struct Tokens")
      .optional("input", out.input)
      .optional("cached", out.cached)
      .optional("output", out.output)
      .read(value);
}

// The optional keys are those whose members are `std::optional`; `tokens` itself must be present,
// even when it holds no counts.
json::Read<void> read_into(const json::Value& value, Timing& out) {
  return json::Fields("struct Timing")
      .optional("firstTokenMs", out.first_token_ms)
      .required("totalMs", out.total_ms)
      .required("thought", out.thought)
      .required("warm", out.warm)
      .required("model", out.model)
      .required("promptVersion", out.prompt_version)
      .required("provider", out.provider)
      .optional("fallbackFrom", out.fallback_from)
      .required("tokens", out.tokens)
      .read(value);
}

json::Read<void> read_into(const json::Value& value, RateLimit& out) {
  return json::Fields("struct RateLimit")
      .required("status", out.status)
      .optional("utilization", out.utilization)
      .optional("resetsAt", out.resets_at)
      .optional("limitType", out.limit_type)
      .read(value);
}

json::Read<void> read_into(const json::Value& value, StreamEvent& out) {
  auto type = json::read_tag(value, "type", kEventTypes, "internally tagged enum StreamEvent");
  // Without a known tag there is no telling which fields to expect, so the error goes back and
  // `out` keeps its old value.
  if (!type) return tl::unexpected(type.error());
  return read_variant(value, *type, out);
}

}  // namespace tolvenmarch::records
