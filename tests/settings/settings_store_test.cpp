/*
 * Exercises the settings store against real files in a temporary folder, from loading and saving
 * to the readers for language, shortcuts and blocked apps. Loading decides whether the content can
 * be used, but content that cannot be read stays in place until the next save moves it aside.
 * Tests inject a write function to make the disk fail or hold up a save. They compare memory with
 * the file, because a save that fails must leave the earlier value in memory.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "support/read_file.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::settings {
namespace {

// Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
// closed before the function returns and a load right after sees the whole text.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SettingsStore> load(SettingsStore::Options options = {}) {
    return SettingsStore::load(file(), std::move(options));
  }
  // The cfg folder does not exist at the start, so a first save without a prior write() has to
  // create it.
  std::filesystem::path file() const { return dir.path() / "cfg" / "settings.json"; }
  void write(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    write_text(file(), text);
  }
  test::TempDir dir;
};

TEST_F(SettingsStoreTest, MissingFileReadsAsNullAndFirstSetKeyWritesOneKey) {
  auto store = load();
  EXPECT_TRUE(store->get().is_null());
  EXPECT_EQ(store->get_string("language"), std::nullopt);
  EXPECT_EQ(store->get_bool("onboarded"), std::nullopt);
  // The store reports missing shortcuts as nullopt and leaves the choice of defaults to its
  // caller.
  EXPECT_EQ(store->hotkeys(), std::nullopt);
  auto saved = store->set_key("onboarded", true);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::read_file(file()), "{\n  \"onboarded\": true\n}");
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "nothing left beside the file";
}

TEST_F(SettingsStoreTest, FileFormIsPrettyByteOrderedWithoutFinalNewline) {
  auto store = load();
  Json value = Json::parse(R"({"b":1,"a":{"d":[],"c":"ü\"\n"},"\u00e9":{},"Z":2.5})");
  ASSERT_TRUE(store->set(value));
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"Z\": 2.5,\n"
            "  \"a\": {\n"
            "    \"c\": \"ü\\\"\\n\",\n"
            "    \"d\": []\n"
            "  },\n"
            "  \"b\": 1,\n"
            "  \"é\": {}\n"
            "}");
}

TEST_F(SettingsStoreTest, NonObjectFileIsReadAsNoKeysAndSetKeyStartsFresh) {
  for (std::string text : {"[1,2]", "\"text\"", "null"}) {
    write(text);
    auto store = load();
    EXPECT_EQ(store->get_bool("onboarded"), std::nullopt) << text;
    // The old value has no keys to keep, so [1,2] becomes an object holding telemetry alone.
    auto saved = store->set_key("telemetry", false);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, Json::parse(R"({"telemetry":false})")) << text;
  }
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
  // The second text has well-formed brackets and quotes, but the byte 0xFF cannot occur in UTF-8,
  // so it is just as unreadable.
  for (std::string text : {"{ broken", "{\"a\": \"\xff\"}"}) {
    write(text);
    // Without this, the copy from the first round would still hold the name, the second would get
    // a numbered one, and the check on .broken would read the wrong text.
    std::filesystem::remove(file().string() + ".broken");
    log::Capture capture;
    auto store = load();
    EXPECT_TRUE(store->get().is_null());
    EXPECT_EQ(test::read_file(file()), text) << "loading never touches the file";
    ASSERT_TRUE(store->set_key("language", "ja"));
    EXPECT_EQ(test::read_file(file().string() + ".broken"), text);
    EXPECT_EQ(test::read_file(file()), "{\n  \"language\": \"ja\"\n}");
    EXPECT_TRUE(capture.contains(
        "warning tolvenmarch_lib::settings: settings.json could not be read; kept it as settings.json.broken"));
  }
}

TEST_F(SettingsStoreTest, FailedSaveKeepsValueInMemoryAndOnDisk) {
  write(R"({"language":"vi"})");
  auto store = load();
  // Something else put a folder where the file was: the rename of the save fails.
  std::filesystem::remove(file());
  // A folder that appears after a good load is not moved aside, unlike one found while loading:
  // the save fails and the folder keeps its content.
  std::filesystem::create_directory(file());
  write_text(file() / "inside", "kept");
  auto saved = store->set_key("language", "ja");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  EXPECT_EQ(store->get_string("language"), "vi");
  EXPECT_EQ(test::read_file(file() / "inside"), "kept");
  // The empty object must not reach memory either, or readers would see settings that were never
  // saved.
  EXPECT_FALSE(store->set(Json::object()));
  EXPECT_EQ(store->get(), Json::parse(R"({"language":"vi"})"));
}

TEST_F(SettingsStoreTest, UnreadableFolderInPlaceOfTheFileIsMovedAsideAndSavesGoOn) {
  std::filesystem::create_directories(file());
  write_text(file() / "inside", "kept");
  auto store = load();
  EXPECT_TRUE(store->get().is_null());
  auto saved = store->set_key("language", "ja");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::read_file(file()), "{\n  \"language\": \"ja\"\n}");
  EXPECT_EQ(test::read_file(file().string() + ".broken/inside"), "kept");
  // The first save moved the folder away, so this one replaces an ordinary file.
  ASSERT_TRUE(store->set_key("language", "vi"));
}

TEST_F(SettingsStoreTest, UnreadableFileWithoutReadAccessIsMovedAside) {
  write("{\"language\":\"ja\"}");
  // Renaming a file needs write access to its folder, not to the file, so the store can move aside
  // what it cannot read.
  ASSERT_EQ(::chmod(file().c_str(), 0), 0);
  auto store = load();
  if (!store->get().is_null()) GTEST_SKIP() << "this user reads files of mode 000 (root)";
  ASSERT_TRUE(store->set_key("onboarded", true));
  EXPECT_EQ(test::read_file(file()), "{\n  \"onboarded\": true\n}");
  EXPECT_TRUE(std::filesystem::exists(file().string() + ".broken"));
}

TEST_F(SettingsStoreTest, AnEarlierKeptFileIsNotOverwritten) {
  std::filesystem::create_directories(file().parent_path());
  write_text(file().string() + ".broken", "first broken file");
  write_text(file().string() + ".broken-1", "second broken file");
  write("{ third");
  auto store = load();
  ASSERT_TRUE(store->set_key("a", 1));
  EXPECT_EQ(test::read_file(file().string() + ".broken"), "first broken file");
  EXPECT_EQ(test::read_file(file().string() + ".broken-1"), "second broken file");
  // The name without a number and -1 are taken, so the third text goes to the next free number, 2.
  EXPECT_EQ(test::read_file(file().string() + ".broken-2"), "{ third");
}

TEST_F(SettingsStoreTest, FileNestedTooDeepIsUnreadableAndKeptAside) {
  // A parser that recursed for each bracket without a limit could run out of stack here. The kept
  // copy must have all 600,000 bytes, 300,000 for each kind of bracket.
  write(std::string(300'000, '[') + std::string(300'000, ']'));
  auto store = load();
  EXPECT_TRUE(store->get().is_null());
  EXPECT_EQ(store->get_bool("onboarded"), std::nullopt);
  ASSERT_TRUE(store->set_key("onboarded", true));
  EXPECT_EQ(std::filesystem::file_size(file().string() + ".broken"), 600'000u);
  // Nesting within the reader's limit still reads.
  write(R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}");
  // The object and its 100 arrays make 101 levels, which are still accepted.
  EXPECT_TRUE(load()->get().is_object());
}

// Some editors start a UTF-8 file with a byte-order mark: the settings are read as if it were not
// there, and the next save writes the file without it.
TEST_F(SettingsStoreTest, ByteOrderMarkIsSkippedAndNotWrittenBack) {
  write("\xEF\xBB\xBF{\"language\":\"ja\"}");
  auto store = load();
  EXPECT_EQ(store->get_string("language"), "ja");
  ASSERT_TRUE(store->set_key("onboarded", true));
  EXPECT_EQ(test::read_file(file()), "{\n  \"language\": \"ja\",\n  \"onboarded\": true\n}");
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".broken"));
  // A mark in any other place is no JSON.
  write("{\"language\":\"ja\"}\xEF\xBB\xBF");
  // The object before the mark is complete, yet the whole file is rejected rather than read up to
  // the mark.
  EXPECT_TRUE(load()->get().is_null());
}

TEST_F(SettingsStoreTest, SaveRecreatesADeletedFolder) {
  auto store = load();
  ASSERT_TRUE(store->set_key("a", 1));
  std::filesystem::remove_all(file().parent_path());
  // The save writes the whole record from memory, so a comes back together with b although its
  // file was deleted.
  ASSERT_TRUE(store->set_key("b", 2));
  EXPECT_EQ(test::read_file(file()), "{\n  \"a\": 1,\n  \"b\": 2\n}");
}

// A save cut short by the end of the process leaves its temporary file: the next start removes it.
TEST_F(SettingsStoreTest, LoadingRemovesTheTempFilesOfSavesCutShort) {
  write(R"({"theme":"dark"})");
  // Both names are the settings file's name with .tmp- and eight characters added. Their cut-off
  // text is deleted, not recovered, so the theme stays dark.
  for (const char* name : {"settings.json.tmp-1f2e3d4c", "settings.json.tmp-00000000"})
    write_text(file().parent_path() / name, R"({"theme":"lig)");
  log::Capture capture;
  auto store = load();
  EXPECT_EQ(store->get_string("theme"), "dark");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"info tolvenmarch_lib::settings: removed 2 unfinished settings saves"});
}

// Loading removes the jaVi and viJa keys, and in the first case also turns review from Ctrl+Alt+L
// into Ctrl+Alt+C. The lower-case spelling is left alone, and so are shortcuts stored as a string
// or an array.
TEST_F(SettingsStoreTest, HotkeyMigration) {
  struct Case {
    std::string file_hotkeys;
    std::string expected_hotkeys;  // in the file after load
    bool saved;
  } cases[] = {
      {R"({"review":"Ctrl+Alt+L","jaVi":"Ctrl+Alt+J"})", R"({"review":"Ctrl+Alt+C"})", true},
      {R"({"viJa":"Ctrl+Alt+V","main":"Ctrl+M"})", R"({"main":"Ctrl+M"})", true},
      {R"({"review":"ctrl+alt+l"})", R"({"review":"ctrl+alt+l"})", false},
      {R"("Ctrl+Alt+L")", R"("Ctrl+Alt+L")", false},
      {R"(["Ctrl+Alt+L","x"])", R"(["Ctrl+Alt+L","x"])", false},
  };
  for (const auto& c : cases) {
    std::string text = R"({"hotkeys":)" + c.file_hotkeys + "}";
    write(text);
    auto store = load();
    EXPECT_EQ(store->get()["hotkeys"], Json::parse(c.expected_hotkeys)) << c.file_hotkeys;
    // The input is compact and saves are written with indentation, so even a needless save of an
    // unchanged record would show as different text.
    EXPECT_EQ(test::read_file(file()) != text, c.saved) << c.file_hotkeys;
  }
}

TEST_F(SettingsStoreTest, FailedMigrationLogsAndKeepsTheReadValue) {
  write(R"({"hotkeys":{"jaVi":"x"}})");
  log::Capture capture;
  // Fails the way the system call does, with -1 and errno set, here for a full disk.
  auto store = load({.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  }});
  // The migrated form is not kept in memory alone: jaVi is still there, so memory matches the
  // file.
  EXPECT_EQ(store->get()["hotkeys"], Json::parse(R"({"jaVi":"x"})"));
  ASSERT_EQ(capture.lines().size(), 1u);
  // rfind from position 0 tests for a prefix, which leaves the wording of the system's error open.
  EXPECT_EQ(capture.lines()[0].rfind("warning tolvenmarch_lib::settings: could not save the new hotkeys: ", 0), 0u);
}

// A save that the disk holds up (a flush on a busy machine) leaves reads answering at once, with
// the value saved before; the save then lands.
TEST_F(SettingsStoreTest, ReadsDoNotWaitForASaveTheDiskHoldsUp) {
  std::atomic<bool> hold{false};
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto store = load({.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    // The exchange lets one write take the hold. A second write reaching set_value on the same
    // promise would throw.
    if (hold.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return ::write(fd, data, size);
  }});
  ASSERT_TRUE(store->set_key("language", "vi"));
  hold = true;
  std::thread saving([&] { EXPECT_TRUE(store->set_key("language", "ja")); });
  entered.get_future().wait();
  // The read runs on its own thread so that a blocked one shows up as a timeout instead of hanging
  // the test.
  auto read = std::async(std::launch::async, [&] { return store->get_string("language"); });
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The save is released before anything is checked: otherwise the join would wait forever, and a
  // read that was blocked could not finish for read.get().
  release.set_value();
  saving.join();
  EXPECT_TRUE(answered) << "a read waited for the save";
  EXPECT_EQ(read.get(), "vi");
  EXPECT_EQ(store->get_string("language"), "ja");
  EXPECT_EQ(Json::parse(test::read_file(file()))["language"], "ja");
}

TEST(Hotkeys, ReadingObjectAndArrayForms) {
  auto windows = Hotkeys::defaults(Profile::windows);
  EXPECT_EQ(windows, (Hotkeys{"Ctrl+Alt+T", "Ctrl+Alt+C", "Ctrl+Alt+R", "Ctrl+Alt+M", "Ctrl+Alt+P"}));
  EXPECT_EQ(Hotkeys::defaults(Profile::linux).auto_, "Ctrl+Alt+J");

  auto two = read_hotkeys(Json::parse(R"(["A","B"])"), Profile::windows);
  ASSERT_TRUE(two);
  // An array fills the fields by position, here auto and review, and the positions it lacks keep
  // the profile's defaults.
  EXPECT_EQ(*two, (Hotkeys{"A", "B", "Ctrl+Alt+R", "Ctrl+Alt+M", "Ctrl+Alt+P"}));
  // An object fills them by name: auto keeps its default, and the unknown key is ignored even
  // though its value is a number.
  auto object = read_hotkeys(Json::parse(R"({"main":"Ctrl+M","other":3})"), Profile::windows);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->main, "Ctrl+M");
  EXPECT_EQ(object->auto_, "Ctrl+Alt+T");

  // One wrong type or a sixth entry rejects the whole value; nothing is salvaged from it or mixed
  // with defaults.
  for (std::string bad : {R"({"auto":5})", R"(["a","b","c","d","e","f"])", R"("Ctrl+Alt+T")", "[1]", "null"})
    EXPECT_EQ(read_hotkeys(Json::parse(bad), Profile::windows), std::nullopt) << bad;

  EXPECT_EQ(windows.to_json().dump(),
            R"({"auto":"Ctrl+Alt+T","review":"Ctrl+Alt+C","reading":"Ctrl+Alt+R","main":"Ctrl+Alt+M","subtitles":"Ctrl+Alt+P"})");
}

// An exact "ja" or "vi" wins. Otherwise onboarded, if it is the boolean true, gives vi, and
// failing that the interface language decides. So "VI" with a Japanese interface gives vi once
// onboarded and ja before, and the string "true" does not count as onboarded.
TEST_F(SettingsStoreTest, LanguageRule) {
  struct Case {
    std::string settings;
    bool ui_japanese;
    Lang expected;
  } cases[] = {
      {R"({"language":"ja","onboarded":true})", false, Lang::ja},
      {R"({"language":"vi"})", true, Lang::vi},
      {R"({"language":"VI","onboarded":true})", true, Lang::vi},
      {R"({"language":"VI"})", true, Lang::ja},
      {R"({})", true, Lang::ja},
      {R"({"onboarded":true})", true, Lang::vi},
      {R"({"onboarded":"true"})", true, Lang::ja},
      {R"({})", false, Lang::vi},
  };
  for (const auto& c : cases) {
    write(c.settings);
    auto store = load({.ui_language_is_japanese = [&] { return c.ui_japanese; }});
    EXPECT_EQ(store->language(), c.expected) << c.settings << " ui_japanese=" << c.ui_japanese;
  }
}

// Entries are trimmed, the wide space U+3000 included, and compared as whole names with ASCII case
// ignored, so "slack" does not block slack.exe. A single entry that is not a string voids the
// whole list: with the 3 added, even slack.exe is no longer blocked.
TEST_F(SettingsStoreTest, BlockedApps) {
  struct Case {
    std::string apps;
    std::string exe;
    bool blocked;
  } cases[] = {
      {R"([" slack.exe "])", "Slack.exe", true},
      {R"([" slack.exe ",3])", "slack.exe", false},
      {R"(["\u3000keepassxc"])", "KeePassXC", true},
      {R"(["slack"])", "slack.exe", false},
      {R"(["zalo.exe"])", "Zalo.EXE", true},
      {R"(["café"])", "CAFÉ", false},  // only ASCII letters fold
      {R"(["café"])", "CAFé", true},
      {R"("slack.exe")", "slack.exe", false},
  };
  for (const auto& c : cases) {
    write(R"({"blockedApps":)" + c.apps + "}");
    EXPECT_EQ(load()->is_blocked(c.exe), c.blocked) << c.apps << " / " << c.exe;
  }
}

}  // namespace
}  // namespace tolvenmarch::settings
