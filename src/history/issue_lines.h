// Reading a review's `issues` section: one problem per line, "kind || wrong || fix || explanation",
// possibly with list markers, fewer fields, or only "kind: explanation". Never fails: a line that
// does not split becomes an "other" issue carrying the line, and blank lines are dropped.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "prompt/prompt.h"

namespace tolvenmarch::history {

// The issue of one line, or none for a line that is blank once markers are removed.
std::optional<prompt::ReviewIssue> parse_issue_line(std::string_view line);

// Every issue of the section, in line order.
std::vector<prompt::ReviewIssue> collect_parsed_issues(std::string_view section);

}  // namespace tolvenmarch::history
