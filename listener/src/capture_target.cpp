/*
 * Turns one snapshot of processes and audio sessions into a single target. find_target assigns
 * each session to an owning process through attribute_session, collects the sessions by owner,
 * waits for new meters to deliver, then reads the peaks and keeps the group that ranks highest.
 * The loudness helpers also serve the capture loop, which reads the same meters again later.
 */
#include "capture_target.h"

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace tolvenmarch::listener {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool wanted(std::string_view exe, const std::optional<std::string>& app) {
  if (app) return same_program_name(exe, *app);
  return meeting_app_rank(exe) != kUnrankedApp;
}

// Larger is preferred: peak (IEEE total order), then activity, then the better rank.
struct GroupOrder {
  float peak = 0.0f;
  bool active = false;
  std::uint32_t rank = kUnrankedApp;
};

// Maps a float's bits to an integer that sorts in total order. Flipping the lower 31 bits of
// negative values reverses their order, so -0.0 becomes -1 and sorts just below +0.0, which is 0.
std::int32_t total_order_key(float value) {
  std::int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

bool less(const GroupOrder& a, const GroupOrder& b) {
  if (total_order_key(a.peak) != total_order_key(b.peak)) return total_order_less(a.peak, b.peak);
  if (a.active != b.active) return b.active;
  // The lower rank number is the better one, so with equal peak and activity rank 4 is less than
  // rank 0.
  return a.rank > b.rank;
}

// A new meter reads 0.0 until its first reading: ranked at once, a silent but older session would
// win over one that plays. Only sessions that play are waited for; a paused one sends nothing.
template <class Groups>
void wait_for_first_readings(const Groups& groups, clock::Clock& clock) {
  auto waiting = [&] {
    for (const auto& [key, group] : groups) {
      for (const auto& session : group.sessions) {
        if (session.active && !session.meter->has_reading()) return true;
      }
    }
    return false;
  };
  // Meters that are all ready cost no sleep; otherwise the wait ends at the deadline and the peaks
  // are used as they are.
  const auto deadline = clock.monotonic() + kFirstReadingWait;
  while (waiting() && clock.monotonic() < deadline) clock.sleep(kFirstReadingPoll);
}

}  // namespace

bool total_order_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

bool same_program_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::uint32_t meeting_app_rank(std::string_view exe) {
  for (const auto& app : kMeetingApps) {
    if (same_program_name(exe, app.exe)) return app.rank;
  }
  return kUnrankedApp;
}

std::optional<std::pair<std::string, std::uint32_t>> attribute_session(const ProcessTable& table, std::uint32_t pid,
                                                                       const std::optional<std::string>& app) {
  std::optional<std::pair<std::string, std::uint32_t>> match;
  // Unwanted processes are passed over until the first match; after that the match moves up until
  // the run breaks. For chrome.exe 30 under chrome.exe 20 under a shell, the result is 20. The
  // depth limit also ends a loop of parent links.
  for (int looked = 1;; ++looked) {
    auto process = table.find(pid);
    if (process == table.end()) break;
    if (wanted(process->second.exe, app)) {
      match = std::pair(process->second.exe, pid);
    } else if (match) {
      break;
    }
    auto parent = process->second.parent;
    if (parent == 0 || parent == pid || looked == kAttributionDepth) break;
    pid = parent;
  }
  return match;
}

// A NaN in b fails every comparison, so it is tested explicitly and a is kept.
float loudest(float a, float b) { return std::isnan(b) || b <= a ? a : b; }

float loudest_now(const std::vector<TargetSession>& sessions) {
  float peak = 0.0f;
  for (const auto& session : sessions) peak = loudest(peak, session.meter->peak().value_or(0.0f));
  return peak;
}

Result<std::optional<Target>> find_target(AudioSystem& audio, const std::optional<std::string>& app,
                                          clock::Clock& clock) {
  auto table = audio.process_table();
  auto sessions = audio.sessions();
  if (!sessions) return fail(sessions.error());
  std::map<std::pair<std::string, std::uint32_t>, Target> groups;
  for (const auto& session : *sessions) {
    if (session.system_sounds) continue;
    auto owner = attribute_session(table, session.pid, app);
    if (!owner) continue;
    auto meter = audio.meter(session);
    if (!meter) continue;
    // The group is created only once the session has an owner and a meter, so no group is ever
    // without sessions.
    auto& group = groups[*owner];
    group.name = owner->first;
    group.pid = owner->second;
    group.sessions.push_back(TargetSession{session.endpoint_id, meter, 0.0f, session.active});
  }
  wait_for_first_readings(groups, clock);
  for (auto& [key, group] : groups) {
    for (auto& session : group.sessions) session.peak = session.meter->peak().value_or(0.0f);
  }
  Target* chosen = nullptr;
  GroupOrder best;
  for (auto& [key, group] : groups) {
    GroupOrder order{0.0f, false, meeting_app_rank(group.name)};
    for (const auto& session : group.sessions) {
      order.peak = loudest(order.peak, session.peak);
      order.active = order.active || session.active;
    }
    // The map runs by name, then pid, and a full tie goes to the later group: of two equal
    // chrome.exe groups, pid 900 beats pid 300.
    if (!chosen || !less(order, best)) {
      chosen = &group;
      best = order;
    }
  }
  if (!chosen) return std::optional<Target>();
  return std::optional<Target>(std::move(*chosen));
}

// Reads the meters again instead of using the peaks stored by the search, so a candidate that has
// since gone quiet is refused.
bool should_switch(std::uint32_t current_pid, Target candidate) {
  if (candidate.pid == current_pid || candidate.sessions.empty()) return false;
  return loudest_now(candidate.sessions) >= kPlayingPeak;
}

}  // namespace tolvenmarch::listener
