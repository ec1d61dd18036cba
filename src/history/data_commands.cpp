/*
 * Runs backup and restore as deferred commands in three stages: collect what the command needs,
 * let the user choose a file, then do the database work on the blocking pool. The reply object is
 * copied through the callbacks and answered where the path ends. Closing the dialog without a
 * choice counts as a normal outcome, not an error. Both stages after the first hold the history by
 * shared_ptr, so it stays alive while the dialog is open.
 */
#include "history/data_commands.h"

#include <chrono>

#include <fmt/format.h>

#include "history/history.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::history {
namespace {

using shell::Args;
using shell::CommandContext;
using shell::Deferred;
using shell::WireJson;

constexpr std::int64_t kUtcPlus7Seconds = 25'200;
constexpr std::string_view kOwner = "main";

struct DialogTexts {
  std::string_view backup_title;
  std::string_view restore_title;
  std::string_view filter;
};

constexpr DialogTexts kVietnameseDialogs = {"Sao lưu dữ liệu Tolvenmarch", "Khôi phục dữ liệu Tolvenmarch",
                                     "Bản sao lưu Tolvenmarch"};
constexpr DialogTexts kJapaneseDialogs = {"Tolvenmarch のデータをバックアップ", "Tolvenmarch のデータを復元",
                                   "Tolvenmarch バックアップ"};

platform::FileFilter backup_filter(const DialogTexts& texts) { return {std::string(texts.filter), {"db"}}; }

// What both commands need before their dialog: the history, the user's language and the dialogs.
struct DataCall {
  std::shared_ptr<history::History> history;
  bool japanese = false;
  std::shared_ptr<platform::FileDialogs> dialogs;

  const DialogTexts& texts() const { return japanese ? kJapaneseDialogs : kVietnameseDialogs; }
};

// Fails before a dialog is shown if anything is missing, so the user doesn't pick a file in vain.
// The language is read once here, which keeps the dialog and later messages in the same one.
Result<DataCall> data_call(CommandContext& context, const platform::Platform& platform, std::string_view command) {
  auto history = shell::managed_state<history::History>(context.app.states(), "history", command);
  if (!history) return fail(history.error());
  auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", command);
  if (!store) return fail(store.error());
  std::shared_ptr<platform::FileDialogs> dialogs = platform.file_dialogs;
  if (!dialogs) return fail("file dialogs are not available on this desktop");
  return DataCall{*history, (*store)->language() == records::Lang::ja, std::move(dialogs)};
}

}  // namespace

std::string backup_file_name(std::int64_t now_ms) {
  using namespace std::chrono;
  // Shifting the seconds before flooring to days gives the calendar day at UTC+7. For 61,200,000
  // ms, 61,200 + 25,200 = 86,400, exactly one day, so a backup made at 17:00 UTC is named for the
  // next day. Negative times are treated as 0.
  const std::int64_t seconds = std::max<std::int64_t>(now_ms, 0) / 1000 + kUtcPlus7Seconds;
  const year_month_day date{floor<days>(sys_seconds(std::chrono::seconds(seconds)))};
  return fmt::format("tolvenmarch-{:04}-{:02}-{:02}.db", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// The bodies keep a reference to platform, so it must outlive the command table.
void install_data_commands(shell::CommandTable& table, const platform::Platform& platform) {
  table.set_deferred_body("data_backup", [&platform](CommandContext& c, const Args&, Deferred reply) {
    auto call = data_call(c, platform, "data_backup");
    if (!call) {
      reply.reject(call.error());
      return;
    }
    platform::SaveDialog dialog{std::string(call->texts().backup_title), backup_filter(call->texts()),
                                backup_file_name(c.app.clock().system_ms()), std::string(kOwner)};
    // The callback may run after this body has returned, so it captures app and the history
    // instead of the context c.
    shell::App& app = c.app;
    call->dialogs->choose_save_file(std::move(dialog), [&app, history = call->history, reply](auto chosen) {
      if (!chosen) {
        // A cancelled backup resolves with an empty WireJson, while a finished one resolves with
        // the chosen path, so the caller can tell them apart.
        reply.resolve(WireJson());
        return;
      }
      app.spawn_blocking([history, reply, target = std::move(*chosen)] {
        auto saved = history->backup_to(target);
        if (!saved) {
          reply.reject(saved.error());
          return;
        }
        reply.resolve(WireJson(target.string()));
      });
    });
  });

  table.set_deferred_body("data_restore", [&platform](CommandContext& c, const Args&, Deferred reply) {
    auto call = data_call(c, platform, "data_restore");
    if (!call) {
      reply.reject(call.error());
      return;
    }
    platform::OpenDialog dialog{std::string(call->texts().restore_title), backup_filter(call->texts()),
                                std::string(kOwner)};
    shell::App& app = c.app;
    const auto lang = call->japanese ? history::MessageLang::ja : history::MessageLang::vi;
    call->dialogs->choose_open_file(std::move(dialog), [&app, history = call->history, lang, reply](auto chosen) {
      if (!chosen) {
        // Here false means the dialog was cancelled and true that the data was replaced; a failed
        // restore is a rejection.
        reply.resolve(WireJson(false));
        return;
      }
      app.spawn_blocking([&app, history, lang, reply, backup = std::move(*chosen)] {
        auto restored = history->restore_from(backup, lang);
        if (!restored) {
          reply.reject(restored.error());
          return;
        }
        (void)app.events().emit("history:changed", WireJson());
        // Resolved after "history:changed" has been emitted, and a failure to emit doesn't turn a
        // finished restore into an error.
        reply.resolve(WireJson(true));
      });
    });
  });
}

}  // namespace tolvenmarch::history
