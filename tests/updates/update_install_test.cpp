/*
 * Exercises the updater from reading an announced package size to handing a package to the
 * installer, with a fake server, a simulated installer and recorded telemetry around it. The
 * install tests set up a harness, usually publish an offer, then compare the reply with the other
 * traces of the same run: progress messages, packages the installer received, log lines and error
 * events. An install that holds no update fetches the manifest itself, so a check beforehand is
 * optional. Refusals known up front cost no request and no error event, while a failed download or
 * a signature that does not fit yields exactly one event.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "updates/update_harness.h"
#include "util/log.h"

namespace tolvenmarch::updates {
namespace {

using fakes::Reply;
using fakes::Step;
using shell::Json;
using testing::UpdateHarness;

// Fills the buffer with a fixed pattern that repeats every 253 bytes, since 7 and 253 share no
// factor. The content depends on the position alone, so a shorter package is a prefix of a longer
// one; the bad signature test relies on that.
std::string package_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 % 253);
  return out;
}

// The package in `pieces` writes with short pauses, so each arrives as a piece of its own.
std::vector<Step> in_pieces(const std::string& body, std::size_t pieces) {
  std::vector<Step> steps;
  // Rounds up so the remainder is not left for an extra piece: 123 bytes in 2 pieces gives a size
  // of 62, hence 62 and 61 bytes. `pieces` must not be zero. An empty body gives size 0, but then
  // the loop below never runs; any other body gives at least 1, so the loop advances.
  std::size_t size = (body.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < body.size(); at += size) {
    steps.push_back(Step::write(body.substr(at, size)));
    steps.push_back(Step::pause(std::chrono::milliseconds(30)));
  }
  return steps;
}

TEST(AnnouncedSizeTest, DigitsWithAnOptionalPlusElseNone) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::uint64_t> size;
  };
  // Spaces around the number are accepted, but not inside it, and one plus at most. The largest
  // 64-bit value still counts, while one more gives no size instead of wrapping to 0. A header of
  // "0" is a known size, distinct from none.
  const Case cases[] = {
      {"123", 123},        {"+123", 123},   {" 42 ", 42},          {"0", 0},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
      {std::nullopt, std::nullopt},         {"", std::nullopt},   {"+", std::nullopt},
      {"-1", std::nullopt}, {"++1", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(announced_size(c.header), c.size) << c.header.value_or("(none)");
}

TEST(UpdateInstallTest, ProgressGrowsThenInstallingThenTheNewProgramIsInstalledAndTheLoopQuits) {
  log::Capture capture;
  UpdateHarness harness;
  std::string package = package_bytes(400'000);
  harness.publish(package);
  harness.fake.on("/updates/p.tar.zst", {Reply{200, {{"Content-Length", std::to_string(package.size())}}, in_pieces(package, 4)}});
  ASSERT_EQ(harness.check()["available"]["version"], "1.0.0");
  std::vector<Json> messages;
  Json reply = harness.install(&messages);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], nullptr);
  // Stops here when messages are missing, because `back()` and `front()` below need a message to
  // read.
  ASSERT_GE(messages.size(), 2u);
  std::uint64_t before = 0;
  // Leaves out the last message, which is the installing one. Writing `i + 1 < size` rather than
  // `i < size - 1` also avoids unsigned wrap-around on an empty list.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["type"], "progress");
    EXPECT_EQ(messages[i]["total"], package.size());
    // The comparison is strict and `before` starts at 0, so a progress message with nothing
    // downloaded, or one repeating the previous count, fails the test.
    EXPECT_GT(messages[i]["downloaded"].get<std::uint64_t>(), before);
    before = messages[i]["downloaded"].get<std::uint64_t>();
  }
  EXPECT_GT(messages.size(), 2u) << "the pieces should give more than one progress message";
  EXPECT_EQ(before, package.size());
  EXPECT_EQ(messages.back().dump(), R"({"type":"installing"})");
  // Checks the order of the keys: sorted by name, "downloaded" would come before "type".
  EXPECT_EQ(messages.front().begin().key(), "type");
  // Comparing whole lists covers both that the bytes arrived unchanged from the four pieces and
  // that the package was handed over just once.
  EXPECT_EQ(harness.installer->packages(), std::vector<std::string>{package});
  EXPECT_TRUE(harness.installer->restart_asked());
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib::updates: installing update 1.0.0"));
  EXPECT_TRUE(harness.telemetry->errors().empty());
}

TEST(UpdateInstallTest, TheAnnouncedSizeComesFromTheRawHeader) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    // Json rather than a number, so that an unknown total can be expected as null, which differs
    // from a total of 0.
    Json total;
  };
  std::string package = package_bytes(123);
  const Case cases[] = {
      {{{"Content-Length", "+123"}}, 123},
      {{}, nullptr},  // chunked: no length announced
  };
  for (const auto& c : cases) {
    UpdateHarness harness;
    harness.publish(package);
    harness.fake.on("/updates/p.tar.zst", {Reply{200, c.headers, in_pieces(package, 2)}});
    std::vector<Json> messages;
    Json reply = harness.install(&messages);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_GE(messages.size(), 2u);
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i]["total"], c.total) << messages[i].dump();
    // The second message from the end is the last progress. The size check above keeps this
    // subtraction from wrapping. The 62 and 61 bytes of the two pieces must add up to 123 even
    // when no total was announced.
    EXPECT_EQ(messages[messages.size() - 2]["downloaded"], 123);
  }
}

TEST(UpdateInstallTest, ABadSignatureFailsAfterInstallingWithAWarningAndOneErrorEvent) {
  log::Capture capture;
  UpdateHarness harness;
  std::string package = package_bytes(10'000);
  // The signature comes from the harness's own signer but covers a package one byte shorter, so
  // the signed content is what fails to match, not the key.
  harness.publish(package, harness.signer.signature_base64(package_bytes(9'999)));
  std::vector<Json> messages;
  Json reply = harness.install(&messages);
  ASSERT_EQ(reply["ok"], false);
  std::string error = reply["error"].get<std::string>();
  EXPECT_FALSE(error.empty());
  ASSERT_FALSE(messages.empty());
  // The installing message is sent before the signature is found to be wrong, so a page that
  // receives it cannot take it as success; the reply decides.
  EXPECT_EQ(messages.back().dump(), R"({"type":"installing"})");
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::updates: update failed: " + error));
  // The reply's error is reused here and in the log check, so all three must carry the same text.
  // Comparing the whole list also rules out a second event.
  EXPECT_EQ(harness.telemetry->errors(), std::vector<std::string>{"update update " + error});
  EXPECT_TRUE(harness.installer->packages().empty());
  EXPECT_FALSE(harness.installer->restart_asked());
  // Nothing is held after a failed install, while the status still offers the version.
  EXPECT_FALSE(harness.updater->state()->take().has_value());
  EXPECT_EQ(harness.status()["available"]["version"], "1.0.0");
}

// Genuine signatures of this key, made for another offer, are refused before anything is installed.
TEST(UpdateInstallTest, AGenuineSignatureForAnotherVersionOrFileIsRefused) {
  struct Case {
    const char* comment;
    std::string error;
  };
  const Case cases[] = {
      {"timestamp:1\tfile:p.tar.zst\tversion:0.8.0", "the update's signature is for another version"},
      {"timestamp:1\tfile:tolvenmarch-1.0.0-linux-aarch64.tar.zst\tversion:1.0.0", "the update's signature is for another file"},
  };
  for (const auto& c : cases) {
    UpdateHarness harness;
    std::string package = package_bytes(2'000);
    harness.publish(package, harness.signer.signature_base64(package, true, c.comment));
    // The other platform's package is listed under its own name, which its signature names too.
    if (std::string_view(c.comment).find("aarch64") != std::string_view::npos) {
      // In this case the listed name, the signed name and the version all agree, so comparing just
      // those would accept the offer. The refusal has to come from the name not being the one this
      // copy expects.
      const std::string name = "tolvenmarch-1.0.0-linux-aarch64.tar.zst";
      harness.fake.publish_update_file(name, package);
      harness.fake.publish_manifest(harness.fake.manifest_for("1.0.0", name, harness.signer.signature_base64(package, true, c.comment)));
    }
    Json reply = harness.install();
    ASSERT_EQ(reply["ok"], false) << c.comment;
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(harness.installer->packages().empty()) << c.comment;
    EXPECT_FALSE(harness.installer->restart_asked()) << c.comment;
    EXPECT_EQ(harness.telemetry->errors(), std::vector<std::string>{"update update " + c.error});
  }
}

// A copy that cannot take an update says so in its status and asks the server nothing, rather than
// downloading each offer in full to fail at the end.
TEST(UpdateInstallTest, ACopyThatCannotTakeUpdatesSaysSoBeforeDownloading) {
  struct Case {
    const char* what;
    // Changes the updater's parts while the harness is being constructed, so each case starts out
    // as the copy it describes.
    std::function<void(UpdaterParts&)> adjust;
    std::string reason;
  };
  const Case cases[] = {
      {"cannot replace itself",
       [](UpdaterParts& parts) { std::static_pointer_cast<platform::sim::Installer>(parts.installer)->set_can_replace(false); },
       "this copy of Tolvenmarch cannot replace itself"},
      {"no installer", [](UpdaterParts& parts) { parts.installer.reset(); }, "this copy of Tolvenmarch cannot replace itself"},
      {"no public key", [](UpdaterParts& parts) { parts.public_key.clear(); }, "updates are off in this build"},
  };
  for (const auto& c : cases) {
    UpdateHarness harness(std::nullopt, false, {}, kRequestLimit, c.adjust);
    // A real offer has to be there, otherwise the null `available` below would also hold for a
    // copy that can update.
    harness.publish(package_bytes(1'000));
    Json status = harness.status();
    EXPECT_EQ(status["configured"], false) << c.what;
    EXPECT_EQ(status["error"], c.reason) << c.what;
    Json checked = harness.check();
    EXPECT_EQ(checked["available"], nullptr) << c.what;
    EXPECT_EQ(checked["error"], c.reason) << c.what;
    Json reply = harness.install();
    EXPECT_EQ(reply["ok"], false) << c.what;
    EXPECT_EQ(reply["error"], c.reason) << c.what;
    // Asked after the status, the check and the install, so it covers all three: not even the
    // manifest was fetched.
    EXPECT_TRUE(harness.fake.requests().empty()) << c.what;
    EXPECT_TRUE(harness.telemetry->errors().empty()) << c.what;
  }
  // The test key stands in for a missing built-in one while the manifest is on this machine.
  UpdateHarness tested(std::nullopt, false, {}, kRequestLimit, [](UpdaterParts& parts) {
    // This replaces the whole environment, so the manifest address has to be carried over from the
    // old one. The key must be copied here before the line below clears it.
    parts.env = env::fixed({{"TOLVENMARCH_UPDATE_URL", *parts.env("TOLVENMARCH_UPDATE_URL")},
                            {"TOLVENMARCH_TEST_UPDATE_KEY", parts.public_key}});
    parts.public_key.clear();
  });
  tested.publish(package_bytes(1'000));
  EXPECT_EQ(tested.status()["configured"], true);
  EXPECT_EQ(tested.install()["ok"], true);
}

TEST(UpdateInstallTest, NothingHeldChecksFirst) {
  UpdateHarness harness;
  std::string package = package_bytes(1'000);
  harness.publish(package);
  Json reply = harness.install();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  auto requests = harness.fake.requests();
  // Exactly two requests: the manifest fetched by the implied check is used for the install and
  // not fetched again. The assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/updates/latest.json");
  EXPECT_EQ(requests[1].target, "/updates/p.tar.zst");
}

TEST(UpdateInstallTest, NothingOfferedRejectsWithoutLogOrTelemetry) {
  // Neither round publishes an offer. The expected error is the Vietnamese text for "There is no
  // update", an ordinary answer rather than a failure, which is why no warning or event may
  // follow.
  for (std::optional<std::string> url : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    log::Capture capture;
    UpdateHarness harness(url);
    Json reply = harness.install();
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "Không có bản cập nhật");
    EXPECT_TRUE(harness.telemetry->errors().empty());
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("update failed"), std::string::npos) << line;
  }
}

TEST(UpdateInstallTest, DownloadFailuresAreReportedAsTheUpdaterSawThem) {
  struct Case {
    const char* name;
    Reply reply;
    std::string_view error_part;
  };
  const Case cases[] = {
      {"outside 2xx", Reply::json(404, R"({"error":"gone"})"), "404"},
      {"a redirect is not followed", Reply{302, {{"Location", "https://example.com/p"}, {"Content-Length", "0"}}, {}}, "302"},
      {"hangs past the limit", Reply{200, {{"Content-Length", "5000"}}, {Step::write("abc"), Step::hang()}}, "timed out"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    // The short limit of 400 ms lets the hanging case end quickly: it sends 3 of its 5000
    // announced bytes and then stalls, so only the limit can finish the request.
    UpdateHarness harness(std::nullopt, false, {}, std::chrono::milliseconds(400));
    harness.publish(package_bytes(5'000));
    harness.fake.on("/updates/p.tar.zst", {c.reply});
    std::vector<Json> messages;
    Json reply = harness.install(&messages);
    ASSERT_EQ(reply["ok"], false) << c.name;
    std::string error = reply["error"].get<std::string>();
    // Looks for a part of the error only, as the wording around the status code or the timeout is
    // not fixed here.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    // A failed download must never reach the installing message. The list may be empty, for
    // instance when no package bytes arrived, and that passes too.
    for (const auto& m : messages) EXPECT_EQ(m["type"], "progress") << c.name;
    EXPECT_EQ(harness.telemetry->errors(), std::vector<std::string>{"update update " + error}) << c.name;
    EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::updates: update failed: " + error)) << c.name;
  }
}

// An environment variable may replace the built-in key only when the manifest comes from this
// machine, over IPv4 or IPv6 loopback. For another host the built-in key stays in force and the
// log says that the variable was ignored.
TEST(UpdateInstallTest, TheTestKeyCountsOnlyForALoopbackManifest) {
  log::Capture capture;
  UpdateHarness harness(std::nullopt, false, {{"TOLVENMARCH_TEST_UPDATE_KEY", "dGVzdA=="}});
  EXPECT_EQ(harness.updater->verification_key("http://127.0.0.1:9/updates/latest.json"), "dGVzdA==");
  EXPECT_EQ(harness.updater->verification_key("http://[::1]:9/latest.json"), "dGVzdA==");
  EXPECT_EQ(harness.updater->verification_key("https://releases.example.com/latest.json"), harness.signer.public_key_base64());
  EXPECT_TRUE(capture.contains(
      "warning tolvenmarch_lib::updates: TOLVENMARCH_TEST_UPDATE_KEY ignored: the update address "
      "https://releases.example.com/latest.json is not on this machine"));
}

TEST(UpdateInstallTest, ATrayInstallThatFailsShowsTheMainWindowAndTellsThePages) {
  log::Capture capture;
  UpdateHarness harness;
  // Cleared before the install so that the "present" found below is not left over from the
  // harness's start.
  harness.sim.window("main").clear();
  services::tray_updates(harness.sim.app().states()).install_from_tray();
  std::string expected = R"(update:failed "Không có bản cập nhật")";
  bool seen = false;
  // The outcome arrives through the event loop, which runs only when pumped here. Up to 2000
  // rounds with 2 ms pauses give it at least 4 seconds; the loop ends early once the event is
  // seen.
  for (int round = 0; round < 2000 && !seen; ++round) {
    harness.sim.loop().pump();
    for (const auto& line : harness.sim.events("main")) seen = seen || line == expected;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(seen);
  // Pumps once more so that work queued behind the event has run before the window's operations
  // and the popup's events are read.
  harness.sim.loop().pump();
  auto operations = harness.sim.window("main").operations();
  EXPECT_NE(std::find(operations.begin(), operations.end(), "present"), operations.end());
  // Unlike an install asked for directly, one from the tray logs a warning even when there was
  // simply nothing to install.
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::tray: update from the tray failed: Không có bản cập nhật"));
  std::vector<std::string> popup_events = harness.sim.events("popup");
  EXPECT_NE(std::find(popup_events.begin(), popup_events.end(), expected), popup_events.end());
}

}  // namespace
}  // namespace tolvenmarch::updates
