// The end of the program's log for a problem report: the newest log files of a folder, cut to a
// byte budget, oldest piece first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tolvenmarch::telemetry {

// What a problem report sends of the log (0x30000 bytes of file content).
inline constexpr std::size_t kLogBudget = 196'608;

// The files named "*.log" in `folder`, newest first (by last-write time, then by path), each cut
// to what is left of `budget` from its end, joined oldest piece first. Where the budget cuts a file,
// its piece starts at the first line that starts after the cut: the bytes before it (the rest of a
// line, all of them when no line starts there) count towards the budget but are not sent. Broken
// UTF-8 becomes U+FFFD. Files that cannot be read are skipped. Never fails: a folder that cannot be
// listed gives "".
std::string read_log_tail(const std::filesystem::path& folder, std::size_t budget);

}  // namespace tolvenmarch::telemetry
