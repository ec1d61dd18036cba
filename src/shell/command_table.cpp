/*
 * Turns a page's command call into typed argument values and runs the command's body with them on
 * the thread its run mode asks for. handle looks the name up, then runs the call at once, gives it
 * to a pool or appends it to the queue of an ordered command; all these paths end in run, which
 * reads the arguments through read_arg and answers the reply. Pool tasks keep the table's address
 * and a pointer into its command list, so the table must outlive them and bodies are set before
 * any call arrives.
 */
#include "shell/command_table.h"

#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "records/translate_request.h"
#include "records/wire.h"
#include "shell/app.h"
#include "util/json_reader.h"
#include "util/json_value.h"
#include "util/log.h"

namespace tolvenmarch::shell {

namespace {

// T decides which variant alternative is stored, and the getter in Args must ask for that same
// one: a JSON 5 read for an integer argument is held as std::int64_t, so whole_number(i) on it
// throws.
template <class T>
Result<ArgValue> read_plain(const json::Value& value) {
  using json::read_into;  // and the records' own readers, by argument-dependent lookup
  T out{};
  if (auto read = read_into(value, out); !read) return fail(read.error().text());
  return ArgValue(std::move(out));
}

template <class E>
Result<ArgValue> read_enum(const json::Value& value) {
  // read_word yields the position of the matching word, and the string stored is the list's own
  // entry, so a body only ever sees words from that list.
  auto index = json::read_word(value, records::WireWords<E>::words);
  if (!index) return fail(index.error().text());
  return ArgValue(std::string(records::WireWords<E>::words[*index]));
}

Result<ArgValue> read_value(const Invoke& call, const json::Value& value, ArgType type) {
  switch (type) {
    case ArgType::json: return ArgValue(value);
    case ArgType::channel: {
      // The object must have "channel" as its sole member with an unsigned integer in it:
      // {"channel": 3} opens channel 3, while {"channel": -1}, {"channel": "3"} and {"channel": 3,
      // "x": 1} are rejected.
      const json::Value* id = value.is_object() && value.size() == 1 ? value.find("channel") : nullptr;
      if (id && id->type() == json::Type::unsigned_integer) return ArgValue(call.open_channel(id->as_u64()));
      return fail(fmt::format("invalid channel value `{}`, expected an object {{\"channel\": <id>}}", json::to_text(value)));
    }
    // The "or null" types share the plain readers because read_arg has already turned a missing or
    // null value into std::monostate.
    case ArgType::text:
    case ArgType::text_or_null: return read_plain<std::string>(value);
    case ArgType::number: return read_plain<double>(value);
    case ArgType::integer:
    case ArgType::integer_or_null: return read_plain<std::int64_t>(value);
    case ArgType::whole_number: return read_plain<std::uint64_t>(value);
    case ArgType::boolean:
    case ArgType::boolean_or_null: return read_plain<bool>(value);
    case ArgType::keigo: return read_enum<records::Keigo>(value);
    case ArgType::text_lang: return read_enum<records::TextLang>(value);
    case ArgType::lang: return read_enum<records::Lang>(value);
    case ArgType::term_kind: return read_enum<records::TermKind>(value);
    case ArgType::chat_app: return read_enum<records::ChatApp>(value);
    case ArgType::help_page: return read_enum<records::HelpPage>(value);
    case ArgType::account: return read_enum<records::Account>(value);
    case ArgType::stage: return read_enum<records::Stage>(value);
    case ArgType::translate_request: return read_plain<records::TranslateRequest>(value);
  }
  return fail("unknown argument type");
}

bool takes_null(ArgType type) {
  return type == ArgType::text_or_null || type == ArgType::integer_or_null || type == ArgType::boolean_or_null;
}

}  // namespace

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::text: return "text";
    case ArgType::text_or_null: return "text or null";
    case ArgType::number: return "number";
    case ArgType::integer: return "integer";
    case ArgType::integer_or_null: return "integer or null";
    case ArgType::whole_number: return "whole number";
    case ArgType::boolean: return "bool";
    case ArgType::boolean_or_null: return "bool or null";
    case ArgType::keigo: return "Keigo";
    case ArgType::text_lang: return "TextLang";
    case ArgType::lang: return "Lang";
    case ArgType::term_kind: return "TermKind";
    case ArgType::chat_app: return "ChatApp";
    case ArgType::help_page: return "HelpPage";
    case ArgType::account: return "Account";
    case ArgType::stage: return "Stage";
    case ArgType::translate_request: return "TranslateRequest";
    case ArgType::json: return "JSON";
    case ArgType::channel: return "channel";
  }
  return "";
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", field, command);
}

std::optional<std::string> Args::optional_text(std::size_t i) const {
  // std::monostate marks an argument that was missing or null. An index past the end, or a value
  // of another type, throws; run catches that and rejects the call.
  if (std::holds_alternative<std::monostate>(values_.at(i))) return std::nullopt;
  return text(i);
}

std::optional<std::int64_t> Args::optional_integer(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(values_.at(i))) return std::nullopt;
  return integer(i);
}

std::optional<bool> Args::optional_boolean(std::size_t i) const {
  if (std::holds_alternative<std::monostate>(values_.at(i))) return std::nullopt;
  return boolean(i);
}

Result<ArgValue> read_arg(const Invoke& call, const ArgSpec& entry) {
  auto reject = [&](const std::string& reason) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", entry.key, call.cmd, reason));
  };
  const json::Value* value = call.args.is_object() ? call.args.find(entry.key) : nullptr;
  // A missing key and an explicit null mean the same for the "or null" types. For the others only
  // a missing key is caught here; a null goes on to the type's reader, and a json argument accepts
  // it as the JSON value null.
  if (!value || (value->is_null() && takes_null(entry.type))) {
    if (takes_null(entry.type)) return ArgValue(std::monostate{});
    return reject(fmt::format("command {} missing required key {}", call.cmd, entry.key));
  }
  auto read = read_value(call, *value, entry.type);
  if (!read) return reject(read.error());
  return read;
}

// The calls of one ordered command waiting for their turn, and whether a task is running them.
struct CommandTable::OrderedCalls {
  // Guards waiting and running together, since the decision to start or end a task depends on
  // both.
  std::mutex mutex;
  std::deque<Invoke> waiting;
  // True from the moment a task is requested until that task finds the queue empty, so at most one
  // task works on a command's queue.
  bool running = false;
};

CommandTable::CommandTable(App& app, std::vector<CommandSpec> commands) : app_(app), commands_(std::move(commands)) {
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    // Stores the index of the entry, not its address. If a name occurs twice, emplace keeps the
    // first entry and the second is never found by name.
    by_name_.emplace(commands_[i].name, i);
    if (commands_[i].mode == RunMode::ordered_task) ordered_.emplace(i, std::make_shared<OrderedCalls>());
  }
}

CommandSpec* CommandTable::find_mutable(std::string_view name) {
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &commands_[found->second];
}

bool CommandTable::set_body(std::string_view name, CommandBody body) {
  CommandSpec* entry = find_mutable(name);
  if (!entry) return false;
  entry->body = std::move(body);
  // run prefers a deferred body, so one left in place would hide the body just set.
  entry->deferred_body = nullptr;
  return true;
}

bool CommandTable::set_deferred_body(std::string_view name, DeferredBody body) {
  CommandSpec* entry = find_mutable(name);
  if (!entry) return false;
  entry->deferred_body = std::move(body);
  // Keeps one body per command. handle also chooses the pool by whether a deferred body is set.
  entry->body = nullptr;
  return true;
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &commands_[found->second];
}

bool CommandTable::handle(Invoke call) {
  const CommandSpec* entry = find(call.cmd);
  if (!entry) return false;
  if (entry->mode == RunMode::ui) {
    // Runs on the caller's thread and finishes before handle returns.
    run(*entry, call);
  } else if (entry->mode == RunMode::ordered_task) {
    // The entry's offset from the start of the list is its index, the key under which the
    // constructor stored the queue.
    const auto& calls = ordered_.at(static_cast<std::size_t>(entry - commands_.data()));
    std::lock_guard lock(calls->mutex);
    calls->waiting.push_back(std::move(call));
    if (!calls->running) {
      // Set here under the lock rather than by the task itself: a second call arriving before the
      // task starts then only joins the queue instead of starting another task that could overtake
      // the first.
      calls->running = true;
      app_.spawn_blocking([this, entry, calls] { run_in_order(*entry, calls); });
    }
  } else if (entry->deferred_body) {
    // A deferred body only starts its work: the task pool.
    app_.spawn_task([this, entry, call = std::move(call)] { run(*entry, call); });
  } else {
    // A synchronous task body may wait as long as its work takes: the blocking pool, so it never
    // holds up the short tasks.
    app_.spawn_blocking([this, entry, call = std::move(call)] { run(*entry, call); });
  }
  return true;
}

// Takes calls oldest first and starts the next when run returns. With a deferred body that orders
// only the starts, not the answers.
void CommandTable::run_in_order(const CommandSpec& entry, const std::shared_ptr<OrderedCalls>& calls) const {
  for (;;) {
    Invoke call;
    {
      std::lock_guard lock(calls->mutex);
      // The empty check and the clearing of running share one lock. Otherwise a call queued
      // between them would see a running task, start none and be left waiting.
      if (calls->waiting.empty()) {
        calls->running = false;
        return;
      }
      call = std::move(calls->waiting.front());
      calls->waiting.pop_front();
    }
    // The lock is released by now, so handle can queue further calls on the loop thread while a
    // slow body works.
    run(entry, call);
  }
}

void CommandTable::run(const CommandSpec& entry, const Invoke& call) const {
  std::vector<ArgValue> values;
  values.reserve(entry.args.size());
  // Values are stored in the order of entry.args, so index i in a body is the i-th declared
  // argument. The first failure answers the call and leaves the rest unread.
  for (const ArgSpec& arg : entry.args) {
    auto read = read_arg(call, arg);
    if (!read) {
      call.reply->reject(read.error());
      return;
    }
    values.push_back(std::move(*read));
  }
  CommandContext context{app_, call.label};
  const Args args(std::move(values));
  try {
    if (entry.deferred_body) {
      entry.deferred_body(context, args, Deferred(call.reply));
    } else if (entry.body) {
      call.reply->answer(entry.body(context, args));
    } else {
      // No feature installed a body: a table made for a test, never the program's (see install_commands).
      call.reply->reject(fmt::format("{} has no body", entry.name));
    }
  } catch (const std::exception& e) {
    // A body that throws must not take the event loop or a pool thread down with it.
    log::get("tolvenmarch_lib::shell")->error("command {} failed: {}", entry.name, e.what());
    // Has no effect when the body answered before it threw, because the first answer wins. The
    // page gets this general text; the exception's own text goes to the log only.
    call.reply->reject(fmt::format("command {} failed", entry.name));
  }
}

}  // namespace tolvenmarch::shell
