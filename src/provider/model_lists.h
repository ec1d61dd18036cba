// The models a vendor key may use, as the settings' model pickers and the router's widening see
// them: each vendor's list answer reduced to the names of text-chat models, sorted by bytes without
// repeats; and the fast-model test that puts quick models first when the router widens a plan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/route.h"

namespace tolvenmarch::provider {

using ModelList = std::vector<std::string>;

bool anthropic_model_id_ok(std::string_view id);
bool openai_model_id_ok(std::string_view id);
// The name with every leading "models/" removed.
std::string gemini_model_name(std::string_view name);
bool gemini_model_id_ok(std::string_view name);
// The element's modalities: text among the inputs and text as the only output.
bool openrouter_text_model(const nlohmann::json& element);
bool openrouter_model_id_ok(std::string_view id);

// The names of a successful list answer that pass the kind's rules, sorted by bytes, no repeats.
ModelList models_from_answer(ApiKind kind, const nlohmann::json& body);

// A part (split at "-" and ".") is exactly "mini", "nano", "lite", "luna" or "flash".
bool is_fast_model(std::string_view model);

// Fast models first, the order inside each group kept.
ModelList fast_first(ModelList models);

}  // namespace tolvenmarch::provider
