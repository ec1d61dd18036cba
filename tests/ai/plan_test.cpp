/*
 * Checks how provider settings, an optional user choice and stored keys become an ordered list of
 * routes to try. FakeSources supplies the keys and the Codex lookup as callbacks that read its
 * live fields, so a test can change them between calls. Small lookups are pinned first, then
 * single routes, then whole plans through a table of cases, since a plan builds on the model
 * defaults and key reads tested earlier. The last tests use a real settings store and the
 * simulated secret store, and cover the text shown for a route.
 */
#include "ai/plan.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/secrets.h"
#include "provider/providers.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace tolvenmarch::provider {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of Route.
// It prints through describe, which writes "key" or "no-key" in place of the value, so a failed
// comparison does not print a key.
void PrintTo(const Route& route, std::ostream* os) { *os << describe(route); }
}  // namespace tolvenmarch::provider

namespace tolvenmarch::ai {
namespace {

using provider::ApiKind;
using provider::Route;

Route claude(std::optional<std::string> model) { return Route{Route::ClaudeCli{std::move(model)}}; }
Route codex(std::string model) { return Route{Route::CodexCli{std::move(model)}}; }
// Leaving out the last two arguments gives a route with no key and expand off, so the shorter
// calls below also state that neither is expected.
Route http(ApiKind kind, std::string model, std::optional<std::string> key = std::nullopt, bool expand = false) {
  return Route{Route::Http{kind, std::move(model), std::move(key), expand}};
}

// A secret store and a Codex finder the test controls.
struct FakeSources {
  // The transparent comparator lets find take a string_view directly; with the default
  // std::less<std::string> the lookup in sources() would not compile.
  std::map<std::string, std::string, std::less<>> secrets;
  bool codex = false;

  // Both callbacks capture this, so the FakeSources must outlive the PlanSources made from it. In
  // return, a later change to secrets or codex is seen by a PlanSources that already exists.
  PlanSources sources() {
    return PlanSources{[this](std::string_view name) -> std::optional<std::string> {
                         auto it = secrets.find(name);
                         // An absent name gives nullopt while a stored empty string comes back as
                         // an empty string. The route test needs these two cases to be distinct
                         // here.
                         if (it == secrets.end()) return std::nullopt;
                         return it->second;
                       },
                       [this] { return codex; }};
  }
};

Settings parse(const char* text) { return Settings::parse(text); }

// The rows show when a setting counts as unset: missing, blank after trimming, or not text, as
// with the number 12. Settings that are an array behave like an empty object. An unknown provider,
// including "Gemini" with a capital, reads the "model" setting and otherwise gets the claude
// default.
TEST(ModelForProvider, TrimsTheSettingOrFallsBackToTheDefault) {
  struct Row {
    const char* settings;
    const char* provider;
    const char* model;
  };
  for (const Row& row : {
           Row{"{}", "claude", "sonnet"},
           Row{"{}", "codex", "gpt-5.6-luna"},
           Row{"{}", "cloud", "tolvenmarch"},
           Row{"{}", "anthropic", "claude-sonnet-5-5"},
           Row{"{}", "openai", "gpt-5.6-luna"},
           Row{"{}", "gemini", "gemini-3.6-flash"},
           Row{"{}", "openrouter", "anthropic/claude-haiku-5.5"},
           Row{R"({"openaiModel":"   "})", "openai", "gpt-5.6-luna"},
           Row{R"({"openaiModel":"  gpt-x  "})", "openai", "gpt-x"},
           Row{R"({"openaiModel":12})", "openai", "gpt-5.6-luna"},
           Row{R"({"model":" haiku\u3000"})", "claude", "haiku"},
           Row{R"({"model":"haiku"})", "Gemini", "haiku"},
           Row{"{}", "mistral", "sonnet"},
           Row{"[]", "gemini", "gemini-3.6-flash"},
       }) {
    // The streamed settings and provider identify the failing row, because EXPECT_EQ lets the loop
    // go on to the next one.
    EXPECT_EQ(model_for_provider(parse(row.settings), row.provider), row.model) << row.settings << " " << row.provider;
  }
}

TEST(ProviderLookups, SettingsKeysAndKindsAreExactAndCaseSensitive) {
  EXPECT_EQ(model_setting_key("claude"), "model");
  EXPECT_EQ(model_setting_key("codex"), "codexModel");
  EXPECT_EQ(model_setting_key("openrouter"), "openrouterModel");
  // An unknown name does not fail here but falls back to the claude key, which is why the "Gemini"
  // row above picks up "haiku" from "model".
  EXPECT_EQ(model_setting_key("Codex"), "model");
  EXPECT_EQ(api_kind("gemini"), ApiKind::gemini);
  EXPECT_EQ(api_kind("cloud"), ApiKind::cloud);
  // nullopt covers both misspelt names and the two command-line providers, so a caller can't use
  // it to tell an unknown provider from claude or codex.
  EXPECT_EQ(api_kind("Gemini"), std::nullopt);
  EXPECT_EQ(api_kind("claude"), std::nullopt);
  EXPECT_EQ(api_kind("codex"), std::nullopt);
  EXPECT_EQ(api_kind(" gemini"), std::nullopt);
  EXPECT_EQ(provider::provider_name(http(ApiKind::openrouter, "m")), "openrouter");
  EXPECT_EQ(provider::provider_name(codex("m")), "codex");
  EXPECT_EQ(provider::provider_name(claude(std::nullopt)), "claude");
}

TEST(Route, BuildsOneRouteAndReadsTheKeyNow) {
  FakeSources fake;
  // Built once, before any key exists. The assertions that follow change the map behind it, so
  // they fail if route uses a key remembered from an earlier call.
  PlanSources sources = fake.sources();
  Settings settings = parse(R"({"codexModel":"gpt-codex"})");

  EXPECT_EQ(route(settings, sources.read_secret, "anthropic", std::nullopt),
            http(ApiKind::anthropic, "claude-sonnet-5-5"));
  // A key stored as an empty string must give the same route as no key at all, not a route that
  // carries an empty key.
  fake.secrets["anthropic-api-key"] = "";
  EXPECT_EQ(route(settings, sources.read_secret, "anthropic", std::nullopt),
            http(ApiKind::anthropic, "claude-sonnet-5-5"));
  fake.secrets["anthropic-api-key"] = "sk-ant";
  EXPECT_EQ(route(settings, sources.read_secret, "anthropic", "m"), http(ApiKind::anthropic, "m", "sk-ant"));
  fake.secrets["cloud-api-key"] = "token";
  EXPECT_EQ(route(settings, sources.read_secret, "cloud", std::nullopt), http(ApiKind::cloud, "tolvenmarch", "token"));

  // With no explicit model the codex route takes codexModel from the settings; the next assertion
  // uses empty settings and gets the built-in default instead.
  EXPECT_EQ(route(settings, sources.read_secret, "codex", std::nullopt), codex("gpt-codex"));
  EXPECT_EQ(route(Settings::object(), sources.read_secret, "codex", std::nullopt), codex("gpt-5.6-luna"));
  // The wrong case makes the name unknown, and route then builds a claude route with no model
  // rather than reporting an error.
  EXPECT_EQ(route(settings, sources.read_secret, "Gemini", std::nullopt), claude(std::nullopt));
  EXPECT_EQ(route(settings, sources.read_secret, "claude", "opus"), claude("opus"));
}

// One row of the plan table. The fields are filled by position, so a new field in the middle
// shifts the values in the rows below.
struct PlanCase {
  const char* what;
  const char* settings;
  // nullopt leaves the provider to aiProvider in the settings. A choice overrides that setting,
  // and its model, if not blank, goes first in the plan.
  std::optional<AiChoice> choice;
  std::map<std::string, std::string, std::less<>> secrets;
  // This matters when aiFallback is the JSON value true. The fallbacks are then claude, codex if
  // found, and the HTTP providers that have a key, leaving out the provider already chosen. A
  // chosen provider stays in the plan even without a key.
  bool codex_found;
  // The comparison covers order and length as well as content. For a chosen HTTP provider, expand
  // is set on its last own route and not on the fallbacks: with gemini chosen, the gemini route
  // has it and the openai fallback does not.
  std::vector<Route> plan;
};

class ProviderPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ProviderPlan, ListsTheRoutesInOrder) {
  const PlanCase& c = GetParam();
  // Filled in declaration order, secrets before codex. The named local keeps the captured pointer
  // valid while provider_plan runs.
  FakeSources fake{c.secrets, c.codex_found};
  EXPECT_EQ(provider_plan(parse(c.settings), c.choice, fake.sources()), c.plan) << c.what;
}

// Own models come in the order choice, set model, starred models, default, trimmed and without
// repeats. With choice "o-9", setting "o-1" and stars [3,"o-2",null," o-1 "], the numbers and
// nulls are skipped, " o-1 " is a repeat, and the plan is o-9, o-1, o-2, then the default. Claude
// differs: its starred "opus" is not used, and the second route is haiku, or sonnet when haiku is
// first.
INSTANTIATE_TEST_SUITE_P(
    Plans, ProviderPlan,
    ::testing::Values(
        PlanCase{"empty settings, no choice", "{}", std::nullopt, {}, false, {claude("sonnet"), claude("haiku")}},
        PlanCase{"haiku chosen in the settings", R"({"model":"haiku"})", std::nullopt, {}, false,
                 {claude("haiku"), claude("sonnet")}},
        PlanCase{"choice of openai with its own model", "{}", AiChoice{"openai", "my-model"}, {}, false,
                 {http(ApiKind::openai, "my-model"), http(ApiKind::openai, "gpt-5.6-luna", std::nullopt, true)}},
        PlanCase{"starred anthropic models",
                 R"({"aiProvider":"anthropic","aiQuickModels":{"anthropic":["M"," ","claude-sonnet-5-5","M"]}})",
                 std::nullopt, {}, false,
                 {http(ApiKind::anthropic, "claude-sonnet-5-5"),
                  http(ApiKind::anthropic, "M", std::nullopt, true)}},
        PlanCase{"cloud has no quick models", R"({"aiProvider":"cloud"})", std::nullopt, {}, false,
                 {http(ApiKind::cloud, "tolvenmarch", std::nullopt, true)}},
        PlanCase{"provider names are case-sensitive", R"({"aiProvider":"Gemini"})", std::nullopt, {}, false,
                 {claude("sonnet"), claude("haiku")}},
        PlanCase{"fallback to every usable provider",
                 R"({"aiProvider":"gemini","aiFallback":true})", std::nullopt, {{"openai-api-key", "sk"}}, true,
                 {http(ApiKind::gemini, "gemini-3.6-flash", std::nullopt, true), claude(std::nullopt),
                  codex("gpt-5.6-luna"), http(ApiKind::openai, "gpt-5.6-luna", "sk")}},
        PlanCase{"codex not found leaves it out of the fallbacks",
                 R"({"aiProvider":"gemini","aiFallback":true})", std::nullopt, {{"openai-api-key", "sk"}}, false,
                 {http(ApiKind::gemini, "gemini-3.6-flash", std::nullopt, true), claude(std::nullopt),
                  http(ApiKind::openai, "gpt-5.6-luna", "sk")}},
        PlanCase{"the text \"true\" does not enable fallback", R"({"aiFallback":"true"})", std::nullopt,
                 {{"openai-api-key", "sk"}}, true, {claude("sonnet"), claude("haiku")}},
        PlanCase{"claude chosen with fallback: no claude among the fallbacks, no expand",
                 R"({"aiFallback":true,"aiQuickModels":{"claude":["opus"]}})", std::nullopt,
                 {{"cloud-api-key", "t"}, {"openrouter-api-key", "k"}}, true,
                 {claude("sonnet"), claude("haiku"), codex("gpt-5.6-luna"), http(ApiKind::cloud, "tolvenmarch", "t"),
                  http(ApiKind::openrouter, "anthropic/claude-haiku-5.5", "k")}},
        PlanCase{"a blank choice model is no model", R"({"codexModel":"gpt-a"})", AiChoice{"codex", " \t"}, {}, false,
                 {codex("gpt-a"), codex("gpt-5.6-luna")}},
        PlanCase{"a choice model is trimmed", "{}", AiChoice{"gemini", " g-2 "}, {{"gemini-api-key", "k"}}, false,
                 {http(ApiKind::gemini, "g-2", "k"), http(ApiKind::gemini, "gemini-3.6-flash", "k", true)}},
        PlanCase{"an unknown choice provider becomes claude and keeps its model", "{}", AiChoice{"mistral", "large"},
                 {}, false, {claude("large"), claude("haiku")}},
        PlanCase{"the choice wins over aiProvider", R"({"aiProvider":"gemini"})", AiChoice{"claude", std::nullopt}, {},
                 false, {claude("sonnet"), claude("haiku")}},
        PlanCase{"aiQuickModels not an object adds nothing", R"({"aiProvider":"openai","aiQuickModels":["x"]})",
                 std::nullopt, {}, false, {http(ApiKind::openai, "gpt-5.6-luna", std::nullopt, true)}},
        PlanCase{"an entry that is not a list adds nothing",
                 R"({"aiProvider":"openai","aiQuickModels":{"openai":"x"}})", std::nullopt, {}, false,
                 {http(ApiKind::openai, "gpt-5.6-luna", std::nullopt, true)}},
        PlanCase{"non-text entries are skipped; order kept; set model before starred",
                 R"({"aiProvider":"openai","openaiModel":"o-1","aiQuickModels":{"openai":[3,"o-2",null," o-1 "]}})",
                 AiChoice{"openai", "o-9"}, {}, false,
                 {http(ApiKind::openai, "o-9"), http(ApiKind::openai, "o-1"), http(ApiKind::openai, "o-2"),
                  http(ApiKind::openai, "gpt-5.6-luna", std::nullopt, true)}},
        PlanCase{"settings that are not an object count as empty", "null", std::nullopt, {}, false,
                 {claude("sonnet"), claude("haiku")}}));

TEST(ProviderPlan, FindsCodexAnewForEveryPlan) {
  FakeSources fake;
  fake.codex = true;
  Settings settings = parse(R"({"aiFallback":true})");
  // Three routes are sonnet, haiku and the codex fallback. No key is stored, so no HTTP provider
  // joins them, and the count drops to two once codex is gone.
  EXPECT_EQ(provider_plan(settings, std::nullopt, fake.sources()).size(), 3u);
  fake.codex = false;
  EXPECT_EQ(provider_plan(settings, std::nullopt, fake.sources()).size(), 2u);
}

TEST(ProviderPlan, ReadsTheSettingsStore) {
  test::TempDir dir;
  // dir is declared before store and so is destroyed after it, which keeps the directory object
  // alive for as long as the store is.
  auto store = settings::SettingsStore::load(dir.path() / "settings.json", {});
  ASSERT_TRUE(store->set(settings::Json::parse(R"({"aiProvider":"openrouter","openrouterModel":"x/y"})")));
  FakeSources fake;
  fake.secrets["openrouter-api-key"] = "k";
  // The set model comes first and the default last, both with the same key; expand is on the last
  // one alone.
  EXPECT_EQ(provider_plan(*store, std::nullopt, fake.sources()),
            (std::vector<Route>{http(ApiKind::openrouter, "x/y", "k"),
                                http(ApiKind::openrouter, "anthropic/claude-haiku-5.5", "k", true)}));
}

TEST(Route, ReadsKeysFromThePlatformSecretStore) {
  platform::sim::Secrets secrets;
  ASSERT_TRUE(secrets.write("gemini-api-key", "g-key"));
  // The reader is made once and used both before and after reads start to fail, so it must go to
  // the store on each call.
  const SecretReader read = secret_reader(secrets);
  EXPECT_EQ(route(Settings::object(), read, "gemini", std::nullopt), http(ApiKind::gemini, "gemini-3.6-flash", "g-key"));
  // A failed read is treated like a missing key: route still returns a gemini route, without the
  // key, and the failure does not surface at this point.
  secrets.fail_reads(true);
  EXPECT_EQ(route(Settings::object(), read, "gemini", std::nullopt), http(ApiKind::gemini, "gemini-3.6-flash"));
}

TEST(RouteLabels, NameTheModelOrTheStoredClaudeSetting) {
  std::vector<Route> plan{claude(std::nullopt), claude("haiku"), codex("c"), http(ApiKind::gemini, "g", "k", true)};
  Settings settings = parse(R"({"model":" opus "})");
  using Labels = std::vector<std::pair<std::string, std::string>>;
  // A claude route without a model is labelled with the stored "model" setting exactly as written,
  // so " opus " keeps its spaces, unlike in model_for_provider. The other routes are labelled with
  // their own model.
  EXPECT_EQ(route_labels(plan, settings),
            (Labels{{"claude", " opus "}, {"claude", "haiku"}, {"codex", "c"}, {"gemini", "g"}}));
  // A setting that is not text counts as missing, so 7 gives the default and not "7".
  EXPECT_EQ(claude_model_setting(parse(R"({"model":7})")), "sonnet");
  EXPECT_EQ(claude_model_setting(parse("{}")), "sonnet");
}

TEST(RouteDescribe, NamesEveryFieldButNeverShowsTheKey) {
  // The key here is recognisable text, so the exact comparison below would fail if any part of it
  // reached the output. The word "expand" is added when the flag is on and left out otherwise, as
  // the last assertion shows.
  std::string text = provider::describe(http(ApiKind::openai, "gpt", "sk-secret-123", true));
  EXPECT_EQ(text, "Http openai \"gpt\" key expand");
  EXPECT_EQ(provider::describe(claude(std::nullopt)), "ClaudeCli (default model)");
  EXPECT_EQ(provider::describe(claude("haiku")), "ClaudeCli \"haiku\"");
  EXPECT_EQ(provider::describe(codex("c")), "CodexCli \"c\"");
  EXPECT_EQ(provider::describe(http(ApiKind::gemini, "g")), "Http gemini \"g\" no-key");
}

}  // namespace
}  // namespace tolvenmarch::ai
