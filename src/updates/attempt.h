// The record of an installed update that waits for its restart, kept in the data folder
// ("update.json": {"version", "from", "error", "told"}) from the moment the new version is in place.
// The program that installed it waits for the new version to start: then it forgets the record;
// when the new version does not run, it notes why, puts itself back and starts again. That start
// finds the failure, tells the user once, and keeps the record so that the version it names is not
// offered again (a newer one is).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace tolvenmarch::updates {

inline constexpr char kAttemptFile[] = "update.json";

struct Attempt {
  std::string version;               // the version installed
  std::string from;                  // the version that installed it
  std::optional<std::string> error;  // why the new version did not run, once known
  bool told = false;                 // the user has been told
  bool operator==(const Attempt&) const = default;
};

// None when there is no record, or the file holds no readable one (it is damaged).
Result<std::optional<Attempt>> read_attempt(const std::filesystem::path& file);
Result<void> save_attempt(const std::filesystem::path& file, const Attempt& attempt);

// The run that waited in vain for the new version: adds why to the record (when there is one).
Result<void> note_start_failure(const std::filesystem::path& file, const std::string& why);

// The run that saw the new version start: the record goes.
void note_started(const std::filesystem::path& file);

}  // namespace tolvenmarch::updates
