/*
 * Tests the usage state and the Recorder in front of it: actions, answer times, onboarding steps
 * and errors are counted into the current day or queued as events, and the results are read from
 * the file or a snapshot. The harness clock starts one minute before local midnight, so a step of
 * one minute is enough to finish a day. A change of date queues the old day if it still has
 * something unsent. Recorder adds the on/off switch, the tool versions and the wake-up of the
 * sender after an error.
 */
#include "telemetry/usage.h"

#include <gtest/gtest.h>

#include "telemetry/recorder.h"
#include "usage_harness.h"

namespace tolvenmarch::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::UsageHarness;

TEST(UsageDay, TheFirstCallStartsTodayWithoutAnEventForTheEmptyDay) {
  UsageHarness h;
  h.usage->count_action(UsageAction::copy);
  Saved saved = h.on_disk();
  EXPECT_EQ(saved.day.date, "2026-12-15");
  EXPECT_EQ(saved.day.copies, 1u);
  // Minutes count from local midnight, so 23:59 is 1439.
  EXPECT_EQ(saved.day.minutes, (std::set<std::uint16_t>{23 * 60 + 59}));
  EXPECT_TRUE(saved.day.unsent);
  EXPECT_TRUE(saved.queue.empty());
}

TEST(UsageDay, EachActionCountsInItsOwnCounter) {
  UsageHarness h;
  for (auto action : {UsageAction::translation, UsageAction::reply, UsageAction::reply, UsageAction::review,
                      UsageAction::reading, UsageAction::copy})
    h.usage->count_action(action);
  Day day = h.on_disk().day;
  EXPECT_EQ(std::vector<std::uint32_t>({day.translations, day.replies, day.reviews, day.readings, day.copies}),
            std::vector<std::uint32_t>({1, 2, 1, 1, 1}));
}

TEST(UsageDay, MidnightQueuesTheFinishedDayAndCountsOneInTheNew) {
  UsageHarness h;
  h.usage->count_action(UsageAction::translation);
  // From 23:59 to 00:00. The old day is not closed by the clock itself but by the next call, which
  // finds a new date.
  h.clock->advance(1min);
  h.usage->count_action(UsageAction::translation);
  Saved saved = h.on_disk();
  ASSERT_EQ(saved.queue.size(), 1u);
  EXPECT_EQ(saved.queue[0]["type"], "active_day");
  EXPECT_EQ(saved.queue[0]["day"], "2026-12-15");
  EXPECT_EQ(saved.queue[0]["translations"], 1);
  // The time of the event is in UTC and tells when the day was queued, while "day" is the local
  // date that ended: 17:00 UTC is midnight seven hours ahead.
  EXPECT_EQ(saved.queue[0]["at"], "2026-12-15T17:00:00Z");
  EXPECT_EQ(saved.day.date, "2026-12-16");
  EXPECT_EQ(saved.day.translations, 1u);
  EXPECT_EQ(saved.day.minutes, (std::set<std::uint16_t>{0}));
}

TEST(UsageDay, ADayAlreadyAcceptedLeavesNoEvent) {
  UsageHarness h;
  h.usage->count_action(UsageAction::copy);
  auto upload = h.usage->begin_upload();
  ASSERT_TRUE(upload);
  // Acceptance clears the day's unsent mark, and without that mark the change of date queues
  // nothing. Otherwise the same day would be reported twice.
  h.usage->upload_accepted(*upload);
  EXPECT_FALSE(h.on_disk().day.unsent);
  h.clock->advance(1min);
  h.usage->mark_active();
  Saved saved = h.on_disk();
  EXPECT_TRUE(saved.queue.empty());
  EXPECT_EQ(saved.day.date, "2026-12-16");
}

TEST(UsageDay, TheClockSetBackStartsADayWithTheEarlierDate) {
  Saved saved;
  // This date is five days ahead of the harness clock. A day ends whenever the date differs, not
  // only when it is later, so the future day is queued and counting goes on under the 15th.
  saved.day.date = "2026-12-20";
  saved.day.minutes = {10};
  saved.day.unsent = true;
  UsageHarness h(saved);
  h.usage->count_action(UsageAction::reading);
  Saved after = h.on_disk();
  ASSERT_EQ(after.queue.size(), 1u);
  EXPECT_EQ(after.queue[0]["day"], "2026-12-20");
  EXPECT_EQ(after.day.date, "2026-12-15");
  EXPECT_EQ(after.day.readings, 1u);
}

TEST(UsageDay, The501stAnswerCountsButKeepsNoTimes) {
  UsageHarness h;
  // Only odd rounds carry a first-token time. Of the 500 answers whose times are kept, 0 to 499,
  // that is 250. Answer 501 still raises the counter but adds no total time.
  for (int i = 0; i < 501; ++i) h.usage->record_latency("openai", i % 2 ? std::optional<std::uint64_t>(5) : std::nullopt, 9);
  const Saved disk = h.on_disk();
  const Samples& samples = disk.day.latency.at("openai");
  EXPECT_EQ(samples.answers, 501u);
  EXPECT_EQ(samples.total_ms.size(), 500u);
  EXPECT_EQ(samples.first_token_ms.size(), 250u);
}

TEST(UsageDay, CountersWrap) {
  Saved saved;
  saved.day.date = "2026-12-15";
  // The greatest 32-bit unsigned value: one more copy brings it back to 0.
  saved.day.copies = 4294967295u;
  UsageHarness h(saved);
  h.usage->count_action(UsageAction::copy);
  EXPECT_EQ(h.on_disk().day.copies, 0u);
}

TEST(UsageDay, MarksInOneMinuteSaveOnce) {
  UsageHarness h;
  h.usage->mark_active();
  ASSERT_TRUE(std::filesystem::exists(h.file));
  // With the file deleted, a second mark that saved would bring it back, so its absence shows that
  // nothing was written in the same minute.
  std::filesystem::remove(h.file);
  h.usage->mark_active();
  EXPECT_FALSE(std::filesystem::exists(h.file));
  h.clock->advance(1min);
  h.usage->mark_active();
  EXPECT_EQ(h.on_disk().day.minutes, (std::set<std::uint16_t>{0}));
  // The single event is the day that ended when the clock passed midnight.
  EXPECT_EQ(h.on_disk().queue.size(), 1u);
}

TEST(UsageDay, ThreeHundredAndFirstEventDropsTheOldest) {
  Saved saved;
  // The numbers 0 to 299 fill the queue to its limit, so the onboarding step pushes out number 0
  // and stands last.
  for (int i = 0; i < 300; ++i) saved.queue.push_back({{"type", "error"}, {"n", i}});
  UsageHarness h(saved);
  h.usage->onboarding("ready", "claude");
  Saved after = h.on_disk();
  ASSERT_EQ(after.queue.size(), 300u);
  EXPECT_EQ(after.queue.front()["n"], 1);
  EXPECT_EQ(after.queue.back()["step"], "ready");
}

TEST(Onboarding, EachStepOncePerFile) {
  UsageHarness h;
  h.usage->onboarding("ready", "claude");
  // The step alone decides whether it was seen before; another choice does not make it new.
  h.usage->onboarding("ready", "codex");
  // Unknown step names are ignored without an error, and case matters: "Done" is not accepted.
  for (auto ignored : {"Done", "", "finish"}) h.usage->onboarding(ignored, std::nullopt);
  h.usage->onboarding("connect", std::nullopt);
  Saved saved = h.on_disk();
  ASSERT_EQ(saved.queue.size(), 2u);
  EXPECT_EQ(saved.queue[0].dump(), R"({"at":"2026-12-15T16:59:00Z","choice":"claude","step":"ready","type":"onboarding"})");
  EXPECT_TRUE(saved.queue[1]["choice"].is_null());
  EXPECT_EQ(saved.steps, (std::set<std::string>{"connect", "ready"}));
  // After a restart the file's steps still count.
  UsageHarness again(saved);
  again.usage->onboarding("ready", "x");
  EXPECT_EQ(again.usage->snapshot().queue.size(), 2u);
}

UsageError failure(std::string kind, std::string message, std::optional<std::string> provider = std::nullopt) {
  UsageError error;
  error.kind = std::move(kind);
  error.message = std::move(message);
  error.provider = std::move(provider);
  return error;
}

TEST(UsageErrors, TheEventAndItsMembers) {
  UsageHarness h({}, [] { return true; });
  UsageError error = failure("timeout", "  read /home/tuan/x failed\n", "claude");
  error.model = "opus";
  error.waited_ms = 1200;
  error.warm = false;
  ASSERT_TRUE(h.usage->record_error(Stage::translate, error, "2.1.0"));
  Saved saved = h.on_disk();
  ASSERT_EQ(saved.queue.size(), 1u);
  // The message arrives trimmed and with the user's folder name replaced, so the name does not
  // leave the machine in this path. The members are sorted by name, and "proxy" comes from the
  // callback given to the harness.
  EXPECT_EQ(saved.queue[0].dump(),
            R"({"at":"2026-12-15T16:59:00Z","code":"read /home/<user>/x failed","kind":"timeout","model":"opus",)"
            R"("provider":"claude","proxy":true,"stage":"translate","toolVersion":"2.1.0","type":"error",)"
            R"("waitedMs":1200,"warm":false})");
  EXPECT_EQ(saved.day.errors, 1u);
  // An error raises the day's error counter but is no sign of use: it neither marks a minute nor
  // makes the day due for sending.
  EXPECT_FALSE(saved.day.unsent);
  EXPECT_TRUE(saved.day.minutes.empty());
}

TEST(UsageErrors, CancelledRecordsNothing) {
  UsageHarness h;
  EXPECT_FALSE(h.usage->record_error(Stage::translate, failure("cancelled", "stop"), std::nullopt));
  EXPECT_TRUE(h.usage->snapshot().queue.empty());
  EXPECT_EQ(h.usage->snapshot().day.errors, 0u);
}

TEST(UsageErrors, FiftyADayThenAgainAfterMidnight) {
  UsageHarness h;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(h.usage->record_error(Stage::meeting, failure("failed", "x"), std::nullopt));
  // A refused error returns false and is not queued, and the limit starts again with the next
  // local date.
  EXPECT_FALSE(h.usage->record_error(Stage::meeting, failure("failed", "51st"), std::nullopt));
  EXPECT_EQ(h.on_disk().queue.size(), 50u);
  h.clock->advance(1min);
  EXPECT_TRUE(h.usage->record_error(Stage::meeting, failure("failed", "next day"), std::nullopt));
  Saved saved = h.on_disk();
  EXPECT_EQ(saved.queue.size(), 51u);  // the error-only day leaves no day event
  EXPECT_EQ(saved.day.errors, 1u);
}

TEST(UsageErrors, LongMessagesAreClipped) {
  UsageHarness h;
  h.usage->record_error(Stage::other, failure("unknown", std::string(1000, 'm')), std::nullopt);
  std::string code = h.usage->snapshot().queue[0]["code"];
  // 299 characters and an ellipsis make 300 characters. The ellipsis takes three bytes in UTF-8,
  // so the text is 302 bytes long.
  EXPECT_EQ(code, std::string(299, 'm') + "\xE2\x80\xA6");
}

TEST(Recorder, ToolVersionsGoWithTheirProviderOnly) {
  UsageHarness h;
  // The wake-up callback may be null: the errors below are still recorded.
  Recorder recorder(h.usage, [] { return true; }, nullptr);
  recorder.set_tool_version("codex", "codex-cli 0.98.0");
  recorder.record_error(Stage::translate, failure("cli", "x", "codex"));
  // No version was set for this provider, and the next error names no provider at all, so both
  // events carry null instead of the codex version.
  recorder.record_error(Stage::translate, failure("bad_key", "x", "anthropic"));
  recorder.record_error(Stage::update, failure("update", "x"));
  auto queue = h.usage->snapshot().queue;
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0]["toolVersion"], "codex-cli 0.98.0");
  EXPECT_TRUE(queue[1]["toolVersion"].is_null());
  EXPECT_TRUE(queue[2]["toolVersion"].is_null());
  EXPECT_EQ(queue[2]["stage"], "update");
  // Setting no value removes the version stored before.
  recorder.set_tool_version("codex", std::nullopt);
  EXPECT_EQ(recorder.tool_version("codex"), std::nullopt);
}

TEST(Recorder, OffChangesNothingInMemoryOrOnDisk) {
  Saved saved;
  saved.install_id = "id";
  UsageHarness h(saved);
  // Writes the file first, so that there is a text on disk to compare with after the calls.
  h.usage->save_now();
  std::string before = test::read_file(h.file);
  int woken = 0;
  Recorder recorder(h.usage, [] { return false; }, [&woken] { ++woken; });
  recorder.count_action(services::Counter::copies);
  recorder.mark_active();
  recorder.record_latency("openai", 1, 2);
  recorder.record_error("translate", services::ErrorRecord{"timeout", "m", {}, {}, {}, {}});
  recorder.onboarding("ready", std::nullopt);
  EXPECT_EQ(h.usage->snapshot(), saved);
  EXPECT_EQ(test::read_file(h.file), before);
  EXPECT_EQ(woken, 0);
  // Switching off stops recording, but the install id can still be read.
  EXPECT_EQ(recorder.install_id(), "id");
}

TEST(Recorder, AnErrorWakesTheUploadUnlessNothingWasQueued) {
  UsageHarness h;
  int woken = 0;
  Recorder recorder(h.usage, [] { return true; }, [&woken] { ++woken; });
  recorder.record_error("login", services::ErrorRecord{"login", "m", "claude", {}, 5, {}});
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(h.usage->snapshot().queue[0]["stage"], "login");
  // A cancelled request queues nothing, so there is nothing new to send and the count of wake-ups
  // stays at 1.
  recorder.record_error("translate", services::ErrorRecord{"cancelled", "m", {}, {}, {}, {}});
  EXPECT_EQ(woken, 1);
}

TEST(Recorder, WithoutTelemetryStartItRecordsNothingButKeepsVersions) {
  // Without a usage state, counting does nothing and there is no install id. Tool versions still
  // work because the recorder does not need that state to keep them.
  Recorder recorder(nullptr, [] { return true; }, nullptr);
  recorder.count_action(services::Counter::copies);
  recorder.set_tool_version("claude", "2.1.0");
  EXPECT_EQ(recorder.install_id(), std::nullopt);
  EXPECT_EQ(recorder.tool_version("claude"), "2.1.0");
}

}  // namespace
}  // namespace tolvenmarch::telemetry
