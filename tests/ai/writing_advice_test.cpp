// Writing advice: the parser of the answer's lines, and the command's road through the real router
// and HTTP back end against the fake vendor, with a history file in a temp folder.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <future>

#include "ai/writing_advice.h"
#include "fakes/fake_vendor.h"
#include "history/history.h"
#include "support/temp_dir.h"

namespace tolvenmarch::ai {
namespace {

using fakes::Reply;
using records::AdviceItem;

TEST(ParseAdviceItems, ReadsTitleAdviceAndExampleFromEachUsableLine) {
  struct Case {
    const char* text;
    std::vector<AdviceItem> items;
  };
  // One leading run of digits, dots, dashes and bullets is dropped with the spaces after it. So
  // 2024 plan loses its number, while - 2024 plan loses just the dash and keeps it. A line without
  // a title gives no item, missing parts stay empty, parts after the third are ignored, and the
  // seven lines a to g stop at five items.
  const std::vector<Case> cases = {
      {"1. Kính ngữ || Dùng です/ます || 明日伺います\n2. Trợ từ || は và が || 私は",
       {{"Kính ngữ", "Dùng です/ます", "明日伺います"}, {"Trợ từ", "は và が", "私は"}}},
      {"• Title only", {{"Title only", "", ""}}},
      {"|| no title || x\n\n   \nA || b || c || extra", {{"A", "b", "c"}}},
      {"a||1\nb||2\nc||3\nd||4\ne||5\nf||6\ng||7",
       {{"a", "1", ""}, {"b", "2", ""}, {"c", "3", ""}, {"d", "4", ""}, {"e", "5", ""}}},
      {"2024 plan || x", {{"plan", "x", ""}}},
      {"- 2024 plan || x", {{"2024 plan", "x", ""}}},
      {"- • second marker stays", {{"• second marker stays", "", ""}}},
      {"A || b || c\r\nD || e || f\r\n", {{"A", "b", "c"}, {"D", "e", "f"}}},
      {"-.•12.  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_advice_items(c.text), c.items) << c.text;
}

// The JSON library escapes the text, so answers may hold line breaks and quotes, as the two-line
// advice below needs.
std::string text_delta(const std::string& text) {
  nlohmann::json event = {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
  return event.dump();
}

// Holds all that writing_advice_make needs: a router, a history with one thread, and a plan with a
// single HTTP route, so a failure there has no other route to hide it.
class WritingAdviceMake : public ::testing::Test {
 protected:
  WritingAdviceMake() {
    provider::http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}});
    auto made = provider::make_router(counter, pool.get_executor(), config);
    EXPECT_TRUE(made);
    services.router = *made;
    // The history takes its time from now_ms, so a test can set the moment that an advice is
    // stamped with.
    auto opened = history::History::open(dir.path() / "history.db", [this] { return now_ms.load(); });
    EXPECT_TRUE(opened);
    services.history = std::shared_ptr<history::History>(std::move(*opened));
    // The plan reads key at each call, so a test can remove or restore the key between two
    // requests.
    services.plan = [this] {
      return std::vector<provider::Route>{provider::Route{provider::Route::Http{provider::ApiKind::anthropic, "m", key, false}}};
    };
    auto conversation = services.history->conversation_for("other", "", "", "A");
    EXPECT_TRUE(conversation);
    auto thread = services.history->add_thread(*conversation, "t");
    EXPECT_TRUE(thread);
    thread_id = *thread;
  }
  // Waits for the pool's work while the services and the vendor it may use still exist.
  ~WritingAdviceMake() override { pool.join(); }

  // The direction and the review's language have to agree, so both are derived from lang. Issues
  // filed later, or later in the list, count as newer.
  void file_issues(const std::string& lang, const std::vector<prompt::ReviewIssue>& issues) {
    history::NewMessage message;
    message.direction = lang == "ja" ? "review_ja" : "review_vi";
    message.source = "x";
    auto id = services.history->add_message(thread_id, message);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(services.history->save_review(*id, lang, "needs_work", issues));
  }

  // Turns the callback into a plain return value. The promise is local and captured by reference,
  // which holds because get() waits for the answer. The callback must come exactly once: a second
  // set_value would throw, and without a first this would wait for ever.
  Result<records::WritingAdvice> make(records::Lang lang) {
    std::promise<Result<records::WritingAdvice>> answer;
    writing_advice_make(services, lang, [&](Result<records::WritingAdvice> made) { answer.set_value(std::move(made)); });
    return answer.get_future().get();
  }

  void answer_with(const std::string& text) { vendor.on("/v1/messages", {Reply::sse({text_delta(text)})}); }

  // The user message of the one request the vendor got.
  std::string sent_prompt() {
    auto requests = vendor.requests();
    EXPECT_EQ(requests.size(), 1u);
    // An expectation does not stop the test, so this return keeps requests[0] from reading an
    // empty list.
    if (requests.empty()) return "";
    auto body = nlohmann::json::parse(requests[0].body);
    return body["messages"][0]["content"].get<std::string>();
  }

  boost::asio::thread_pool pool{2};
  fakes::FakeVendor vendor;
  std::shared_ptr<shell::RequestCounter> counter = std::make_shared<shell::RequestCounter>();
  test::TempDir dir;
  std::atomic<std::int64_t> now_ms{1'700'000'000'000};
  // Empty means that no key is saved, which makes the route fail with its own text.
  std::optional<std::string> key = "K";
  AdviceServices services;
  std::int64_t thread_id = 0;
};

TEST_F(WritingAdviceMake, WithoutIssuesNoBackEndStarts) {
  // The message follows the language of the interface, while the language asked about stays vi in
  // both rounds.
  for (bool japanese : {false, true}) {
    services.user_japanese = japanese;
    auto made = make(records::Lang::vi);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), japanese ? "分析できる誤りがまだありません" : "Chưa có lỗi nào để phân tích");
  }
  EXPECT_TRUE(vendor.requests().empty());
}

TEST_F(WritingAdviceMake, SendsTheEightyNewestIssuesAndStoresTheItems) {
  std::vector<prompt::ReviewIssue> issues;
  // From 0 to 80 inclusive makes 81 issues, one more than is sent; w0 is the oldest and w80 the
  // newest.
  for (int i = 0; i <= 80; ++i)
    issues.push_back({"grammar", "w" + std::to_string(i), "f" + std::to_string(i), "explained " + std::to_string(i)});
  file_issues("vi", issues);
  answer_with("<advice>1. Thì || Chú ý thì || Tôi đã đi\n2. Từ || Chọn từ || ví dụ</advice>");
  // 500 seconds after the issues were filed, so created_at can be told apart from their time.
  now_ms = 1'700'000'500'000;
  auto made = make(records::Lang::vi);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->items, (std::vector<AdviceItem>{{"Thì", "Chú ý thì", "Tôi đã đi"}, {"Từ", "Chọn từ", "ví dụ"}}));
  EXPECT_FALSE(made->stale);
  EXPECT_EQ(made->created_at, 1'700'000'500'000);
  auto stored = services.history->writing_advice("vi");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->items, made->items);

  std::string prompt = sent_prompt();
  EXPECT_NE(prompt.find("grammar || w80 || f80\ngrammar || w79 || f79"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("grammar || w1 || f1</task>"), std::string::npos) << "the 80th newest is the last line";
  // The w in front matters: w10 || does not contain w0 ||, so a match could come from the oldest
  // issue alone.
  EXPECT_EQ(prompt.find("w0 ||"), std::string::npos) << "the 81st is left out";
  EXPECT_EQ(prompt.find("explained"), std::string::npos) << "explanations are not sent";
  EXPECT_EQ(prompt.find("<user lang=\"ja\"/>"), std::string::npos);
}

TEST_F(WritingAdviceMake, AJapaneseInterfaceAsksAboutVietnameseWritingInJapanese) {
  services.user_japanese = true;
  file_issues("vi", {{"spelling", "a", "b", ""}});
  // Without an advice element the answer counts as no advice: the error is in Japanese and nothing
  // is stored.
  answer_with("no advice element here");
  auto made = make(records::Lang::vi);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "AIから助言が返りませんでした");
  // The star opens the result of the read; the optional inside it is what must be empty.
  EXPECT_FALSE(*services.history->writing_advice("vi"));
  // The two marks are separate: one is the reader's language, the other the language of the
  // writing.
  std::string prompt = sent_prompt();
  EXPECT_NE(prompt.find("<user lang=\"ja\"/>"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("lang=\"vi\""), std::string::npos) << prompt;
}

// Three ways to fail with three texts: the route's own error passed on unchanged, an answer whose
// advice is blank, and a plan without routes, where nothing was even asked.
TEST_F(WritingAdviceMake, FailuresPassTheRouteTextOrSayNothingCameBack) {
  file_issues("vi", {{"spelling", "a", "b", ""}});
  key.reset();
  auto missing = make(records::Lang::vi);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No API key saved for anthropic");

  key = "K";
  answer_with("<advice>   </advice>");
  auto empty = make(records::Lang::vi);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "AI không trả về lời khuyên");

  services.plan = [] { return std::vector<provider::Route>{}; };
  auto nothing = make(records::Lang::vi);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "AI không trả lời");
}

TEST_F(WritingAdviceMake, JapaneseAdviceLeavesTheVietnameseAdviceAlone) {
  file_issues("vi", {{"spelling", "a", "b", ""}});
  // Both languages have issues in the same thread, so each request has to pick its own and store
  // under its own language.
  file_issues("ja", {{"politeness", "行く", "伺う", ""}});
  answer_with("<advice>Vi || v || v</advice>");
  ASSERT_TRUE(make(records::Lang::vi));
  // The new reply serves the second request; the first answer has been stored by then, since
  // make() waits.
  answer_with("<advice>敬語 || 謙譲語 || 伺います</advice>");
  auto ja = make(records::Lang::ja);
  ASSERT_TRUE(ja) << ja.error();
  EXPECT_EQ((**services.history->writing_advice("vi")).items, (std::vector<AdviceItem>{{"Vi", "v", "v"}}));
  EXPECT_EQ((**services.history->writing_advice("ja")).items, (std::vector<AdviceItem>{{"敬語", "謙譲語", "伺います"}}));
}

}  // namespace
}  // namespace tolvenmarch::ai
