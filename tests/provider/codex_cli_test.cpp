/*
 * Runs the Codex backend against a scripted fake `codex` and checks which events, arguments and
 * stored answers follow from the lines it prints. ask() gives an attempt straight to the backend,
 * while translate_in_a_chat() goes through the router and a history database in a temporary
 * folder, so that what is shown, what is done and what is filed can be compared. The backend
 * shares a state object that remembers the reasoning effort a model accepted, so later questions
 * in a test depend on earlier ones until remake() replaces it. The last tests call the
 * classifiers, the event parser and the tool lookup directly.
 */
#include "provider/codex_cli.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "ai/translate.h"
#include "history/history.h"
#include "support/event_log.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace tolvenmarch::provider::codex_cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using records::AiErrorKind;
using testing::EventLog;
using testing::FakeTools;

// These lines do not read the question, so each script puts "read-all" in front of them. An update
// carries the whole message so far, not the next piece. The item error near the end reports a
// failed tool and must not fail the run, which still ends with an answer and its usage.
const char* kAnswerLines = R"(out {"type":"item.started","item":{"type":"reasoning"}}
out {"type":"item.updated","item":{"type":"agent_message","text":"<translation>Xin "}}
out {"type":"item.updated","item":{"type":"agent_message","text":"<translation>Xin "}}
out {"type":"item.updated","item":{"type":"reasoning"}}
out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Xin chào</translation>"}}
out {"type":"item.completed","item":{"type":"error","message":"a tool failed"}}
out {"type":"turn.completed","usage":{"input_tokens":5,"output_tokens":2}}
)";

// The constructor builds a usable backend, so a test calls remake() just to change the
// configuration. The destructor lets go of the fixture's reference and then joins the pool, so no
// handler is running when the members are destroyed.
class CodexCliTest : public ::testing::Test {
 protected:
  CodexCliTest() { remake({}); }
  ~CodexCliTest() override {
    backend.reset();
    pool.join();
  }

  // The adjustment runs after the defaults and before the state is built, so it can override any
  // of them; an empty function keeps them. A new state also forgets remembered efforts. Call this
  // before translate_in_a_chat(): the router keeps the backend it was opened with and would not
  // see a later one.
  void remake(std::function<void(CodexConfig&)> adjust) {
    CodexConfig config;
    config.work_dir = tools.folder();
    config.env = env::fixed({{"PATH", tools.folder().string()}});
    config.answer_limit = 5s;
    if (adjust) adjust(config);
    state = std::make_shared<CodexState>(config);
    backend = std::make_shared<CodexBackend>(state, job, pool.get_executor(), clock);
  }

  std::shared_ptr<EventLog> ask(std::string model = "gpt-5.6-luna") {
    auto log = std::make_shared<EventLog>();
    Attempt attempt;
    attempt.route = Route{Route::CodexCli{std::move(model)}};
    prompt::PromptInput request;
    request.text = "こんにちは";
    attempt.request = std::make_shared<prompt::PromptInput>(request);
    attempt.sink = [log](records::StreamEvent e) { log->add(std::move(e)); };
    attempt.finished = [log] { log->finish(); };
    auto [sender, receiver] = make_cancel_signal();
    // The attempt holds the receiving end, and the sending end is kept in the fixture so that it
    // outlives this call while the run is still going.
    senders.push_back(std::move(sender));
    attempt.cancel = std::move(receiver);
    backend->ask(std::move(attempt));
    return log;
  }

  // The answer as the user gets it: `translate` through the program's router with Codex as its one
  // route, for a chat whose answers are filed; the filed text stays empty when nothing was filed.
  struct Translated {
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::string filed;
  };
  // Sends one text through the router and waits for the end. The chat is opened on first use and
  // shared by later calls in the same test, so history builds up across them. On a timeout the
  // result comes back early with an empty filed text, and the caller has to check the log.
  Translated translate_in_a_chat(const std::string& text, records::Direction direction = records::Direction::ja_vi) {
    Translated out;
    if (!router) open_chat();
    // A failed ASSERT inside open_chat() leaves just that function, so the missing router is what
    // tells this one to stop.
    if (!router) return out;
    records::TranslateRequest request;
    request.direction = direction;
    request.text = text;
    request.conversation_id = conversation_id;
    ai::TranslateServices services;
    services.plan = [](const std::optional<records::AiChoice>&) {
      return std::make_pair(std::vector<Route>{Route{Route::CodexCli{"gpt-5.6-luna"}}},
                            std::vector<std::pair<std::string, std::string>>{{"codex", "gpt-5.6-luna"}});
    };
    // Filing goes through the same save_translation the test then checks against, using this
    // fixture's database; the lambda holds a plain pointer to the fixture, which must outlive the
    // run.
    services.save = [this](const records::TranslateRequest& r, const records::Sections& sections,
                           const records::Timing& timing) { return ai::save_translation(*history, r, sections, timing); };
    auto started = ai::translate(
        router, std::move(services), router->next_request_id(), std::move(request),
        [log = out.log](records::StreamEvent e) { log->add(std::move(e)); }, [log = out.log] { log->finish(); });
    EXPECT_TRUE(started);
    if (!out.log->wait_finished()) return out;
    auto saved = out.log->last<records::SavedEvent>();
    // The saved event names the thread the answer was filed in. One entry is requested from it,
    // and the filed text is set only if exactly one comes back.
    auto filed = history->thread_context(saved.thread_id, 1);
    if (filed && filed->size() == 1) out.filed = filed->front().result;
    return out;
  }

  // Returns void because the ASSERT macros need that. The router is set last, so a router that is
  // not null means the history and the conversation id are ready too.
  void open_chat() {
    auto opened = history::History::open(chat_dir.path() / "history.db");
    ASSERT_TRUE(opened) << opened.error();
    history = std::move(*opened);
    auto conversation = history->conversation_for("other", "", "", "Sales 田中");
    ASSERT_TRUE(conversation) << conversation.error();
    conversation_id = *conversation;
    CliBackends cli;
    cli.codex = backend;
    auto made = make_router(std::make_shared<shell::RequestCounter>(), pool.get_executor(), http_api::HttpConfig{}, cli);
    ASSERT_TRUE(made) << made.error();
    router = *made;
  }

  FakeTools tools;
  job::Job job = *job::create();
  std::shared_ptr<clock::Clock> clock = std::make_shared<clock::SystemClock>();
  boost::asio::thread_pool pool{2};
  std::shared_ptr<CodexState> state;
  std::shared_ptr<CodexBackend> backend;
  std::vector<CancelSender> senders;
  test::TempDir chat_dir;
  std::unique_ptr<history::History> history;
  std::int64_t conversation_id = 0;
  std::shared_ptr<Router> router;  // after the pool: ended once the pool has been joined
};

// The translation of each delta, in order.
std::vector<std::string> shown(EventLog& log) {
  std::vector<std::string> out;
  for (const auto& event : log.events()) {
    if (auto* delta = std::get_if<records::DeltaEvent>(&event)) out.push_back(delta->sections.translation);
  }
  return out;
}

TEST_F(CodexCliTest, ArgumentsPromptAndAnswer) {
  // The answer is complete by the time the tool writes to standard error and exits with 1, so
  // neither may turn the run into a failure.
  tools.script("codex", "ask", std::string("read-all\n") + kAnswerLines + "err ignored\nexit 1\n");
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  // The same text twice adds nothing; reasoning after the first piece sends no thinking.
  EXPECT_EQ(log->types(), "started thinking delta delta done");
  auto done = log->last<records::DoneEvent>();
  EXPECT_EQ(done.sections.translation, "Xin chào");
  // The usage line has no cached count, and the field stays empty instead of becoming 0.
  EXPECT_EQ(done.timing.tokens, (records::Tokens{5, std::nullopt, 2}));
  EXPECT_TRUE(done.timing.thought);
  EXPECT_EQ(done.timing.provider, "codex");
  EXPECT_EQ(done.rate_limit, std::nullopt);
  auto runs = tools.runs("codex", "ask");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, exec_args("gpt-5.6-luna", "none", tools.folder()));
  // exec_args is also what the backend could be getting wrong, so two positions are pinned by
  // value: the effort setting at index 13, which the effort tests read as well, and the final "-",
  // which tells Codex to read the prompt from standard input.
  EXPECT_EQ(runs[0].args.at(13), "model_reasoning_effort=\"none\"");
  EXPECT_EQ(runs[0].args.back(), "-");
  EXPECT_EQ(runs[0].cwd, tools.folder().string());
  prompt::PromptInput request;
  request.text = "こんにちは";
  // The system text has no argument of its own here: it is written to standard input ahead of the
  // prompt, with a blank line between them.
  EXPECT_EQ(runs[0].stdin_text, std::string(prompt::system_text()) + "\n\n" + prompt::build_prompt(request));
}

// A run that says a few words, runs a read-only command, then answers: each agent message shows whole
// and the answer is the last one; no delta ever shows the start of one message joined to another.
TEST_F(CodexCliTest, SeveralAgentMessagesInOneRun) {
  struct Case {
    const char* name;
    const char* lines;
    std::vector<std::string> shown;  // the translation of each delta, in order
    std::string answer;
  };
  // Text without tags is shown as it stands, and command items add no delta. The last two cases
  // carry no item ids, so telling one message from the next cannot depend on them; in the third,
  // "Xin" even begins like the message before it and must still be shown as a new text.
  const std::vector<Case> cases = {
      {"a preamble, a command, the answer",
       R"(out {"type":"item.completed","item":{"id":"item_0","type":"agent_message","text":"Tôi xem đã."}}
out {"type":"item.started","item":{"id":"item_1","type":"command_execution","command":"ls","status":"in_progress"}}
out {"type":"item.completed","item":{"id":"item_1","type":"command_execution","command":"ls","exit_code":0}}
out {"type":"item.updated","item":{"id":"item_2","type":"agent_message","text":"<translation>Câu"}}
out {"type":"item.completed","item":{"id":"item_2","type":"agent_message","text":"<translation>Câu trả lời thật</translation>"}}
)",
       {"Tôi xem đã.", "Câu", "Câu trả lời thật"},
       "Câu trả lời thật"},
      {"a shorter second message",
       R"(out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Một câu dài, rồi tôi kiểm tra lại</translation>"}}
out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Câu ngắn</translation>"}}
)",
       {"Một câu dài, rồi tôi kiểm tra lại", "Câu ngắn"},
       "Câu ngắn"},
      {"a second message that starts like the first",
       R"(out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Xin chào anh</translation>"}}
out {"type":"item.updated","item":{"type":"agent_message","text":"<translation>Xin"}}
out {"type":"item.completed","item":{"type":"agent_message","text":"<translation>Xin lỗi</translation>"}}
)",
       {"Xin chào anh", "Xin", "Xin lỗi"},
       "Xin lỗi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools.script("codex", "ask", std::string("read-all\n") + c.lines);
    auto log = ask();
    ASSERT_TRUE(log->wait_finished());
    // The whole list is compared, so a joined text, a repeated one or a missing step fails here
    // even when the final answer is right.
    EXPECT_EQ(shown(*log), c.shown);
    EXPECT_EQ(log->last<records::DoneEvent>().sections.translation, c.answer);
  }
}

// The answer is the message that carries the answer's tags: a note after it, with or without a
// command between, neither takes its place on screen nor in the done event nor in the history,
// while a preamble before it still gives way to it. Messages without tags keep the last one. The
// tag may follow a few words on its line, and an answer that never closes still carries it.
TEST_F(CodexCliTest, TheAnswerIsTheMessageWithTheAnswersTags) {
  const std::string answer = "Cuộc họp được dời sang thứ Sáu tuần sau, anh nhé.";
  const std::string preamble = "Tôi sẽ xem bảng thuật ngữ trước.";
  const std::string note = "Đã kiểm tra thuật ngữ, bản dịch ở trên.";
  // dump() escapes line breaks within the text, so each message stays on one script line even when
  // it spans two lines itself, as in the last case below.
  auto message = [](const std::string& text, const std::string& kind = "item.completed") {
    json line = {{"type", kind}, {"item", {{"type", "agent_message"}, {"text", text}}}};
    return "out " + line.dump() + "\n";
  };
  const std::string command =
      R"(out {"type":"item.started","item":{"type":"command_execution","command":"cat glossary.md","status":"in_progress"}}
out {"type":"item.completed","item":{"type":"command_execution","command":"cat glossary.md","exit_code":0}}
)";
  const std::string tagged = "<translation>" + answer + "</translation>";
  struct Case {
    const char* name;
    std::string lines;
    std::vector<std::string> shown;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a preamble, the answer, a closing note",
       message(preamble) + message("<translation>Cuộc họp được dời", "item.updated") + message(tagged) +
           message("Xong."),
       {preamble, "Cuộc họp được dời", answer},
       answer},
      {"the answer, a command, a closing note",
       message(tagged) + command + message("Đã kiểm tra", "item.updated") + message(note),
       {answer},
       answer},
      {"a preamble, a command, the answer",
       message(preamble) + command + message(tagged),
       {preamble, answer},
       answer},
      {"messages without tags", message(preamble) + command + message(answer), {preamble, answer}, answer},
      {"a preamble naming the tag, then the answer without tags",
       message("I'll put the result in <translation> tags.") + message(answer),
       {"I'll put the result in <translation> tags.", answer},
       answer},
      {"the answer, then a note naming the tag",
       message(tagged) + message("The <translation> above keeps the original line breaks."),
       {answer},
       answer},
      {"the answer, a command, then a note naming the tag",
       message(tagged) + command + message("Kept the glossary terms inside <translation> as asked."),
       {answer},
       answer},
      {"a preamble naming the tag, then the tagged answer",
       message("I'll put the result in <translation> tags.") + message(tagged),
       {"I'll put the result in <translation> tags.", answer},
       answer},
      {"an answer after a few words on its line that never closes, then a plain note",
       message("Here you go: <translation>Cuộc họp được dời", "item.updated") +
           message("Here you go: <translation>" + answer) + message("Done."),
       {"Cuộc họp được dời", answer},
       answer},
      {"an answer right after words that never closes, then a plain note",
       message("Sure, <translation>Cuộc họp được dời", "item.updated") + message("Sure, <translation>" + answer) +
           message("Done."),
       {"Cuộc họp được dời", answer},
       answer},
      {"an answer after a few words on its line, closed, then a note naming the tag",
       message("Here you go: " + tagged) + message("The <translation> above keeps the original line breaks."),
       {answer},
       answer},
      {"a preamble naming the tag and the tagged answer in one message",
       message("I'll put the result in <translation> tags.\n<translation>Cuộc họp được dời", "item.updated") +
           message("I'll put the result in <translation> tags.\n" + tagged),
       {"Cuộc họp được dời", answer},
       answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools.script("codex", "ask", "read-all\n" + c.lines);
    auto translated = translate_in_a_chat("会議は来週の金曜日に変更になりました。");
    // Checked first because translate_in_a_chat() also returns after a timeout, when the events
    // read below may be absent. The exact count also catches a run that reports its end twice.
    ASSERT_EQ(translated.log->finished_count(), 1);
    EXPECT_EQ(shown(*translated.log), c.shown);
    EXPECT_EQ(translated.log->last<records::DoneEvent>().sections.translation, c.answer);
    EXPECT_EQ(translated.filed, c.answer);
  }
}

// A review's closing note that names one of its tags is no review: the verdict, the suggestion and
// its issues stay those of the tagged answer, on screen, in the done event and in the history.
TEST_F(CodexCliTest, AReviewsNoteNamingATagIsNotTheReview) {
  // An issue line has four fields separated by "||". The checks below expect the first,
  // "politeness", as the kind and the third, お送りいたします, as the proposed wording.
  const std::string review =
      "<verdict>suggest</verdict>\n<suggestion>明日、資料をお送りいたします。</suggestion>\n"
      "<suggestion_vi>Ngày mai tôi sẽ gửi tài liệu.</suggestion_vi>\n"
      "<issues>politeness || 送ります || お送りいたします || kính ngữ với khách hàng</issues>";
  // Between them the notes mention each of the four tags, so no single tag name can be enough to
  // make a later message replace the tagged answer.
  const std::vector<std::string> notes = {
      "I set <verdict> to suggest because of the keigo.",
      "The <suggestion> keeps your wording; <suggestion_vi> gives its meaning.",
      "Only one line in <issues>, as the rest was fine.",
  };
  std::size_t filed_reviews = 0;
  for (const auto& note : notes) {
    SCOPED_TRACE(note);
    json answer_line = {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", review}}}};
    json note_line = {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", note}}}};
    tools.script("codex", "ask", "read-all\nout " + answer_line.dump() + "\nout " + note_line.dump() + "\n");
    auto reviewed = translate_in_a_chat("明日、資料を送ります。", records::Direction::review_ja);
    ASSERT_EQ(reviewed.log->finished_count(), 1);
    // The last delta and the done event are checked separately: the note could spoil the text on
    // screen even if the final result were right.
    auto shown_last = reviewed.log->last<records::DeltaEvent>().sections;
    EXPECT_EQ(shown_last.verdict, "suggest");
    EXPECT_EQ(shown_last.suggestion, "明日、資料をお送りいたします。");
    auto done = reviewed.log->last<records::DoneEvent>().sections;
    EXPECT_EQ(done.verdict, "suggest");
    EXPECT_EQ(done.suggestion, "明日、資料をお送りいたします。");
    EXPECT_EQ(done.suggestion_vi, "Ngày mai tôi sẽ gửi tài liệu.");
    EXPECT_EQ(done.issues, "politeness || 送ります || お送りいたします || kính ngữ với khách hàng");
    // For this direction the filed text is the suggestion, as there is no translation.
    EXPECT_EQ(reviewed.filed, "明日、資料をお送りいたします。");
    auto issues = history->recent_issues("ja", 100);
    ASSERT_TRUE(issues) << issues.error();
    ++filed_reviews;
    // All notes share one history, so the total must grow by one issue each time: 1, 2, 3. A note
    // taken for the answer would break that count.
    ASSERT_EQ(issues->size(), filed_reviews);
    EXPECT_EQ(issues->front().kind, "politeness");
    EXPECT_EQ(issues->front().fix, "お送りいたします");
  }
}

TEST_F(CodexCliTest, RejectedEffortMovesOnAndIsRemembered) {
  // The two lines marked [effort="none"] act just in a run started with that effort. The first
  // process therefore reports a rejection and exits, and the second, with "minimal", goes on to
  // the answer.
  tools.script("codex", "ask", std::string("read-all\n") +
                                   R"([effort="none"] out {"type":"error","message":"Unsupported value: reasoning effort 'none'"}
[effort="none"] exit 1
)" + kAnswerLines);
  auto first = ask();
  ASSERT_TRUE(first->wait_finished());
  // Two processes served this question, yet there is one started event and no error: the rejected
  // try stays hidden from the user.
  EXPECT_EQ(first->types(), "started thinking delta delta done");
  auto second = ask();
  ASSERT_TRUE(second->wait_finished());
  auto runs = tools.runs("codex", "ask");
  // The first question takes two runs, "none" and then "minimal". The second goes straight to
  // "minimal" because the state kept the position that worked, 1 counting from 0, so there are
  // three runs and not four.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args.at(13), "model_reasoning_effort=\"none\"");
  EXPECT_EQ(runs[1].args.at(13), "model_reasoning_effort=\"minimal\"");
  EXPECT_EQ(runs[2].args.at(13), "model_reasoning_effort=\"minimal\"");
  EXPECT_EQ(state->remembered_effort("gpt-5.6-luna"), 1u);
}

TEST_F(CodexCliTest, EveryEffortRejected) {
  // Here the rejection comes on standard error and not as an error line, and it must be recognized
  // all the same. Each of the three efforts is tried once, after which the run gives up with its
  // own message instead of the tool's.
  tools.script("codex", "ask", "read-all\nerr reasoning effort unsupported\nexit 1\n");
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->last<records::ErrorEvent>(),
            (records::ErrorEvent{AiErrorKind::cli, "The model rejected every reasoning effort", std::nullopt}));
  EXPECT_EQ(tools.runs("codex", "ask").size(), 3u);
}

TEST_F(CodexCliTest, ARejectionAfterAnswerTextIsAnError) {
  tools.script("codex", "ask", R"(read-all
out {"type":"item.updated","item":{"type":"agent_message","text":"<translation>a"}}
out {"type":"turn.failed","error":{"message":"reasoning effort broke"}}
)");
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::cli, "reasoning effort broke", std::nullopt}));
  // The message mentions reasoning effort and would normally lead to another try. Text has already
  // been shown by then, and a new run would start the answer over, so the error is passed on after
  // a single run.
  EXPECT_EQ(tools.runs("codex", "ask").size(), 1u);
}

// Codex 0.177.3 reports its own reconnects as "error" lines and carries on.
const char* kReconnect1 = R"line(out {"type":"error","message":"Reconnecting... 1/5 (stream disconnected before completion: …)"})line";
const char* kReconnect2 = R"line(out {"type":"error","message":"Reconnecting... 2/5 (stream disconnected before completion: …)"})line";

TEST_F(CodexCliTest, TheToolsReconnectNoticesDoNotEndTheRun) {
  tools.script("codex", "ask", std::string("read-all\n") + kReconnect1 + "\n" + kReconnect2 + "\n" + kAnswerLines);
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->types(), "started thinking delta delta done");
  EXPECT_EQ(log->last<records::DoneEvent>().sections.translation, "Xin chào");

  // After its retries the tool's final failure ends the run.
  tools.script("codex", "ask", std::string("read-all\n") + kReconnect1 + "\n" + kReconnect2 + "\n" +
                                   R"(out {"type":"error","message":"stream disconnected before completion: …"})" "\n");
  auto failed = ask();
  ASSERT_TRUE(failed->wait_finished());
  // The same words that were harmless inside a numbered notice end the run when they come without
  // "Reconnecting... n/m" in front, and they are classified as a network error.
  EXPECT_EQ(failed->last<records::ErrorEvent>(),
            (records::ErrorEvent{AiErrorKind::network, "stream disconnected before completion: …", std::nullopt}));
  // One run for each question: the backend does not start the tool again after its final failure.
  EXPECT_EQ(tools.runs("codex", "ask").size(), 2u);
}

TEST_F(CodexCliTest, NoAnswerAndNoErrorText) {
  // A failed turn without a message and a run that prints nothing at all are told apart by their
  // fixed texts. In the second case, the exit code 2 does not appear in the message.
  tools.script("codex", "ask", "read-all\nout {\"type\":\"turn.failed\",\"error\":{}}\n");
  auto failed = ask();
  ASSERT_TRUE(failed->wait_finished());
  EXPECT_EQ(failed->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::cli, "The request failed", std::nullopt}));
  tools.script("codex", "ask", "read-all\nexit 2\n");
  auto empty = ask();
  ASSERT_TRUE(empty->wait_finished());
  EXPECT_EQ(empty->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::cli, "Codex returned no text", std::nullopt}));
}

// A tool that writes much to its standard error before answering still answers: the error stream
// is read while the output is.
TEST_F(CodexCliTest, StandardErrorIsDrainedWhileTheOutputIsRead) {
  // 1,048,576 bytes is far more than a pipe holds (64 KiB by default on Linux). If the error
  // stream were read after the output, the tool would block before its first answer line and the
  // run would end at the 5 s limit.
  tools.script("codex", "ask", std::string("read-all\nerrbulk 1048576\n") + kAnswerLines);
  auto log = ask();
  ASSERT_TRUE(log->wait_finished());
  EXPECT_EQ(log->last<records::DoneEvent>().sections.translation, "Xin chào");
}

// A tool that closes its output but does not exit is not waited for without end: nothing but the
// exit wait can end this run (the answer limit is an hour), and the standard error decides it.
TEST_F(CodexCliTest, TheExitWaitIsBounded) {
  remake([](CodexConfig& config) {
    config.exit_wait = 200ms;
    config.answer_limit = 1h;
  });
  // "close-out" ends the output while "hang" keeps the process alive, so reading finishes but the
  // exit does not come. What was written to standard error before that has to be enough to name
  // the failure.
  tools.script("codex", "ask", "read-all\nerr not logged in\nclose-out\nhang\n");
  auto log = ask();
  // The wait allows for a slow machine but is still far shorter than the answer limit of an hour,
  // so passing shows that the 200 ms exit wait ended the run.
  ASSERT_TRUE(log->wait_finished(60s));
  EXPECT_EQ(log->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::not_logged_in, "not logged in", std::nullopt}));
}

TEST_F(CodexCliTest, NotFoundAndBadModel) {
  remake([](CodexConfig& config) { config.env = env::fixed({{"PATH", "/nonexistent"}}); });
  auto missing = ask();
  ASSERT_TRUE(missing->wait_finished());
  EXPECT_EQ(missing->types(), "error");
  EXPECT_EQ(missing->last<records::ErrorEvent>(), (records::ErrorEvent{AiErrorKind::not_installed, "Codex is not installed", std::nullopt}));
  // The fake tool can be found again from here on, so the second error must come from the model
  // name "-c", which starts with a dash like an option. No run is recorded for either question.
  remake({});
  auto bad = ask("-c");
  ASSERT_TRUE(bad->wait_finished());
  EXPECT_EQ(bad->types(), "error");
  EXPECT_TRUE(tools.runs("codex", "ask").empty());
}

TEST(CodexClassify, Texts) {
  struct Case {
    std::string text;
    AiErrorKind kind;
  };
  // Several texts match more than one kind and so fix the order of the tests: "unauthorized
  // client" is blocked before it can count as a login problem, and "401 and quota" is a login
  // problem before it can count as a rate limit.
  const std::vector<Case> cases = {
      {"unauthorized client", AiErrorKind::blocked},       {"401 and quota", AiErrorKind::not_logged_in},
      {"Please sign in", AiErrorKind::not_logged_in},      {"Quota exceeded", AiErrorKind::rate_limited},
      {"HTTP 429", AiErrorKind::rate_limited},             {"error sending request for url", AiErrorKind::network},
      {"Connection refused (disconnected)", AiErrorKind::network}, {"stream disconnected before completion", AiErrorKind::network},
      {"odd", AiErrorKind::cli},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error(c.text).kind, c.kind) << c.text;
  // Messages are cut to 300 characters, not bytes: the next check passes 300 letters of three
  // bytes each, 900 bytes in UTF-8, and expects them back whole.
  EXPECT_EQ(classify_error(std::string(1000, 'x')).message, std::string(300, 'x'));
  std::string letters;
  for (int i = 0; i < 300; ++i) letters += "語";
  EXPECT_EQ(classify_error(letters).message, letters);
  EXPECT_TRUE(is_effort_rejected("Reasoning EFFORT none"));
  EXPECT_TRUE(is_effort_rejected("reasoning unsupported"));
  // "reasoning" is the word that cannot be missing: together with either "effort" or "unsupported"
  // it marks a rejection, but those two without it do not. Case is ignored.
  EXPECT_FALSE(is_effort_rejected("effort unsupported"));
  EXPECT_TRUE(is_retry_notice("Reconnecting... 2/5 (stream disconnected before completion: …)"));
  EXPECT_TRUE(is_retry_notice("Reconnecting... 10/10"));
  // A notice has to begin with the exact, case-sensitive prefix and have a number on both sides of
  // the slash. The last text holds a full notice in its middle and still counts as final, so the
  // match is tied to the start.
  for (const char* final_text : {"Reconnecting...", "Reconnecting... /5", "Reconnecting... 2/", "reconnecting... 2/5",
                                 "stream disconnected before completion: Reconnecting... 2/5"}) {
    EXPECT_FALSE(is_retry_notice(final_text)) << final_text;
  }
}

TEST(CodexEvents, Parsing) {
  EXPECT_EQ(parse_event(json{{"type", "error"}}).text, "Codex error");
  // An agent message with empty text is no message event, so it cannot produce an empty delta or
  // stand in for the answer.
  EXPECT_EQ(parse_event(json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", ""}}}}).kind,
            CodexEvent::Kind::other);
  // An error item is recognized at any stage, here as it starts, and lacks the default text that a
  // top-level error gets: its message is simply empty.
  auto item_error = parse_event(json{{"type", "item.started"}, {"item", {{"type", "error"}}}});
  EXPECT_EQ(item_error.kind, CodexEvent::Kind::item_error);
  EXPECT_EQ(item_error.text, "");
  auto usage = parse_event(json{{"type", "turn.completed"}});
  EXPECT_EQ(usage.kind, CodexEvent::Kind::usage);
  EXPECT_EQ(usage.usage, records::Tokens{});
  // A type that is not a string makes the line one to ignore; it must not throw, since the lines
  // come from another program.
  EXPECT_EQ(parse_event(json{{"type", 3}}).kind, CodexEvent::Kind::other);
}

TEST(CodexFind, PathThenOwnToolsThenUserBin) {
  FakeTools on_path;
  test::TempDir data;
  test::TempDir home;
  auto tools_folder = data.path() / "com.tolvenmarch.desktop" / "tools";
  std::filesystem::create_directories(tools_folder);
  std::filesystem::create_symlink(FakeTools::program(), tools_folder / "codex");
  // PATH is left out on purpose, so the lookups using these variables show the fallbacks;
  // with_path adds it to prove that a tool on PATH comes before the program's own copy.
  std::map<std::string, std::string, std::less<>> vars = {{"XDG_DATA_HOME", data.path().string()}, {"HOME", home.path().string()}};
  auto with_path = vars;
  with_path["PATH"] = on_path.folder().string();
  EXPECT_EQ(find_codex(env::fixed(with_path)), on_path.codex());
  EXPECT_EQ(find_codex(env::fixed(vars)), tools_folder / "codex");
  EXPECT_EQ(own_codex_path(env::fixed(vars)), tools_folder / "codex");
  std::filesystem::remove(tools_folder / "codex");
  // Nothing is left at this point: no PATH, no own copy, and the link under HOME is created
  // further down. The result is empty, unlike the Claude backend, which names a default path.
  EXPECT_EQ(find_codex(env::fixed(vars)), std::nullopt);
  EXPECT_EQ(own_codex_path(env::fixed(vars)), tools_folder / "codex");  // named even when absent
  std::filesystem::create_directories(home.path() / ".local" / "bin");
  std::filesystem::create_symlink(FakeTools::program(), home.path() / ".local" / "bin" / "codex");
  EXPECT_EQ(find_codex(env::fixed(vars)), home.path() / ".local" / "bin" / "codex");
}

}  // namespace
}  // namespace tolvenmarch::provider::codex_cli
