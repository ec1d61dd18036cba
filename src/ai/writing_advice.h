// Writing advice: the user's newest review mistakes of one language go to the AI as one request,
// and the habits it names come back as at most five items, stored as that language's advice.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "provider/router.h"
#include "records/wire.h"
#include "records/writing_advice.h"
#include "util/result.h"

namespace tolvenmarch::history {
class History;
}

namespace tolvenmarch::ai {

inline constexpr std::int64_t kAdviceIssueLimit = 80;
inline constexpr std::size_t kAdviceItemLimit = 5;

// The answer's advice lines, "title || advice || example" each, as items: list markers dropped,
// lines without a title skipped, at most five.
std::vector<records::AdviceItem> parse_advice_items(std::string_view text);

struct AdviceServices {
  std::shared_ptr<provider::Router> router;
  std::shared_ptr<history::History> history;
  bool user_japanese = false;                          // the interface language decides the texts
  std::function<std::vector<provider::Route>()> plan;  // the plan of the settings' choice
};

// Makes and stores the advice of `lang`; `done` gets it, or the text the page shows. Returns at
// once: the request runs on the router's own threads.
void writing_advice_make(const AdviceServices& services, records::Lang lang,
                         std::function<void(Result<records::WritingAdvice>)> done);

}  // namespace tolvenmarch::ai
