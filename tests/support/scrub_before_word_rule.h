// The scrubber as it was before a secret's name had to be a word of its own (any name ending in
// "key", "token" or "password" hid its value): the differential tests hold the current scrubber to
// hiding at least what this one hid. A copy kept unchanged but for its namespace; not built into the
// program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvenmarch::testing::scrub_before_word_rule {

std::string scrub(std::string_view text);
std::string scrub_start(std::string_view text, std::size_t limit);
std::string scrub_user_folders(std::string_view line);
std::string scrub_token(std::string_view token);
std::string clip(std::string_view text, std::size_t limit);

}  // namespace tolvenmarch::testing::scrub_before_word_rule
