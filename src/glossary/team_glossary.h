// The team's shared glossary: a YAML file (`project`, `terms` of {ja, vi, note, kind}) named by the
// setting glossaryPath, only ever read. TeamGlossaryCache::load parses it and keeps the result while
// the file's path and last-write time stay the same; every problem is reported in the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/wire.h"
#include "util/result.h"

namespace tolvenmarch::settings {
class SettingsStore;
}

namespace tolvenmarch::team_glossary {

using records::TermKind;

// Files above this size are not read (reported as unreadable).
inline constexpr std::uintmax_t kMaxFileBytes = 16 * 1024 * 1024;

struct TeamTerm {
  std::string ja;
  std::string vi;
  std::string note;
  TermKind kind = TermKind::term;
  bool operator==(const TeamTerm&) const = default;
};

struct TeamGlossaryError {
  std::string kind;  // "not_found", "unreadable" or "bad_format"
  std::string detail;
  bool operator==(const TeamGlossaryError&) const = default;
};

struct TeamGlossary {
  std::string path;
  std::string project;
  std::vector<TeamTerm> terms;
  std::optional<TeamGlossaryError> error;

  // {path, project, terms: [{ja, vi, note, kind}], error: null | {kind, detail}}
  nlohmann::ordered_json to_json() const;
};

struct ParsedFile {
  std::string project;
  std::vector<TeamTerm> terms;
};

// Reads the file format; the error is the reader's text. Entries come back trimmed, and those with
// an empty ja or vi are left out.
Result<ParsedFile> parse_glossary_file(std::string_view text);

class TeamGlossaryCache {
 public:
  TeamGlossary load(std::string_view path);

  // How many times load has read a file; lets tests see a reuse.
  std::size_t reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::filesystem::file_time_type> modified_;
  TeamGlossary glossary_;
  std::size_t reads_ = 0;
};

// The setting glossaryPath when it holds a JSON string, else "".
std::string glossary_path(const settings::SettingsStore& settings);

// Command glossary_team: the glossary of the configured file, errors inside; never rejects.
nlohmann::ordered_json glossary_team(const settings::SettingsStore& settings, TeamGlossaryCache& cache);

}  // namespace tolvenmarch::team_glossary
