// Which application to capture: the audio sessions of the output devices attributed to the
// application process that owns them (walking up the process tree), grouped by process, and one
// group chosen by loudness, activity and a fixed preference among meeting applications.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio.h"
#include "util/clock.h"

namespace tolvenmarch::listener {

struct MeetingApp {
  std::string_view exe;
  std::uint32_t rank;  // lower is preferred
};

// The Windows names first, then the Linux program names of the same applications.
inline constexpr std::array<MeetingApp, 15> kMeetingApps{{
    {"ms-teams.exe", 0},
    {"zoom.exe", 1},
    {"slack.exe", 2},
    {"msedge.exe", 3},
    {"chrome.exe", 4},
    {"firefox.exe", 5},
    {"teams.exe", 6},
    {"teams-for-linux", 0},
    {"zoom", 1},
    {"slack", 2},
    {"msedge", 3},
    {"chrome", 4},
    {"chromium", 4},
    {"firefox", 5},
    {"firefox-esr", 5},
}};
inline constexpr std::uint32_t kUnrankedApp = std::numeric_limits<std::uint32_t>::max();
inline constexpr float kPlayingPeak = 0.02f;
inline constexpr int kAttributionDepth = 8;
// The longest a search waits for the first reading of the meters it has just opened, and how often
// it looks: a sound server's new peak meter takes from a fragment's time to about 1.5 s to read
// anything.
inline constexpr std::chrono::milliseconds kFirstReadingWait{3000};
inline constexpr std::chrono::milliseconds kFirstReadingPoll{10};

struct TargetSession {
  std::string endpoint_id;
  std::shared_ptr<SessionMeter> meter;
  float peak = 0.0f;  // read during the search
  bool active = false;
};

struct Target {
  std::string name;
  std::uint32_t pid = 0;
  std::vector<TargetSession> sessions;
};

// Program names compared with the ASCII letters folded, nothing else.
bool same_program_name(std::string_view a, std::string_view b);
std::uint32_t meeting_app_rank(std::string_view exe);

// The application process a session of process `pid` counts for: the top of the first unbroken
// run of wanted processes, looking at no more than 8 processes up the tree.
std::optional<std::pair<std::string, std::uint32_t>> attribute_session(const ProcessTable& table, std::uint32_t pid,
                                                                       const std::optional<std::string>& app);

// IEEE total order (NaN above every number when positive, below when negative).
bool total_order_less(float a, float b);
// The largest peak, starting from 0.0 and ignoring NaN.
float loudest(float a, float b);
// Every meter read now (a failed read counts as 0.0), the largest.
float loudest_now(const std::vector<TargetSession>& sessions);

// The application `app` (or without it any meeting application) that plays sound; nothing when no
// session belongs to one; an error when the output devices cannot be listed. Meters opened by this
// search are given their first reading (waited for on `clock`) before the groups are ranked.
Result<std::optional<Target>> find_target(AudioSystem& audio, const std::optional<std::string>& app,
                                          clock::Clock& clock);

// Whether `candidate` is another process than `current_pid` and audibly plays now.
bool should_switch(std::uint32_t current_pid, Target candidate);

}  // namespace tolvenmarch::listener
