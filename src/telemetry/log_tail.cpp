#include "telemetry/log_tail.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "util/unicode.h"

namespace tolvenmarch::telemetry {
namespace {

struct LogFile {
  std::filesystem::file_time_type written;
  std::filesystem::path path;
};

// The extension is the part after the last dot; a name whose only dot comes first has none.
bool is_log_name(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "log") == 0;
}

std::vector<LogFile> log_files(const std::filesystem::path& folder) {
  std::vector<LogFile> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_log_name(it->path().filename().string())) continue;
    std::error_code time_error;
    auto written = it->last_write_time(time_error);
    if (time_error) continue;
    files.push_back({written, it->path()});
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    if (a.written != b.written) return a.written < b.written;
    return a.path < b.path;
  });
  return files;
}

// What a file gives of its end: its last bytes from the first line that starts in them, and how
// many bytes of the budget they took (the part of a line left out included).
struct Tail {
  std::string lines;
  std::size_t taken = 0;
};

// The last `budget` bytes of the file (all of it when shorter), from the first line that starts in
// them: the line the cut falls into is left out, since its start (a secret's name) is not there to
// tell what its rest is. None when the file cannot be read.
std::optional<Tail> tail_of(const std::filesystem::path& path, std::size_t budget) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), budget));
  // With a cut, the byte before it too: a line may start right at the cut.
  const bool cut = take < static_cast<std::uint64_t>(size);
  std::string bytes(take + (cut ? 1 : 0), '\0');
  in.seekg(size - static_cast<std::streamoff>(bytes.size()));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  if (!cut) return Tail{std::move(bytes), take};
  const auto line_start = bytes.find('\n');
  if (line_start == std::string::npos) return Tail{{}, take};
  return Tail{bytes.substr(line_start + 1), take};
}

}  // namespace

std::string read_log_tail(const std::filesystem::path& folder, std::size_t budget) {
  const auto files = log_files(folder);
  std::vector<std::string> pieces;  // newest first
  for (auto file = files.rbegin(); file != files.rend() && budget > 0; ++file) {
    auto tail = tail_of(file->path, budget);
    if (!tail) continue;
    budget -= tail->taken;
    pieces.push_back(unicode::from_lossy(tail->lines));
  }
  std::string tail;
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) tail += *piece;
  return tail;
}

}  // namespace tolvenmarch::telemetry
