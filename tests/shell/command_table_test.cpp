#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>

#include "shell/sim_shell.h"
#include "util/log.h"

namespace tolvenmarch::shell {
namespace {

using testing::SimShell;

Json rejected(const std::string& text) { return text; }

TEST(CommandLayer, NamesMatchExactlyOrAreNotFound) {
  SimShell shell;
  for (const std::string& name : {std::string("Translate"), std::string("translate "), std::string(" translate"),
                                 std::string(), std::string("next_request_i"), std::string("shell:nothing"),
                                 std::string("next_request_id\0", 16)}) {
    Json reply = shell.call(name);
    ASSERT_FALSE(reply.is_null()) << name;
    EXPECT_EQ(reply["ok"], false) << name;
    EXPECT_EQ(reply["error"], rejected("Command " + name + " not found")) << name;
  }
}

TEST(CommandLayer, NextRequestIdCountsFromOneAcrossWindows) {
  SimShell shell;
  EXPECT_EQ(shell.call("next_request_id", {}, "popup")["value"], 1);
  EXPECT_EQ(shell.call("next_request_id", {}, "main")["value"], 2);
  EXPECT_EQ(shell.call("next_request_id", {}, "quickbar")["value"], 3);
}

TEST(CommandLayer, NextRequestIdNeverRepeatsUnderConcurrentCalls) {
  SimShell shell;
  auto counter = shell.app().states().get<RequestCounter>();
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint64_t>> taken(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) taken[t].push_back(counter->take());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 4000u);
}

// One row per argument type family: the value given and the answer (the body echoes what it read,
// or the rejection text when reading failed).
struct ArgCase {
  std::string name;
  std::string command;
  Json args;
  bool ok;
  Json answer;
};

void PrintTo(const ArgCase& c, std::ostream* out) { *out << c.name; }

class ArgumentReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentReading, ReadsOrRejectsWithTheExactText) {
  SimShell shell;
  const ArgCase& c = GetParam();
  const CommandSpec* entry = shell.table().find(c.command);
  ASSERT_NE(entry, nullptr);
  // Echo every read argument back, so the test sees what the body was handed.
  const auto arg_specs = entry->args;
  shell.table().set_body(c.command, [arg_specs](CommandContext&, const Args& args) -> Result<WireJson> {
    Json read = Json::array();
    for (std::size_t i = 0; i < arg_specs.size(); ++i) {
      switch (arg_specs[i].type) {
        case ArgType::text_or_null: {
          auto v = args.optional_text(i);
          read.push_back(v ? Json(*v) : Json("<none>"));
          break;
        }
        case ArgType::integer_or_null: {
          auto v = args.optional_integer(i);
          read.push_back(v ? Json(*v) : Json("<none>"));
          break;
        }
        case ArgType::boolean_or_null: {
          auto v = args.optional_boolean(i);
          read.push_back(v ? Json(*v) : Json("<none>"));
          break;
        }
        case ArgType::number: read.push_back(args.number(i)); break;
        case ArgType::integer: read.push_back(args.integer(i)); break;
        case ArgType::whole_number: read.push_back(args.whole_number(i)); break;
        case ArgType::boolean: read.push_back(args.boolean(i)); break;
        case ArgType::json: read.push_back(Json::parse(json::to_text(args.json(i)))); break;
        case ArgType::translate_request: read.push_back(Json::parse(json::to_text(args.request(i)))); break;
        case ArgType::channel: read.push_back(args.channel(i)->id()); break;
        default: read.push_back(args.text(i)); break;
      }
    }
    return wire(read);
  });
  Json reply = shell.call(c.command, c.args);
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["ok"], c.ok) << to_text(reply);
  EXPECT_EQ(reply[c.ok ? "value" : "error"], c.answer) << to_text(reply);
}

const Json kNone = "<none>";

INSTANTIATE_TEST_SUITE_P(
    Families, ArgumentReading,
    ::testing::Values(
        // text
        ArgCase{"text", "popup_copy", {{"text", "こんにちは"}}, true, {"こんにちは"}},
        ArgCase{"text_null", "popup_copy", {{"text", nullptr}}, false,
                "invalid args `text` for command `popup_copy`: invalid type: unit value, expected a string"},
        ArgCase{"text_number", "popup_copy", {{"text", 5}}, false,
                "invalid args `text` for command `popup_copy`: invalid type: integer `5`, expected a string"},
        ArgCase{"text_missing", "popup_copy", Json::object(), false,
                "invalid args `text` for command `popup_copy`: command popup_copy missing required key text"},
        // text or null: missing and null both give no value
        ArgCase{"opt_text_missing", "telemetry_onboarding", {{"step", "lang"}}, true, {"lang", kNone}},
        ArgCase{"opt_text_null", "telemetry_onboarding", {{"step", "lang"}, {"choice", nullptr}}, true,
                {"lang", kNone}},
        ArgCase{"opt_text_value", "telemetry_onboarding", {{"step", "lang"}, {"choice", "vi"}}, true, {"lang", "vi"}},
        ArgCase{"opt_text_bool", "telemetry_onboarding", {{"step", "lang"}, {"choice", true}}, false,
                "invalid args `choice` for command `telemetry_onboarding`: invalid type: boolean `true`, expected a "
                "string"},
        ArgCase{"opt_text_step_missing", "telemetry_onboarding", {{"choice", "vi"}}, false,
                "invalid args `step` for command `telemetry_onboarding`: command telemetry_onboarding missing "
                "required key step"},
        // number: any JSON number
        ArgCase{"number_integer", "quickbar_fit", {{"width", 300}, {"height", 40}}, true, {300.0, 40.0}},
        ArgCase{"number_float", "popup_fit", {{"height", 120.5}}, true, {120.5}},
        ArgCase{"number_string", "popup_fit", {{"height", "120"}}, false,
                "invalid args `height` for command `popup_fit`: invalid type: string \"120\", expected f64"},
        // integer
        ArgCase{"integer", "glossary_delete", {{"id", -7}}, true, {-7}},
        ArgCase{"integer_fraction", "glossary_delete", {{"id", 3.5}}, false,
                "invalid args `id` for command `glossary_delete`: invalid type: floating point `3.5`, expected i64"},
        ArgCase{"integer_written_as_float", "glossary_delete", Json::parse(R"({"id": 12.0})"), false,
                "invalid args `id` for command `glossary_delete`: invalid type: floating point `12.0`, expected i64"},
        ArgCase{"integer_too_big", "glossary_delete", Json::parse(R"({"id": 9223372036854775808})"), false,
                "invalid args `id` for command `glossary_delete`: invalid value: integer `9223372036854775808`, "
                "expected i64"},
        ArgCase{"integer_missing", "glossary_delete", Json::object(), false,
                "invalid args `id` for command `glossary_delete`: command glossary_delete missing required key id"},
        // integer or null
        // Json::array: compilers differ on whether `{kNone}` is a copy of kNone or an array of it.
        ArgCase{"opt_integer_null", "writing_stats", {{"days", nullptr}}, true, Json::array({kNone})},
        ArgCase{"opt_integer_value", "writing_stats", {{"days", 30}}, true, {30}},
        ArgCase{"opt_integer_string", "writing_stats", {{"days", "30"}}, false,
                "invalid args `days` for command `writing_stats`: invalid type: string \"30\", expected i64"},
        // whole number
        ArgCase{"whole_zero", "cancel_translation", {{"requestId", 0}}, true, {0}},
        ArgCase{"whole_max", "cancel_translation", Json::parse(R"({"requestId": 18446744073709551615})"), true,
                {18446744073709551615ull}},
        ArgCase{"whole_negative", "cancel_translation", {{"requestId", -1}}, false,
                "invalid args `requestId` for command `cancel_translation`: invalid value: integer `-1`, expected "
                "u64"},
        // bool and bool or null
        ArgCase{"bool", "subtitles_interactive", {{"on", false}}, true, {false}},
        ArgCase{"bool_null", "subtitles_interactive", {{"on", nullptr}}, false,
                "invalid args `on` for command `subtitles_interactive`: invalid type: unit value, expected a boolean"},
        ArgCase{"opt_bool_missing_extra_key_ignored", "popup_apply", {{"text", "a"}, {"extra", 1}}, true, {"a", kNone}},
        ArgCase{"opt_bool_value", "popup_apply", {{"text", "a"}, {"keep", true}}, true, {"a", true}},
        // enums: the word, the one-key object, and the errors of the enum rule
        ArgCase{"enum_word", "conversation_keigo_set", {{"conversationId", 1}, {"keigo", "formal"}}, true,
                {1, "formal"}},
        ArgCase{"enum_object", "conversation_keigo_set", Json::parse(R"({"conversationId":1,"keigo":{"polite":null}})"),
                true, {1, "polite"}},
        ArgCase{"enum_case", "conversation_keigo_set", {{"conversationId", 1}, {"keigo", "Polite"}}, false,
                "invalid args `keigo` for command `conversation_keigo_set`: unknown variant `Polite`, expected one of "
                "`casual`, `polite`, `formal`"},
        ArgCase{"enum_two_words", "writing_advice_get", {{"lang", "en"}}, false,
                "invalid args `lang` for command `writing_advice_get`: unknown variant `en`, expected `vi` or `ja`"},
        ArgCase{"enum_help_page", "open_help_page", {{"page", "faq"}}, false,
                "invalid args `page` for command `open_help_page`: unknown variant `faq`, expected one of "
                "`claude_code`, `codex_cli`, `anthropic_keys`, `openai_keys`, `gemini_keys`, `openrouter_keys`, "
                "`privacy`, `support`"},
        ArgCase{"enum_number", "writing_advice_get", {{"lang", 1}}, false,
                "invalid args `lang` for command `writing_advice_get`: invalid type: integer `1`, expected string or "
                "map"},
        ArgCase{"enum_two_keys", "writing_advice_get", Json::parse(R"({"lang":{"vi":null,"ja":null}})"), false,
                "invalid args `lang` for command `writing_advice_get`: invalid value: map, expected map with a single "
                "key"},
        ArgCase{"enum_object_value", "writing_advice_get", Json::parse(R"({"lang":{"vi":1}})"), false,
                "invalid args `lang` for command `writing_advice_get`: invalid type: integer `1`, expected unit"},
        // first failing argument wins
        ArgCase{"first_failure", "glossary_add", {{"vi", "x"}, {"note", ""}}, false,
                "invalid args `ja` for command `glossary_add`: command glossary_add missing required key ja"},
        ArgCase{"later_failure", "glossary_add", {{"ja", "x"}, {"vi", "y"}, {"note", ""}, {"kind", "thing"}}, false,
                "invalid args `kind` for command `glossary_add`: unknown variant `thing`, expected `term` or `person`"},
        // JSON takes anything, null included; a text or null left out is none
        ArgCase{"json_null", "settings_set", {{"value", nullptr}}, true, {nullptr, kNone}},
        ArgCase{"json_and_text", "settings_set", {{"value", Json::object()}, {"save", "page-1"}}, true,
                {Json::object(), "page-1"}},
        // channels
        ArgCase{"channel", "update_install", Json::parse(R"({"onEvent":{"channel":7}})"), true, {7}},
        ArgCase{"channel_not_handle", "update_install", {{"onEvent", "7"}}, false,
                "invalid args `onEvent` for command `update_install`: invalid channel value `\"7\"`, expected an "
                "object {\"channel\": <id>}"}),
    [](const auto& row) { return row.param.name; });

TEST(CommandLayer, BodyDoesNotRunWhenAnArgumentFails) {
  SimShell shell;
  std::atomic<int> runs = 0;
  shell.table().set_body("glossary_delete", [&](CommandContext&, const Args&) -> Result<WireJson> {
    ++runs;
    return WireJson();
  });
  shell.call("glossary_delete", {{"id", 3.5}});
  shell.call("glossary_delete", Json::object());
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(shell.call("glossary_delete", {{"id", 3}})["ok"], true);
  EXPECT_EQ(runs, 1);
}

TEST(CommandLayer, UiCommandsAnswerInsideTheCallAndTasksOnThePool) {
  SimShell shell;
  std::thread::id loop_thread = std::this_thread::get_id();
  std::thread::id ui_thread, task_thread;
  shell.table().set_body("popup_hide", [&](CommandContext&, const Args&) -> Result<WireJson> {
    ui_thread = std::this_thread::get_id();
    return WireJson();
  });
  shell.table().set_body("codex_status", [&](CommandContext&, const Args&) -> Result<WireJson> {
    task_thread = std::this_thread::get_id();
    return wire(Json{{"installed", false}});
  });
  auto id = shell.send("main", "popup_hide");
  // Answered before the call returned: the reply is already queued for the page.
  EXPECT_GE(shell.loop().pending(), 1u);
  EXPECT_EQ(shell.reply("main", id)["ok"], true);
  EXPECT_EQ(ui_thread, loop_thread);
  Json status = shell.call("codex_status");
  EXPECT_EQ(status["value"], (Json{{"installed", false}}));
  EXPECT_NE(task_thread, loop_thread);
}

// Back-to-back settings changes from one window: the later one must be applied last.
TEST(CommandLayer, SettingsChangesRunOneAtATimeInArrivalOrder) {
  SimShell shell;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> overlaps = 0;
  shell.table().set_body("settings_set", [&](CommandContext&, const Args& args) -> Result<WireJson> {
    if (++running > 1) ++overlaps;
    int n = static_cast<int>(args.json(0).as_u64());
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first change is slow
    {
      std::lock_guard lock(mutex);
      order.push_back(n);
    }
    --running;
    return WireJson(n);
  });
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(shell.send("main", "settings_set", {{"value", i}}));
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(shell.reply("main", ids[i])["value"], static_cast<int>(i));
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlaps, 0);
}

TEST(CommandLayer, EveryCallIsAnsweredExactlyOnce) {
  SimShell shell;
  shell.table().set_body("meeting_stop", [](CommandContext&, const Args&) -> Result<WireJson> { return fail("no meeting"); });
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(shell.send(i % 2 ? "popup" : "main", i % 3 ? "meeting_stop" : "paste_allowed"));
  for (auto id : ids) shell.reply(id % 2 == 0 ? "popup" : "main", id);
  for (const char* label : {"main", "popup"}) {
    std::map<std::uint64_t, int> answers;
    for (const auto& m : shell.messages(label)) {
      if (m.contains("id")) ++answers[m["id"].get<std::uint64_t>()];
    }
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << label << " " << id;
    EXPECT_EQ(answers.size(), 10u) << label;
  }
  EXPECT_EQ(shell.call("meeting_stop")["error"], "no meeting");
}

TEST(CommandLayer, ABodyThatThrowsIsRejectedAndTheShellGoesOn) {
  SimShell shell;
  log::Capture capture;
  for (const char* name : {"popup_hide", "codex_status"}) {  // one UI command, one task
    shell.table().set_body(name, [](CommandContext&, const Args&) -> Result<WireJson> {
      return wire(Json::object().at("missing"));
    });
    EXPECT_EQ(shell.call(name)["error"], std::string("command ") + name + " failed");
  }
  EXPECT_EQ(shell.call("next_request_id")["value"], 1);
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(CommandLayer, KeptBodies) {
  SimShell shell;
  EXPECT_EQ(shell.call("desktop_hotkeys")["value"], Json::object());
  EXPECT_EQ(shell.call("paste_allowed")["value"], true);
  EXPECT_EQ(shell.call("paste_forget")["value"], nullptr);
  EXPECT_EQ(shell.call("paste_allowed")["value"], true);
  EXPECT_EQ(shell.call("paste_allow")["value"], nullptr);
}

// A table made without the features (as here) has commands without a body; the program's never does
// (see the command wiring's check).
TEST(CommandLayer, ACommandWithoutABodyRejectsNamingIt) {
  SimShell shell;
  EXPECT_EQ(shell.call("codex_status")["error"], "codex_status has no body");
  EXPECT_EQ(shell.call("cancel_translation", {{"requestId", 0}})["error"], "cancel_translation has no body");
}

TEST(CommandLayer, SecretsInArgumentsAreNeitherLoggedNorEchoed) {
  SimShell shell;
  log::Capture capture;
  const std::string secret = "sk-ant-very-secret-0123456789";
  std::vector<Json> replies = {
      shell.call("ai_key_set", {{"provider", "anthropic"}, {"key", secret}}),
      shell.call("meeting_key_set", {{"key", secret}}),
      shell.call("account_login_code", {{"code", secret}}),
      shell.call("ai_key_set", {{"provider", secret}, {"key", 5}}),
  };
  for (const auto& reply : replies) {
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(to_text(reply).find(secret), std::string::npos) << to_text(reply);
  }
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(CommandLayer, ChannelMessagesArriveInOrderBeforeTheReply) {
  SimShell shell;
  shell.table().set_body("update_install", [](CommandContext&, const Args& args) -> Result<WireJson> {
    for (int i = 0; i < 50; ++i) args.channel(0)->send(wire(Json{{"type", "progress"}, {"n", i}}));
    return WireJson();
  });
  auto id = shell.send("subtitles", "update_install", Json::parse(R"({"onEvent":{"channel":42}})"));
  Json reply = shell.reply("subtitles", id);
  ASSERT_EQ(reply["ok"], true);
  int seq = 0;
  bool replied = false;
  for (const auto& m : shell.messages("subtitles")) {
    if (m.contains("channel")) {
      EXPECT_FALSE(replied) << "a channel message came after the reply";
      EXPECT_EQ(m["channel"], 42);
      EXPECT_EQ(m["seq"], seq);
      EXPECT_EQ(m["message"]["n"], seq);
      ++seq;
    } else if (m.contains("id") && m["id"] == id) {
      replied = true;
    }
  }
  EXPECT_EQ(seq, 50);
  EXPECT_TRUE(replied);
  // Nothing of the channel reached the other pages.
  for (const auto& m : shell.messages("main")) EXPECT_FALSE(m.contains("channel"));
}

TEST(CommandLayer, MalformedMessagesAreDroppedOrRejectedAndGoodOnesStillServed) {
  SimShell shell;
  log::Capture capture;
  // No id to answer: dropped with a warning.
  for (const char* text : {"", "not json", "[]", R"({"cmd":"paste_allowed"})", R"({"id":-1,"cmd":"paste_allowed"})"}) {
    shell.window("main").page_sends(text);
  }
  shell.loop().pump();
  EXPECT_TRUE(shell.messages("main").empty());
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib::shell: a message from the main page was not a call and was dropped"));
  // An id but no command name: rejected, so the page's promise settles.
  shell.window("main").page_sends(R"({"id":1,"cmd":5})");
  shell.loop().pump();
  EXPECT_EQ(shell.window("main").delivered(),
            (std::vector<std::string>{R"({"id":1,"ok":false,"error":"invalid call: `cmd` is not a string"})"}));
  Json reply = shell.call("paste_allowed", Json::array());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(shell.call("paste_allowed", nullptr)["value"], true);
}

}  // namespace
}  // namespace tolvenmarch::shell
