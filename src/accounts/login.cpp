/*
 * Turns the raw output of a tool's sign-in command into text that can be shown, logged or opened,
 * and checks the code pasted in reply. Each function works alone on the text it is given and keeps
 * no state. last_output_line builds on strip_terminal, whereas find_sign_in_url and
 * scrub_sign_in_text read the text with its escapes still in it.
 */
#include "accounts/login.h"

#include <array>
#include <vector>

#include "util/scrub.h"
#include "util/unicode.h"

namespace tolvenmarch::accounts {

namespace {

// The closing slash ends the host name, so the prefix test in find_sign_in_url does not accept a
// longer host that merely begins like one of these.
constexpr std::array<std::string_view, 4> kSignInPages = {"https://claude.ai/", "https://claude.com/",
                                                          "https://platform.claude.com/", "https://auth.openai.com/"};

bool ends_address(char32_t c) { return c <= 32 || (c >= 127 && c <= 159) || unicode::is_white_space(c); }

bool token_like(std::string_view word) {
  if (word.size() < 24) return false;
  for (char c : word) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '=' && c != '#') return false;
  }
  return true;
}

}  // namespace

std::string strip_terminal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (i + 1 >= text.size()) break;
      char next = text[i + 1];
      if (next == '[') {
        // The parameters are skipped up to the final letter or '~', and the loop's own ++i passes
        // that one: for ESC[31m at the start, i goes from 0 to 2, stops at 4 on 'm', and copying
        // resumes at 5.
        i += 2;
        while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i])) && text[i] != '~') ++i;
      } else if (next == ']') {
        i += 2;
        while (i < text.size() && text[i] != '\x07' && !(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\')) ++i;
        // Stops on the backslash of the two-character ending, which the loop's ++i then passes.
        if (i < text.size() && text[i] == '\x1b') ++i;
      } else {
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  std::string clean;
  // Controls are dropped by code point, not by byte, because the bytes 128 to 159 also occur
  // inside ordinary UTF-8 characters.
  for (char32_t c : unicode::to_u32(out)) {
    if (c == '\n' || !(c < 32 || (c >= 127 && c <= 159))) unicode::append_utf8(clean, c);
  }
  return clean;
}

std::optional<std::string> find_sign_in_url(std::string_view text) {
  std::size_t at = text.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string address;
  for (char32_t c : unicode::to_u32(text.substr(at))) {
    if (ends_address(c)) break;
    unicode::append_utf8(address, c);
  }
  for (auto page : kSignInPages) {
    if (address.starts_with(page)) return address;
  }
  return std::nullopt;
}

std::string scrub_sign_in_text(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view word = text.substr(i, end - i);
    if (word.find("://") != std::string_view::npos && word.find('?') != std::string_view::npos) {
      out += std::string(word.substr(0, word.find('?'))) + "?…";
    } else if (token_like(word)) {
      out += "[removed]";
    } else {
      out += word;
    }
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) out += text[end++];
    i = end;
  }
  // Capping comes last, as an earlier cut could shorten a token to under 24 characters and let it
  // through; from_lossy repairs a character split by the byte cut.
  if (out.size() > kTranscriptLogMax) out = unicode::from_lossy(out.substr(0, kTranscriptLogMax)) + "…";
  return out;
}

std::optional<std::string> last_output_line(std::string_view text) {
  std::string clean = strip_terminal(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= clean.size()) {
    std::size_t end = clean.find('\n', start);
    if (end == std::string::npos) end = clean.size();
    lines.push_back(clean.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = unicode::trim(*it);
    if (line.empty() || line.starts_with(kCodePrompt)) continue;
    return unicode::cut(scrub::scrub_start(line, kSaidMax), kSaidMax);
  }
  return std::nullopt;
}

Result<std::string> checked_code(std::string_view code) {
  std::string trimmed = unicode::trim(code);
  if (trimmed.empty() || trimmed.size() > kCodeMax || trimmed.find_first_of("\r\n") != std::string::npos) {
    return tl::unexpected(std::string("invalid code"));
  }
  return trimmed;
}

}  // namespace tolvenmarch::accounts
