// Problem reports and the installation's facts, through the command table against the fake cloud
// on loopback: the body the service gets, its answers and their log lines, and `app_info` with the
// fake command-line tools.
#include "telemetry/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <unordered_set>

#include "accounts/command_bodies.h"
#include "fakes/fake_cloud.h"
#include "platform/sim/secrets.h"
#include "settings/settings_store.h"
#include "shell/sim_shell.h"
#include "support/fake_tools.h"
#include "support/scrub_earlier.h"
#include "support/temp_dir.h"
#include "telemetry/log_tail.h"
#include "telemetry/recorder.h"
#include "telemetry/start.h"
#include "util/log.h"

namespace tolvenmarch::telemetry {
namespace {

using nlohmann::json;
using shell::Json;
using namespace std::chrono_literals;

constexpr std::string_view kVietnamese = "Không gửi được báo cáo. Kiểm tra mạng rồi thử lại.";
constexpr std::string_view kJapanese = "レポートを送信できませんでした。ネットワークを確認してから、もう一度お試しください。";

class ReportSend : public ::testing::Test {
 protected:
  ReportSend() {
    std::filesystem::create_directories(dir.path() / "logs");
    store = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::load(dir.path() / "settings.json", {}));
    sim.app().states().manage(store);
    auto made = http::Engine::create();
    EXPECT_TRUE(made);
    engine = *made;
    parts->env = env::fixed({{"TOLVENMARCH_TELEMETRY_URL", cloud.origin() + "/v1/telemetry"}});
    parts->engine = engine;
    parts->secrets = secrets;
    parts->app_version = "0.9.0";
    parts->os = [] { return "6.1.0"; };
    parts->log_dir = [this]() -> Result<std::filesystem::path> { return dir.path() / "logs"; };
    parts->tool_versions = [](std::function<void(accounts::ToolVersions)> done) {
      done(accounts::ToolVersions{"2.1.0 (Claude Code)", std::nullopt});
    };
    parts->run_blocking = [this](std::function<void()> work) { sim.app().spawn_blocking(std::move(work)); };
    install_report_commands(sim.table(), parts);
  }

  // Starts the usage numbers so that an install id exists; their upload never starts here.
  std::string start_usage_numbers() {
    Start start;
    start.env = env::fixed({});
    start.data_dir = dir.path() / "data";
    start.clock = std::make_shared<clock::VirtualClock>();
    start.sender.secrets = secrets;
    start.sender.run_blocking = [](std::function<void()> job) { job(); };
    start.sender.probe_tool_versions = [](std::function<void()>) {};
    EXPECT_TRUE(init(sim.app().states(), std::move(start)));
    return recorder(sim.app().states())->install_id().value_or("");
  }

  Json send(const std::string& message, const std::string& kind = "network", const std::string& stage = "translate") {
    return sim.call("report_send", {{"stage", stage}, {"kind", kind}, {"message", message}});
  }

  // Writes `log` as the log file, sends it as the message too, and gives what the one report carried
  // in its log and in its message.
  std::vector<std::string> send_log_and_message(const std::string& log) {
    std::ofstream(dir.path() / "logs" / "Tolvenmarch.log", std::ios::binary) << log;
    cloud.on("/v1/telemetry/reports", {fakes::Reply::json(200, R"j({"id":"R7K2QX"})j")});
    EXPECT_EQ(send(log)["ok"], true);
    auto got = cloud.requests_to("/v1/telemetry/reports");
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return {};
    json body = json::parse(got.back().body);
    return {body["log"], body["message"]};
  }

  std::vector<std::string> telemetry_lines() const {
    std::vector<std::string> out;
    for (const auto& line : logs.lines())
      if (line.find("tolvenmarch_lib::telemetry") != std::string::npos) out.push_back(line);
    return out;
  }

  test::TempDir dir;
  fakes::FakeCloud cloud;
  std::shared_ptr<http::Engine> engine;
  std::shared_ptr<platform::sim::Secrets> secrets = std::make_shared<platform::sim::Secrets>();
  std::shared_ptr<ReportParts> parts = std::make_shared<ReportParts>();
  shell::testing::SimShell sim;
  std::shared_ptr<settings::SettingsStore> store;
  log::Capture logs;
};

// The whole body as the service gets it: keys in order, the message and the log scrubbed, the kind
// as given; the numbers being off does not stop a report, and the signed-in user's token goes along.
TEST_F(ReportSend, TheServiceGetsTheExactBody) {
  std::ofstream(dir.path() / "logs" / "Tolvenmarch.log", std::ios::binary)
      << "opened /home/alice/notes.txt for bob@example.com\n";
  ASSERT_TRUE(store->set_key("telemetry", false));
  ASSERT_TRUE(secrets->write("cloud-api-key", "token-1"));
  std::string install_id = start_usage_numbers();
  ASSERT_EQ(install_id.size(), 36u);
  cloud.on("/v1/telemetry/reports", {fakes::Reply::json(200, R"j({"id":"R7K2QX"})j")});

  Json reply = send("  could not read /home/alice/a.txt  ", "Cli");
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], "R7K2QX");

  auto got = cloud.requests_to("/v1/telemetry/reports");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].body, R"j({"app":"0.9.0","channel":"stable","installId":")j" + install_id +
                             R"j(","kind":"Cli","log":"opened /home/<user>/notes.txt for <email>\n",)j"
                             R"j("message":"could not read /home/<user>/a.txt","os":"6.1.0","stage":"translate",)j"
                             R"j("toolVersions":{"claude":"2.1.0 (Claude Code)","codex":null}})j");
  EXPECT_EQ(telemetry_lines(), std::vector<std::string>{"info tolvenmarch_lib::telemetry: report R7K2QX sent"});
}

// What a report keeps of a long message and of the log: no part of a user name of several words
// where the message's kept start is cut (the long query before it scrubs down to a few characters),
// the start of long Japanese without a separator, and the values of names that only end in "key"
// and the program's own warnings about the listener's key.
TEST_F(ReportSend, AReportKeepsTheStartsAndWordsItShould) {
  const std::size_t budget = 16 * 2000 + 4096;
  const std::string lead = "see https://x.test/a?";
  auto cut_in_name = [&](std::string_view folder, std::string_view rest) {
    std::string start = std::string(folder) + "Nguyen Van A";
    return lead + std::string(budget - lead.size() - start.size() - 1, 'q') + " " + start + "n" + std::string(rest);
  };
  std::string japanese;
  for (int i = 0; i < 16'000; ++i) japanese += "あ";
  std::string japanese_start;
  for (int i = 0; i < 1999; ++i) japanese_start += "あ";
  const std::string warnings =
      "warning tolvenmarch_lib::meeting: could not give the listener its key: the listener is gone: Broken pipe (os error 32)\n"
      "warning tolvenmarch_lib::meeting: could not tell the listener there is no key: not listening\n"
      "hotkey: Ctrl+Alt+J, nextPageToken: none\n";
  std::ofstream(dir.path() / "logs" / "Tolvenmarch.log", std::ios::binary) << warnings;
  struct Case {
    std::string message, sent;
  } cases[] = {
      {cut_in_name(R"(C:\Users\)", R"(\AppData\Local\x.log could not be read)"), lead + "… C:\\Users\\<user>…"},
      {cut_in_name("/home/", "/.config/x.json could not be read"), lead + "… /home/<user>…"},
      {japanese, japanese_start + "…"},
      {"hotkey: Ctrl+Alt+J is taken", "hotkey: Ctrl+Alt+J is taken"},
      {"could not give the listener its key: Broken pipe", "could not give the listener its key: Broken pipe"},
  };
  for (const auto& c : cases) {
    cloud.on("/v1/telemetry/reports", {fakes::Reply::json(200, R"j({"id":"R7K2QX"})j")});
    Json reply = send(c.message);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    auto got = cloud.requests_to("/v1/telemetry/reports");
    ASSERT_FALSE(got.empty());
    json body = json::parse(got.back().body);
    EXPECT_EQ(body["message"], c.sent) << c.message.substr(0, 40);
    EXPECT_EQ(body["log"], warnings);
  }
}

// A log of one secret a line, in the forms a vendor's error body, a tool's output line or a logged
// command line writes it, beside lines that only look like them: the report sends none of the
// values, in the log or in the message, and the look-alikes and the program's own warnings about the
// listener's key as they are.
TEST_F(ReportSend, AReportSendsNoValueOfTheLogsSecrets) {
  struct Secret {
    std::string line, value;
  };
  const std::string google = "AIzaSyD4fGh7Jk2LmN9pQr5StUv8WxYz1Ab3Cd";
  const std::string github = "ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::vector<Secret> secrets_in_log = {
      {"githubtoken=Sunsh1ne001x", "Sunsh1ne001x"},
      {R"({"error":"{\"xapikey\":\")" + google + R"(\"}"})", google},
      {"APIkey=Val0002 sent", "Val0002"},
      {"IDtoken: Val0003 sent", "Val0003"},
      {"ACCESStoken=Val0004", "Val0004"},
      {"The router reset its password: admin", "admin"},
      {"no password: letmein", "letmein"},
      {"Copy its token: abcdefgh", "abcdefgh"},
      {R"(DB_PASSWORD="quiet river" in .env)", "quiet river"},
      {R"(api_key = "amber field")", "amber field"},
      {"api_key:Val0005 next", "Val0005"},
      {"tool --api-key Val0006 --model fast", "Val0006"},
      {"<api_key>Val0007</api_key>", "Val0007"},
      {"error=invalid_client&client_secret=Val0008", "Val0008"},
      {"\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89: Val0009", "Val0009"},  // パスワード
      {"m\xE1\xBA\xADt kh\xE1\xBA\xA9u: Val0010", "Val0010"},                                       // mật khẩu
      {R"(body {\"detail\":\")" + google.substr(0, 30) + "Zz98765" + R"(\"})", google.substr(0, 30) + "Zz98765"},
      {"GET /v1/models?xapikey=" + github + "&alt=sse", github},
      {R"({"error":"{\"id_token\":\")" + jwt + R"(\"}"})", jwt},
  };
  const std::vector<std::string> look_alikes = {
      "hotkey: Ctrl+Shift+T",
      "monkey=banana",
      "nextPageToken: none, NextToken=abc page_token=2",
      "warning tolvenmarch_lib::meeting: could not give the listener its key: Broken pipe (os error 32)",
      "warning tolvenmarch_lib::meeting: could not tell the listener there is no key: not listening",
  };
  std::string log, message;
  for (const auto& secret : secrets_in_log) log += secret.line + "\n";
  for (const auto& line : look_alikes) log += line + "\n";
  std::ofstream(dir.path() / "logs" / "Tolvenmarch.log", std::ios::binary) << log;
  for (const auto& secret : secrets_in_log) message += secret.line + "\n";
  cloud.on("/v1/telemetry/reports", {fakes::Reply::json(200, R"j({"id":"R7K2QX"})j")});

  ASSERT_EQ(send(message)["ok"], true);
  auto got = cloud.requests_to("/v1/telemetry/reports");
  ASSERT_EQ(got.size(), 1u);
  json body = json::parse(got[0].body);
  std::string sent_log = body["log"], sent_message = body["message"];
  for (const auto& secret : secrets_in_log) {
    // Each word of the value: a value of two words sent in half is sent.
    for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
      end = secret.value.find(' ', start);
      std::string word = secret.value.substr(start, end - start);
      EXPECT_EQ(sent_log.find(word), std::string::npos) << secret.line << "\n" << sent_log;
      EXPECT_EQ(sent_message.find(word), std::string::npos) << secret.line << "\n" << sent_message;
    }
  }
  for (const auto& line : look_alikes) EXPECT_NE(sent_log.find(line + "\n"), std::string::npos) << line << "\n" << sent_log;
}

struct SecretLine {
  std::string line, value;
};

// The runs of three characters of the text.
std::unordered_set<std::string> runs_of_three(const std::string& text) {
  std::unordered_set<std::string> runs;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) runs.insert(text.substr(i, 3));
  return runs;
}

// The runs of three characters of the values that `sent` holds and the text around the values (the
// lines without them, and the markers) does not.
std::vector<std::string> runs_sent(const std::string& sent, const std::vector<SecretLine>& secrets) {
  std::string around = "<secret> <user> <email> \xE2\x80\xA6";
  for (const auto& secret : secrets) {
    std::string line = secret.line;
    around += "\n" + line.replace(line.find(secret.value), secret.value.size(), " ");
  }
  auto around_runs = runs_of_three(around), sent_runs = runs_of_three(sent);
  std::vector<std::string> runs;
  for (const auto& secret : secrets) {
    for (std::size_t i = 0; i + 3 <= secret.value.size(); ++i) {
      std::string run = secret.value.substr(i, 3);
      if (!around_runs.contains(run) && sent_runs.contains(run)) runs.push_back(run + " of " + secret.line);
    }
  }
  return runs;
}

// Values holding "&", ";", "@", "#" and "%", as generated passwords do, in the forms a log writes
// them, and a vendor's key in an address's path: the report sends no run of three characters of any
// of them, in the log or in the message, while a query's next parameter and the host stay readable.
TEST_F(ReportSend, AReportSendsNoPartOfValuesHoldingMarks) {
  const std::string anthropic = "sk-ant-api03-Kk1Ll2Mm3Nn4Oo5Pp6Qq7Rr8Ss9Tt0Uu1Vv2Ww3Xx4";
  const std::vector<SecretLine> secrets_in_log = {
      {"DB_PASSWORD=Zq4&Wk8;Hm2@Pt6#Rv3%Ny", "Zq4&Wk8;Hm2@Pt6#Rv3%Ny"},
      {"password:Tr0ub&Rv9Jq1Q@x", "Tr0ub&Rv9Jq1Q@x"},
      {"api_key: Bx5;Cy6&Dz7@Ew8#Fv9%", "Bx5;Cy6&Dz7@Ew8#Fv9%"},
      {R"({"client_secret":"Gu1&Ht2;Is3@Jr4#Kq5%","n":1})", "Gu1&Ht2;Is3@Jr4#Kq5%"},
      {"tool --api-key Lp6&Mo7;Nn8@Om9#Pl0% --model fast", "Lp6&Mo7;Nn8@Om9#Pl0%"},
      {"HOME=/home/ann\nOPENAI_API_KEY=Qk1;Rj2&Si3@Th4#Ug5%\nPATH=/usr/bin", "Qk1;Rj2&Si3@Th4#Ug5%"},
      {"connect https://ann:Vf6&We7;Xd8@Yc9#Zb0%@db.example.com:5432/ failed", "Vf6&We7;Xd8@Yc9#Zb0%"},
      {"GET /v1/stream?token=Aa1&Bb2;Cc3@Dd4#Ee5%&alt=sse HTTP/1.1", "Aa1&Bb2;Cc3@Dd4#Ee5%"},
      {"POST https://api.example.com/v1/stream?token=Ff6&Gg7;Hh8@Ii9#Jj0%&alt=sse failed", "Ff6&Gg7;Hh8@Ii9#Jj0%"},
      {"GET https://api.example.com/v1/keys/" + anthropic + "/usage 404", anthropic},
  };
  std::string log;
  for (const auto& secret : secrets_in_log) log += secret.line + "\n";
  for (const std::string& sent : send_log_and_message(log)) {
    EXPECT_EQ(runs_sent(sent, secrets_in_log), std::vector<std::string>{}) << sent;
    EXPECT_NE(sent.find("DB_PASSWORD=<secret>\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("?token=<secret>&alt=sse HTTP/1.1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("https://<secret>@db.example.com:5432/ failed"), std::string::npos) << sent;
    EXPECT_NE(sent.find("https://api.example.com/v1/keys/<secret>/usage 404"), std::string::npos) << sent;
  }
}

// What every earlier scrubber hid and the last one sent, in the log and in the message: a value whose
// "&name=" an "@" or ":" follows, an address's fragment with an "@" after a port, a user's folder name
// holding a quote, ";" or ","; and the program's own lines naming a failure's kind, sent as they are.
TEST_F(ReportSend, AReportSendsNothingEarlierScrubbersHid) {
  const std::vector<SecretLine> secrets_in_log = {
      {"api_key=Ab1;:Cd2&Ef3=Gh4@Ij5", "Ab1;:Cd2&Ef3=Gh4@Ij5"},
      {"DB_PASSWORD=Xy7&:&Qz=Rw@Tv", "Xy7&:&Qz=Rw@Tv"},
      {"redirect https://app.example.com:8443/cb#access_token=Zx9Qw@Lm7.Kp4 done", "Zx9Qw@Lm7.Kp4"},
      {"open https://app.example.com:8443/invite#ann.lee@example.com", "ann.lee@example.com"},
      {"installed codex at /home/o'brien.k/.local/bin/codex", "o'brien.k"},
      {"could not lock folder /home/ann;lee/.config/tolvenmarch: busy", "ann;lee"},
      {"could not remove /home/smith,john/.cache/x: Permission denied", "smith,john"},
  };
  const std::vector<std::string> own_lines = {
      "info tolvenmarch_lib::provider: openai gpt-4o failed (MissingKey: No API key saved for openai); trying the next route",
      "info tolvenmarch_lib::provider: anthropic claude-sonnet-4 failed (BadKey: invalid x-api-key); trying the next route",
      "info tolvenmarch_lib::provider: openai: could not list models (BadKey: invalid x-api-key)",
  };
  std::string log;
  for (const auto& secret : secrets_in_log) log += secret.line + "\n";
  for (const auto& line : own_lines) log += line + "\n";
  for (const std::string& sent : send_log_and_message(log)) {
    EXPECT_EQ(runs_sent(sent, secrets_in_log), std::vector<std::string>{}) << sent;
    for (const auto& line : own_lines) EXPECT_NE(sent.find(line), std::string::npos) << line << "\n" << sent;
    EXPECT_NE(sent.find("installed codex at /home/<user>/.local/bin/codex\n"), std::string::npos) << sent;
  }
}

// A log longer than the budget whose cut falls inside a password's value: the report sends none of
// the value and all of the log after its line.
TEST_F(ReportSend, ALogCutInsideAValueSendsNoneOfIt) {
  const std::string value = "Kq7Zt2Wm9Xp4Rv8NbC5";
  const std::string head = "started\npassword=" + value + "\n";
  std::string rest;
  for (int i = 0; rest.size() < kLogBudget; ++i) rest += "info tolvenmarch_lib::popup: line " + std::to_string(i) + "\n";
  // The cut falls 4 characters into the value.
  const std::size_t cut = head.find(value) + 4;
  rest.resize(kLogBudget - (head.size() - cut) - 1);
  rest += "\n";
  std::ofstream(dir.path() / "logs" / "Tolvenmarch.log", std::ios::binary) << head + rest;
  ASSERT_EQ(head.size() + rest.size() - kLogBudget, cut);
  cloud.on("/v1/telemetry/reports", {fakes::Reply::json(200, R"j({"id":"R7K2QX"})j")});

  ASSERT_EQ(send("x")["ok"], true);
  auto got = cloud.requests_to("/v1/telemetry/reports");
  ASSERT_EQ(got.size(), 1u);
  std::string sent = json::parse(got[0].body)["log"];
  EXPECT_EQ(sent, rest);
  EXPECT_EQ(runs_sent(sent, {{head, value}}), std::vector<std::string>{});
}

// Values of every printable mark a token can hold, in the forms the scrubber of the last change hid
// them whole: every one is still hidden, in the log and in messages.
TEST_F(ReportSend, ValuesTheLastScrubberHidAreStillHidden) {
  using Write = std::function<std::string(const std::string& value)>;
  const std::vector<Write> forms = {
      [](auto& v) { return "config DB_PASSWORD=" + v + " loaded"; },
      [](auto& v) { return "api_key:" + v + " next"; },
      [](auto& v) { return R"({"client_secret":")" + v + R"(","n":1})"; },
      [](auto& v) { return "tool --api-key " + v + " --model fast"; },
      [](auto& v) { return "GET /v1/models?access_token=" + v + "&alt=sse HTTP/1.1"; },
      [](auto& v) { return "connect https://ann:" + v + "@db.example.com:5432/app failed"; },
      [](auto& v) { return "error=invalid_client&client_secret=" + v; },
  };
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string marks = "!#$%&*+-./:;=?@\\^_`|~";
  std::mt19937 random(1225);
  std::vector<SecretLine> secrets;
  while (secrets.size() < 1'300) {
    std::string value(6 + random() % 16, 'x');
    for (char& c : value) c = random() % 3 == 0 ? marks[random() % marks.size()] : letters[random() % letters.size()];
    if (value.front() == '-' || value.back() == '\\') continue;
    std::string line = forms[secrets.size() % forms.size()](value);
    SecretLine secret{line, value};
    if (runs_sent(testing::scrub_whole_values::scrub(line), {secret}).empty()) secrets.push_back(secret);
  }
  std::string log;
  std::vector<std::string> messages(1);
  for (const auto& secret : secrets) {
    log += secret.line + "\n";
    if (messages.back().size() > 1'500) messages.emplace_back();
    messages.back() += secret.line + "\n";
  }
  std::ofstream(dir.path() / "logs" / "Tolvenmarch.log", std::ios::binary) << log;
  for (const auto& message : messages) {
    cloud.on("/v1/telemetry/reports", {fakes::Reply::json(200, R"j({"id":"R7K2QX"})j")});
    ASSERT_EQ(send(message)["ok"], true);
  }
  auto got = cloud.requests_to("/v1/telemetry/reports");
  ASSERT_EQ(got.size(), messages.size());
  for (const auto& request : got) {
    json body = json::parse(request.body);
    EXPECT_EQ(runs_sent(body["log"], secrets), std::vector<std::string>{});
    EXPECT_EQ(runs_sent(body["message"], secrets), std::vector<std::string>{});
  }
  EXPECT_GT(json::parse(got[0].body)["log"].get<std::string>().size(), log.size() / 2) << "the log went out";
}

TEST(ReportBody, TheMessageIsClippedAndTheKindIsNot) {
  std::string long_kind(5000, 'k');
  struct Case {
    std::string message;
    std::string kind;
    std::string sent_message;
  } cases[] = {
      {std::string(2500, 'a'), "network", std::string(1999, 'a') + "…"},
      {std::string(2000, 'b'), "network", std::string(2000, 'b')},
      {"\t  blank padded \n ", "network", "blank padded"},
      {"   ", long_kind, ""},
      {std::string(1000, 'x') + std::string(1500, 'y'), long_kind, std::string(1000, 'x') + std::string(999, 'y') + "…"},
  };
  for (const auto& c : cases) {
    Report report{"other", c.kind, c.message, "", AppInfo{"0.9.0", "staging", "6.1.0", {}, {}}, ""};
    json body = report_body(report);
    EXPECT_EQ(body["message"], c.sent_message) << c.message.substr(0, 20);
    EXPECT_EQ(body["kind"], c.kind);
    EXPECT_EQ(body["channel"], "staging");
    EXPECT_EQ(body["installId"], "");
    EXPECT_EQ(body["log"], "");
  }
}

// Each answer of the service, or none, with what the user is told and what is logged.
TEST_F(ReportSend, AnswersOfTheService) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    const char* language;
    bool sent;
    std::string_view text;   // the id, or the rejection
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"an id", fakes::Reply::json(201, R"j({"id":"R7K2QX","extra":1})j"), "vi", true, "R7K2QX",
       {"info tolvenmarch_lib::telemetry: report R7K2QX sent"}},
      {"a number as the id", fakes::Reply::json(200, R"j({"id":42})j"), "vi", false, kVietnamese, {}},
      {"a null id", fakes::Reply::json(200, R"j({"id":null})j"), "ja", false, kJapanese, {}},
      // Nested past the reader's depth limit (under the cap): an answer that is not JSON.
      {"an id beside a member 30,000 deep",
       fakes::Reply::json(200, R"j({"id":"R7K2QX","x":)j" + std::string(30'000, '[') + std::string(30'000, ']') + "}"), "vi",
       false, kVietnamese, {}},
      {"plain text", fakes::Reply{200, {{"Content-Type", "text/plain"}}, {fakes::Step::write("R7K2QX")}}, "vi", false,
       kVietnamese, {}},
      {"an answer past the cap", fakes::Reply::json(200, R"j({"id":"R7K2QX","pad":")j" + std::string(kReportAnswerMaxBytes, 'x') + R"j("})j"),
       "vi", false, kVietnamese,
       {"warning tolvenmarch_lib::telemetry: could not send the report: the answer is too long for url (" + cloud.origin() +
        "/v1/telemetry/reports)"}},
      {"too large", fakes::Reply::json(413, R"j({"id":"R7K2QX"})j"), "ja", false, kJapanese,
       {"warning tolvenmarch_lib::telemetry: the report was refused: HTTP 413"}},
      {"an expired token", fakes::Reply::json(401, "{}"), "vi", false, kVietnamese,
       {"warning tolvenmarch_lib::telemetry: the report was refused: HTTP 401"}},
  };
  ASSERT_TRUE(secrets->write("cloud-api-key", "old-token"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture seen;
    ASSERT_TRUE(store->set_key("language", c.language));
    cloud.on("/v1/telemetry/reports", {c.reply});
    Json reply = send("x");
    ASSERT_EQ(reply["ok"], c.sent) << reply.dump();
    EXPECT_EQ(reply[c.sent ? "value" : "error"], c.text);
    std::vector<std::string> lines;
    for (const auto& line : seen.lines())
      if (line.find("tolvenmarch_lib::telemetry") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(secrets->read("cloud-api-key"), "old-token") << "a refused report deletes no token";
}

TEST_F(ReportSend, AnUnreachableServiceIsLoggedWithTheClientsError) {
  parts->env = env::fixed({{"TOLVENMARCH_TELEMETRY_URL", "http://127.0.0.1:1/v1/telemetry"}});
  Json reply = send("x");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], kVietnamese);
  auto lines = telemetry_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warning tolvenmarch_lib::telemetry: could not send the report: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("warning tolvenmarch_lib::telemetry: could not send the report: ").size());
}

// The language read when the report starts holds for the whole call, even when it changes while the
// tools are probed.
TEST_F(ReportSend, TheLanguageAtTheStartChoosesTheText) {
  ASSERT_TRUE(store->set_key("language", "ja"));
  parts->tool_versions = [this](std::function<void(accounts::ToolVersions)> done) {
    EXPECT_TRUE(store->set_key("language", "vi"));
    done({});
  };
  cloud.on("/v1/telemetry/reports", {fakes::Reply::json(500, "{}")});
  Json reply = send("x");
  EXPECT_EQ(reply["error"], kJapanese);
  EXPECT_EQ(store->language(), records::Lang::vi);
}

// The variable is used as it is: a trailing "/" gives two; without it, the cloud's address.
TEST_F(ReportSend, TheAddressIsResolvedOnEveryCallAndUsedUnchanged) {
  parts->env = env::fixed({{"TOLVENMARCH_TELEMETRY_URL", cloud.origin() + "/t/"}});
  EXPECT_EQ(send("x")["ok"], true);
  parts->env = env::fixed({{"TOLVENMARCH_TELEMETRY_URL", "  "}, {"TOLVENMARCH_CLOUD_URL", cloud.origin()}});
  EXPECT_EQ(send("x")["ok"], true);
  auto got = cloud.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/t//reports");
  EXPECT_EQ(got[1].target, "/v1/telemetry/reports");
  EXPECT_FALSE(got[0].header("authorization")) << "signed out: no token";
  json body = json::parse(got[1].body);
  EXPECT_EQ(body["installId"], "") << "the usage numbers never started";
  EXPECT_EQ(body["log"], "") << "an empty log folder";
}

TEST_F(ReportSend, WithoutALogFolderNothingIsSent) {
  parts->log_dir = []() -> Result<std::filesystem::path> { return fail("no home folder"); };
  Json reply = send("x");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "no home folder");
  parts->log_dir = [this]() -> Result<std::filesystem::path> { return dir.path() / "missing"; };
  EXPECT_EQ(send("y")["ok"], true);
  auto got = cloud.requests();
  ASSERT_EQ(got.size(), 1u) << "only the second report went out";
  EXPECT_EQ(json::parse(got[0].body)["message"], "y");
  EXPECT_EQ(json::parse(got[0].body)["log"], "");
}

TEST_F(ReportSend, AnUnknownStageIsRefusedBeforeTheBody) {
  Json reply = send("x", "network", "somewhere");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(cloud.request_count(), 0u);
}

// The real probe with the fake tools: versions in the report and in `app_info`, recorded for the
// usage numbers; a hanging probe gives null after its limit while the other tool is still read.
class ToolFacts : public ReportSend {
 protected:
  void use_tools(const std::string& path, std::chrono::milliseconds limit = accounts::kToolLimit) {
    auto env = env::fixed({{"PATH", path}, {"HOME", home.path().string()}});
    parts->tool_versions = [this, env, limit](std::function<void(accounts::ToolVersions)> done) {
      accounts::report_tool_versions(sim.app(), job::create(), env, std::move(done), limit);
    };
  }
  Json info() {
    Json reply = sim.call("app_info");
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["value"];
  }

  tolvenmarch::testing::FakeTools tools;
  test::TempDir home;
};

TEST_F(ToolFacts, AppInfoWithoutTools) {
  use_tools("/nonexistent");
  EXPECT_EQ(info().dump(), R"j({"app":"0.9.0","channel":"stable","os":"6.1.0","claude":null,"codex":null})j");
}

TEST_F(ToolFacts, BothVersionsAreProbedOnEveryCall) {
  start_usage_numbers();
  use_tools(tools.folder().string());
  tools.script("claude", "version", "out 2.1.296 (Claude Code)\n");
  tools.script("codex", "version", "exit 1\n");
  EXPECT_EQ(info().dump(), R"j({"app":"0.9.0","channel":"stable","os":"6.1.0","claude":"2.1.296 (Claude Code)","codex":null})j");
  tools.script("codex", "version", "out codex-cli 0.50.0\n");
  EXPECT_EQ(info().dump(),
            R"j({"app":"0.9.0","channel":"stable","os":"6.1.0","claude":"2.1.296 (Claude Code)","codex":"codex-cli 0.50.0"})j");
  EXPECT_EQ(recorder(sim.app().states())->tool_version("codex"), "codex-cli 0.50.0");

  EXPECT_EQ(send("x")["ok"], true);
  auto got = cloud.requests_to("/v1/telemetry/reports");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::parse(got[0].body)["toolVersions"].dump(), R"j({"claude":"2.1.296 (Claude Code)","codex":"codex-cli 0.50.0"})j");
  EXPECT_EQ(tools.runs("claude", "version").size(), 3u);
}

// The limit leaves the answering tool time to start on a busy machine (a sanitized helper takes
// seconds there); the hanging one is given up at the limit all the same.
TEST_F(ToolFacts, AHangingProbeGivesNullAndTheOtherToolIsStillRead) {
  use_tools(tools.folder().string(), 15s);
  tools.script("claude", "version", "hang\n");
  tools.script("codex", "version", "out codex-cli 0.50.0\n");
  Json value = info();
  EXPECT_EQ(value["claude"], nullptr);
  EXPECT_EQ(value["codex"], "codex-cli 0.50.0");
}

}  // namespace
}  // namespace tolvenmarch::telemetry
