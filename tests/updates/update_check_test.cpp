/*
 * Follows update_status and update_check through the simulated shell, from the configured address
 * to what the user sees. A check asks the fake cloud for the manifest, stamps the virtual clock's
 * time, and passes its result to the windows, the tray and the held update. The harness sets the
 * running version to 0.9.0, so a manifest for 1.0.0 is an offer. Statuses are compared as JSON
 * text, and request counts show when no server was asked.
 */
#include <gtest/gtest.h>

#include "updates/update_harness.h"
#include "util/log.h"

namespace tolvenmarch::updates {
namespace {

using shell::Json;
using testing::UpdateHarness;

const Json kBefore = Json::parse(
    R"({"current":"0.9.0","configured":true,"store":false,"available":null,"checkedAt":null,"error":null})");
// What a window is told of an offer; the package address is not in it and is read from the held
// update instead.
const std::string kOffer = R"({"version":"1.0.0","notes":"","date":"2025-06-01 8:30:00.0 +00:00:00"})";

TEST(UpdateStatusTest, BeforeAnyCheck) {
  UpdateHarness harness;
  EXPECT_EQ(shell::to_text(harness.status()), shell::to_text(kBefore));
}

TEST(UpdateStatusTest, BlankAddressTurnsUpdatesOffSilently) {
  log::Capture capture;
  // Blank text is still a value for the address variable; passing none would make the harness use
  // the fake's own address.
  UpdateHarness harness(" \t ");
  EXPECT_EQ(shell::to_text(harness.status()),
            R"({"current":"0.9.0","configured":false,"store":false,"available":null,"checkedAt":null,"error":null})");
  Json checked = harness.check();
  EXPECT_EQ(checked["available"], nullptr);
  EXPECT_EQ(checked["error"], nullptr);
  // The virtual clock's start, 2025-06-01 08:30 UTC in milliseconds: a check is stamped even when
  // it sends no request.
  EXPECT_EQ(checked["checkedAt"], 1'748'766'600'000);
  EXPECT_EQ(harness.fake.request_count(), 0u);
  // The message after << is evaluated just on failure, when there is a first line to show.
  EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
}

TEST(UpdateStatusTest, BadAddressWarnsAtEverySnapshot) {
  log::Capture capture;
  UpdateHarness harness("not a url");
  EXPECT_EQ(harness.status()["configured"], false);
  EXPECT_EQ(harness.status()["configured"], false);
  std::size_t warnings = 0;
  for (const auto& line : capture.lines())
    if (line.starts_with("warning tolvenmarch_lib::updates: bad update URL not a url: ")) ++warnings;
  // Exactly one warning for each of the two status calls. The count is taken before the check
  // below, so lines logged by that check can't change it.
  EXPECT_EQ(warnings, 2u);
  harness.check();
  EXPECT_EQ(harness.fake.request_count(), 0u);
}

TEST(UpdateStatusTest, StoreBuildHasNoAddressWhateverTheEnvironment) {
  // The address variable still points at the fake, and a newer version is published there, so
  // using that address would show up as a request and an offer.
  UpdateHarness harness(std::nullopt, true);
  harness.fake.publish_manifest(harness.fake.manifest_for("1.0.0", "p.tar.zst", "c2ln"));
  EXPECT_EQ(harness.status()["configured"], false);
  EXPECT_EQ(harness.status()["store"], true);
  Json checked = harness.check();
  EXPECT_EQ(checked["available"], nullptr);
  EXPECT_EQ(checked["error"], nullptr);
  EXPECT_EQ(checked["checkedAt"], 1'748'766'600'000);
  EXPECT_EQ(harness.fake.request_count(), 0u);
}

TEST(UpdateCheckTest, NoContentAndEqualVersionOfferNothing) {
  UpdateHarness harness;
  Json checked = harness.check();
  EXPECT_EQ(checked["available"], nullptr);
  EXPECT_EQ(checked["error"], nullptr);
  // Shows that the empty result came from an answer and not from a check that was skipped.
  EXPECT_EQ(harness.fake.requests_to("/updates/latest.json").size(), 1u);
  harness.fake.publish_manifest(harness.fake.manifest_for("0.9.0", "p.tar.zst", "c2ln"));
  checked = harness.check();
  EXPECT_EQ(checked["available"], nullptr);
  EXPECT_EQ(checked["error"], nullptr);
  // One entry per check: the tray is told again even when there is nothing to offer.
  EXPECT_EQ(harness.tray->items(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(harness.updater->state()->take().has_value());
}

TEST(UpdateCheckTest, OfferIsHeldShownAndKeptThroughALaterFailure) {
  log::Capture capture;
  UpdateHarness harness;
  harness.fake.publish_manifest(harness.fake.manifest_for("1.0.0", "p.tar.zst", "c2ln"));
  Json checked = harness.check();
  EXPECT_EQ(shell::to_text(checked["available"]), kOffer);
  EXPECT_EQ(checked["error"], nullptr);
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::updates: update 1.0.0 available"));
  // Every window hears of it.
  for (const char* label : {"main", "popup", "quickbar", "subtitles"}) {
    auto events = harness.sim.events(label);
    ASSERT_EQ(events.size(), 1u) << label;
    // The event carries the same status that the command returned, so windows need not ask again.
    EXPECT_EQ(events[0], "update:status " + shell::to_text(checked));
  }
  // The server fails now: the offer and the held update stay, with the error.
  harness.fake.on("/updates/latest.json", {fakes::Reply::json(500, R"({"error":"down"})")});
  // Five seconds turn the stamp from ...600'000 into ...605'000, which proves that a failed check
  // is stamped too.
  harness.clock->advance(std::chrono::seconds(5));
  checked = harness.check();
  EXPECT_EQ(shell::to_text(checked["available"]), kOffer);
  EXPECT_EQ(checked["error"], "the update server answered 500");
  EXPECT_EQ(checked["checkedAt"], 1'748'766'605'000);
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::updates: update check failed: the update server answered 500"));
  // The failed check hands the kept version to the tray a second time instead of clearing the
  // item.
  EXPECT_EQ(harness.tray->items(), (std::vector<std::optional<std::string>>{"1.0.0", "1.0.0"}));
  auto held = harness.updater->state()->take();
  ASSERT_TRUE(held.has_value());
  // The held address is the full one on the fake's origin, ready for the download.
  EXPECT_EQ(held->url, harness.fake.origin() + "/updates/p.tar.zst");
  // An answered check clears the error and the offer.
  harness.fake.on("/updates/latest.json", {fakes::Reply{204, {{"Content-Length", "0"}}, {}}});
  checked = harness.check();
  EXPECT_EQ(checked["available"], nullptr);
  EXPECT_EQ(checked["error"], nullptr);
  // The third check's entry, after the two above.
  EXPECT_EQ(harness.tray->items().back(), std::nullopt);
}

TEST(UpdateCheckTest, OnlyHttpsOrLoopbackAndNoRedirect) {
  UpdateHarness plain("http://example.com/latest.json");
  Json checked = plain.check();
  // The address can be read, so updates count as configured; the refusal comes with the check.
  EXPECT_EQ(checked["configured"], true);
  EXPECT_TRUE(checked["error"].get<std::string>().starts_with("only https addresses are allowed")) << checked["error"];

  UpdateHarness moved;
  // The target is an https address and would pass the rule above, so the error shows that the
  // redirect itself is not followed.
  moved.fake.on("/updates/latest.json", {fakes::Reply{302, {{"Location", "https://example.com/x"}, {"Content-Length", "0"}}, {}}});
  checked = moved.check();
  EXPECT_EQ(checked["error"], "the update server answered 302");
}

}  // namespace
}  // namespace tolvenmarch::updates
