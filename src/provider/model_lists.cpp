/*
 * Reduces a vendor's model list to the names worth offering, and orders names so that quick models
 * come first. models_from_answer finds the array for the kind, applies that vendor's filters to
 * each element, then sorts and removes repeats. An answer of an unexpected shape gives an empty
 * list, and an unfit element is skipped without affecting the others. fast_first is a separate
 * step, to be applied after the sorting.
 */
#include "provider/model_lists.h"

#include <algorithm>

#include "util/unicode.h"

namespace tolvenmarch::provider {
namespace {

using nlohmann::json;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](auto w) { return text.find(w) != std::string_view::npos; });
}

bool array_has_text(const json& element, const char* key, std::string_view text) {
  auto it = element.find(key);
  if (it == element.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const json& v) { return v.is_string() && v.get<std::string>() == text; });
}

// The text under `key` of an object element, or none.
std::optional<std::string> text_member(const json& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool anthropic_model_id_ok(std::string_view id) { return id.starts_with("claude-"); }

// The words match anywhere in the name and in lower case only, so "gpt-x-audio-y" is refused.
bool openai_model_id_ok(std::string_view id) {
  return id.starts_with("gpt-") && !contains_any(id, {"audio", "realtime", "image", "transcribe", "tts"});
}

// Each pass drops 7 characters, the length of "models/". The id test needs the short form, as it
// looks for "gemini-" at the start.
std::string gemini_model_name(std::string_view name) {
  while (name.starts_with("models/")) name.remove_prefix(7);
  return std::string(name);
}

bool gemini_model_id_ok(std::string_view name) {
  return name.starts_with("gemini-") && !contains_any(name, {"image", "tts", "embedding", "transcribe", "computer-use",
                                                             "robotics", "customtools", "banana"});
}

bool openrouter_text_model(const json& element) {
  if (!element.is_object()) return false;
  auto arch = element.find("architecture");
  if (arch == element.end() || !arch->is_object()) return false;
  auto outputs = arch->find("output_modalities");
  // An element that also puts out images has two output modalities and fails the size test, even
  // though text is among them.
  return array_has_text(*arch, "input_modalities", "text") && outputs != arch->end() && outputs->is_array() &&
         outputs->size() == 1 && (*outputs)[0].is_string() && (*outputs)[0].get<std::string>() == "text";
}

bool openrouter_model_id_ok(std::string_view id) {
  // Only the "guard" test ignores case, so "vendor/Guard-2" is refused too.
  return id.find('/') != std::string_view::npos && !id.starts_with("~") && !id.starts_with("openrouter/") &&
         !id.ends_with(":batch") && unicode::to_lower(id).find("guard") == std::string::npos;
}

ModelList models_from_answer(ApiKind kind, const json& body) {
  ModelList names;
  const char* array_key = kind == ApiKind::gemini ? "models" : "data";
  if (!body.is_object()) return names;
  auto list = body.find(array_key);
  if (list == body.end() || !list->is_array()) return names;
  for (const auto& element : *list) {
    switch (kind) {
      case ApiKind::anthropic:
        if (auto id = text_member(element, "id"); id && anthropic_model_id_ok(*id)) names.push_back(*id);
        break;
      case ApiKind::openai:
        if (auto id = text_member(element, "id"); id && openai_model_id_ok(*id)) names.push_back(*id);
        break;
      case ApiKind::gemini: {
        auto name = text_member(element, "name");
        // text_member has already made sure that the element is an object before its methods are
        // looked up.
        if (!name || !array_has_text(element, "supportedGenerationMethods", "generateContent")) break;
        std::string shortened = gemini_model_name(*name);
        if (gemini_model_id_ok(shortened)) names.push_back(std::move(shortened));
        break;
      }
      case ApiKind::openrouter:
        if (auto id = text_member(element, "id"); id && openrouter_text_model(element) && openrouter_model_id_ok(*id)) {
          names.push_back(*id);
        }
        break;
      // No names are taken for this kind, so its list stays empty.
      case ApiKind::cloud:
        break;
    }
  }
  std::sort(names.begin(), names.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Compares whole parts because a substring test would find "mini" inside "gemini". "gpt-5.6-luna"
// splits into "gpt", "5", "6" and "luna", and the last one matches. A "/" does not split, so
// "vendor/mini" is one part and does not match.
bool is_fast_model(std::string_view model) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = model.find_first_of("-.", start);
    auto part = model.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "mini" || part == "nano" || part == "lite" || part == "luna" || part == "flash") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

ModelList fast_first(ModelList models) {
  // A plain partition could shuffle each group; the stable one keeps a sorted list sorted within
  // both.
  std::stable_partition(models.begin(), models.end(), [](const std::string& m) { return is_fast_model(m); });
  return models;
}

}  // namespace tolvenmarch::provider
