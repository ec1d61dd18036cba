// The small AI commands around the router: `ai_test` (one fixed sentence through exactly one route,
// the outcome as a record), `ai_key_set` and `ai_keys_status` (the vendors' keys in the secret
// store), `ai_choices` (the rows of the AI switcher and the tray's AI menu) and `ai_models` (a
// vendor's model list for the settings' picker). Bodies the command layer calls; none of them
// touches the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/plan.h"
#include "provider/router.h"
#include "services/services.h"
#include "util/json_writer.h"
#include "util/result.h"

namespace tolvenmarch::ai {

inline constexpr std::string_view kTestText = "確認しました。ありがとうございます。";
inline constexpr std::string_view kUnknownProvider = "unknown provider";
inline constexpr std::string_view kNoAnswer = "no answer";

struct AiTestResult {
  bool ok = false;
  std::string model;
  std::optional<std::uint64_t> first_token_ms;
  std::uint64_t total_ms = 0;
  std::string translation;
  std::optional<std::string> error;
  std::optional<std::string> error_kind;
  bool operator==(const AiTestResult&) const = default;
};
void write_json(json::Writer& w, const AiTestResult& result);

// Tests `provider` (and `model`, unless null or blank) with the test sentence; `done` gets the
// record, or "no answer" when nothing reached the test's consumer.
void ai_test(const std::shared_ptr<provider::Router>& router, const Settings& settings, const SecretReader& read_secret,
             const std::string& provider, const std::optional<std::string>& model,
             std::shared_ptr<services::Telemetry> telemetry,
             std::function<void(Result<AiTestResult>)> done);

struct KeysStatus {
  bool codex = false;
  bool cloud = false;
  bool anthropic = false;
  bool openai = false;
  bool gemini = false;
  bool openrouter = false;
  bool operator==(const KeysStatus&) const = default;
};
void write_json(json::Writer& w, const KeysStatus& status);

KeysStatus keys_status(const SecretReader& read_secret, bool codex_found);

// Stores the trimmed key of a vendor ("anthropic", "openai", "gemini", "openrouter"), or deletes it
// when blank. The caller then rebuilds the tray's AI menu and emits `ai:keys-changed`.
Result<void> ai_key_set(platform::Secrets& secrets, const std::string& provider, const std::string& key);

struct AiChoiceEntry {
  std::string provider;
  std::string model;
  std::string label;
  bool available = false;
  bool current = false;
  bool operator==(const AiChoiceEntry&) const = default;
};
void write_json(json::Writer& w, const AiChoiceEntry& entry);

std::vector<AiChoiceEntry> ai_choices(const Settings& settings, const KeysStatus& status);

// The model list for the settings' picker: always fetched fresh (and cached for widening). Rejects
// with "unknown provider", the missing-key text in the user's language, or the fetch's message.
void ai_models(const std::shared_ptr<provider::Router>& router, const SecretReader& read_secret,
               const std::string& provider, bool user_japanese,
               std::function<void(Result<std::vector<std::string>>)> done);

}  // namespace tolvenmarch::ai
