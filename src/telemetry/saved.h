// The usage numbers as telemetry.json keeps them: `Saved` (the identity of this installation, the
// onboarding steps already queued, the events waiting to be sent and the current local day), `Day`
// and `Samples`, with the strict reader and the compact writer of the file.
//
// The file is written in the records' declared order, sets and maps ascending, no white space. The
// reader takes only a clean file: a key repeated in one record, a number out of its range or of the
// wrong kind, or anything but white space after the object makes the file invalid, and an invalid
// or absent file reads as the empty `Saved`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvenmarch::telemetry {

inline constexpr std::string_view kFileName = "telemetry.json";
// Events waiting in the queue; the oldest give way beyond it.
inline constexpr std::size_t kQueueLimit = 300;
// Values kept in each time list of one provider's day.
inline constexpr std::size_t kSampleLimit = 500;

// One provider's answers of the day.
struct Samples {
  std::uint32_t answers = 0;
  std::vector<std::uint64_t> first_token_ms;
  std::vector<std::uint64_t> total_ms;
  bool operator==(const Samples&) const = default;
};

// One local day. The empty day (every member at its default, `date` empty) stands for "no day yet".
struct Day {
  std::string date;  // "YYYY-MM-DD"
  std::uint32_t translations = 0;
  std::uint32_t reviews = 0;
  std::uint32_t readings = 0;
  std::uint32_t replies = 0;
  std::uint32_t copies = 0;
  std::uint32_t errors = 0;
  std::set<std::uint16_t> minutes;  // hour * 60 + minute of the local day
  std::map<std::string, Samples> latency;
  bool unsent = false;
  bool operator==(const Day&) const = default;
};

struct Saved {
  std::string install_id;
  bool install_sent = false;
  std::set<std::string> steps;
  std::vector<nlohmann::json> queue;  // free-form events, oldest first
  Day day;
  bool operator==(const Saved&) const = default;
};

// The file's bytes as a `Saved`; none when they are not a valid file.
std::optional<Saved> read_saved(std::string_view bytes);
// The file's bytes, or the empty `Saved` when the file is absent, unreadable or invalid.
Saved load(const std::filesystem::path& file);

// The compact text of the file, written into `buffer` (emptied first, its memory reused).
std::string saved_text(const Saved& saved, std::string buffer = {});

// Writes `saved` to `file` through "telemetry.json.tmp" and a rename. No flush to the disk: some
// callers run on the event loop, and a crash costs at most the last counts. A failure is logged as
// "could not save the usage numbers: {e}" and otherwise ignored. `buffer` is scratch memory kept
// from one save to the next (a full file is over 100 KB).
void save(const std::filesystem::path& file, const Saved& saved, std::string& buffer);
// The same with scratch memory of its own.
void save(const std::filesystem::path& file, const Saved& saved);

// Appends an event and drops the oldest while more than kQueueLimit wait; answers how many it dropped.
std::size_t push_event(Saved& saved, nlohmann::json event);

}  // namespace tolvenmarch::telemetry
