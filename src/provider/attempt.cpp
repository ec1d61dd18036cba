/*
 * Builds error events, answers attempts on a tool that is absent, and picks a route's back end.
 */
#include "provider/attempt.h"

namespace tolvenmarch::provider {

records::ErrorEvent error_event(const AiError& error) {
  return records::ErrorEvent{error.kind, error.message, std::nullopt};
}

void NotInstalledBackend::ask(Attempt attempt) {
  attempt.sink(error_event({records::AiErrorKind::not_installed, tool_ + " is not installed"}));
  attempt.finished();
}

Backend& Backends::for_route(const Route& route) const {
  if (std::holds_alternative<Route::ClaudeCli>(route.target)) return *claude;
  if (std::holds_alternative<Route::CodexCli>(route.target)) return *codex;
  // Any target but the two command-line tools lands here; the pointer must be set.
  return *http;
}

}  // namespace tolvenmarch::provider
