/*
 * Turns stored review mistakes into one AI request and its answer into stored advice. The mistakes
 * are joined into lines and handed to the router with a consumer that keeps only the outcome in a
 * shared slot. When the run finishes, a callback empties the slot, parses the advice and stores
 * it. Each failure on the way ends in `done` with a text, and nothing is stored then.
 */
#include "ai/writing_advice.h"

#include <mutex>
#include <variant>

#include "history/history.h"
#include "util/unicode.h"

namespace tolvenmarch::ai {
namespace {

struct Texts {
  std::string_view no_issues;
  std::string_view no_answer;
  std::string_view no_advice;
};

constexpr Texts kVietnamese{"Chưa có lỗi nào để phân tích", "AI không trả lời", "AI không trả về lời khuyên"};
constexpr Texts kJapanese{"分析できる誤りがまだありません", "AIから応答がありません", "AIから助言が返りませんでした"};

bool is_marker(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Drops the leading run of "-", "•", digits and dots.
std::string_view without_marker(std::string_view line) {
  // The bullet takes three bytes in UTF-8, so it is matched as a string, not as one char. "12.
  // Title" leaves " Title": the space ends the run and the caller trims it.
  constexpr std::string_view kBullet = "\u2022";
  while (!line.empty()) {
    if (is_marker(line.front())) line.remove_prefix(1);
    else if (line.starts_with(kBullet)) line.remove_prefix(kBullet.size());
    else break;
  }
  return line;
}

// The lines are views into `text`, which must outlive them. "a\n" gives one line, not two, while
// blank lines in the middle are kept.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Gives at least one field, even for an empty line, and keeps empty ones in place: "a || || c"
// gives "a", "" and "c".
std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  while (true) {
    auto bar = line.find("||");
    fields.push_back(unicode::trim(line.substr(0, bar)));
    if (bar == std::string_view::npos) return fields;
    line.remove_prefix(bar + 2);
  }
}

std::string issue_lines(const std::vector<prompt::ReviewIssue>& issues) {
  std::string text;
  for (const auto& issue : issues) {
    if (!text.empty()) text += '\n';
    text += issue.kind + " || " + issue.wrong + " || " + issue.fix;
  }
  return text;
}

// What one request's consumer keeps: nothing, the error's message or the final sections.
struct AdviceSlot {
  // Guards `content`, which the consumer writes and the completion callback takes.
  std::mutex mutex;
  std::variant<std::monostate, std::string, records::Sections> content;
};

provider::Consumer advice_consumer(std::shared_ptr<AdviceSlot> slot) {
  // Other events, such as deltas, are ignored. A later error or done replaces an earlier one, so
  // the slot ends with the last outcome.
  return [slot = std::move(slot)](records::StreamEvent event) {
    if (auto* error = std::get_if<records::ErrorEvent>(&event)) {
      std::lock_guard lock(slot->mutex);
      slot->content = error->message;
    } else if (auto* done = std::get_if<records::DoneEvent>(&event)) {
      std::lock_guard lock(slot->mutex);
      slot->content = done->sections;
    }
  };
}

}  // namespace

std::vector<records::AdviceItem> parse_advice_items(std::string_view text) {
  std::vector<records::AdviceItem> items;
  for (std::string_view line : split_lines(text)) {
    // Only kept items count, so skipped lines do not use up the limit.
    if (items.size() == kAdviceItemLimit) break;
    std::string rest = unicode::trim(without_marker(unicode::trim(line)));
    if (rest.empty()) continue;
    auto fields = split_fields(rest);
    // Makes the second and third fields readable on a short line: "1. Title || Advice" gets an
    // empty example. Fields past the third are ignored.
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    if (fields[0].empty()) continue;
    items.push_back({fields[0], fields[1], fields[2]});
  }
  return items;
}

void writing_advice_make(const AdviceServices& services, records::Lang lang,
                         std::function<void(Result<records::WritingAdvice>)> done) {
  const std::string lang_word(records::word(lang));
  auto issues = services.history->recent_issues(lang_word, kAdviceIssueLimit);
  // This failure and the empty list below call `done` directly, before the function returns, so a
  // caller must be ready for that.
  if (!issues) return done(fail(issues.error()));
  // Refers to a namespace-scope constant, so the callback below can keep the reference after this
  // function has returned.
  const Texts& texts = services.user_japanese ? kJapanese : kVietnamese;
  if (issues->empty()) return done(fail(std::string(texts.no_issues)));

  auto request = std::make_shared<prompt::PromptInput>();
  request->text = issue_lines(*issues);
  request->direction = records::Direction::writing_advice;
  request->user_japanese = services.user_japanese;
  request->advice_japanese = lang == records::Lang::ja;
  request->keigo = records::Keigo::polite;

  auto slot = std::make_shared<AdviceSlot>();
  auto& router = *services.router;
  router.run(request, advice_consumer(slot), services.plan(), router.next_request_id(),
             [slot, history = services.history, lang_word, &texts, done = std::move(done)] {
               std::variant<std::monostate, std::string, records::Sections> content;
               {
                 std::lock_guard lock(slot->mutex);
                 // The outcome is moved out under the lock and examined after it is released, so
                 // neither the database call nor `done` runs with the mutex held.
                 content = std::exchange(slot->content, std::monostate{});
               }
               if (std::holds_alternative<std::monostate>(content)) return done(fail(std::string(texts.no_answer)));
               if (auto* message = std::get_if<std::string>(&content)) return done(fail(*message));
               auto items = parse_advice_items(std::get<records::Sections>(content).advice);
               // Checked before storing, so an answer without one usable line leaves the earlier
               // advice in place.
               if (items.empty()) return done(fail(std::string(texts.no_advice)));
               auto stored = history->set_writing_advice(lang_word, items);
               if (!stored) return done(fail(stored.error()));
               done(std::move(*stored));
             });
}

}  // namespace tolvenmarch::ai
