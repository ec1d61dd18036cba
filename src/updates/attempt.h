// The record of an installed update that waits for its restart, kept in the data folder
// ("update.json": {"version", "from", "error", "told", "offer_again", "slow_starts", "refused"}) from the
// moment the new version is unpacked. The new version forgets the record once it has started and
// taken the install folder's place (and so does the program that waited for it); when it does not
// run, the waiting program notes why and starts itself again. That start finds the failure, tells
// the user once, and keeps the record so that the version it names is not offered again (a newer
// one is) — unless nothing showed it broken: stopped from outside, or slow to start only once.
// A record without a failure found by the version that made it means the wait was cut short (a
// power cut, a logout): the update can be installed again. A new version that started but was
// refused the install folder's place notes that itself, and its note stands: the refusal holds for
// any version, so the run that goes back tells it and installs nothing more.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/installer.h"
#include "util/result.h"

namespace tolvenmarch::updates {

inline constexpr char kAttemptFile[] = "update.json";
// A version too slow to start this many times in a row is not offered again.
inline constexpr int kSlowStartsLimit = 2;

struct Attempt {
  std::string version;               // the version installed
  std::string from;                  // the version that installed it
  std::optional<std::string> error;  // why the new version did not run, once known
  bool told = false;                 // the user has been told
  bool offer_again = false;          // the failure shows nothing against the version
  int slow_starts = 0;               // its starts here that did not finish in time
  bool refused = false;              // the install folder's place was refused to it
  bool operator==(const Attempt&) const = default;
};

// None when there is no record, or the file holds no readable one (it is damaged).
Result<std::optional<Attempt>> read_attempt(const std::filesystem::path& file);
Result<void> save_attempt(const std::filesystem::path& file, const Attempt& attempt);

// The record of a new install of `version` by `from`; the slow starts of the same version before it
// carry over from `earlier`.
Attempt next_attempt(const std::string& version, const std::string& from, const std::optional<Attempt>& earlier);

// The run that waited in vain for the new version, or the new version refused the folder's place:
// adds why to the record (when there is one), and whether the version may be offered again. What the
// new version noted of a refusal stands.
Result<void> note_start_failure(const std::filesystem::path& file, const platform::Installer::StartFailure& failure);

// The run that saw the new version start: the record goes.
void note_started(const std::filesystem::path& file);

// The new version could not take the install folder's place for a cause that shows nothing against
// it or the folder (a folder gone), and ends: the record goes before it ends, so the version that
// runs again tells nothing and offers the update again.
void note_cut_short(const std::filesystem::path& file);

}  // namespace tolvenmarch::updates
