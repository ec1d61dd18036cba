// A route: one back end and one model to try for a request. The router walks a plan of routes in
// order until one answers. Routes are plain values, copied freely and compared field by field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvenmarch::provider {

// The HTTP providers.
enum class ApiKind { cloud, anthropic, openai, gemini, openrouter };

// The provider name of a kind: "cloud", "anthropic", "openai", "gemini", "openrouter".
std::string_view api_kind_name(ApiKind kind);

struct Route {
  // Ask the Claude Code tool; no model means the tool runner's current model.
  struct ClaudeCli {
    std::optional<std::string> model;
    bool operator==(const ClaudeCli&) const = default;
  };
  // Ask the Codex tool.
  struct CodexCli {
    std::string model;
    bool operator==(const CodexCli&) const = default;
  };
  // Ask an HTTP provider. `api_key` is absent when none is stored; `expand` lets the router add
  // further models of this provider after this route fails.
  struct Http {
    ApiKind kind = ApiKind::cloud;
    std::string model;
    std::optional<std::string> api_key;
    bool expand = false;
    bool operator==(const Http&) const = default;
  };

  std::variant<ClaudeCli, CodexCli, Http> target;

  bool operator==(const Route&) const = default;
};

// "claude", "codex", or the name of the HTTP kind.
std::string_view provider_name(const Route& route);

// The route's model; absent only for a Claude Code route without one.
std::optional<std::string> route_model(const Route& route);

// A short readable form for logs and test output, e.g. `Http openai "gpt-5.6-luna" key expand`.
// Never contains the key itself.
std::string describe(const Route& route);

}  // namespace tolvenmarch::provider
