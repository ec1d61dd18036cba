// The scrubber as it was at each earlier change of its rules: the differential tests hold the
// current scrubber to hiding at least what each of them hid. Copies kept unchanged but for their
// namespaces; not built into the program. The copy from before a secret's name had to be a word of
// its own is support/scrub_before_word_rule.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define TOLVENMARCH_EARLIER_SCRUBBER(name)                              \
  namespace tolvenmarch::testing::name {                                \
  std::string scrub(std::string_view text);                             \
  std::string scrub_start(std::string_view text, std::size_t limit);    \
  std::string scrub_user_folders(std::string_view line);                \
  std::string scrub_token(std::string_view token);                      \
  std::string clip(std::string_view text, std::size_t limit);           \
  }

// When a secret's name first had to be a word of its own.
TOLVENMARCH_EARLIER_SCRUBBER(scrub_word_rule)
// Before a secret's value went whole whatever marks it held.
TOLVENMARCH_EARLIER_SCRUBBER(scrub_before_whole_values)
// Once a secret's value went whole.
TOLVENMARCH_EARLIER_SCRUBBER(scrub_whole_values)

#undef TOLVENMARCH_EARLIER_SCRUBBER

namespace tolvenmarch::testing {

using ScrubFunction = std::string (*)(std::string_view);

// Every earlier scrubber, oldest first, each with a name for messages.
const std::vector<std::pair<const char*, ScrubFunction>>& earlier_scrubbers();

}  // namespace tolvenmarch::testing
