// The list of the earlier scrubbers; their copies are in support/scrub_*.cpp.
#include "support/scrub_earlier.h"

#include "support/scrub_before_word_rule.h"

namespace tolvenmarch::testing {

const std::vector<std::pair<const char*, ScrubFunction>>& earlier_scrubbers() {
  static const std::vector<std::pair<const char*, ScrubFunction>> all = {
      {"before the word rule (e9b7e81)", scrub_before_word_rule::scrub},
      {"the word rule (159443d)", scrub_word_rule::scrub},
      {"before whole values (748ac22)", scrub_before_whole_values::scrub},
      {"whole values (efadc2f)", scrub_whole_values::scrub},
  };
  return all;
}

}  // namespace tolvenmarch::testing
