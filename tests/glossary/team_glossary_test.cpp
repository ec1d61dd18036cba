/*
 * Tests the team glossary from its text to the command that serves it. The parser turns YAML into
 * trimmed entries or an error text. The cache loads a path, remembers the result for one file and
 * puts failures in the returned glossary's error field. Its reads() counter is how the tests tell
 * a fresh read from a remembered one. The last test takes the path from the settings store.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "glossary/team_glossary.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace tolvenmarch::team_glossary {
namespace {

// One text for the parser and its expected outcome. error_part needs to be only a part of the
// message, and terms is compared only when the file reads.
struct FormatCase {
  const char* name;
  const char* yaml;
  const char* error_part;  // "" when the file reads
  std::size_t terms;
};

TEST(TeamGlossaryFormat, FilesReadOrFailWithTheReadersText) {
  // A text with no document at all is an error, while "---" alone is one empty document and reads
  // as an empty glossary. Unknown keys are ignored but repeated ones are refused. The index in an
  // error counts from 0, so terms[1] is the second entry. An entry with a blank ja is dropped
  // without an error, which leaves 1 of 2.
  const FormatCase cases[] = {
      {"empty file", "", "EOF while parsing a value", 0},
      {"only comments", "# nothing\n# here\n", "EOF while parsing a value", 0},
      {"empty document", "---\n", "", 0},
      {"two documents", "project: a\n---\nproject: b\n", "more than one document", 0},
      {"project only", "project: '  Shop  '\n", "", 0},
      {"empty terms", "project: x\nterms:\n", "", 0},
      {"missing vi", "terms:\n  - ja: 画面\n    vi: màn hình\n  - ja: 田中\n", "terms[1]: missing field `vi`", 0},
      {"missing ja", "terms:\n  - vi: x\n", "missing field `ja`", 0},
      {"empty entry", "terms:\n  -\n", "missing field `ja`", 0},
      {"blank ja dropped", "terms:\n  - {ja: '  ', vi: a}\n  - {ja: b, vi: c}\n", "", 1},
      {"capital kind", "terms:\n  - {ja: a, vi: b, kind: Person}\n",
       "unknown variant `Person`, expected `term` or `person`", 0},
      {"extra keys", "owner: me\nterms:\n  - {ja: a, vi: b, colour: red}\n", "", 1},
      {"repeated entry key", "terms:\n  - ja: a\n    ja: b\n    vi: c\n", "duplicate field `ja`", 0},
      {"repeated top key", "project: a\nproject: b\n", "duplicate field `project`", 0},
      {"top-level list", "- a\n- b\n", "invalid type: sequence, expected struct File", 0},
      {"entry not a mapping", "terms:\n  - just text\n", "expected struct TeamTerm", 0},
      {"bad syntax", "terms: [a, b\n", "line", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_glossary_file(c.yaml);
    if (std::string(c.error_part).empty()) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->terms.size(), c.terms);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
  }
}

TEST(TeamGlossaryFormat, EntriesAreTrimmedAndKeepTheirOrder) {
  // The doubled backslash leaves the escape for the YAML reader to decode, so the full-width space
  // appears only after parsing and must still be trimmed. The second entry leaves out its note and
  // the first its kind; they become "" and term.
  auto parsed = parse_glossary_file(
      "project: '  Shop  '\n"
      "terms:\n"
      "  - ja: ' 画面 '\n    vi: \"\\u3000màn hình\"\n    note: ' n '\n"
      "  - {ja: 田中, vi: Tanaka, kind: person}\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->project, "Shop");
  ASSERT_EQ(parsed->terms.size(), 2u);
  EXPECT_EQ(parsed->terms[0], (TeamTerm{"画面", "màn hình", "n", TermKind::term}));
  EXPECT_EQ(parsed->terms[1], (TeamTerm{"田中", "Tanaka", "", TermKind::person}));
}

class TeamGlossaryCacheTest : public ::testing::Test {
 protected:
  // Replaces a file of the same name. Binary mode keeps the bytes as given, which the invalid
  // UTF-8 case needs.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test::TempDir dir;
  TeamGlossaryCache cache;
};

// A path of spaces counts as no path: the glossary is empty, its error is null and no read is
// counted.
TEST_F(TeamGlossaryCacheTest, BlankPathGivesAnEmptyGlossaryWithoutTouchingAnything) {
  for (const char* path : {"", "   "}) {
    auto glossary = cache.load(path);
    EXPECT_EQ(glossary.to_json().dump(), R"({"path":"","project":"","terms":[],"error":null})");
  }
  EXPECT_EQ(cache.reads(), 0u);
}

TEST_F(TeamGlossaryCacheTest, UnchangedFileIsReadOnceAndATouchReadsItAgain) {
  auto path = write("g.yaml", "project: P\nterms:\n  - {ja: a, vi: b, note: c, kind: person}\n");
  // The padding is trimmed before the path is used, so the next load with the plain path is the
  // same file and needs no second read.
  auto first = cache.load("  " + path.string() + " ");
  EXPECT_EQ(first.to_json().dump(),
            R"({"path":")" + path.string() +
                R"(","project":"P","terms":[{"ja":"a","vi":"b","note":"c","kind":"person"}],"error":null})");
  auto second = cache.load(path.string());
  EXPECT_EQ(cache.reads(), 1u);
  EXPECT_EQ(second.to_json(), first.to_json());

  write("g.yaml", "project: Q\n");
  // Moves the time 5 seconds on, since a rewrite this soon could get the same time stamp where the
  // file system's clock is coarse.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_EQ(cache.load(path.string()).project, "Q");
  EXPECT_EQ(cache.reads(), 2u);
}

// The file was read but did not parse, and that result is remembered like a good one, so a broken
// file is not parsed again on every load.
TEST_F(TeamGlossaryCacheTest, MalformedFileIsAlsoKeptWhileUnchanged) {
  auto path = write("bad.yaml", "terms:\n  - ja: a\n");
  auto first = cache.load(path.string());
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->kind, "bad_format");
  EXPECT_TRUE(first.terms.empty());
  cache.load(path.string());
  EXPECT_EQ(cache.reads(), 1u);
}

// The cache remembers one file only: loading A, B and A again takes 3 reads.
TEST_F(TeamGlossaryCacheTest, SwitchingToAnotherFileAndBackReadsAgain) {
  auto a = write("a.yaml", "project: A\n");
  auto b = write("b.yaml", "project: B\n");
  EXPECT_EQ(cache.load(a.string()).project, "A");
  EXPECT_EQ(cache.load(b.string()).project, "B");
  EXPECT_EQ(cache.load(a.string()).project, "A");
  EXPECT_EQ(cache.reads(), 3u);
}

TEST_F(TeamGlossaryCacheTest, MissingAndUnreadableFilesAreTriedEveryTime) {
  auto missing = (dir.path() / "none.yaml").string();
  auto first = cache.load(missing);
  EXPECT_EQ(first.error, (TeamGlossaryError{"not_found", ""}));
  EXPECT_EQ(first.to_json().dump(),
            R"({"path":")" + missing + R"(","project":"","terms":[],"error":{"kind":"not_found","detail":""}})");
  // Unlike a malformed file, a missing one is not remembered, so a file that appears later is
  // found. The failed tries count as reads.
  cache.load(missing);
  EXPECT_EQ(cache.reads(), 2u);

  auto folder = cache.load(dir.path().string());
  EXPECT_EQ(folder.error, (TeamGlossaryError{"unreadable", "Is a directory (os error 21)"}));

  // 0xE9 is é in Latin-1, but in UTF-8 it starts a three-byte character, and the newline after it
  // cannot continue one.
  auto latin1 = write("latin1.yaml", "project: caf\xe9\n");
  EXPECT_EQ(cache.load(latin1.string()).error,
            (TeamGlossaryError{"unreadable", "stream did not contain valid UTF-8"}));

  // One byte over the limit. The text is a single comment, which the parser would refuse as having
  // no document, so "unreadable" shows that the size was refused first.
  auto huge = write("huge.yaml", std::string(kMaxFileBytes + 1, '#'));
  auto big = cache.load(huge.string());
  ASSERT_TRUE(big.error);
  EXPECT_EQ(big.error->kind, "unreadable");
}

TEST_F(TeamGlossaryCacheTest, FifoOrDeviceIsNotARegularFileAndNeverBlocks) {
  auto fifo = dir.path() / "team.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so the load runs on its own thread and
  // the test gives it 10 seconds.
  auto pending = std::async(std::launch::async, [&] { return cache.load(fifo.string()); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck reader go (a writer that closes at once gives it the end of the file).
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "loading a FIFO blocked";
  }
  EXPECT_EQ(pending.get().error, (TeamGlossaryError{"unreadable", "not a regular file"}));
  EXPECT_EQ(cache.load("/dev/null").error, (TeamGlossaryError{"unreadable", "not a regular file"}));
  // The cache stays usable for other files.
  EXPECT_EQ(cache.load(write("g.yaml", "project: P\n").string()).project, "P");
}

TEST_F(TeamGlossaryCacheTest, CommandReadsThePathFromTheSettings) {
  auto store = settings::SettingsStore::load(dir.path() / "settings.json", {});
  // A setting that is not a string is treated as no path, not as an error.
  ASSERT_TRUE(store->set(nlohmann::json::object({{"glossaryPath", 12}})));
  EXPECT_EQ(glossary_team(*store, cache)["path"], "");
  auto path = write("g.yaml", "project: Team\n");
  ASSERT_TRUE(store->set(nlohmann::json::object({{"glossaryPath", path.string()}})));
  auto reply = glossary_team(*store, cache);
  EXPECT_EQ(reply["project"], "Team");
  EXPECT_TRUE(reply["error"].is_null());
}

}  // namespace
}  // namespace tolvenmarch::team_glossary
