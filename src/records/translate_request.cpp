/*
 * Reads a translate request and its choice of back end from JSON and writes them back, with the
 * same keys on both sides.
 */
#include "records/translate_request.h"

namespace tolvenmarch::records {

json::Read<void> read_into(const json::Value& value, AiChoice& out) {
  return json::Fields("struct AiChoice").required("provider", out.provider).optional("model", out.model).read(value);
}

// The order of the calls is also the field order of the array form, so moving one changes how
// arrays are read. Prompt context already in `out` is left alone.
json::Read<void> read_into(const json::Value& value, TranslateRequest& out) {
  return json::Fields("struct TranslateRequest")
      .required("direction", out.direction)
      .required("text", out.text)
      .required("keigo", out.keigo)
      .optional("keigoChosen", out.keigo_chosen)
      .optional("conversationId", out.conversation_id)
      .optional("threadId", out.thread_id)
      .optional("ai", out.ai)
      .read(value);
}

void write_json(json::Writer& w, const AiChoice& choice) {
  w.begin_object();
  w.field("provider", choice.provider);
  w.field("model", choice.model);
  w.end_object();
}

// Keep the keys in step with the reader above; prompt context is lost when a request is written
// and read back.
void write_json(json::Writer& w, const TranslateRequest& request) {
  w.begin_object();
  w.field("direction", request.direction);
  w.field("text", request.text);
  w.field("keigo", request.keigo);
  w.field("keigoChosen", request.keigo_chosen);
  w.field("conversationId", request.conversation_id);
  w.field("threadId", request.thread_id);
  w.field("ai", request.ai);
  w.end_object();
}

}  // namespace tolvenmarch::records
