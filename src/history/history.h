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
#include <string>
#include <string_view>
#include <vector>

#include "history/sqlite.h"
#include "prompt.h"
#include "records/wire.h"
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

// Unix milliseconds now; a clock before 1970 gives 0.
using NowMs = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// The stored form of a conversation's targets, such as "vi=ja,ja=en".
TargetMap parse_targets(std::string_view stored);
std::string format_targets(const TargetMap& targets);

class History {
 public:
  // Creates the parent folder when missing, opens or creates the file, turns on WAL and foreign keys
  // and upgrades the schema.
  static Result<std::unique_ptr<History>> open(const std::filesystem::path& path, NowMs now = system_now_ms);
  // The same with times from the program's clock, which must outlive the History.
  static Result<std::unique_ptr<History>> open(const std::filesystem::path& path, const clock::Clock& clock);

  History(const History&) = delete;
  History& operator=(const History&) = delete;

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

 private:
  History(sqlite::Database db, NowMs now) : db_(std::move(db)), now_(std::move(now)) {}
  std::int64_t now() const;

  std::mutex mutex_;
  sqlite::Database db_;
  NowMs now_;
};

}  // namespace tolvenmarch::history
