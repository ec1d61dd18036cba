/*
 * Runs the install of the two command-line tools from the command down to the file on disk,
 * against a server on loopback, and checks the functions it is built from on their own. The
 * fixture points the release, download and script addresses at that server through environment
 * variables. A test registers the server's answers first, then calls the command through the
 * simulated shell and compares the reply, the progress messages, the placed file and the recorded
 * errors. Time limits are not among the command's arguments, so the tests of slow scripts and
 * stalled servers call the installers directly with a changed context.
 */
#include "accounts/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "accounts/codex_release.h"
#include "accounts/command_bodies.h"
#include "fakes/fake_vendor.h"
#include "provider/claude_cli.h"
#include "services/services.h"
#include "shell/sim_shell.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "util/unicode.h"

namespace tolvenmarch::accounts {
namespace {

namespace fs = std::filesystem;
using fakes::FakeVendor;
using fakes::Reply;
using fakes::Step;
using shell::Json;

// Packs the bytes into one frame in a single call. Such a frame states its unpacked size in its
// header, which is what zstd_unsized leaves out.
std::string zstd(std::string_view bytes) {
  // The bound is the largest size the packed data can reach, so the call cannot run out of room;
  // the string is cut to the real size afterwards.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  out.resize(size);
  return out;
}

// A frame that does not state its size, as a streaming packer writes it.
std::string zstd_unsized(std::string_view bytes) {
  // The library's own free function is the deleter, so the context is released however the
  // function is left.
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // Must come before ZSTD_compress2, which uses the parameters set on the context. That call knows
  // the input's length and would otherwise write it into the header.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress2(cctx.get(), out.data(), out.size(), bytes.data(), bytes.size()));
  return out;
}

// Bytes that do not compress well, so the download has some length.
std::string tool_bytes(std::size_t size) {
  std::string out;
  // A fixed start value gives the same bytes on every run, so sizes and digests do not vary
  // between runs.
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    // A linear congruential step; the unsigned product wraps at 2^32 by definition. The top byte
    // is taken below because the low bits of such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 24);
  }
  return out;
}

// A body sent in `pieces` writes.
std::vector<Step> in_pieces(const std::string& body, std::size_t pieces,
                            std::chrono::milliseconds gap = std::chrono::milliseconds(2)) {
  std::vector<Step> steps;
  // Rounded up, so there are at most `pieces` writes and the last may be shorter: 10 bytes in 4
  // pieces go as 3, 3, 3 and 1, while 5 bytes in 4 pieces need only three writes, 2, 2 and 1. An
  // empty body gives no steps, because the loop never starts.
  std::size_t size = (body.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < body.size(); at += size) {
    steps.push_back(Step::write(body.substr(at, size)));
    // The pause gives each write a chance to arrive by itself, though the receiver may still see
    // two of them together.
    steps.push_back(Step::pause(gap));
  }
  return steps;
}

// Keeps each reported error as one line of stage, kind, provider and message, with "-" where the
// record names no provider. The mutex lets the installer's threads report while the test thread
// reads.
class RecordedErrors final : public services::Telemetry {
 public:
  void record_error(std::string_view stage, const services::ErrorRecord& record) override {
    std::lock_guard lock(mutex);
    errors.push_back(fmt::format("{} {} {} {}", stage, record.kind, record.provider.value_or("-"), record.message));
  }
  // Returns a copy and leaves the list as it is, so counts add up over a test: five failed
  // installs give five entries.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return errors;
  }
  std::mutex mutex;
  std::vector<std::string> errors;
};

// `account_install` through the command table, with the release listing and the downloads served by
// a fake on loopback.
class AccountInstallTest : public ::testing::Test {
 protected:
  // The environment comes first because the job's users below take a copy of it or of its values,
  // and the commands come last, when the states they work with are in place.
  void SetUp() override {
    // Both HOME and XDG_DATA_HOME lie in the temporary folder, so tools are placed there. The
    // three address variables name the same server, and the tests tell the requests apart by their
    // paths.
    env = env::fixed({{"HOME", home.path().string()},
                      {"PATH", "/usr/bin:/bin"},
                      {"XDG_DATA_HOME", (home.path() / "data").string()},
                      {"TOLVENMARCH_TEST_API_RELEASES", vendor.origin()},
                      {"TOLVENMARCH_TEST_API_DOWNLOADS", vendor.origin()},
                      {"TOLVENMARCH_TEST_API_CLAUDE_INSTALLER", vendor.origin()}});
    auto made = job::create();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a job.
    ASSERT_TRUE(made);
    job = *made;
    provider::claude_cli::ClaudeConfig config;
    config.work_dir = home.path() / "claude-workdir";
    config.env = env;
    cli = provider::claude_cli::ClaudeCli::create(job, pool.get_executor(), sim.app().shared_clock(), config);
    // The fixture keeps its own pointer to the managed back end, so a test can ask the same object
    // for its program after an install.
    sim.app().states().manage(cli);
    // The type argument registers the recorder under the interface, not under its own class, so
    // code that asks for services::Telemetry gets it.
    sim.app().states().manage<services::Telemetry>(telemetry);
    install_account_commands(sim.table(), job, env);
  }

  // Spelled out from the XDG_DATA_HOME of SetUp instead of asking the installer, so a change of
  // the install location makes these tests fail.
  fs::path target() const { return home.path() / "data" / "com.tolvenmarch.desktop" / "tools" / "codex"; }
  std::string download_url(std::string_view file = kCodexAsset) const {
    return vendor.origin() + "/openai/codex/releases/download/rust-v0.60.0/" + std::string(file);
  }

  // Another platform's asset stands first and has no address or digest, so the lookup has to go by
  // name; taking the first entry would fail.
  Json listing(const std::string& url, const std::string& digest, std::uint64_t size) const {
    Json asset = {{"name", std::string(kCodexAsset)}, {"browser_download_url", url}, {"digest", digest}, {"size", size}};
    return Json{{"tag_name", "rust-v0.60.0"}, {"assets", Json::array({{{"name", "codex-aarch64.zst"}}, asset})}};
  }

  // A later call takes the place of the earlier listing, which the test of the failure texts
  // relies on when it goes through several listings.
  void serve_listing(const Json& body) { vendor.on("/repos/openai/codex/releases/latest", {Reply::json(200, body.dump())}); }

  // Calls the command; the reply and the progress messages that came before it.
  Json install(const std::string& account, std::vector<Json>* progress = nullptr) {
    // The doubled braces are fmt's escape for single ones. The account goes into the JSON text
    // unescaped, so it has to be a plain word.
    Json reply = sim.call("account_install", Json::parse(fmt::format(R"({{"account":"{}","onProgress":{{"channel":9}}}})", account)));
    if (progress) {
      // The page may have received other messages too, so only those sent to channel 9, the one
      // named in the call, count as progress.
      for (const auto& m : sim.messages("main")) {
        if (m.contains("channel") && m["channel"] == 9) progress->push_back(m["message"]);
      }
    }
    return reply;
  }

  std::size_t download_requests() const {
    std::size_t n = 0;
    for (const auto& r : vendor.requests()) n += r.target.starts_with("/openai/") ? 1 : 0;
    return n;
  }

  // A context for calling the installers directly; their blocking work runs on `blocking`.
  InstallContext direct_context() {
    // The limits keep their defaults unless a test changes them. The progress function does
    // nothing but is set, so the installer has something to call.
    InstallContext context;
    context.env = env;
    context.blocking = blocking.get_executor();
    context.progress = [](const InstallProgress&) {};
    return context;
  }

  // Starts an install and waits (30 s at most) for its end.
  static Result<void> ended(const std::function<void(InstallDone)>& start) {
    // Shared with the callback, so an install that ends after the wait has given up still finds a
    // live promise. The callback may run only once, since a second set_value would throw.
    auto promise = std::make_shared<std::promise<Result<void>>>();
    start([promise](Result<void> r) { promise->set_value(std::move(r)); });
    auto future = promise->get_future();
    // A hang becomes an ordinary failure whose text matches none of the expected ones, so the test
    // reports it instead of blocking the run.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("the install did not end");
    return future.get();
  }

  // Members are destroyed in reverse order, so the shell, the back end and the server go before
  // the two pools whose threads may be working for them.
  boost::asio::thread_pool pool{2};
  boost::asio::thread_pool blocking{1};
  test::TempDir home;
  FakeVendor vendor;
  env::Env env;
  job::Job job;
  std::shared_ptr<provider::claude_cli::ClaudeCli> cli;
  std::shared_ptr<RecordedErrors> telemetry = std::make_shared<RecordedErrors>();
  shell::testing::SimShell sim;
};

TEST_F(AccountInstallTest, CodexIsDownloadedCheckedAndPlacedWithProgress) {
  std::string tool = tool_bytes(200'000);
  std::string packed = zstd(tool);
  // The digest covers the packed bytes as they travel, not the tool inside. The answer registered
  // below sets no headers, so the listing's size is what the percentages are measured against.
  serve_listing(listing(download_url(), "sha256:" + sha256_hex(packed), packed.size()));
  vendor.on("/openai/codex/releases/download/", {Reply{200, {}, in_pieces(packed, 37)}});
  std::vector<Json> progress;
  Json reply = install("codex", &progress);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], nullptr);
  EXPECT_EQ(test::read_file(target()), tool);
  struct stat st{};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: everyone may run the tool, only
  // its owner may change it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(partial_download_path(target())));
  // At least the opening null, one percentage on the way and the final 100. With 37 pieces there
  // could be more, but pieces may arrive together.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().dump(), R"({"percent":null})");
  // Starts at 2 because message 0 carries null, on which get<int> would throw. The strict
  // comparison also shows that no percentage is sent twice.
  for (std::size_t i = 2; i < progress.size(); ++i) {
    EXPECT_LT(progress[i - 1]["percent"].get<int>(), progress[i]["percent"].get<int>()) << i;
  }
  EXPECT_EQ(progress.back()["percent"], 100);
  // The downloads carry the product's name as their user agent.
  for (const auto& r : vendor.requests()) EXPECT_EQ(r.header("user-agent"), "Tolvenmarch");
  EXPECT_TRUE(telemetry->taken().empty());
}

TEST_F(AccountInstallTest, ADamagedDownloadIsRefusedAndTheEarlierToolStays) {
  fs::create_directories(target().parent_path());
  std::ofstream(target()) << "earlier codex";
  std::string packed = zstd(tool_bytes(5000));
  std::string damaged = packed;
  // Changes one byte in the middle and keeps the length, so the size in the listing cannot give
  // the damage away and the digest has to.
  damaged[damaged.size() / 2] ^= 0x5a;
  serve_listing(listing(download_url(), "sha256:" + sha256_hex(packed), packed.size()));
  vendor.on("/openai/codex/releases/download/", {Reply{200, {}, in_pieces(damaged, 4)}});
  Json reply = install("codex");
  ASSERT_EQ(reply["ok"], false);
  // The digest of the received bytes comes first, the published one second.
  std::string expected = fmt::format("The Codex download is damaged (SHA-256 {}, expected {})", sha256_hex(damaged), sha256_hex(packed));
  EXPECT_EQ(reply["error"], expected);
  EXPECT_EQ(test::read_file(target()), "earlier codex");
  EXPECT_FALSE(fs::exists(partial_download_path(target())));
  // The recorded line is stage, kind and provider, followed by the same text the reply carries.
  EXPECT_EQ(telemetry->taken(), std::vector<std::string>{"install_tool install codex " + expected});
}

TEST_F(AccountInstallTest, AnUnexpectedDownloadAddressIsRefusedBeforeAnyDownload) {
  std::string packed = zstd("x");
  // The right host, another repository's releases.
  std::string elsewhere = vendor.origin() + "/someone/codex/releases/download/v1/" + std::string(kCodexAsset);
  serve_listing(listing(elsewhere, "sha256:" + sha256_hex(packed), packed.size()));
  // Answers whatever path is asked for, so a download from the other repository would succeed and
  // be counted instead of failing by itself.
  vendor.on("/", {Reply{200, {}, {Step::write(packed)}}});
  Json reply = install("codex");
  EXPECT_EQ(reply["error"], "Unexpected download address " + elsewhere);
  // One request means that the listing was read and nothing else was fetched. The check is fatal
  // because the next line reads the first request.
  ASSERT_EQ(vendor.request_count(), 1u);
  EXPECT_EQ(vendor.requests()[0].target, "/repos/openai/codex/releases/latest");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(AccountInstallTest, ADeclaredLengthDrivesTheProgressAndRedirectsAreFollowed) {
  std::string tool = tool_bytes(50'000);
  std::string packed = zstd(tool);
  // The listing states no size; the answer declares its length.
  serve_listing(listing(download_url(), "sha256:" + sha256_hex(packed), 0));
  // The redirect declares a length of 0 for its own empty body, so the percentages have to come
  // from the final answer. The new place lies outside the release path: the rule on addresses
  // applies to the one in the listing.
  vendor.on("/openai/codex/releases/download/",
            {Reply{302, {{"Location", vendor.origin() + "/assets/codex.zst"}, {"Content-Length", "0"}}, {}}});
  vendor.on("/assets/", {Reply{200, {{"Content-Length", std::to_string(packed.size())}}, in_pieces(packed, 4, std::chrono::milliseconds(40))}});
  std::vector<Json> progress;
  Json reply = install("codex", &progress);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(test::read_file(target()), tool);
  std::vector<std::string> seen;
  for (const auto& p : progress) seen.push_back(p.dump());
  EXPECT_EQ(seen.front(), R"({"percent":null})");
  EXPECT_EQ(seen.back(), R"({"percent":100})");
  // null, then at most one per piece (pieces may arrive together), from the declared length.
  EXPECT_LE(seen.size(), 5u) << fmt::format("{}", fmt::join(seen, " "));
  // The first of four pieces is about a quarter of the file. Had the declared length been ignored,
  // DownloadPercent would count with a length of 0 and report 100 at the first piece.
  EXPECT_NE(seen[1], R"({"percent":100})") << fmt::format("{}", fmt::join(seen, " "));
}

// Goes through the steps of an install in their order, each time letting the earlier steps
// succeed: looking up the release, finding the asset, requesting it, receiving it, unpacking it.
TEST_F(AccountInstallTest, FailuresOfTheListingAndTheDownloadHaveTheirTexts) {
  vendor.on("/repos/openai/codex/releases/latest", {Reply::json(503, "{}")});
  // rfind with position 0 only looks at the start, so a result of 0 means the text begins with
  // these words; what follows them is left open.
  EXPECT_EQ(install("codex")["error"].get<std::string>().rfind("Could not look up the latest Codex: HTTP status 503", 0), 0u);
  serve_listing(Json{{"assets", Json::array()}});
  EXPECT_EQ(install("codex")["error"], "The latest Codex release has no codex-x86_64-unknown-linux-musl.zst");
  // The digest fits no real file, but it does not matter here: both downloads below fail before a
  // digest could decide. The listing stays in place for the two of them.
  serve_listing(listing(download_url(), "sha256:00", 10));
  vendor.on("/openai/codex/releases/download/", {Reply::json(404, "{}")});
  EXPECT_EQ(install("codex")["error"].get<std::string>().rfind("Could not download Codex: HTTP status 404", 0), 0u);
  // Three bytes and then a closed connection have to be reported as a broken download, not as a
  // wrong digest.
  vendor.on("/openai/codex/releases/download/", {Reply{200, {}, {Step::write("abc"), Step::close()}}});
  EXPECT_EQ(install("codex")["error"].get<std::string>().rfind("The Codex download broke off: ", 0), 0u);
  // A digest that matches bytes that are not Zstandard.
  serve_listing(listing(download_url(), "sha256:" + sha256_hex("not packed"), 10));
  vendor.on("/openai/codex/releases/download/", {Reply{200, {}, {Step::write("not packed")}}});
  EXPECT_EQ(install("codex")["error"].get<std::string>().rfind("Could not unpack Codex: ", 0), 0u);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(partial_download_path(target())));
  // One entry for each of the five failed installs above.
  EXPECT_EQ(telemetry->taken().size(), 5u);
}

TEST_F(AccountInstallTest, TheStoreBuildRefusesBothToolsWithoutProgressOrTelemetry) {
  // Registered after SetUp has installed the commands, so the command has to look at this state
  // when it is called.
  auto core = std::make_shared<services::CoreServices>();
  core->packaged = true;
  sim.app().states().manage(core);
  for (const char* tool : {"claude", "codex"}) {
    std::vector<Json> progress;
    EXPECT_EQ(install(tool, &progress)["error"], "the Store build does not install other software");
    // Even the opening null, which a started install sends, must not appear.
    EXPECT_TRUE(progress.empty());
  }
  EXPECT_EQ(vendor.request_count(), 0u);
  EXPECT_TRUE(telemetry->taken().empty());
}

TEST_F(AccountInstallTest, ClaudeCodeInstallsThroughItsScriptAndTheBackEndFollows) {
  // The script puts a program where the tool is looked for, under the HOME it was given.
  vendor.on("/install.sh", {Reply{200, {}, {Step::write("mkdir -p \"$HOME/.local/bin\"\n"
                                                        "printf '#!/bin/sh\\nexit 0\\n' > \"$HOME/.local/bin/claude\"\n"
                                                        "chmod +x \"$HOME/.local/bin/claude\"\necho installed\n")}}});
  std::vector<Json> progress;
  Json reply = install("claude", &progress);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The back end was created in SetUp, before this program existed, so it must not hold on to an
  // earlier result of its search.
  EXPECT_EQ(cli->exe_path(), home.path() / ".local" / "bin" / "claude");
  // A script gives no length to measure against, so the opening null stays the only message.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].dump(), R"({"percent":null})");
}

TEST_F(AccountInstallTest, AFailedClaudeScriptShowsItsScrubbedWords) {
  // Used twice in the script's output, inside a web address and alone, because the two places are
  // scrubbed in different ways.
  std::string token = "k1k2k3k4k5k6k7k8k9k0k1k2k3k4k5k6k7k8k9k0";
  vendor.on("/install.sh", {Reply{200, {}, {Step::write("printf '\\033[31mdownload failed\\033[0m for https://x.test/a?code=" + token +
                                                        " key " + token + "\\n' >&2\nexit 3\n")}}});
  Json reply = install("claude");
  // The colour codes are gone, the address is cut after its question mark, and the token standing
  // alone is replaced by a marker.
  EXPECT_EQ(reply["error"], "The Claude Code installer failed: download failed for https://x.test/a?… key <secret>");
  // Exit 0 without a program where the tool is looked for, and nothing written: an empty reason.
  vendor.on("/install.sh", {Reply{200, {}, {Step::write("exit 0\n")}}});
  EXPECT_EQ(install("claude")["error"], "The Claude Code installer failed: ");
  EXPECT_EQ(telemetry->taken().size(), 2u);
}

TEST_F(AccountInstallTest, ASecondInstallOfTheSameToolIsRefusedWhileTheFirstRuns) {
  std::string packed = zstd("tool");
  serve_listing(listing(download_url(), "sha256:" + sha256_hex(packed), packed.size()));
  // The pause keeps the first install in its download long enough for the second call to meet it.
  vendor.on("/openai/codex/releases/download/",
            {Reply{200, {}, {Step::pause(std::chrono::milliseconds(400)), Step::write(packed)}}});
  auto first = sim.send("main", "account_install", Json::parse(R"({"account":"codex","onProgress":{"channel":1}})"));
  // The second request is the download, after the listing, so from here on the first install is
  // certainly under way.
  ASSERT_TRUE(vendor.wait_for_requests(2, std::chrono::seconds(10)));
  EXPECT_EQ(install("codex")["error"], "Codex is being installed already");
  EXPECT_EQ(sim.reply("main", first)["ok"], true);
  EXPECT_EQ(test::read_file(target()), "tool");
  // Once it has ended, the next install may run.
  EXPECT_EQ(install("codex")["ok"], true);
}

TEST_F(AccountInstallTest, AClaudeScriptThatOutlivesItsLimitIsStopped) {
  vendor.on("/install.sh", {Reply{200, {}, {Step::write("sleep 30\n")}}});
  InstallContext context = direct_context();
  // Far below the script's 30 seconds of sleep. The expected text below still speaks of 10
  // minutes, as its wording does not follow the limit set here.
  context.installer_limit = std::chrono::milliseconds(300);
  auto result = ended([&](InstallDone done) { install_claude(context, job, pool.get_executor(), cli, std::move(done)); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The Claude Code installer did not finish in 10 minutes");
}

TEST_F(AccountInstallTest, AStalledServerEndsEachStepWithItsFailureText) {
  InstallContext context = direct_context();
  // Limits how long a server may stay silent. Each answer below sends a first part and then hangs,
  // so it is the silence that ends the step.
  context.idle_limit = std::chrono::seconds(1);
  auto codex = [&](InstallDone done) { install_codex(context, std::move(done)); };

  vendor.on("/repos/openai/codex/releases/latest", {Reply{200, {}, {Step::write("{\"assets\""), Step::hang()}}});
  auto listing_stalled = ended(codex);
  ASSERT_FALSE(listing_stalled);
  EXPECT_TRUE(listing_stalled.error().starts_with("Could not look up the latest Codex: ")) << listing_stalled.error();
  EXPECT_NE(listing_stalled.error().find("too slow"), std::string::npos) << listing_stalled.error();

  std::string packed = zstd(tool_bytes(5000));
  serve_listing(listing(download_url(), "sha256:" + sha256_hex(packed), packed.size()));
  // The first 100 packed bytes arrive and then nothing, so the failure comes from the transfer and
  // no tool is placed.
  vendor.on("/openai/codex/releases/download/", {Reply{200, {}, {Step::write(packed.substr(0, 100)), Step::hang()}}});
  auto download_stalled = ended(codex);
  ASSERT_FALSE(download_stalled);
  EXPECT_TRUE(download_stalled.error().starts_with("The Codex download broke off: ")) << download_stalled.error();
  EXPECT_FALSE(fs::exists(target()));

  // The one line that arrived would run by itself, but the failure is about fetching the script,
  // not about a script that ran and failed.
  vendor.on("/install.sh", {Reply{200, {}, {Step::write("echo start\n"), Step::hang()}}});
  auto script_stalled = ended([&](InstallDone done) { install_claude(context, job, pool.get_executor(), cli, std::move(done)); });
  ASSERT_FALSE(script_stalled);
  EXPECT_TRUE(script_stalled.error().starts_with("Could not run the installer: ")) << script_stalled.error();
}

TEST(LatestCodexAsset, RulesOfTheListing) {
  const std::string prefix = "https://host.test/openai/codex/releases/download/";
  const std::string name = "tool.zst";
  // Takes the fields by value and adds the name to the copy, so a case lists only what matters to
  // it.
  auto asset = [&](Json fields) {
    fields["name"] = name;
    return fields;
  };
  struct Case {
    const char* what;
    Json listing;
    Result<ReleaseAsset> expected;
  };
  std::string good_url = prefix + "v1/tool.zst";
  // The rows also fix the order of the checks: "another repository" has no digest either, yet the
  // address is what gets reported. The prefix has to match up to its last slash, so codexx fails.
  // Dot segments are refused even behind a matching prefix, plain or percent-encoded, because they
  // would lead out of it; dots within a longer name such as tool..zst are allowed. Digests are
  // lowered, so ABcd becomes abcd, and a size of -1 counts as 0, the value for an unknown length.
  std::vector<Case> cases = {
      {"no assets member", Json::object(), fail("The latest Codex release has no tool.zst")},
      {"assets not an array", Json{{"assets", Json::object()}}, fail("The latest Codex release has no tool.zst")},
      {"no address", Json{{"assets", {asset({{"digest", "sha256:ab"}})}}}, fail("no download address")},
      {"another repository", Json{{"assets", {asset({{"browser_download_url", "https://host.test/openai/codexx/releases/download/a"}})}}},
       fail("Unexpected download address https://host.test/openai/codexx/releases/download/a")},
      {"dot segments after the prefix", Json{{"assets", {asset({{"browser_download_url", prefix + "../../someone/codex/releases/download/v1/tool.zst"}, {"digest", "sha256:ab"}})}}},
       fail("Unexpected download address " + prefix + "../../someone/codex/releases/download/v1/tool.zst")},
      {"encoded dot segments", Json{{"assets", {asset({{"browser_download_url", prefix + "v1/%2E%2e/.%2e/x/tool.zst"}, {"digest", "sha256:ab"}})}}},
       fail("Unexpected download address " + prefix + "v1/%2E%2e/.%2e/x/tool.zst")},
      {"a single dot segment", Json{{"assets", {asset({{"browser_download_url", prefix + "./v1/tool.zst"}, {"digest", "sha256:ab"}})}}},
       fail("Unexpected download address " + prefix + "./v1/tool.zst")},
      {"dots inside a name are fine", Json{{"assets", {asset({{"browser_download_url", prefix + "rust-v0.1.../tool..zst"}, {"digest", "sha256:ab"}})}}},
       ReleaseAsset{prefix + "rust-v0.1.../tool..zst", "ab", 0}},
      {"no digest", Json{{"assets", {asset({{"browser_download_url", good_url}})}}},
       fail("The release does not publish a SHA-256 for Codex")},
      {"another digest", Json{{"assets", {asset({{"browser_download_url", good_url}, {"digest", "sha512:ab"}})}}},
       fail("The release does not publish a SHA-256 for Codex")},
      {"upper case digest, size", Json{{"assets", {asset({{"browser_download_url", good_url}, {"digest", "sha256:ABcd"}, {"size", 42}})}}},
       ReleaseAsset{good_url, "abcd", 42}},
      {"negative size", Json{{"assets", {asset({{"browser_download_url", good_url}, {"digest", "sha256:ab"}, {"size", -1}})}}},
       ReleaseAsset{good_url, "ab", 0}},
      {"the first match decides",
       Json{{"assets", {asset({{"browser_download_url", good_url}}), asset({{"browser_download_url", good_url}, {"digest", "sha256:ab"}})}}},
       fail("The release does not publish a SHA-256 for Codex")},
  };
  for (const auto& c : cases) {
    // Goes through text, so the function gets a parsed nlohmann::json, as it would from a server's
    // reply.
    nlohmann::json listing = nlohmann::json::parse(c.listing.dump());
    EXPECT_EQ(latest_codex_asset(listing, name, prefix), c.expected) << c.what;
  }
}

TEST(ZstdDecode, FramesTruncationGarbageAndTheSizeCap) {
  // A Zstandard block holds at most 128 KiB, so 300,000 bytes make a frame of several blocks.
  std::string a = tool_bytes(300'000);
  EXPECT_EQ(zstd_decode(zstd(a)), a);
  EXPECT_EQ(zstd_decode(zstd_unsized(a)), a);
  EXPECT_EQ(zstd_decode(zstd("one ") + zstd("two")), std::string("one two"));
  // The first frame states 4 bytes while the whole is 7, so a stated size covers its own frame
  // only and must not end the decoding.
  EXPECT_EQ(zstd_decode(zstd("one ") + zstd_unsized("two")), std::string("one two"));
  for (const std::string& packed : {zstd(a), zstd_unsized(a)}) {
    // Data that stops early is a failure even if most of it could be unpacked, 10 bytes short as
    // well as half gone.
    EXPECT_FALSE(zstd_decode(std::string_view(packed).substr(0, packed.size() - 10)).has_value());
    EXPECT_FALSE(zstd_decode(std::string_view(packed).substr(0, packed.size() / 2)).has_value());
  }
  EXPECT_FALSE(zstd_decode("not zstd at all").has_value());
  // Empty input is refused too; it does not unpack to an empty string.
  EXPECT_FALSE(zstd_decode("").has_value());
  // 1,048,576 equal bytes pack into very few. One frame states that size and the other does not,
  // so the cap has to hold with and without a stated size, with the same text.
  for (const std::string& bomb : {zstd(std::string(1 << 20, 'a')), zstd_unsized(std::string(1 << 20, 'a'))}) {
    auto capped = zstd_decode(bomb, 1000);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error(), "the unpacked data is larger than 1000 bytes");
  }
}

TEST(DownloadPercent, DistinctCappedPercentages) {
  DownloadPercent unknown(0);  // no length known: the first piece is all of it
  EXPECT_EQ(unknown.add(10), std::optional<std::uint8_t>(100));
  EXPECT_EQ(unknown.add(10), std::nullopt);
  DownloadPercent more(100);  // more bytes than declared: 100 once, never above
  EXPECT_EQ(more.add(0), std::optional<std::uint8_t>(0));
  EXPECT_EQ(more.add(0), std::nullopt);
  // The counts add up: 0 of 100 bytes, then 50, then 120, which is capped at 100. The last call
  // reaches 190, still 100, and so returns nothing, just as the second 0 did.
  EXPECT_EQ(more.add(50), std::optional<std::uint8_t>(50));
  EXPECT_EQ(more.add(70), std::optional<std::uint8_t>(100));
  EXPECT_EQ(more.add(70), std::nullopt);
}

TEST(InstallerFailureText, StandardErrorFirstCutTo400Characters) {
  process::Output out;
  out.out = "from stdout";
  EXPECT_EQ(installer_failure_text(out), "from stdout");
  // Standard error made of white space only counts as empty, so standard output is used instead.
  out.err = "  \n ";
  EXPECT_EQ(installer_failure_text(out), "from stdout");
  out.err.clear();
  // 150 times 5 characters make 750, well over the limit, which is counted in code points and not
  // in bytes.
  for (int i = 0; i < 150; ++i) out.err += "word ";
  EXPECT_EQ(unicode::code_points(installer_failure_text(out)), kInstallerTextMax);
  // Three repairs at once: the byte that is not valid UTF-8 becomes U+FFFD, the bell character
  // disappears and the line end is trimmed. The space after each hex escape also ends it, so the
  // letters that follow are not read as digits.
  out.err = "\xff bad\x07 bytes\r\n";
  EXPECT_EQ(installer_failure_text(out), "\xEF\xBF\xBD bad bytes");
}

TEST(PlaceExecutable, AFailedRenameLeavesNoPartialFile) {
  test::TempDir dir;
  fs::path target = dir.path() / "codex";
  fs::create_directories(target / "inside");  // a folder that is not empty cannot be replaced by a file
  auto placed = place_executable(target, "bytes");
  ASSERT_FALSE(placed.has_value());
  EXPECT_NE(placed.error().find("os error"), std::string::npos) << placed.error();
  // The bytes are written beside the target first and renamed into place, so a failed rename has
  // to remove that file again.
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_TRUE(fs::is_directory(target));
}

}  // namespace
}  // namespace tolvenmarch::accounts
