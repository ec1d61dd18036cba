// The record of an installed update is read back as the install wrote it; a damaged file is no
// record, whatever it holds, and never takes the start down.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "updates/attempt.h"

namespace tolvenmarch::updates {
namespace {

// Repeats `open` depth times, then `inner`, then `close` as often: nested(2, "[", "true", "]")
// gives [[true]]. An opener that carries a key, such as {"a": with a closing brace, nests objects
// the same way.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Replaces the whole file. The stream is a temporary, so it is closed at the end of the statement
// and a read that follows sees the bytes.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Deep enough that a reader using one stack frame per level would be likely to run out of stack.
constexpr std::size_t kDeep = 200'000;

TEST(UpdateRecordTest, ADamagedRecordIsNoRecordAndAGoodOneReads) {
  test::TempDir folder;
  const auto file = folder.path() / kAttemptFile;
  // Ends in a comma with the object still open, so a case adds its own member and the closing
  // brace. Used alone it is the file that was cut short.
  const std::string head = R"({"version":"1.0.0","from":"0.9.0","error":"why",)";
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"told nested deep", head + R"("told":)" + nested(kDeep, "[", "true", "]") + "}"},
      {"told an object nested deep", head + R"("told":)" + nested(kDeep, R"({"a":)", "true", "}") + "}"},
      {"an unknown member nested deep", head + R"("told":true,"more":)" + nested(kDeep, "[", "", "]") + "}"},
      {"the error nested deep", R"({"version":"1.0.0","from":"0.9.0","error":)" + nested(kDeep, "[", "", "]") + "}"},
      {"the whole file nested deep", nested(kDeep, "[", "", "]")},
      {"empty", ""},
      {"not JSON", "version=1.0.0"},
      {"cut short", head},
      {"something after the record", head + R"("told":false} x)"},
      {"version a number", R"({"version":1,"from":"0.9.0"})"},
      {"from missing", R"({"version":"1.0.0"})"},
      {"from null", R"({"version":"1.0.0","from":null})"},
      {"error a number", R"({"version":"1.0.0","from":"0.9.0","error":5})"},
      {"told a text", head + R"("told":"yes"})"},
      {"told a number", head + R"("told":1})"},
      {"slow starts a text", head + R"("slow_starts":"2"})"},
      {"a list", R"(["1.0.0","0.9.0",null,false])"},
      {"a text", R"("1.0.0")"},
  };
  for (const auto& c : cases) {
    write(file, c.bytes);
    auto read = read_attempt(file);
    // The outer value says that the read did not fail, the inner one whether there is a record. A
    // damaged file must give a success that holds nothing.
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    EXPECT_EQ(*read, std::nullopt) << c.name;
    // The run that waited in vain finds no record to note why in: nothing is written.
    ASSERT_TRUE(note_start_failure(file, {platform::Installer::StartFailureKind::broken,
                                          "the new version ended at start with exit status 1"})
                    .has_value())
        << c.name;
    // Reading again shows that the note did not turn the damaged file into a record.
    auto again = read_attempt(file);
    EXPECT_TRUE(again.has_value() && !*again) << c.name;
  }
  // A record as the install writes it, or with members left off, reordered or added, still reads.
  const Attempt told{"1.0.0", "0.9.0", "the new version ended at start with exit status 1", true};
  ASSERT_TRUE(save_attempt(file, told).has_value());
  // A failed read is folded into "no record" here, so it shows up as a plain mismatch.
  EXPECT_EQ(read_attempt(file).value_or(std::nullopt), std::optional<Attempt>(told));
  struct Good {
    std::string bytes;
    Attempt attempt;
  };
  // A missing error and a null one read the same, members may come in another order, and an
  // unknown one is passed over. In the last case a slow_starts of 9 reads back as
  // kSlowStartsLimit.
  for (const Good& c : {Good{R"({"version":"1.0.0","from":"0.9.0"})", {"1.0.0", "0.9.0", std::nullopt, false}},
                        Good{R"({"version":"1.0.0","from":"0.9.0","error":null,"told":false})",
                             {"1.0.0", "0.9.0", std::nullopt, false}},
                        Good{R"( {"told":true,"error":"why","from":"0.9.0","version":"1.0.0","later":[1]} )",
                             {"1.0.0", "0.9.0", "why", true}},
                        Good{R"({"version":"1.0.0","from":"0.9.0","error":"slow","offer_again":true,"slow_starts":9})",
                             {"1.0.0", "0.9.0", "slow", false, true, kSlowStartsLimit}}}) {
    write(file, c.bytes);
    EXPECT_EQ(read_attempt(file).value_or(std::nullopt), std::optional<Attempt>(c.attempt)) << c.bytes;
  }
}

}  // namespace
}  // namespace tolvenmarch::updates
