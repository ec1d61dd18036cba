/*
 * Pins down the stored form of the usage state: the exact JSON text, what the reader accepts or
 * refuses, and how the file is replaced on disk. Text tests go through saved_text and read_saved,
 * while file tests use save and load in a fresh temporary folder. Reading is all or nothing: one
 * bad value makes read_saved return nothing and load return an empty Saved. The last test covers
 * the bound that push_event keeps on the queue.
 */
#include "telemetry/saved.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/read_file.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tolvenmarch::telemetry {
namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Members stand in declared order, not sorted by name: "install_id" comes before "day". Changing
// that order changes the text that every exact comparison here expects.
constexpr std::string_view kEmptyText =
    R"({"install_id":"","install_sent":false,"steps":[],"queue":[],"day":{"date":"","translations":0,"reviews":0,)"
    R"("readings":0,"replies":0,"copies":0,"errors":0,"minutes":[],"latency":{},"unsent":false}})";

TEST(UsageFile, TheEmptyValueIsWrittenCompactInDeclaredOrder) { EXPECT_EQ(saved_text(Saved{}), kEmptyText); }

TEST(UsageFile, AFullValueRoundTrips) {
  Saved saved;
  saved.install_id = "id-1";
  saved.install_sent = true;
  saved.steps = {"ready", "connect"};
  // The queue takes JSON values of other kinds than objects, and they must come back unchanged.
  saved.queue = {nlohmann::json{{"type", "x"}, {"at", "t"}}, 5, "text"};
  saved.day.date = "2026-12-15";
  saved.day.translations = 4294967295u;
  saved.day.minutes = {1439, 0};
  // The large number is the greatest 64-bit unsigned value. It must stay an integer on the way
  // through JSON, since a double could not hold it exactly.
  saved.day.latency["openai"] = {3, {1, 2}, {18446744073709551615ull, 3, 4}};
  saved.day.latency["claude"] = {1, {}, {9}};
  saved.day.unsent = true;
  std::string text = saved_text(saved);
  // This works as a test of compact output because none of the values above contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos);
  // Steps are a set, so they are written sorted and not in the order given: "connect" comes before
  // "ready". Inside a queued object the keys are sorted too, so "at" precedes "type".
  EXPECT_NE(text.find(R"("steps":["connect","ready"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("queue":[{"at":"t","type":"x"},5,"text"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("minutes":[0,1439],"latency":{"claude":)"), std::string::npos) << text;
  EXPECT_EQ(read_saved(text), saved);
}

struct Case {
  const char* name;
  std::string text;
  bool valid;
};

std::string with_day(std::string_view day) { return R"({"install_id":"a","day":)" + std::string(day) + "}"; }

TEST(UsageFile, OnlyTheUserMayReadIt) {
  test::TempDir temp;
  const auto file = temp.path() / "telemetry.json";
  // A leftover temporary file of an older version, readable by everyone, does not pass its mode on.
  std::ofstream(temp.path() / "telemetry.json.tmp") << "x";
  std::filesystem::permissions(temp.path() / "telemetry.json.tmp", std::filesystem::perms(0644));
  save(file, Saved{});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(file), saved_text(Saved{}));
}

TEST(UsageFile, StrictReading) {
  // Unknown keys are tolerated at every level, but a known key with a wrong type, a value out of
  // range or a second appearance refuses the whole text. The range cases sit just past the limit
  // for u32 and u64: 4294967296 is 2^32, one more than fits.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"extra top-level key", R"({"install_id":"a","other":[1,{"x":2}]})", true},
      {"extra day key", with_day(R"({"date":"2026-01-01","mood":"good"})"), true},
      {"extra samples key", with_day(R"({"latency":{"p":{"answers":1,"x":null}}})"), true},
      {"white space after", "{} \n\t ", true},
      {"queued non-objects", R"({"queue":[1,"two",null,[3]]})", true},
      {"negative count", with_day(R"({"translations":-1})"), false},
      {"fraction", with_day(R"({"translations":1.5})"), false},
      {"quoted count", with_day(R"({"translations":"1"})"), false},
      {"null count", with_day(R"({"translations":null})"), false},
      {"count beyond u32", with_day(R"({"translations":4294967296})"), false},
      {"minute beyond u16", with_day(R"({"minutes":[70000]})"), false},
      {"time beyond u64", with_day(R"({"latency":{"p":{"total_ms":[18446744073709551616]}}})"), false},
      {"date twice", with_day(R"({"date":"2026-01-01","date":"2026-01-02"})"), false},
      {"top-level key twice", R"({"install_id":"a","install_id":"b"})", false},
      {"samples key twice", with_day(R"({"latency":{"p":{"answers":1,"answers":2}}})"), false},
      {"text after", "{}x", false},
      {"second object after", "{}{}", false},
      {"not an object", "[]", false},
      {"not JSON", "{", false},
      {"invalid UTF-8", "{\"install_id\":\"\xff\"}", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_saved(c.text).has_value(), c.valid) << c.name;
}

TEST(UsageFile, SetsCollapseAndTheLaterProviderWins) {
  // Repeats inside the data are merged, unlike a repeated member name such as "answers", which is
  // refused. The minutes 5, 5, 3 become {3, 5}, and the second "p" replaces the first instead of
  // adding to it, giving 7 and not 8.
  auto saved = read_saved(with_day(R"({"minutes":[5,5,3],"latency":{"p":{"answers":1},"p":{"answers":7}}})"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->day.minutes, (std::set<std::uint16_t>{3, 5}));
  EXPECT_EQ(saved->day.latency.at("p").answers, 7u);
  EXPECT_NE(saved_text(*saved).find(R"("minutes":[3,5])"), std::string::npos);
  auto steps = read_saved(R"({"steps":["ready","connect","ready"]})");
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->steps, (std::set<std::string>{"connect", "ready"}));
}

TEST(UsageFile, ExtraKeysAreGoneAfterTheNextSave) {
  test::TempDir dir;
  auto file = dir.path() / "telemetry.json";
  // One unknown key at each of three levels: top, day and a provider's samples.
  write(file, R"({"install_id":"a","other":1,"day":{"mood":2,"latency":{"p":{"answers":1,"x":3}}}})");
  Saved saved = load(file);
  EXPECT_EQ(saved.install_id, "a");
  save(file, saved);
  std::string text = test::read_file(file);
  for (auto key : {"other", "mood", "\"x\""}) EXPECT_EQ(text.find(key), std::string::npos) << key;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "telemetry.json.tmp"));
}

TEST(UsageFile, AnInvalidOrAbsentFileLoadsEmpty) {
  test::TempDir dir;
  auto file = dir.path() / "telemetry.json";
  EXPECT_EQ(load(file), Saved{});
  // The install id "a" in this text is valid, yet it is lost as well, because a single bad minute
  // discards the whole file.
  write(file, with_day(R"({"minutes":[70000]})"));
  EXPECT_EQ(load(file), Saved{});
}

TEST(UsageFile, ARemovedFolderWarnsOnEverySave) {
  log::Capture capture;
  test::TempDir dir;
  auto folder = dir.path() / "gone";
  std::filesystem::create_directories(folder);
  std::filesystem::remove_all(folder);
  Saved saved;
  save(folder / "telemetry.json", saved);
  saved.day.copies = 1;
  save(folder / "telemetry.json", saved);
  int warnings = 0;
  for (const auto& line : capture.lines())
    if (line.starts_with("warning tolvenmarch_lib::telemetry: could not save the usage numbers: No such file or directory"))
      ++warnings;
  // The missing folder is neither created by save nor reported just once: each of the two calls
  // logs its own warning.
  EXPECT_EQ(warnings, 2) << ::testing::PrintToString(capture.lines());
}

TEST(UsageFile, TheQueueKeepsItsNewest300) {
  Saved saved;
  // push_event returns how many old events it dropped. The values 0 to 299 fit, then 300 pushes
  // out 0, leaving 1 to 300.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(push_event(saved, i), 0u);
  EXPECT_EQ(push_event(saved, 300), 1u);
  ASSERT_EQ(saved.queue.size(), kQueueLimit);
  EXPECT_EQ(saved.queue.front(), 1);
  EXPECT_EQ(saved.queue.back(), 300);
}

}  // namespace
}  // namespace tolvenmarch::telemetry
