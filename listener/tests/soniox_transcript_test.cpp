/*
 * Feeds hand-built tokens to apply_response, one reply at a time, and compares the JSON lines it
 * writes with exact text. State carries over from reply to reply within a test: the next sequence
 * number, the partial last shown, the open sentence and its translation, and a pending finalize.
 * Replies in a test therefore depend on their order. Time moves only when a test advances the
 * virtual clock, which decides whether a partial is due or held back.
 */
#include "soniox_transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvenmarch::soniox {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// Builds a final token with no translation status. Times are in milliseconds from the start of the
// connection's audio, while the expected lines show seconds.
Token spoken(std::string text, std::optional<std::string> language = {}, std::optional<std::uint64_t> start = {},
             std::optional<std::uint64_t> end = {}) {
  return Token{std::move(text), start, end, true, std::move(language), {}};
}
Token tentative(std::string text) { return Token{std::move(text), {}, {}, false, {}, {}}; }
Token translated(std::string text, bool is_final = true) {
  return Token{std::move(text), {}, {}, is_final, {}, "translation"};
}
Token marker(std::string text) { return Token{std::move(text), {}, {}, true, {}, {}}; }

// state_ is built from clock_ and acks_, and its callback fills lines_, so it has to be declared
// after them: members are initialised in declaration order.
class Transcript : public testing::Test {
 protected:
  // Applies one reply and returns the lines it wrote.
  std::vector<std::string> reply(std::vector<Token> tokens) {
    // Lines of earlier replies are dropped, so each expectation covers one call only. The session
    // state is kept.
    lines_.clear();
    apply_response(state_, Response{std::move(tokens), false, {}, {}});
    return lines_;
  }
  std::vector<std::string> flush() {
    lines_.clear();
    flush_connection(state_);
    return lines_;
  }
  bool acknowledged() {
    Acknowledgement ack;
    // Receiving takes the acknowledgement out of the channel, so one acknowledgement makes this
    // true once.
    return acks_.second.try_receive(ack) == listener::Received::value;
  }

  clock::VirtualClock clock_;
  std::vector<std::string> lines_;
  std::pair<listener::Sender<Acknowledgement>, listener::Receiver<Acknowledgement>> acks_ =
      listener::make_channel<Acknowledgement>();
  SessionState state_{clock_, [this](const protocol::Event& e) { lines_.push_back(protocol::format_event(e)); },
                      [](std::string_view) {}, acks_.first};
};

TEST_F(Transcript, JapaneseSentenceClosedByEndMarker) {
  clock_.advance(300ms);
  EXPECT_THAT(reply({tentative("こん")}), ElementsAre(R"({"type":"partial","text":"こん"})"));
  clock_.advance(300ms);
  // The partial on show is cleared before the final that replaces it. The end time 900 ms is
  // written as 0.9.
  EXPECT_THAT(reply({spoken("こんにちは", "ja", 0, 900), marker("<end>")}),
              ElementsAre(R"({"type":"partial","text":""})",
                          R"({"type":"final","seq":0,"text":"こんにちは","lang":"ja","start":0.0,"end":0.9})"));
  EXPECT_EQ(state_.next_seq, 1u);
}

TEST_F(Transcript, TranslationGrowsThenClosesAndLateTokensAreDropped) {
  EXPECT_THAT(reply({spoken("Xin chào", "vi", 100, 700)}), IsEmpty());  // partial held back by the pace
  // The first translated token closes the spoken sentence, so its final comes out without any end
  // marker and the translation takes the same number.
  EXPECT_THAT(reply({translated("Hello")}),
              ElementsAre(R"({"type":"final","seq":0,"text":"Xin chào","lang":"vi","start":0.1,"end":0.7})",
                          R"({"type":"translation","seq":0,"text":"Hello","done":false})"));
  // A translated token that is not final adds nothing: " tentative" does not appear in the text.
  EXPECT_THAT(reply({translated(" world"), translated(" tentative", false)}),
              ElementsAre(R"({"type":"translation","seq":0,"text":"Hello world","done":false})"));
  // The sentence was closed already, so the marker only finishes the translation; no second final
  // is written.
  EXPECT_THAT(reply({marker("<end>")}),
              ElementsAre(R"({"type":"translation","seq":0,"text":"Hello world","done":true})"));
  EXPECT_THAT(reply({translated("late")}), IsEmpty());
  EXPECT_FALSE(state_.translation_text);
}

TEST_F(Transcript, OneReplyWritesFinalsThenTranslationsClosingOnesFirst) {
  clock_.advance(1s);
  EXPECT_THAT(reply({tentative("A")}), ElementsAre(R"({"type":"partial","text":"A"})"));
  // "a" closes sentence A as 0, "B" then finishes translation 0, and "b" closes B as 1. The lines
  // are grouped by kind, not in token order. "C" writes no partial, since the clock has not moved
  // since the last one.
  EXPECT_THAT(reply({spoken("A"), translated("a"), spoken("B"), translated("b"), tentative("C")}),
              ElementsAre(R"({"type":"partial","text":""})",
                          R"({"type":"final","seq":0,"text":"A","lang":"vi","start":0.0,"end":0.0})",
                          R"({"type":"final","seq":1,"text":"B","lang":"vi","start":0.0,"end":0.0})",
                          R"({"type":"translation","seq":0,"text":"a","done":true})",
                          R"({"type":"translation","seq":1,"text":"b","done":false})"));
}

TEST_F(Transcript, EmptySentencesUseNoNumber) {
  // U+3000 is the ideographic space, so the sentence trims to nothing: no final is written, and
  // "orphan" has no sentence to belong to. The next real sentence still gets number 0.
  EXPECT_THAT(reply({spoken(" \u3000 "), marker("<end>"), translated("orphan")}), IsEmpty());
  EXPECT_THAT(reply({spoken(" 次 "), marker("<fin>")}),
              ElementsAre(R"({"type":"final","seq":0,"text":"次","lang":"ja","start":0.0,"end":0.0})"));
}

TEST_F(Transcript, TimesAddTheOffsetAndFallBackWhenMissing) {
  state_.offset_ms = 2100;
  // The end is the latest one known, not that of the last token: 2480 + 2100 = 4580 ms, although
  // "c" ends at 2000. The start is 1200 + 2100 = 3300 ms.
  EXPECT_THAT(reply({spoken("a", {}, 1200, 1500), spoken("b", {}, {}, 2480), spoken("c", {}, 1300, 2000),
                     marker("<end>")}),
              ElementsAre(R"({"type":"final","seq":0,"text":"abc","lang":"vi","start":3.3,"end":4.58})"));
  // With no start time the end stands in for it: 1000 + 2100 = 3100 ms for both.
  EXPECT_THAT(reply({spoken("d", {}, {}, 1000), marker("<end>")}),
              ElementsAre(R"({"type":"final","seq":1,"text":"d","lang":"vi","start":3.1,"end":3.1})"));
  // With no times at all both fall back to the offset, 2100 ms.
  EXPECT_THAT(reply({spoken("e"), marker("<end>")}),
              ElementsAre(R"({"type":"final","seq":2,"text":"e","lang":"vi","start":2.1,"end":2.1})"));
}

TEST_F(Transcript, LanguageFromTagCountsElseFromScript) {
  struct Case {
    std::vector<Token> tokens;
    const char* lang;
  };
  // Spaces do not count: "a b c d" ties 4 to 4 with the Japanese, and a tie goes to ja. Without
  // tags the script decides, and Japanese characters weigh more: 2 against 5 Latin letters still
  // give ja, 1 against 5 gives vi.
  std::vector<Case> cases = {
      {{spoken("あい う", "ja"), spoken("abcde", "vi")}, "\"vi\""},
      {{spoken("あいうえ", "ja"), spoken("a b c d", "vi")}, "\"ja\""},
      {{spoken("東京", "ja"), spoken(" Tokyo Osaka", "en")}, "\"ja\""},  // only ja and vi are counted
      {{spoken("Xin chào")}, "\"vi\""},
      {{spoken("東京 Tokyo")}, "\"ja\""},
      {{spoken("東 Tokyo")}, "\"vi\""},
      {{spoken("12:30 — 15!")}, "null"},
  };
  for (auto& c : cases) {
    c.tokens.push_back(marker("<end>"));
    // All cases share one state, so the sequence number rises from case to case; that is why only
    // the lang field is compared.
    auto lines = reply(c.tokens);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::HasSubstr(std::string("\"lang\":") + c.lang + ",")) << lines[0];
  }
}

TEST(LanguageByScript, CountsJapaneseAgainstLatinLetters) {
  using protocol::SpokenLang;
  EXPECT_EQ(language_by_script("Tiếng Việt"), SpokenLang::vi);
  EXPECT_EQ(language_by_script("カタカナ ok"), SpokenLang::ja);
  EXPECT_EQ(language_by_script("ΑΒΓΔ"), SpokenLang::vi);  // Greek letters lie in the Latin-range check
  // Arabic digits, dots and spaces count for neither language, which leaves no answer.
  EXPECT_EQ(language_by_script("١٢٣ ..."), std::nullopt);
}

TEST_F(Transcript, FinalizeIsAcknowledgedOnlyWhenPendingAndAfterTheEvents) {
  reply({spoken("はい"), marker("<fin>")});
  EXPECT_FALSE(acknowledged());

  state_.finalize_pending = true;
  // An end marker closes the sentence but does not answer a finalize; the request stays pending
  // until "<fin>" arrives.
  reply({spoken("一"), marker("<end>")});
  EXPECT_FALSE(acknowledged());
  EXPECT_TRUE(state_.finalize_pending);

  bool written_before_ack = false;
  // Looks into the channel at the moment an event is written. An acknowledgement sent too early
  // would be found here and turn the flag false.
  state_.events = [&](const protocol::Event&) { written_before_ack = !acknowledged(); };
  reply({spoken("二"), marker("<fin>")});
  EXPECT_TRUE(written_before_ack);
  EXPECT_FALSE(state_.finalize_pending);
}

TEST_F(Transcript, PartialsArePacedToOneIn200ms) {
  clock_.advance(300ms);
  EXPECT_THAT(reply({tentative("one")}), ElementsAre(R"({"type":"partial","text":"one"})"));
  clock_.advance(100ms);
  EXPECT_THAT(reply({tentative("two")}), IsEmpty());
  clock_.advance(150ms);
  // 250 ms after the last partial a new one is due. Final and tentative text are joined as they
  // are and trimmed only at the ends, so both inner spaces stay. "two" is gone, because each reply
  // replaces the tentative text.
  EXPECT_THAT(reply({spoken("one "), tentative(" three ")}), ElementsAre(R"({"type":"partial","text":"one  three"})"));
  clock_.advance(500ms);
  EXPECT_THAT(reply({tentative(" three ")}), IsEmpty());  // same text: nothing new
  clock_.advance(10ms);
  EXPECT_THAT(reply({}), ElementsAre(R"({"type":"partial","text":"one"})"));  // tentative text went away
}

TEST_F(Transcript, ClearingPartialIsForcedButOnlyWhenSomethingShows) {
  clock_.advance(300ms);
  reply({spoken("まだ")});
  // The clock has not moved since "まだ" was shown, yet the clearing partial is written: it does not
  // wait for the pace.
  EXPECT_THAT(reply({marker("<end>")}),
              ElementsAre(R"({"type":"partial","text":""})",
                          R"({"type":"final","seq":0,"text":"まだ","lang":"ja","start":0.0,"end":0.0})"));
}

TEST_F(Transcript, ConnectionFlushClosesSentenceAndTranslationButLeavesTentativeText) {
  clock_.advance(300ms);
  reply({tentative("半分")});
  // Tentative text alone gives a flush nothing to close, and the partial on show is left as it is.
  EXPECT_THAT(flush(), IsEmpty());
  EXPECT_EQ(state_.last_partial, "半分");

  // "Hi" closes "Chào" as 0, and "Tạm biệt" finishes that translation and stays open, so the flush
  // has only sentence 1 to close.
  reply({spoken("Chào"), translated("Hi"), spoken("Tạm biệt")});
  // The reply's own clearing partial already replaced "半分"; the held-back "Tạm biệt" never showed.
  EXPECT_THAT(flush(), ElementsAre(R"({"type":"final","seq":1,"text":"Tạm biệt","lang":"vi","start":0.0,"end":0.0})"));
  reply({spoken("Một"), translated("One")});
  // The final for "Một" went out with the reply, so the flush only marks its translation done.
  EXPECT_THAT(flush(), ElementsAre(R"({"type":"translation","seq":2,"text":"One","done":true})"));
}

TEST_F(Transcript, ReplyStatusIsPassedBackAfterTheTokensApply) {
  // The reply carries an error as well as tokens. The sentence is still numbered, so an error does
  // not stop the tokens from being applied.
  auto status = apply_response(state_, Response{{spoken("x"), marker("<end>")}, true, 401, "no key"});
  EXPECT_TRUE(status.finished);
  EXPECT_EQ(status.error_code, 401);
  EXPECT_EQ(status.error_message, "no key");
  EXPECT_EQ(state_.next_seq, 1u);
}

}  // namespace
}  // namespace tolvenmarch::soniox
