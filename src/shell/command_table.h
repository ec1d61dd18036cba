// The command layer: the fixed table of the pages' commands. Each entry names its page arguments
// (key and type, in reading order), the program-supplied parameters it is handed, its run mode and
// its body. A call's arguments are read in order and the first one that cannot be read rejects the
// call with "invalid args `{key}` for command `{name}`: {reason}"; the body then does not run.
// A name not in the table is left to the bridge ("Command {name} not found").
//
// Writing a body. Arguments come as read values (Args: text, integer, json::Value, the translate
// request record, a channel…); the answer is WireJson (anything json::Writer writes) or an error
// text. Three shapes:
//
//   // 1. Synchronous: returns its answer. UI mode: runs on the event loop, so it must be quick.
//   //    Task mode: runs on the runtime's blocking pool and may block (SQLite, a file, a secret).
//   table.set_body("glossary_delete", [](CommandContext& c, const Args& args) -> Result<WireJson> {
//     auto history = managed_state<History>(c.app.states(), "history", "glossary_delete");
//     if (!history) return tl::unexpected(history.error());
//     ...
//     return WireJson();  // null
//   });
//
//   // 2. Deferred: keeps its reply and answers later, exactly once, from any thread. Runs on the
//   //    event loop (UI) or the runtime's task pool (task) and must return quickly: it starts the
//   //    waiting work (the blocking pool, a timer on the clock, an HTTP transfer) and hands the
//   //    Deferred to it. A Deferred dropped without an answer rejects the call with
//   //    "command {name} ended without an answer".
//   table.set_deferred_body("meeting_key_status", [](CommandContext& c, const Args&, Deferred reply) {
//     c.app.spawn_blocking([reply, secrets = ...] { reply.resolve(secrets->read("x").has_value()); });
//   });
//
//   // 3. Streaming on a channel: a deferred body whose channel argument gets the messages, then the
//   //    answer. Messages sent before the answer arrive before it.
//   table.set_deferred_body("translate", [](CommandContext& c, const Args& args, Deferred reply) {
//     ChannelPtr events = args.channel(2);
//     const records::TranslateRequest& request = args.request(1);
//     start_run(request, [events](const records::StreamEvent& e) { events->send(e); },
//               [reply](Result<WireJson> done) { reply.answer(done); });
//   });
//
// The context (CommandContext) and the Args live only while the body runs: a deferred body copies
// what it keeps. `c.app` lives for the whole run: c.app.runtime(), c.app.clock(),
// c.app.spawn_blocking(), c.app.events(), c.app.states().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/translate_request.h"
#include "shell/bridge.h"
#include "shell/json.h"
#include "shell/managed_states.h"
#include "util/json_value.h"
#include "util/result.h"

namespace tolvenmarch::shell {

class App;

enum class ArgType {
  text,
  text_or_null,
  number,           // any JSON number, as a double
  integer,          // i64, no fraction or exponent
  integer_or_null,
  whole_number,     // u64, no fraction or exponent
  boolean,
  boolean_or_null,
  keigo,
  text_lang,
  lang,
  term_kind,
  chat_app,
  help_page,
  account,
  stage,
  translate_request,
  json,
  channel,
};

// The type's name as the conformance table writes it ("text", "integer or null", "Keigo", …).
std::string_view arg_type_name(ArgType type);

enum class RunMode { ui, task };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// One read argument. Absent "or null" values are std::monostate; enum words are strings; a JSON
// argument is the canonical value (keys in byte order); a TranslateRequest is the read record.
using ArgValue = std::variant<std::monostate, std::string, double, std::int64_t, std::uint64_t, bool, json::Value,
                              ChannelPtr, records::TranslateRequest>;

class Args {
 public:
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> optional_text(std::size_t i) const;
  double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
  std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  std::optional<std::int64_t> optional_integer(std::size_t i) const;
  std::uint64_t whole_number(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::optional<bool> optional_boolean(std::size_t i) const;
  const std::string& word(std::size_t i) const { return text(i); }  // an enum argument
  const json::Value& json(std::size_t i) const { return std::get<json::Value>(values_.at(i)); }
  const ChannelPtr& channel(std::size_t i) const { return std::get<ChannelPtr>(values_.at(i)); }
  const records::TranslateRequest& request(std::size_t i) const {
    return std::get<records::TranslateRequest>(values_.at(i));
  }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<ArgValue> values_;
};

// What a body is handed besides its arguments: the application handle and the calling window.
struct CommandContext {
  App& app;
  std::string window;
};

// The reply of one call, kept by a deferred body. Copies share one reply; the first answer wins and
// later ones return false. When the last copy goes without an answer, the call is rejected with
// "command {name} ended without an answer". Any thread.
class Deferred {
 public:
  explicit Deferred(ReplyPtr reply) : reply_(std::move(reply)) {}

  bool resolve(const WireJson& value) const { return reply_->resolve(value); }
  bool reject(std::string_view error) const { return reply_->reject(error); }
  bool answer(const Result<WireJson>& result) const { return reply_->answer(result); }
  bool answered() const { return reply_->answered(); }

 private:
  ReplyPtr reply_;
};

using CommandBody = std::function<Result<WireJson>(CommandContext&, const Args&)>;
using DeferredBody = std::function<void(CommandContext&, const Args&, Deferred)>;

// The rejection of a command whose body lacks a managed state:
// "state not managed for field `{field}` on command `{command}`".
std::string state_not_managed(std::string_view field, std::string_view command);

// The managed state of type T that the body of `command` takes as its parameter `field`, or that
// rejection.
template <class T>
Result<std::shared_ptr<T>> managed_state(const ManagedStates& states, std::string_view field, std::string_view command) {
  if (auto found = states.get<T>()) return found;
  return fail(state_not_managed(field, command));
}

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  std::vector<std::string_view> supplied;  // program-supplied parameters, by name ("app", "store", …)
  RunMode mode = RunMode::ui;
  CommandBody body;            // a synchronous body, or
  DeferredBody deferred_body;  // a deferred one (takes precedence when set)
};

// Reads one argument of `command` from the arguments object: the value, or the rejection text.
// Loop thread or task; `call` supplies the channels.
Result<ArgValue> read_arg(const Invoke& call, const ArgSpec& entry);

class CommandTable final : public CommandHandler {
 public:
  CommandTable(App& app, std::vector<CommandSpec> commands);

  // Before the loop runs: replaces the body of a command in the table (a feature installs its
  // bodies at start). False when the name is not in the table.
  bool set_body(std::string_view name, CommandBody body);
  bool set_deferred_body(std::string_view name, DeferredBody body);

  bool handle(Invoke call) override;  // loop thread

  const CommandSpec* find(std::string_view name) const;
  const std::vector<CommandSpec>& commands() const { return commands_; }

 private:
  void run(const CommandSpec& entry, const Invoke& call) const;
  CommandSpec* find_mutable(std::string_view name);

  App& app_;
  std::vector<CommandSpec> commands_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

}  // namespace tolvenmarch::shell
