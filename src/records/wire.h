// The wire enums: small word lists that travel between the pages, the program and its files as
// fixed snake_case words. Each list below is the one source of its enum: the C++ enumerators, the
// words, the JSON readers and writers, and the pages' TypeScript unions
// (ui/src/generated/wire.ts, made by the `wire_ts` target) all come from it.
//
// Reading (one rule for all): the word as a JSON string, or an object whose one key is the word
// and whose value is null; errors "unknown variant `x`, expected `vi` or `ja`", …
// Writing: the word as a JSON string.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace tolvenmarch::records {

// clang-format off
#define TOLVENMARCH_DIRECTION(W) W(ja_vi) W(vi_ja) W(ja_en) W(vi_en) W(en_vi) W(en_ja) W(review_ja) W(review_vi) W(writing_advice)
#define TOLVENMARCH_KEIGO(W) W(casual) W(polite) W(formal)
#define TOLVENMARCH_LANG(W) W(vi) W(ja)
#define TOLVENMARCH_TEXT_LANG(W) W(vi) W(ja) W(en)
#define TOLVENMARCH_TERM_KIND(W) W(term) W(person)
#define TOLVENMARCH_ACCOUNT(W) W(claude) W(codex)
#define TOLVENMARCH_HELP_PAGE(W) W(claude_code) W(codex_cli) W(anthropic_keys) W(openai_keys) W(gemini_keys) W(openrouter_keys) W(privacy) W(support)
#define TOLVENMARCH_STAGE(W) W(translate) W(onboarding_test) W(login) W(install_tool) W(update) W(meeting) W(other)
#define TOLVENMARCH_CHAT_APP(W) W(teams) W(slack)
#define TOLVENMARCH_AI_ERROR_KIND(W) W(not_installed) W(not_logged_in) W(rate_limited) W(cancelled) W(timeout) W(cli) W(missing_key) W(bad_key) W(network) W(blocked) W(daily_limit) W(too_long)

#define TOLVENMARCH_WIRE_ENUMS(E) \
  E(Direction, TOLVENMARCH_DIRECTION) E(Keigo, TOLVENMARCH_KEIGO) E(Lang, TOLVENMARCH_LANG) \
  E(TextLang, TOLVENMARCH_TEXT_LANG) E(TermKind, TOLVENMARCH_TERM_KIND) E(Account, TOLVENMARCH_ACCOUNT) \
  E(HelpPage, TOLVENMARCH_HELP_PAGE) E(Stage, TOLVENMARCH_STAGE) E(ChatApp, TOLVENMARCH_CHAT_APP) \
  E(AiErrorKind, TOLVENMARCH_AI_ERROR_KIND)
// clang-format on

// The words of an enum, in declaration order, and the enum's name.
template <class E>
struct WireWords;

#define TOLVENMARCH_ENUMERATOR(w) w,
#define TOLVENMARCH_WORD(w) std::string_view(#w),
#define TOLVENMARCH_DECLARE_WIRE_ENUM(Name, LIST)                                       \
  enum class Name : std::uint8_t { LIST(TOLVENMARCH_ENUMERATOR) };                      \
  template <>                                                                          \
  struct WireWords<Name> {                                                             \
    static constexpr std::string_view name = #Name;                                    \
    static constexpr auto words = std::to_array<std::string_view>({LIST(TOLVENMARCH_WORD)}); \
  };
TOLVENMARCH_WIRE_ENUMS(TOLVENMARCH_DECLARE_WIRE_ENUM)
#undef TOLVENMARCH_DECLARE_WIRE_ENUM
#undef TOLVENMARCH_WORD
#undef TOLVENMARCH_ENUMERATOR

template <class E>
concept WireEnum = requires { WireWords<E>::words; };

// The word of a value: word(Keigo::polite) == "polite".
template <WireEnum E>
constexpr std::string_view word(E value) {
  return WireWords<E>::words[static_cast<std::size_t>(value)];
}

// The value of an exact word, or nullopt.
template <WireEnum E>
constexpr std::optional<E> from_word(std::string_view text) {
  const auto& words = WireWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <WireEnum E>
json::Read<void> read_into(const json::Value& value, E& out) {
  auto index = json::read_word(value, WireWords<E>::words);
  if (!index) return tl::unexpected(index.error());
  out = static_cast<E>(*index);
  return {};
}

template <WireEnum E>
void write_json(json::Writer& w, E value) {
  w.string(word(value));
}

// The CamelCase name of an error kind for log lines: "NotInstalled", "TooLong".
std::string debug_name(AiErrorKind kind);

// The pages' TypeScript module: for each enum a union type of its words and the list of them.
std::string wire_typescript();

}  // namespace tolvenmarch::records
