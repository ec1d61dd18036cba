// TranslateRequest, the `request` argument of the translate command, and AiChoice, the back end
// (and model) chosen for one request. Read from JSON as an object (exact keys, unknown ones
// skipped) or as an array of the fields in declared order:
//   direction, text, keigo, keigoChosen (false), conversationId, threadId, ai (absent)
//   provider, model (absent)
// Beside the JSON fields a request carries the prompt context the router adds before a run;
// reading leaves it empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/wire.h"

namespace tolvenmarch::records {

struct AiChoice {
  std::string provider;  // any word; the pages send claude, codex, cloud, anthropic, openai, …
  std::optional<std::string> model;

  bool operator==(const AiChoice&) const = default;
};

// A person the message involves, as the prompt names them.
struct PromptPerson {
  std::string ja;
  std::string vi;
  std::string note;

  bool operator==(const PromptPerson&) const = default;
};

// A glossary term with its fixed translations.
struct PromptTerm {
  std::string ja;
  std::string vi;

  bool operator==(const PromptTerm&) const = default;
};

// One recent message of the conversation thread.
struct PromptMessage {
  std::string text;
  bool from_other = false;

  bool operator==(const PromptMessage&) const = default;
};

struct TranslateRequest {
  Direction direction = Direction::ja_vi;
  std::string text;
  Keigo keigo = Keigo::polite;
  bool keigo_chosen = false;
  std::optional<std::int64_t> conversation_id;
  std::optional<std::int64_t> thread_id;
  std::optional<AiChoice> ai;

  // Prompt context, never set from JSON.
  std::vector<PromptMessage> thread;
  std::vector<PromptTerm> glossary;
  std::vector<PromptPerson> people;
  std::optional<std::string> listen_session;
  bool user_japanese = false;
  bool advice_japanese = false;
  bool subtitle = false;

  bool operator==(const TranslateRequest&) const = default;
};

json::Read<void> read_into(const json::Value& value, AiChoice& out);
json::Read<void> read_into(const json::Value& value, TranslateRequest& out);

// The seven JSON fields in declared order (the context is not written).
void write_json(json::Writer& w, const AiChoice& choice);
void write_json(json::Writer& w, const TranslateRequest& request);

}  // namespace tolvenmarch::records
