#include "shell/command_table.h"

#include <cmath>

#include <fmt/format.h>

#include "shell/app.h"

namespace tolvenmarch::shell {

namespace {

// How serde names a JSON value it did not expect.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double v = value.get<double>();
      std::string text = fmt::format("{}", v);
      if (std::isfinite(v) && text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string: return fmt::format("string {}", to_text(value));
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

std::string expected_words(const std::vector<std::string_view>& words) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += words.size() == 2 ? " or " : ", ";
    list += fmt::format("`{}`", words[i]);
  }
  return words.size() == 2 ? list : "one of " + list;
}

Result<ArgValue> read_enum(const Json& value, ArgType type) {
  const auto& words = enum_words(type);
  auto word_of = [&](const std::string& word) -> Result<ArgValue> {
    for (auto w : words) {
      if (w == word) return ArgValue(word);
    }
    return fail(fmt::format("unknown variant `{}`, expected {}", word, expected_words(words)));
  };
  if (value.is_string()) return word_of(value.get<std::string>());
  if (value.is_object()) {
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto read = word_of(value.begin().key());
    if (!read) return read;
    if (!value.begin().value().is_null()) return fail(invalid_type(value.begin().value(), "unit"));
    return read;
  }
  return fail(invalid_type(value, "string or map"));
}

Result<ArgValue> read_value(const Invoke& call, const Json& value, ArgType type) {
  switch (type) {
    case ArgType::text:
    case ArgType::text_or_null:
      if (value.is_string()) return ArgValue(value.get<std::string>());
      return fail(invalid_type(value, "a string"));
    case ArgType::number:
      if (value.is_number()) return ArgValue(value.get<double>());
      return fail(invalid_type(value, "f64"));
    case ArgType::integer:
    case ArgType::integer_or_null:
      if (value.is_number_integer() && !value.is_number_unsigned()) return ArgValue(value.get<std::int64_t>());
      if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) return ArgValue(static_cast<std::int64_t>(v));
        return fail(fmt::format("invalid value: integer `{}`, expected i64", v));
      }
      return fail(invalid_type(value, "i64"));
    case ArgType::whole_number:
      if (value.is_number_unsigned()) return ArgValue(value.get<std::uint64_t>());
      if (value.is_number_integer()) {
        return fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
      }
      return fail(invalid_type(value, "u64"));
    case ArgType::boolean:
    case ArgType::boolean_or_null:
      if (value.is_boolean()) return ArgValue(value.get<bool>());
      return fail(invalid_type(value, "a boolean"));
    case ArgType::translate_request:
      if (value.is_object() || value.is_array()) return ArgValue(value);
      return fail(invalid_type(value, "struct TranslateRequest"));
    case ArgType::json: return ArgValue(value);
    case ArgType::channel:
      if (value.is_object() && value.size() == 1 && value.contains("channel") && value["channel"].is_number_unsigned()) {
        return ArgValue(call.open_channel(value["channel"].get<std::uint64_t>()));
      }
      return fail(fmt::format("invalid channel value `{}`, expected an object {{\"channel\": <id>}}", to_text(value)));
    default: return read_enum(value, type);
  }
}

bool takes_null(ArgType type) {
  return type == ArgType::text_or_null || type == ArgType::integer_or_null || type == ArgType::boolean_or_null;
}

}  // namespace

const std::vector<std::string_view>& enum_words(ArgType type) {
  static const std::vector<std::string_view> none;
  static const std::vector<std::string_view> keigo{"casual", "polite", "formal"};
  static const std::vector<std::string_view> text_lang{"vi", "ja", "en"};
  static const std::vector<std::string_view> lang{"vi", "ja"};
  static const std::vector<std::string_view> term_kind{"term", "person"};
  static const std::vector<std::string_view> chat_app{"teams", "slack"};
  static const std::vector<std::string_view> help_page{"claude_code", "codex_cli", "anthropic_keys", "openai_keys",
                                                       "gemini_keys", "openrouter_keys", "privacy", "support"};
  static const std::vector<std::string_view> account{"claude", "codex"};
  static const std::vector<std::string_view> stage{"translate", "onboarding_test", "login", "install_tool",
                                                   "update", "meeting", "other"};
  switch (type) {
    case ArgType::keigo: return keigo;
    case ArgType::text_lang: return text_lang;
    case ArgType::lang: return lang;
    case ArgType::term_kind: return term_kind;
    case ArgType::chat_app: return chat_app;
    case ArgType::help_page: return help_page;
    case ArgType::account: return account;
    case ArgType::stage: return stage;
    default: return none;
  }
}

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

std::optional<std::string> Args::optional_text(std::size_t i) const {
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

Result<ArgValue> read_arg(const Invoke& call, const ArgSpec& spec) {
  auto reject = [&](const std::string& reason) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, call.cmd, reason));
  };
  const std::string key(spec.key);
  const bool present = call.args.is_object() && call.args.contains(key);
  if (!present || (call.args[key].is_null() && takes_null(spec.type))) {
    if (takes_null(spec.type)) return ArgValue(std::monostate{});
    return reject(fmt::format("command {} missing required key {}", call.cmd, spec.key));
  }
  auto read = read_value(call, call.args[key], spec.type);
  if (!read) return reject(read.error());
  return read;
}

CommandTable::CommandTable(App& app, std::vector<CommandSpec> commands) : app_(app), commands_(std::move(commands)) {
  for (std::size_t i = 0; i < commands_.size(); ++i) by_name_.emplace(commands_[i].name, i);
}

bool CommandTable::set_body(std::string_view name, CommandBody body) {
  auto found = by_name_.find(name);
  if (found == by_name_.end()) return false;
  commands_[found->second].body = std::move(body);
  return true;
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &commands_[found->second];
}

bool CommandTable::handle(Invoke call) {
  const CommandSpec* spec = find(call.cmd);
  if (!spec) return false;
  if (spec->mode == RunMode::ui) {
    run(*spec, call);
  } else {
    app_.spawn_task([this, spec, call = std::move(call)] { run(*spec, call); });
  }
  return true;
}

void CommandTable::run(const CommandSpec& spec, const Invoke& call) const {
  std::vector<ArgValue> values;
  values.reserve(spec.args.size());
  for (const ArgSpec& arg : spec.args) {
    auto read = read_arg(call, arg);
    if (!read) {
      call.reply->reject(Json(read.error()));
      return;
    }
    values.push_back(std::move(*read));
  }
  CommandContext context{app_, call.label};
  call.reply->answer(spec.body(context, Args(std::move(values))));
}

}  // namespace tolvenmarch::shell
