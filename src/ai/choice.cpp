/*
 * Saves the AI choice made in the tray and, once the save has succeeded, brings the tray menu and
 * Claude Code up to date with it.
 */
#include "ai/choice.h"

#include "ai/plan.h"
#include "provider/claude_cli.h"
#include "services/services.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log.h"

namespace tolvenmarch::ai {

void tray_choose_ai(shell::App& app, const std::string& provider, const std::string& model) {
  auto store = app.states().get<settings::SettingsStore>();
  // Without a settings store nothing is saved, logged or refreshed.
  if (!store) return;
  // The choice is laid over the record the last save left, in the save order, and announced from there.
  auto saved = store->update(
      [&](const settings::Json& current) {
        settings::Json value = settings::with_key(current, "aiProvider", provider);
        // The model goes under the key of its own provider, so the model last chosen for another
        // provider stays.
        value[std::string(model_setting_key(provider))] = model;
        return std::optional(std::move(value));
      },
      settings::announce_to(app, "tray"));
  if (!saved) {
    log::get("tolvenmarch_lib::ai")->warn("could not save the AI choice: {}", saved.error());
    return;
  }
  services::tray_menu(app.states()).refresh_ai_menu();
  if (provider == "claude")
    if (auto cli = app.states().get<provider::claude_cli::ClaudeCli>()) cli->set_model(model);
}

}  // namespace tolvenmarch::ai
