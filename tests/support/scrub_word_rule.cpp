// A copy of the scrubber as it was when a secret's name first had to be a word of its own; see
// support/scrub_earlier.h.
#include "support/scrub_earlier.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "util/unicode.h"

namespace tolvenmarch::testing::scrub_word_rule {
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

// The last word of a name: after its last "_" or "-" and its last change into a capital.
std::string_view last_word(std::string_view name) {
  std::size_t start = name.size();
  while (start > 0 && !is_ascii_name_separator(name[start - 1]) && !(start < name.size() && word_starts_at(name, start)))
    --start;
  return name.substr(start);
}

// Names written as one word whose last part is "key" or "token": "apikey", "ACCESSTOKEN".
constexpr std::array<std::string_view, 14> kKeyWords = {"apikey",     "accesskey", "secretkey",  "privatekey", "authkey",
                                                        "clientkey",  "masterkey", "sessionkey", "appkey",     "consumerkey",
                                                        "licensekey", "signingkey", "encryptionkey", "passkey"};
constexpr std::array<std::string_view, 10> kTokenWords = {"accesstoken", "refreshtoken", "authtoken", "idtoken", "sessiontoken",
                                                          "apitoken",    "bearertoken",  "oauthtoken", "csrftoken", "xsrftoken"};
// The word before "token" in the names of a listing's page marks ("nextPageToken", "NextToken",
// "continuation_token"), which open no account.
constexpr std::array<std::string_view, 3> kPageMarkWords = {"page", "next", "continuation"};

bool equals_one_of(std::string_view word, auto const& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equals_ascii_lower(word, w); });
}

// Whether a name is a secret's: its last word (any letter case, after "_", "-" or a change into a
// capital) is "key", "token" or "password" ("key", "api_key", "apiKey", "ACCESS_TOKEN",
// "db_password"), or it is one of the names above written as one word, or it ends in "password".
// A word that only ends in those letters is no secret's name ("hotkey", "monkey"), and neither is
// a listing's page mark ("nextPageToken").
bool secret_name(std::string_view name) {
  std::string_view word = last_word(name);
  if (ends_with_ascii_lower(word, "password") || equals_ascii_lower(word, "key")) return true;
  if (equals_one_of(word, kKeyWords) || equals_one_of(word, kTokenWords)) return true;
  if (!equals_ascii_lower(word, "token")) return false;
  std::string_view before = name.substr(0, name.size() - word.size());
  if (!before.empty() && is_ascii_name_separator(before.back())) before.remove_suffix(1);
  return !equals_one_of(last_word(before), kPageMarkWords);
}

bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; }

// Whether the name that ends the text (its last run of name characters) is a secret's:
// "password", "db.api_key".
bool names_secret(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && is_name_char(text[start - 1])) --start;
  return secret_name(text.substr(start));
}

// The core with the value of every secret name replaced, up to the next "&" or ";"; none when it has
// no such value. Each character is looked at once or twice: a name runs back at most to the "=" before
// it, and a value's end is looked for only behind a secret's name, the search going on after it.
std::optional<std::string> scrub_named_values(std::string_view core) {
  std::string out;
  bool replaced = false;
  std::size_t from = 0;
  for (std::size_t eq = core.find('='); eq != std::string_view::npos; eq = core.find('=', eq + 1)) {
    std::size_t name_start = eq;
    while (name_start > from && is_name_char(core[name_start - 1])) --name_start;
    if (!secret_name(core.substr(name_start, eq - name_start))) continue;
    std::size_t value_end = std::min(core.find_first_of("&;", eq + 1), core.size());
    if (value_end == eq + 1) continue;
    out.append(core.substr(from, eq + 1 - from));
    out += kSecret;
    from = value_end;
    replaced = true;
    eq = value_end - 1;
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
  name_separator,  // after a secret's name in quotes ("api_key" in {"api_key": …}): ":", then its value
  value,           // after a secret's name and ":" (password: …, {"password":"…"})
  prose_value,     // after a secret's name said in a sentence ("its key: …"): a value unless a word of prose
};

bool is_quote(char32_t c) { return c == '"' || c == '\''; }

// The words the program's own warnings say before a secret's name when an error text follows:
// "could not give the listener its key: …", "could not tell the listener there is no key: …".
bool said_in_prose(std::string_view previous, std::string_view name) {
  return (equals_ascii_lower(previous, "its") || equals_ascii_lower(previous, "no")) &&
         std::all_of(name.begin(), name.end(), is_ascii_letter);
}

// A word of prose: letters only, none but the first a capital ("the", "Broken"), with the full
// stops, colons and semicolons that may follow it.
bool is_prose_word(std::string_view token) {
  while (!token.empty() && (token.back() == '.' || token.back() == ':' || token.back() == ';')) token.remove_suffix(1);
  return !token.empty() && std::all_of(token.begin(), token.end(), is_ascii_letter) &&
         std::none_of(token.begin() + 1, token.end(), is_ascii_upper);
}

// What the token after this one is, from what this one was, the separators before and after it and
// the token before it with only white space between (`previous`). White space, and backslashes that
// escape a quote, may stand between a name, its ":" and its value.
Expect expect_after(Expect now, std::string_view token, char32_t before, char32_t after, std::string_view previous) {
  bool spaced = is_white_space(after);
  std::string_view bare = without_escapes(token);
  if (spaced && scheme_word(token)) return Expect::credentials;
  if (now == Expect::credentials && token.empty() && spaced) return now;
  bool valued = now == Expect::value || now == Expect::prose_value;
  bool named = now == Expect::name_separator || valued;
  if (named && bare.empty() && spaced) return now;
  if (named && bare.empty() && valued && is_quote(after)) return Expect::value;
  bool separated = now == Expect::name_separator ? bare == ":" : bare.ends_with(':') && names_secret(bare.substr(0, bare.size() - 1));
  if (!separated) return is_quote(before) && after == before && names_secret(bare) ? Expect::name_separator : Expect::nothing;
  if (spaced && now == Expect::nothing && said_in_prose(previous, bare.substr(0, bare.size() - 1))) return Expect::prose_value;
  return spaced || is_quote(after) ? Expect::value : Expect::nothing;
}

// The token scrubbed, as what the tokens before make of it: credentials and a secret's value go
// whole, a word of prose after a name said in a sentence stays; a value in one token with the ":"
// after its quoted name ({"api_key":12345}) goes after the ":".
std::string scrub_expected(std::string_view token, Expect expect) {
  if (token.empty()) return {};
  if (expect == Expect::credentials) return std::string(kSecret);
  if (expect == Expect::prose_value && is_prose_word(token)) return std::string(token);
  if (expect == Expect::value || expect == Expect::prose_value)
    return without_escapes(token).empty() ? std::string(token) : std::string(kSecret);
  if (expect == Expect::name_separator && token.starts_with(':') && without_escapes(token) != ":")
    return ":" + std::string(kSecret);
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

// One pass over a line: its user folders, then each of its tokens.
std::string scrub_line_once(std::string_view line) {
  std::string folders = scrub_user_folders(line);
  std::string_view text = folders;
  std::string out;
  out.reserve(text.size());
  std::size_t token_start = 0;
  Expect expect = Expect::nothing;
  char32_t before = 0;             // the separator before the token; none at the line's start
  std::string_view previous;       // the token before it when white space stands between them
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    char32_t c = next_char(text, i, length);
    if (!is_separator(c)) {
      i += length;
      continue;
    }
    std::string_view token = text.substr(token_start, i - token_start);
    out += scrub_expected(token, expect);
    expect = expect_after(expect, token, before, c, previous);
    previous = is_white_space(c) ? token : std::string_view();
    out.append(text.substr(i, length));
    i += length;
    before = c;
    if (expect == Expect::value && is_quote(c)) {
      i = take_quoted_value(text, i, static_cast<char>(c), token.size() - without_escapes(token).size(), out);
      expect = Expect::nothing;
    }
    token_start = i;
  }
  out += scrub_expected(text.substr(token_start), expect);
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
  while (core_end > 0 && (token[core_end - 1] == '.' || token[core_end - 1] == ':' || token[core_end - 1] == ';')) --core_end;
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

}  // namespace tolvenmarch::testing::scrub_word_rule
