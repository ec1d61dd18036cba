// History: the one connection to history.db behind one mutex. It opens and upgrades the file and
// offers the queries on conversations, threads, messages, reviews and the personal glossary; other
// modules with queries of their own run them through `locked`. Every operation holds the mutex from
// its first statement to its last and returns SQLite's error text unchanged. Times are Unix
// milliseconds from the injected clock, read once per operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/sqlite.h"
#include "prompt/prompt.h"
#include "records/wire.h"
#include "records/writing_advice.h"
#include "util/result.h"

namespace tolvenmarch::clock {
class Clock;
}

namespace tolvenmarch::history {

using records::Keigo;
using records::TermKind;
using records::TextLang;

// For text in the key language, the language the user chose to translate it into.
using TargetMap = std::map<TextLang, TextLang>;

struct ConversationPrefs {
  std::string name;
  std::optional<Keigo> keigo;
  TargetMap targets;
};

struct ThreadRow {
  std::int64_t id = 0;
  std::string title;
  std::int64_t last_active = 0;
};

struct ContextMessage {
  std::string direction;
  std::string source;
  std::string result;
  bool mine = true;
};

struct NewMessage {
  std::string direction;
  std::string source;
  std::string result;
  std::string back;
  std::string model;
  std::uint32_t prompt_version = 0;
  std::optional<std::int64_t> first_token_ms;
  std::int64_t total_ms = 0;
  bool mine = true;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> cached_tokens;
  std::optional<std::int64_t> output_tokens;
};

struct UsageSpan {
  std::optional<std::int64_t> oldest;  // created_at of the oldest message
  std::int64_t count = 0;
};

struct GlossaryTerm {
  std::int64_t id = 0;
  std::string ja;
  std::string vi;
  std::string note;
  TermKind kind = TermKind::term;
};

// The ids of a message filed in a thread made for it.
struct ThreadAndMessage {
  std::int64_t thread_id = 0;
  std::int64_t message_id = 0;
};

// Which half of `add_thread_with_message` failed, and how.
struct NewThreadError {
  bool creating_thread = false;  // true: the thread insert failed; false: the message
  Error text;
};

// Writing statistics of one language over a period.
struct IssueCount {
  std::string kind;
  std::int64_t count = 0;
};

struct RepeatedIssue {
  std::string kind;
  std::string wrong;
  std::string fix;
  std::int64_t count = 0;
};

struct RecentIssue {
  std::string kind;
  std::string wrong;
  std::string fix;
  std::string explanation;
  std::int64_t created_at = 0;
};

struct LangStats {
  std::string lang;  // "ja" or "vi"
  std::int64_t reviews = 0;
  std::int64_t clean = 0;
  std::vector<IssueCount> kinds;
  std::vector<RepeatedIssue> repeated;  // at most 10
  std::vector<RecentIssue> recent;      // at most 20
};

struct WritingStats {
  std::vector<LangStats> languages;  // ja, then vi
};

struct MeetingSummary {
  std::int64_t id = 0;
  std::string app;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t sentences = 0;
};

struct MeetingSentence {
  std::int64_t id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string lang;
  std::string source;
  std::optional<std::string> translation;
};

// A wipe that failed: `deleted` tells whether the rows were already gone (only the compaction
// after the deletes failed).
struct WipeFailure {
  bool deleted = false;
  Error text;
};

// The language of the texts a restore answers with.
enum class MessageLang { vi, ja };

// Unix milliseconds now; a clock before 1970 gives 0.
using NowMs = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// The stored form of a conversation's targets, such as "vi=ja,ja=en".
TargetMap parse_targets(std::string_view stored);
std::string format_targets(const TargetMap& targets);

// now − count × unit_ms, held to the signed 64-bit range instead of overflowing: a huge count gives
// the smallest time (everything is after it), a huge negative count the largest.
std::int64_t cutoff_before(std::int64_t now, std::int64_t count, std::int64_t unit_ms);

class History {
 public:
  // Creates the parent folder when missing, opens or creates the file, turns on WAL and foreign keys
  // and upgrades the schema.
  static Result<std::unique_ptr<History>> open(const std::filesystem::path& path, NowMs now = system_now_ms);
  // The same with times from the program's clock, which must outlive the History.
  static Result<std::unique_ptr<History>> open(const std::filesystem::path& path, const clock::Clock& clock);

  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Unix milliseconds now, from the clock the History was opened with.
  std::int64_t now_ms() const { return now(); }

  // Runs `work(db, now_ms)` under the connection mutex, for queries kept in other modules.
  template <class Work>
  auto locked(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(db_, now());
  }

  // Conversations and threads.
  Result<std::int64_t> conversation_for(std::string_view app, std::string_view org, std::string_view workspace,
                                        std::string_view name);
  Result<std::optional<ConversationPrefs>> conversation(std::int64_t conversation_id);
  Result<void> set_keigo(std::int64_t conversation_id, Keigo keigo);
  Result<void> set_target(std::int64_t conversation_id, TextLang source, TextLang target);
  Result<std::vector<ThreadRow>> recent_threads(std::int64_t conversation_id, std::int64_t cutoff_ms,
                                                std::int64_t limit);
  Result<std::int64_t> add_thread(std::int64_t conversation_id, std::string_view title);
  Result<std::optional<ThreadRow>> thread(std::int64_t thread_id);
  Result<std::vector<ContextMessage>> thread_context(std::int64_t thread_id, std::int64_t n);

  // Messages and reviews.
  // Inserts the message and moves its thread's last_active to the message's time, both or neither.
  Result<std::int64_t> add_message(std::int64_t thread_id, const NewMessage& message);
  // Creates a thread and files its first message in one transaction under one hold of the mutex,
  // so no other operation (a retention run) can see the thread empty.
  Result<ThreadAndMessage, NewThreadError> add_thread_with_message(std::int64_t conversation_id,
                                                                   std::string_view title,
                                                                   const NewMessage& message);
  Result<void> save_review(std::int64_t message_id, std::string_view lang, std::string_view verdict,
                           const std::vector<prompt::ReviewIssue>& issues);
  Result<UsageSpan> usage_span();

  // Personal glossary. Texts are trimmed before they are stored.
  Result<std::int64_t> upsert_term(std::string_view ja, std::string_view vi, std::string_view note, TermKind kind);
  Result<void> update_term(std::int64_t id, std::string_view ja, std::string_view vi, std::string_view note);
  Result<void> delete_term(std::int64_t id);
  Result<std::vector<GlossaryTerm>> terms();  // newest first

  // Writing statistics and advice. `lang` is "ja" or "vi".
  // Both languages from one consistent state, counting what was filed at or after the cutoff.
  Result<WritingStats> writing_stats(std::int64_t cutoff_ms);
  Result<records::WritingAdvice> set_writing_advice(std::string_view lang, const std::vector<records::AdviceItem>& items);
  Result<std::optional<records::WritingAdvice>> writing_advice(std::string_view lang);
  Result<std::vector<prompt::ReviewIssue>> recent_issues(std::string_view lang, std::int64_t n);  // newest first

  // Maintenance.
  // Deletes meetings and messages older than the cutoff (strictly), then, when messages went, every
  // thread left without one; answers the number of messages deleted.
  Result<std::uint64_t> prune(std::int64_t cutoff_ms);
  // Empties every table the user fills, compacts the file and folds the write-ahead log back into it.
  // Refused, with a text in `lang`, while a meeting is being recorded: its sentences could no longer
  // be filed.
  Result<void, WipeFailure> wipe(MessageLang lang);
  // Writes a compacted copy of the whole database to `target`: into a neighbour first, renamed over
  // the target only once complete, so a failure leaves an earlier file there as it was.
  Result<void> backup_to(const std::filesystem::path& target);
  // Replaces the whole database with a backup made by this program, brought to the current schema
  // first in a scratch copy. Failures are texts ready to show, in `lang`.
  Result<void> restore_from(const std::filesystem::path& backup, MessageLang lang);

  // Meetings.
  Result<std::int64_t> start_meeting(std::string_view listen);
  Result<void> set_meeting_app(std::int64_t meeting_id, std::string_view app);
  Result<std::int64_t> add_sentence(std::int64_t meeting_id, std::int64_t start_ms, std::int64_t end_ms,
                                    std::string_view lang, std::string_view source);
  // The sentence's translation and its meeting's translator change together or not at all.
  Result<void> set_translation(std::int64_t sentence_id, std::string_view translation, std::string_view translator);
  // Whether the sentence is still kept (its meeting not deleted, the history not wiped).
  Result<bool> has_sentence(std::int64_t sentence_id);
  // Closes the meeting now, or deletes it when nothing was heard.
  Result<void> end_meeting(std::int64_t meeting_id);
  // Refused, with a text in `lang`, while the meeting is being recorded.
  Result<void> delete_meeting(std::int64_t meeting_id, MessageLang lang);
  // The meeting's sentences in time order, or none when there is no such meeting. With `after`, only
  // those whose id is greater (ids only grow), read through the meeting's index of ids: a page that
  // follows a meeting asks for what is new, and only that is visited.
  Result<std::optional<std::vector<MeetingSentence>>> meeting(std::int64_t meeting_id,
                                                              std::optional<std::int64_t> after = std::nullopt);
  // Newest start first, each with the count its sentences keep up as they are filed.
  Result<std::vector<MeetingSummary>> meetings();
  // At start-up: removes meetings left open without sentences and ends the others at their last
  // sentence; then counts the sentences of the meetings an earlier build filed without counting them
  // (those still at 0), and of no other.
  Result<void> close_open_meetings();

 private:
  History(sqlite::Database db, std::filesystem::path path, NowMs now)
      : db_(std::move(db)), path_(std::move(path)), now_(std::move(now)) {}
  std::int64_t now() const;

  std::mutex mutex_;
  sqlite::Database db_;
  std::filesystem::path path_;
  NowMs now_;
  // Meetings started here and not yet ended; a restore or a wipe waits until none is being recorded,
  // and a recorded meeting cannot be deleted.
  std::set<std::int64_t> recording_;
};

void write_json(json::Writer& w, const IssueCount& count);
void write_json(json::Writer& w, const RepeatedIssue& issue);
void write_json(json::Writer& w, const RecentIssue& issue);
void write_json(json::Writer& w, const LangStats& stats);
void write_json(json::Writer& w, const WritingStats& stats);
void write_json(json::Writer& w, const MeetingSummary& meeting);
void write_json(json::Writer& w, const MeetingSentence& sentence);

}  // namespace tolvenmarch::history
