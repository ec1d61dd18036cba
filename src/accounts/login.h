// The pieces of a tool's sign-in that read its output and check what the user pastes: the sign-in
// page address the tool printed, the last meaningful line of its output (for the page), the
// transcript as it may be logged, and the code handed to the tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unicode.h"

namespace tolvenmarch::accounts {

inline constexpr std::string_view kCodePrompt = "Paste code here";
inline constexpr std::size_t kSaidMax = 300;          // characters
inline constexpr std::size_t kCodeMax = 1024;         // bytes
inline constexpr std::size_t kTranscriptLogMax = 4096;  // bytes

// The first "https://" address of the text when it is one of the accepted sign-in pages.
std::optional<std::string> find_sign_in_url(std::string_view text);

// The last line that is not empty and not the code prompt, without terminal escapes and control
// characters, scrubbed, at most kSaidMax characters.
std::optional<std::string> last_output_line(std::string_view text);

// Removes what a sign-in transcript must not carry into a log: URL query parts (codes, states),
// long token-like words; then caps it.
std::string scrub_sign_in_text(std::string_view text);

// UTF-8 text without its terminal escape sequences and control characters (line feeds stay).
std::string strip_terminal(std::string_view text);

// The code trimmed, or "invalid code" when it is empty, longer than kCodeMax bytes, or holds a
// line break (which would end the line the tool reads early).
Result<std::string> checked_code(std::string_view code);

}  // namespace tolvenmarch::accounts
