/*
 * Turns a route into short texts for comparing and logging. Each reader of the variant tests the
 * two command-line alternatives first and takes the rest as HTTP, so a fourth alternative would
 * make `std::get` throw.
 */
#include "provider/route.h"

#include <fmt/format.h>

namespace tolvenmarch::provider {

std::string_view api_kind_name(ApiKind kind) {
  switch (kind) {
    case ApiKind::cloud:
      return "cloud";
    case ApiKind::anthropic:
      return "anthropic";
    case ApiKind::openai:
      return "openai";
    case ApiKind::gemini:
      return "gemini";
    case ApiKind::openrouter:
      return "openrouter";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "cloud";
}

// The view points at string literals, so it stays valid after `route` is gone; the router's sinks
// rely on that.
std::string_view provider_name(const Route& route) {
  if (std::holds_alternative<Route::ClaudeCli>(route.target)) return "claude";
  if (std::holds_alternative<Route::CodexCli>(route.target)) return "codex";
  return api_kind_name(std::get<Route::Http>(route.target).kind);
}

std::optional<std::string> route_model(const Route& route) {
  if (const auto* claude = std::get_if<Route::ClaudeCli>(&route.target)) return claude->model;
  if (const auto* codex = std::get_if<Route::CodexCli>(&route.target)) return codex->model;
  return std::get<Route::Http>(route.target).model;
}

std::string describe(const Route& route) {
  if (const auto* claude = std::get_if<Route::ClaudeCli>(&route.target)) {
    return claude->model ? fmt::format("ClaudeCli \"{}\"", *claude->model) : "ClaudeCli (default model)";
  }
  if (const auto* codex = std::get_if<Route::CodexCli>(&route.target)) {
    return fmt::format("CodexCli \"{}\"", codex->model);
  }
  const auto& http = std::get<Route::Http>(route.target);
  // Kind gemini, model "m", no key and `expand` set give `Http gemini "m" no-key expand`.
  return fmt::format("Http {} \"{}\"{}{}", api_kind_name(http.kind), http.model, http.api_key ? " key" : " no-key",
                     http.expand ? " expand" : "");
}

}  // namespace tolvenmarch::provider
