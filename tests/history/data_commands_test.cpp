/*
 * Checks backing up and restoring the history through shell commands, with simulated file dialogs
 * standing between the command and the file. A test scripts the path the next dialog returns,
 * calls the command, then looks at the answer, the recorded dialogs and the glossary terms, which
 * show whether the data was replaced. The settings store is registered only once a test picks a
 * language, so its absence can be tested too.
 */
#include "history/data_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "history/held_history.h"
#include "history/history.h"
#include "platform/sim/platform.h"
#include "reading/reading_commands.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace tolvenmarch::history {
namespace {

using shell::Json;

// 23:30 UTC on 31 January 2025: already 1 February at UTC+7.
constexpr std::int64_t kLateOnJanuary31 = 1'738'366'200'000;

// A virtual clock fixes the date in the suggested backup name, whatever day the tests run.
shell::AppOptions at_time(std::int64_t now_ms) {
  shell::AppOptions options;
  options.clock = std::make_shared<clock::VirtualClock>(now_ms);
  return options;
}

class DataCommandsTest : public ::testing::Test {
 protected:
  DataCommandsTest() {
    // The commands must refer to the fixture's own `platform`, not a copy: one test clears its
    // `file_dialogs` after this call and expects a different answer.
    install_data_commands(sim.table(), platform);
    auto opened = history::History::open(dir.path() / "history.db");
    EXPECT_TRUE(opened) << opened.error();
    history = std::shared_ptr<history::History>(std::move(*opened));
    sim.app().states().manage(history);
  }

  // Creates and registers the store on the first call and only changes the language afterwards, so
  // a test can switch languages between commands.
  void use_language(const std::string& language) {
    if (!store) {
      store = settings::SettingsStore::load(dir.path() / "settings.json", {});
      sim.app().states().manage(store);
    }
    ASSERT_TRUE(store->set_key("language", language));
  }

  std::vector<std::string> terms() {
    auto all = history->terms();
    EXPECT_TRUE(all) << all.error();
    std::vector<std::string> names;
    // value_or gives an empty list after a failed read, so the helper returns normally and the
    // failure recorded above is what shows.
    for (const auto& term : all.value_or(std::vector<history::GlossaryTerm>{})) names.push_back(term.ja + "=" + term.vi);
    return names;
  }

  // "history:changed" lines the popup's page got.
  std::size_t history_changes() {
    // An event may still be waiting in the loop, so it is pumped before counting; otherwise a
    // count of 0 would prove little.
    sim.loop().pump();
    auto events = sim.events("popup");
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), "history:changed null"));
  }

  test::TempDir dir;
  platform::sim::SimPlatform desktop = platform::sim::make();
  platform::Platform platform = desktop.platform();
  shell::testing::SimShell sim{at_time(kLateOnJanuary31)};
  std::shared_ptr<history::History> history;
  std::shared_ptr<settings::SettingsStore> store;
};

TEST(BackupFileName, IsTheDateAtUtcPlus7) {
  // 23:30 UTC plus seven hours is 06:30 on the next day, 1 February.
  EXPECT_EQ(backup_file_name(kLateOnJanuary31), "tolvenmarch-2025-02-01.db");
  // 23,400,000 ms are six and a half hours, which leads back to 17:00 UTC, midnight at UTC+7; one
  // millisecond more falls on 31 January.
  EXPECT_EQ(backup_file_name(kLateOnJanuary31 - 23'400'001), "tolvenmarch-2025-01-31.db") << "16:59:59.999 UTC";
  EXPECT_EQ(backup_file_name(0), "tolvenmarch-1970-01-01.db");
  EXPECT_EQ(backup_file_name(-86'400'000), "tolvenmarch-1970-01-01.db") << "a clock before 1970 counts as 0";
  EXPECT_EQ(backup_file_name(951'782'400'000), "tolvenmarch-2000-02-29.db") << "a leap day";
}

TEST_F(DataCommandsTest, BackupThenRestoreBringsTheDataBack) {
  use_language("vi");
  ASSERT_TRUE(history->upsert_term("見積", "báo giá", "", records::TermKind::term));
  const auto backup = dir.path() / "copy.db";
  // A scripted choice serves one dialog, so the restore further down needs its own.
  desktop.file_dialogs->script_choice(backup);
  Json saved = sim.call("data_backup");
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(saved["value"], backup.string());
  ASSERT_EQ(desktop.file_dialogs->saves().size(), 1u);
  EXPECT_EQ(desktop.file_dialogs->saves()[0],
            (platform::SaveDialog{"Sao lưu dữ liệu Tolvenmarch", {"Bản sao lưu Tolvenmarch", {"db"}},
                                  "tolvenmarch-2025-02-01.db", "main"}));

  // Changed after the backup: the restore must undo both.
  ASSERT_TRUE(history->upsert_term("会議", "cuộc họp", "", records::TermKind::term));
  // The list runs newest first, so back() is 見積, the term that is in the backup.
  ASSERT_TRUE(history->delete_term(history->terms()->back().id));
  ASSERT_EQ(terms(), std::vector<std::string>{"会議=cuộc họp"});

  desktop.file_dialogs->script_choice(backup);
  Json restored = sim.call("data_restore");
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  // True means the data was replaced; a cancelled restore answers false.
  EXPECT_EQ(restored["value"], true);
  EXPECT_EQ(terms(), std::vector<std::string>{"見積=báo giá"});
  EXPECT_EQ(history_changes(), 1u);
  ASSERT_EQ(desktop.file_dialogs->opens().size(), 1u);
  EXPECT_EQ(desktop.file_dialogs->opens()[0],
            (platform::OpenDialog{"Khôi phục dữ liệu Tolvenmarch", {"Bản sao lưu Tolvenmarch", {"db"}}, "main"}));
}

TEST_F(DataCommandsTest, OtherCallsAreAnsweredWhileABackupOrRestoreWaitsForTheHistory) {
  use_language("vi");
  // The reading command is not one of the data commands; it is installed here as a call that can
  // be answered without the history.
  reading::install_reading_commands(sim.table(), [](std::string_view) {});
  ASSERT_TRUE(history->upsert_term("見積", "báo giá", "", records::TermKind::term));
  const auto backup = dir.path() / "copy.db";
  // The order matters: the backup writes the file that the restore then reads.
  for (const char* command : {"data_backup", "data_restore"}) {
    SCOPED_TRACE(command);
    desktop.file_dialogs->script_choice(backup);
    std::uint64_t call = 0;
    Json reading;
    {
      // Keeps the copy waiting until the block ends; its answer is fetched only after that, since
      // it cannot arrive earlier.
      test::HeldHistory held(*history);
      call = sim.send("main", command);
      reading = sim.call("japanese_reading", {{"text", "食べる"}});
      EXPECT_TRUE(held.held()) << "the reading was answered while the copy waited for the history";
    }
    EXPECT_TRUE(reading["ok"].get<bool>()) << reading.dump();
    Json answer = sim.reply("main", call);
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  }
  EXPECT_EQ(terms(), std::vector<std::string>{"見積=báo giá"});
}

TEST_F(DataCommandsTest, JapaneseUsersGetJapaneseDialogs) {
  use_language("ja");
  desktop.file_dialogs->script_choice(dir.path() / "ja.db");
  ASSERT_TRUE(sim.call("data_backup")["ok"].get<bool>());
  ASSERT_TRUE(sim.call("data_restore")["ok"].get<bool>());  // nothing scripted: cancelled
  EXPECT_EQ(desktop.file_dialogs->saves().at(0).title, "Tolvenmarch のデータをバックアップ");
  EXPECT_EQ(desktop.file_dialogs->saves().at(0).filter, (platform::FileFilter{"Tolvenmarch バックアップ", {"db"}}));
  EXPECT_EQ(desktop.file_dialogs->opens().at(0).title, "Tolvenmarch のデータを復元");
  EXPECT_EQ(desktop.file_dialogs->opens().at(0).filter, (platform::FileFilter{"Tolvenmarch バックアップ", {"db"}}));
}

TEST_F(DataCommandsTest, CancelledDialogsWriteAndReplaceNothing) {
  use_language("vi");
  ASSERT_TRUE(history->upsert_term("見積", "báo giá", "", records::TermKind::term));
  desktop.file_dialogs->script_choice(std::nullopt);
  Json saved = sim.call("data_backup");
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_TRUE(saved["value"].is_null());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  // The -shm and -wal files are SQLite's companions to the open database and settings.json comes
  // from choosing the language, so the cancelled backup has added no file.
  EXPECT_EQ(files, (std::vector<std::string>{"history.db", "history.db-shm", "history.db-wal", "settings.json"}));

  desktop.file_dialogs->script_choice(std::nullopt);
  Json restored = sim.call("data_restore");
  ASSERT_TRUE(restored["ok"].get<bool>()) << restored.dump();
  EXPECT_EQ(restored["value"], false);
  EXPECT_EQ(terms(), std::vector<std::string>{"見積=báo giá"});
  EXPECT_EQ(history_changes(), 0u);
}

TEST_F(DataCommandsTest, DamagedOrForeignFilesAreRefusedAndTheDataStays) {
  ASSERT_TRUE(history->upsert_term("見積", "báo giá", "", records::TermKind::term));
  const auto text_file = dir.path() / "notes.db";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // restore reads it.
  std::ofstream(text_file) << "these are notes, not a database\n";
  const auto foreign = dir.path() / "other-app.db";
  {
    // This is a well-formed SQLite database with another program's table, so being readable is not
    // enough to be accepted. It closes at the end of the block, before a restore opens the file.
    auto db = history::sqlite::Database::open(foreign);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE photos (id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version = 3;"));
  }
  struct Case {
    std::string language;
    std::filesystem::path file;
    std::string error;
  };
  // Each file is tried in both languages, and the message follows the language set just before the
  // call.
  for (const auto& c : {Case{"vi", text_file, "File không phải bản sao lưu của Tolvenmarch"},
                        Case{"ja", text_file, "Tolvenmarch のバックアップファイルではありません"},
                        Case{"vi", foreign, "File không phải bản sao lưu của Tolvenmarch"},
                        Case{"ja", foreign, "Tolvenmarch のバックアップファイルではありません"}}) {
    SCOPED_TRACE(c.language + " " + c.file.filename().string());
    use_language(c.language);
    desktop.file_dialogs->script_choice(c.file);
    Json refused = sim.call("data_restore");
    EXPECT_FALSE(refused["ok"].get<bool>()) << refused.dump();
    EXPECT_EQ(refused["error"], c.error);
    EXPECT_EQ(terms(), std::vector<std::string>{"見積=báo giá"});
  }
  EXPECT_EQ(history_changes(), 0u);
}

TEST_F(DataCommandsTest, AFailedBackupRejectsWithTheDatabaseText) {
  use_language("vi");
  // SQLite creates a missing file but not a missing folder, so the backup fails, and the folder
  // must not appear as a side effect.
  desktop.file_dialogs->script_choice(dir.path() / "no-such-folder" / "copy.db");
  Json failed = sim.call("data_backup");
  EXPECT_FALSE(failed["ok"].get<bool>()) << failed.dump();
  EXPECT_FALSE(failed["error"].get<std::string>().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

TEST_F(DataCommandsTest, WithoutDialogsOrStatesTheCallsAreRejected) {
  // No language was chosen yet, so no settings store is registered and the call is rejected before
  // any dialog is asked for.
  Json no_store = sim.call("data_backup");
  EXPECT_EQ(no_store["error"], "state not managed for field `store` on command `data_backup`") << no_store.dump();
  // The store has to exist now, or the restore would be rejected for that and never reach the
  // check for dialogs.
  use_language("vi");
  platform.file_dialogs = nullptr;  // the real desktop before its dialogs are attached
  Json no_dialogs = sim.call("data_restore");
  EXPECT_EQ(no_dialogs["error"], "file dialogs are not available on this desktop") << no_dialogs.dump();
}

}  // namespace
}  // namespace tolvenmarch::history
