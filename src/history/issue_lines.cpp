/*
 * Cuts the section at newlines, frees each line of blanks and markers, then cuts it at "||"; the
 * number of fields decides which parts of the issue they fill. A line without "||" is searched for
 * a kind before a colon.
 */
#include "history/issue_lines.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/unicode.h"

namespace tolvenmarch::history {

namespace {

constexpr std::array<std::string_view, 4> kListMarkers = {"*", "-", "・", "•"};
constexpr std::size_t kLongestKindPrefix = 12;

// Starts over after each removal, so "-・text" gives "text"; any other character, a space included,
// ends the run.
std::string_view strip_list_markers(std::string_view line) {
  for (bool removed = true; removed;) {
    removed = false;
    for (auto marker : kListMarkers) {
      if (line.substr(0, marker.size()) == marker) {
        line.remove_prefix(marker.size());
        removed = true;
      }
    }
  }
  return line;
}

// Gives at least one part, and keeps empty ones: "a||||b" gives "a", "" and "b". The parts point
// into the caller's text.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = line.find("||");
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + 2);
  }
}

// "kind: explanation" when the part before the first colon is a short, known kind.
prompt::ReviewIssue issue_without_fields(std::string_view line) {
  std::size_t ascii = line.find(':');
  std::size_t wide = line.find("：");
  // npos is the largest value, so the minimum is the earlier colon, or npos when there is neither.
  std::size_t colon = std::min(ascii, wide);
  if (colon != std::string_view::npos) {
    std::string_view prefix = line.substr(0, colon);
    std::size_t colon_size = colon == ascii ? 1 : std::string_view("：").size();
    // The length is in code points, so Japanese kinds are not cut short by their bytes. "other:
    // text" fails the second test and keeps the whole line as its explanation.
    if (unicode::code_points(prefix) <= kLongestKindPrefix && prompt::normalize_mistake_kind(prefix) != "other") {
      return prompt::make_issue(prefix, "", "", line.substr(colon + colon_size));
    }
  }
  return prompt::make_issue("other", "", "", line);
}

}  // namespace

std::optional<prompt::ReviewIssue> parse_issue_line(std::string_view raw_line) {
  std::string trimmed = unicode::trim(raw_line);
  // The first trim brings a marker to the front, the second drops the space after it.
  std::string line = unicode::trim(strip_list_markers(trimmed));
  if (line.empty()) return std::nullopt;
  auto parts = split_fields(line);
  switch (parts.size()) {
    case 1: return issue_without_fields(line);
    // Two fields are a kind and its explanation, not a wrong text.
    case 2: return prompt::make_issue(parts[0], "", "", parts[1]);
    case 3: return prompt::make_issue(parts[0], parts[1], parts[2], "");
    default: return prompt::make_issue(parts[0], parts[1], parts[2], parts[3]);
  }
}

std::vector<prompt::ReviewIssue> collect_parsed_issues(std::string_view section) {
  std::vector<prompt::ReviewIssue> issues;
  for (;;) {
    std::size_t end = section.find('\n');
    // Parsed before the end test, so a last line without a newline counts too.
    if (auto issue = parse_issue_line(section.substr(0, end))) issues.push_back(std::move(*issue));
    if (end == std::string_view::npos) return issues;
    section.remove_prefix(end + 1);
  }
}

}  // namespace tolvenmarch::history
