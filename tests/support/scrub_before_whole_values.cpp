// A copy of the scrubber as it was before a secret's value went whole; see support/scrub_earlier.h.
#include "support/scrub_earlier.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "util/unicode.h"

namespace tolvenmarch::testing::scrub_before_whole_values {
namespace {

constexpr std::string_view kUser = "<user>";
constexpr std::string_view kEmail = "<email>";
constexpr std::string_view kSecret = "<secret>";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The Unicode White_Space characters.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_token_mark(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool is_separator(char32_t c) { return is_white_space(c) || is_token_mark(c); }

// The character at `at` and its length in bytes; a byte that starts no valid sequence is taken alone
// (as U+FFFD), so every byte is walked exactly once.
char32_t next_char(std::string_view text, std::size_t at, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? (lead <= 0xEF ? 2 : 0) : lead >= 0xC2 ? 1 : 0;
  if (need == 0 || at + need >= text.size()) return U'\uFFFD';
  char32_t c = lead & (0x3F >> need);
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return U'\uFFFD';
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  bool overlong = (need == 2 && c < 0x800) || (need == 3 && (c < 0x10000 || c > 0x10FFFF));
  if (overlong || (c >= 0xD800 && c <= 0xDFFF)) return U'\uFFFD';
  length = need + 1;
  return c;
}

// Whether the text holds only white space from `at` on.
bool blank_from(std::string_view text, std::size_t at) {
  for (std::size_t length; at < text.size(); at += length) {
    if (!is_white_space(next_char(text, at, length))) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_user_name(char c) {
  return c == '"' || c == '\'' || c == ')' || c == ',' || c == '/' || c == ';' || c == '\\';
}

// Where the user name that starts at `start` ends. A name already replaced by the marker is the
// marker alone: the e-mail or key replacement that follows it may have taken the separator the
// first pass stopped at, and a second scrub must not swallow that marker into the name.
std::size_t user_name_end(std::string_view line, std::size_t start) {
  if (line.substr(start).starts_with(kUser)) return start + kUser.size();
  for (std::size_t i = start; i < line.size(); ++i)
    if (ends_user_name(line[i])) return i;
  for (std::size_t i = start; i < line.size();) {
    std::size_t length;
    if (is_white_space(next_char(line, i, length))) return i;
    i += length;
  }
  return line.size();
}

// Calls `name(start, end)` with the place of each user name of the line in turn, as
// `scrub_user_folders` replaces them, until it answers false. Only folder marks within the line's
// first `marks_end` bytes count; a name may run past them.
template <typename Name>
void for_each_user_name(std::string_view line, std::size_t marks_end, Name&& name) {
  static constexpr std::array<std::string_view, 3> kMarks = {"\\users\\", "/users/", "/home/"};
  std::string lowered(line.substr(0, marks_end));
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
  // Where each mark occurs next; a mark is looked for again only once the scrub has passed it, so the
  // line is searched once for each mark.
  std::array<std::size_t, kMarks.size()> found{};
  for (std::size_t k = 0; k < kMarks.size(); ++k) found[k] = lowered.find(kMarks[k]);
  for (std::size_t from = 0;;) {
    std::size_t name_start = std::string_view::npos;
    for (std::size_t k = 0; k < kMarks.size(); ++k) {
      if (found[k] != std::string::npos && found[k] < from) found[k] = lowered.find(kMarks[k], from);
      if (found[k] != std::string::npos) name_start = std::min(name_start, found[k] + kMarks[k].size());
    }
    if (name_start == std::string_view::npos) return;
    from = user_name_end(line, name_start);
    if (!name(name_start, from)) return;
  }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// A part between "/" and "." made only of three or more lower-case letters: a word of a path, a file
// name's extension or a host name, which random key text hardly ever holds.
bool has_word_part(std::string_view core) {
  std::size_t run = 0;
  bool plain = true;
  for (std::size_t i = 0; i <= core.size(); ++i) {
    if (i == core.size() || core[i] == '/' || core[i] == '.') {
      if (plain && run >= 3) return true;
      run = 0;
      plain = true;
    } else {
      ++run;
      plain = plain && is_ascii_lower(core[i]);
    }
  }
  return false;
}

// A run of at least 32 key characters with a letter and a digit. A run holding "/" or "." (AWS-style
// keys, base64 with "/") counts only when it mixes upper-case letters, lower-case letters and digits,
// does not begin like a path and has no plain lower-case word between its marks, so file, module and
// host names in logs stay readable.
bool key_like(std::string_view core) {
  if (core.size() < 32) return false;
  bool upper = false, lower = false, digit = false, parted = false;
  for (char c : core) {
    if (is_ascii_upper(c)) upper = true;
    else if (is_ascii_lower(c)) lower = true;
    else if (is_ascii_digit(c)) digit = true;
    else if (c == '/' || c == '.') parted = true;
    else if (c != '+' && c != '-' && c != '=' && c != '_') return false;
  }
  if (!parted) return (upper || lower) && digit;
  return upper && lower && digit && core[0] != '/' && core[0] != '.' && !has_word_part(core);
}

bool ends_with_ascii_lower(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && std::equal(lower.begin(), lower.end(), text.end() - static_cast<std::ptrdiff_t>(lower.size()),
                                                   [](char l, char c) { return ascii_lower(c) == l; });
}

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

bool is_ascii_name_separator(char c) { return c == '_' || c == '-'; }

// Whether a new word of a name starts at `at` (0 < at < size): a capital after a lower-case letter
// or digit ("apiKey", "v2Token"), or a capital followed by a lower-case letter after capitals
// ("APIKey").
bool word_starts_at(std::string_view name, std::size_t at) {
  char a = name[at - 1], b = name[at];
  if (!is_ascii_upper(b)) return false;
  if (is_ascii_lower(a) || is_ascii_digit(a)) return true;
  return is_ascii_upper(a) && at + 1 < name.size() && is_ascii_lower(name[at + 1]);
}

// Whether the name ends in `word` (lower case) in any letter case, with "_" and "-" left aside
// ("hot_key" ends in "hotkey"), and the word starts the name or a word of it ("global_hotkey",
// "myHotKey", not "shotkey").
bool ends_in_word(std::string_view name, std::string_view word) {
  std::size_t at = name.size(), left = word.size();
  while (left > 0 && at > 0) {
    char c = name[--at];
    if (is_ascii_name_separator(c)) continue;
    if (ascii_lower(c) != word[--left]) return false;
  }
  return left == 0 && (at == 0 || is_ascii_name_separator(name[at - 1]) || word_starts_at(name, at));
}

// Words that end in "key" and name no secret, as a name or its last word ("hotkey", "hotKey",
// "global_hotkey", "monkey").
constexpr std::array<std::string_view, 7> kPlainKeyWords = {"hotkey", "monkey", "donkey", "turkey", "whiskey", "hockey", "jockey"};
// The last words of a listing's page marks, which open no account ("nextPageToken", "NextToken",
// "page_token", "continuation_token").
constexpr std::array<std::string_view, 4> kPageMarks = {"pagetoken", "nexttoken", "nextpagetoken", "continuationtoken"};

// Whether a name is a secret's: it ends in "key", "token", "password" or "secret" in any letter case
// and however its words are written ("key", "api_key", "apiKey", "APIkey", "xapikey", "githubtoken",
// "DB_PASSWORD", "client_secret"), unless in one of the plain words or page marks above. A name is
// taken as a secret's rather than prose where the two may meet: a word wrongly hidden costs a report
// little, a sent key costs the user their account.
bool secret_name(std::string_view name) {
  auto ends_in_one_of = [&](auto const& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return ends_in_word(name, word); });
  };
  if (ends_with_ascii_lower(name, "key")) return !ends_in_one_of(kPlainKeyWords);
  if (ends_with_ascii_lower(name, "token")) return !ends_in_one_of(kPageMarks);
  return ends_with_ascii_lower(name, "password") || ends_with_ascii_lower(name, "secret");
}

bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; }

// "パスワード" (password), which ends a secret's name in Japanese, where no space stands between words.
constexpr std::string_view kJapanesePassword = "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89";

// Vietnamese "mật khẩu" (password), two words, in either letter case.
constexpr std::array<std::string_view, 3> kVietnameseFirst = {"m\xE1\xBA\xADt", "M\xE1\xBA\xADt", "M\xE1\xBA\xACT"};
constexpr std::array<std::string_view, 2> kVietnameseSecond = {"kh\xE1\xBA\xA9u", "KH\xE1\xBA\xA8U"};

bool is_one_of(std::string_view word, auto const& words) { return std::find(words.begin(), words.end(), word) != words.end(); }

bool vietnamese_password(std::string_view previous, std::string_view word) {
  return is_one_of(previous, kVietnameseFirst) && is_one_of(word, kVietnameseSecond);
}

// Whether the name that ends the text (its last run of name characters) is a secret's:
// "password", "db.api_key"; also a Japanese one and, after `previous`, a Vietnamese one.
bool names_secret(std::string_view text, std::string_view previous = {}) {
  if (text.empty()) return false;
  // The last letter of "key", "token", "password" and "secret" first: most words end otherwise.
  char last = ascii_lower(text.back());
  if (last != 'y' && last != 'n' && last != 'd' && last != 't')
    return text.ends_with(kJapanesePassword) || vietnamese_password(previous, text);
  std::size_t start = text.size();
  while (start > 0 && is_name_char(text[start - 1])) --start;
  return secret_name(text.substr(start));
}

// Whether the whole text is a secret's name ("api_key", "--api-key"), not only its end.
bool is_secret_name(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_name_char) && secret_name(text);
}

// Whether a ":" at `at` ends a name: one ":" alone ("api_key:abc"), not a scope ("lib::key").
bool single_colon(std::string_view core, std::size_t at) {
  return (at == 0 || core[at - 1] != ':') && (at + 1 == core.size() || core[at + 1] != ':');
}

// The core with the value of every secret name before an "=" or ":" replaced ("api_key=…",
// "api_key:…"), up to the next "&" or ";"; none when it has no such value. Each character is looked
// at once or twice: a name runs back at most to the "=" or ":" before it, and a value's end is looked
// for only behind a secret's name, the search going on after it.
std::optional<std::string> scrub_named_values(std::string_view core) {
  std::string out;
  bool replaced = false;
  std::size_t from = 0;
  auto next_mark = [&](std::size_t from) {
    while (from < core.size() && core[from] != '=' && core[from] != ':') ++from;
    return from < core.size() ? from : std::string_view::npos;
  };
  for (std::size_t mark = next_mark(0); mark != std::string_view::npos; mark = next_mark(mark + 1)) {
    if (core[mark] == ':' && !single_colon(core, mark)) continue;
    std::size_t name_start = mark;
    while (name_start > from && is_name_char(core[name_start - 1])) --name_start;
    if (!secret_name(core.substr(name_start, mark - name_start))) continue;
    std::size_t value_end = std::min(core.find_first_of("&;", mark + 1), core.size());
    if (value_end == mark + 1) continue;
    out.append(core.substr(from, mark + 1 - from));
    out += kSecret;
    from = value_end;
    replaced = true;
    mark = value_end - 1;
  }
  if (!replaced) return std::nullopt;
  out.append(core.substr(from));
  return out;
}

bool is_base64url_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '='; }

// Where a signed web token begins in the core: base64url parts joined by dots up to the core's end,
// at least three, the first a JSON header ("eyJ" is "{\""), at the core's start or as a value
// ("id_token=eyJ…", "jwt:eyJ…"); none when the core holds none. Such a token lies inside the core's
// longest end of base64url characters and dots with no empty part, which is found once, and the first
// header in it that stands as a value is the only one to try: any later one has fewer dots behind it.
std::optional<std::size_t> web_token_start(std::string_view core) {
  if (core.find("eyJ") == std::string_view::npos || core.back() == '.') return std::nullopt;
  std::size_t from = core.size();
  while (from > 0 && (is_base64url_char(core[from - 1]) || (core[from - 1] == '.' && core[from] != '.'))) --from;
  for (std::size_t at = core.find("eyJ", from); at != std::string_view::npos; at = core.find("eyJ", at + 1)) {
    if (at != 0 && core[at - 1] != '=' && core[at - 1] != ':') continue;
    if (std::count(core.begin() + static_cast<std::ptrdiff_t>(at), core.end(), '.') < 2) return std::nullopt;
    return at;
  }
  return std::nullopt;
}

// Whole keys, OpenAI's "sk-…" and Google's "ya29.…" access tokens of any length.
bool whole_key(std::string_view core) { return key_like(core) || core.starts_with("sk-") || core.starts_with("ya29."); }

bool is_scheme_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where an address begins in a token, at its start ("https://…", "HTTPS://…", "ftp://…") or after
// other text ("http_proxy=http://…", "url:https://…"), and the length of its scheme with "://"; none
// when the token holds no address.
std::optional<std::pair<std::size_t, std::size_t>> address_in(std::string_view token) {
  std::size_t mark = token.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  std::size_t start = mark;
  while (start > 0 && is_scheme_char(token[start - 1])) --start;
  while (start < mark && !is_ascii_letter(token[start])) ++start;
  if (start == mark) return std::nullopt;
  return std::make_pair(start, mark + 3 - start);
}

// An address: a password in front of the host goes ("user:password@" becomes "<secret>@"), and so
// does a key or token standing as the user ("https://ghp_…@github.com/…"); everything from the
// first "?" or "#" becomes that character and "…".
std::string scrub_address(std::string_view token, std::size_t scheme) {
  std::size_t authority_end = std::min(token.find_first_of("/?#", scheme), token.size());
  std::string_view authority = token.substr(scheme, authority_end - scheme);
  std::string out(token.substr(0, scheme));
  std::size_t at = authority.rfind('@');
  std::string_view user = authority.substr(0, at == std::string_view::npos ? 0 : at);
  if (at != std::string_view::npos &&
      (user.find(':') != std::string_view::npos || whole_key(user) || web_token_start(user) == 0)) {
    out += kSecret;
    authority.remove_prefix(at);
  }
  out += authority;
  std::string_view rest = token.substr(authority_end);
  std::size_t cut = rest.find_first_of("?#");
  if (cut == std::string_view::npos) return out + std::string(rest);
  return out + std::string(rest.substr(0, cut + 1)) + std::string(kEllipsis);
}

// A user and password before an "@" without a scheme ("alice:hunter2@localhost:8080",
// "root:pw@db:5432/x") go whole: "<secret>@localhost:8080". None when the core has no password
// before its last "@" ahead of the first "/", "?" or "#".
std::optional<std::string> scrub_login(std::string_view core) {
  if (core.find('@') == std::string_view::npos) return std::nullopt;
  std::string_view authority = core.substr(0, core.find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon + 1 >= at) return std::nullopt;
  return std::string(kSecret) + std::string(core.substr(at));
}

// The token without the backslashes at its end, which escape the quote after it: a JSON text inside
// a JSON string reads {\"password\":\"…\"}.
std::string_view without_escapes(std::string_view token) {
  while (!token.empty() && token.back() == '\\') token.remove_suffix(1);
  return token;
}

// "Bearer" or "Basic" (any letter case), alone or as a header's value ("Authorization:Basic").
bool scheme_word(std::string_view token) {
  return equals_ascii_lower(token, "bearer") || equals_ascii_lower(token, "basic") ||
         ends_with_ascii_lower(token, "authorization:bearer") || ends_with_ascii_lower(token, "authorization:basic");
}

// What the tokens before a token make of it.
enum class Expect {
  nothing,
  credentials,     // after "Bearer" or "Basic" and white space
  name_separator,  // after a secret's name in quotes or before white space ("api_key" in {"api_key": …},
                   // api_key = …): ":" or "=", then its value
  flag_value,      // after a command line's flag naming a secret ("--api-key …"): its value, unless a flag
  value,           // after a secret's name and ":" or "=" (password: …, {"password":"…"}, DB_PASSWORD="…")
  prose_value,     // after the program's own "its key:" or "no key:": a value unless a word of prose
  element,         // after an element's tag naming a secret (<api_key>…</api_key>): its text
};

bool is_quote(char32_t c) { return c == '"' || c == '\''; }

// The tokens before the current one, each with only white space after it (else empty).
struct Words {
  std::string_view previous;  // the token just before
  std::string_view earlier;   // the token before that
};

// The program's own warnings about the listener's key, which an error text follows: "could not give
// the listener its key: …", "could not tell the listener there is no key: …". No other secret's name
// said in a sentence keeps the word after it ("The router reset its password: admin").
bool said_in_prose(std::string_view bare, Words words) {
  return bare == "key:" && ((words.previous == "its" && words.earlier == "listener") ||
                            (words.previous == "no" && words.earlier == "is"));
}

// A word of prose: letters only, none but the first a capital ("the", "Broken"), with the full
// stops, colons and semicolons that may follow it.
bool is_prose_word(std::string_view token) {
  while (!token.empty() && (token.back() == '.' || token.back() == ':' || token.back() == ';')) token.remove_suffix(1);
  return !token.empty() && std::all_of(token.begin(), token.end(), is_ascii_letter) &&
         std::none_of(token.begin() + 1, token.end(), is_ascii_upper);
}

// The marks between a name and its value: ":", the full-width "：" of Japanese text, "=".
constexpr std::array<std::string_view, 3> kNameMarks = {":", "\xEF\xBC\x9A", "="};

// Whether the token ends in a secret's name and a mark ("password:", "DB_PASSWORD=", "パスワード：",
// "khẩu:" after "mật").
bool names_secret_before_mark(std::string_view bare, std::string_view previous) {
  return std::any_of(kNameMarks.begin(), kNameMarks.end(), [&](std::string_view mark) {
    return bare.ends_with(mark) && names_secret(bare.substr(0, bare.size() - mark.size()), previous);
  });
}

// What the token after this one is, from what this one was, the separators before and after it and
// the tokens before it. White space, and backslashes that escape a quote, may stand between a name,
// its mark and its value.
Expect expect_after(Expect now, std::string_view token, char32_t before, char32_t after, Words words) {
  bool spaced = is_white_space(after);
  std::string_view bare = without_escapes(token);
  if (spaced && scheme_word(token)) return Expect::credentials;
  if (now == Expect::credentials && token.empty() && spaced) return now;
  bool valued = now == Expect::value || now == Expect::prose_value;
  bool pending = now == Expect::name_separator || now == Expect::flag_value;
  if ((valued || pending) && bare.empty() && spaced) return now;
  if ((valued || now == Expect::flag_value) && bare.empty() && is_quote(after)) return Expect::value;
  bool marked = (pending && (bare == ":" || bare == "=")) || names_secret_before_mark(bare, words.previous);
  if (marked) {
    if (spaced && now == Expect::nothing && said_in_prose(bare, words)) return Expect::prose_value;
    return spaced || is_quote(after) ? Expect::value : Expect::nothing;
  }
  if (is_quote(before) && after == before && names_secret(bare)) return Expect::name_separator;
  if (before == '<' && after == '>' && is_secret_name(bare)) return Expect::element;
  if (!spaced) return Expect::nothing;
  if (bare.starts_with('-') && is_secret_name(bare)) return Expect::flag_value;
  return names_secret(bare, words.previous) ? Expect::name_separator : Expect::nothing;
}

// Where the value starts in a token that holds a password's name in Japanese, or in Vietnamese after
// `previous`, and a mark with a value after it ("パスワード：hunter2", "khẩu:hunter2" after "mật").
std::optional<std::size_t> localized_value_at(std::string_view bare, std::string_view previous) {
  std::size_t name_end = bare.size() > kJapanesePassword.size() ? bare.find(kJapanesePassword) : std::string_view::npos;
  if (name_end != std::string_view::npos) name_end += kJapanesePassword.size();
  for (std::string_view second : kVietnameseSecond) {
    if (name_end == std::string_view::npos && bare.starts_with(second) && is_one_of(previous, kVietnameseFirst))
      name_end = second.size();
  }
  if (name_end == std::string_view::npos) return std::nullopt;
  for (std::string_view mark : kNameMarks) {
    if (bare.substr(name_end).starts_with(mark) && bare.size() > name_end + mark.size()) return name_end + mark.size();
  }
  return std::nullopt;
}

// The token scrubbed, as what the tokens before make of it: credentials and a secret's value go
// whole, a word of prose after the program's own "its key:" stays, a flag after a flag stays; a value
// in one token with the mark after its name ({"api_key":12345}, api_key =abc, パスワード：abc) goes
// after the mark.
std::string scrub_expected(std::string_view token, Expect expect, std::string_view previous) {
  std::string_view bare = without_escapes(token);
  std::string_view escapes = token.substr(bare.size());
  if (token.empty()) return {};
  if (expect == Expect::credentials) return std::string(kSecret);
  if (expect == Expect::prose_value && is_prose_word(token)) return std::string(token);
  if (expect == Expect::value || expect == Expect::prose_value) return bare.empty() ? std::string(token) : std::string(kSecret);
  if (expect == Expect::flag_value && !bare.empty() && bare != ":" && bare != "=" && !bare.starts_with("--"))
    return std::string(kSecret) + std::string(escapes);
  if ((expect == Expect::name_separator || expect == Expect::flag_value) && bare.size() > 1 &&
      (bare.starts_with(':') || bare.starts_with('=')))
    return bare[0] + std::string(kSecret) + std::string(escapes);
  if (auto at = localized_value_at(bare, previous))
    return std::string(bare.substr(0, *at)) + std::string(kSecret) + std::string(escapes);
  return scrub_token(token);
}

// Appends a quoted value that starts at `start`, after its opening quote, and runs to its closing
// quote or, with none, to the line's end: "<secret>" (an empty value stays empty, a value already
// scrubbed stays). Answers where the closing quote stands. `escapes` is the number of backslashes
// before the opening quote: a closing quote has as many before it, counted modulo the backslashes of
// a quote one level deeper ("a\"b" is one value, and so is \"a\\\"b\" inside a JSON string).
std::size_t take_quoted_value(std::string_view text, std::size_t start, char quote, std::size_t escapes, std::string& out) {
  std::size_t end = start;
  for (std::size_t run = 0; end < text.size(); ++end) {
    if (text[end] == quote && run % (2 * escapes + 2) == escapes) break;
    run = text[end] == '\\' ? run + 1 : 0;
  }
  std::string_view value = text.substr(start, end - start);
  std::string_view core = value.substr(0, value.size() - (end < text.size() ? escapes : 0));
  out += core.empty() || core == kSecret ? core : kSecret;
  out += value.substr(core.size());
  return end;
}

// Appends the text of an element whose tag names a secret, which starts at `start` after the tag
// `name`, up to the next tag or the line's end: "<secret>" (<api_key>…</api_key>). A text that an
// opening tag follows stays ("--api-key <key> --model <model>" names placeholders), and so does the
// text after the marker "<secret>" unless the marker's own closing tag follows it. Answers where the
// text ends.
std::size_t take_element_text(std::string_view text, std::size_t start, std::string_view name, std::string& out) {
  std::size_t end = std::min(text.find('<', start), text.size());
  std::string_view rest = text.substr(end);
  bool marker = name == kSecret.substr(1, kSecret.size() - 2);
  bool closed = marker ? rest.starts_with("</secret>") : rest.empty() || rest.starts_with("</");
  if (!closed || end == start) return start;
  out += kSecret;
  return end;
}

// One pass over a line: its user folders, then each of its tokens.
std::string scrub_line_once(std::string_view line) {
  std::string folders = scrub_user_folders(line);
  std::string_view text = folders;
  std::string out;
  out.reserve(text.size());
  std::size_t token_start = 0;
  Expect expect = Expect::nothing;
  char32_t before = 0;  // the separator before the token; none at the line's start
  Words words;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    char32_t c = next_char(text, i, length);
    if (!is_separator(c)) {
      i += length;
      continue;
    }
    std::string_view token = text.substr(token_start, i - token_start);
    out += scrub_expected(token, expect, words.previous);
    expect = expect_after(expect, token, before, c, words);
    words = is_white_space(c) ? Words{token, words.previous} : Words{};
    out.append(text.substr(i, length));
    i += length;
    before = c;
    if (expect == Expect::value && is_quote(c)) {
      i = take_quoted_value(text, i, static_cast<char>(c), token.size() - without_escapes(token).size(), out);
      expect = Expect::nothing;
    } else if (expect == Expect::element) {
      i = take_element_text(text, i, token, out);
      expect = Expect::nothing;
    }
    token_start = i;
  }
  out += scrub_expected(text.substr(token_start), expect, words.previous);
  return out;
}

// A replacement can leave more to scrub: the "<" and ">" of its marker split the token it stood in,
// and a piece on its own can read as a secret the whole token did not ("a_key=1&id=eyJ…" gives
// "a_key=<secret>&id=eyJ…", where "&id=eyJ…" is now a token with a web token in it), or hold the
// next address with a password. The line is scrubbed again until a pass changes nothing. A line still
// changing after kMaxPasses passes (a long chain of addresses, each with a password and behind the
// last) is mostly secrets, and scrubbing it on would take a pass a secret: it becomes "<secret>".
// Each pass takes time linear in the line it is given, and the markers all passes add together are
// at most a few times as long as the line (a pass adds one only in place of text no marker held, or
// after a folder mark), so the passes together take time linear in the line.
constexpr int kMaxPasses = 8;

std::string scrub_line(std::string_view line) {
  std::string out(line);
  for (int pass = 0; pass <= kMaxPasses; ++pass) {
    std::string next = scrub_line_once(out);
    if (next == out) return out;
    out = std::move(next);
  }
  return std::string(kSecret);
}

// Where the kept start of a text longer than `budget` bytes ends. It ends after its last separator,
// or at the cut when a separator follows it: the token the cut splits is left out whole, since a
// piece of a secret may read as no secret at all. When that would keep fewer than `limit`
// characters, a run without separators (Japanese or Chinese prose) is cut after its last character
// beyond ASCII instead: only the run of ASCII characters that the cut splits is left out, and every
// secret form above is written in such runs.
std::size_t start_end(std::string_view text, std::size_t budget, std::size_t limit) {
  std::size_t length;
  if (is_separator(next_char(text, budget, length))) return budget;
  std::size_t end = 0, kept = 0, wide_end = 0, characters = 0;
  for (std::size_t i = 0;;) {
    char32_t c = next_char(text, i, length);
    if (i + length > budget) break;
    i += length;
    ++characters;
    if (is_separator(c)) {
      end = i;
      kept = characters;
    }
    if (c >= 0x80) wide_end = i;
  }
  return kept >= limit ? end : std::max(end, wide_end);
}

// The kept start's end moved to the start of the user name it would cut into, if any: the name
// would end at the cut, a piece of it left after "<user>" ("C:\Users\Nguyen Van An\…" cut after
// "Van " gives "C:\Users\<user> Van").
std::size_t outside_user_name(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  std::size_t line_start = text.rfind('\n', end - 1);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  // Only the last name that starts before the end can run past it: an earlier one ends at the
  // latest at the "/" or "\" of the next folder mark. Its end is looked for in its whole line.
  std::string_view before = text.substr(line_start, end - line_start);
  std::optional<std::size_t> last;
  for_each_user_name(before, before.size(), [&](std::size_t start, std::size_t) {
    last = start;
    return true;
  });
  if (!last) return end;
  std::string_view line = text.substr(line_start, text.find('\n', end) - line_start);
  return user_name_end(line, *last) >= before.size() ? line_start + *last : end;
}

}  // namespace

std::string scrub_user_folders(std::string_view line) {
  std::string out;
  std::size_t from = 0;
  for_each_user_name(line, line.size(), [&](std::size_t start, std::size_t end) {
    out.append(line.substr(from, start - from));
    out += kUser;
    from = end;
    return true;
  });
  out.append(line.substr(from));
  return out;
}

std::string scrub_token(std::string_view token) {
  if (token.empty()) return {};
  if (auto address = address_in(token)) {
    // What stands before the address may hold a secret's value ("password=…&next=https://…").
    auto [start, scheme] = *address;
    std::string_view before = token.substr(0, start);
    return scrub_named_values(before).value_or(std::string(before)) + scrub_address(token.substr(start), scheme);
  }
  std::size_t at = token.find('@');
  if (at != std::string_view::npos && at != 0 && token.find('.', at + 1) != std::string_view::npos) return std::string(kEmail);
  std::size_t core_end = token.size();
  // The tail: full stops, colons and semicolons after the core, and backslashes that escape the quote
  // after a value inside a JSON string ({\"detail\":\"AIza…\"}).
  auto in_tail = [](char c) { return c == '.' || c == ':' || c == ';' || c == '\\'; };
  while (core_end > 0 && in_tail(token[core_end - 1])) --core_end;
  std::string_view core = token.substr(0, core_end), tail = token.substr(core_end);
  if (auto named = scrub_named_values(core)) return *named + std::string(tail);
  if (auto login = scrub_login(core)) return *login + std::string(tail);
  if (whole_key(core)) return std::string(kSecret) + std::string(tail);
  if (auto start = web_token_start(core)) return std::string(core.substr(0, *start)) + std::string(kSecret) + std::string(tail);
  return std::string(token);
}

std::string scrub(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    out += scrub_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string scrub_start(std::string_view text, std::size_t limit) {
  // Bytes: at least 4 × limit + 1024 characters, a character taking at most four.
  std::size_t budget = 16 * limit + 4096;
  if (text.size() <= budget || blank_from(text, budget)) return scrub(text);
  std::size_t end = outside_user_name(text, start_end(text, budget, limit));
  return scrub(text.substr(0, end)) + std::string(kEllipsis);
}

std::string clip(std::string_view text, std::size_t limit) {
  std::string trimmed = unicode::trim(unicode::from_lossy(text));
  if (unicode::code_points(trimmed) <= limit) return trimmed;
  return unicode::cut(trimmed, limit == 0 ? 0 : limit - 1) + std::string(kEllipsis);
}

}  // namespace tolvenmarch::testing::scrub_before_whole_values
