#include "updates/attempt.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"

namespace tolvenmarch::updates {

Result<std::optional<Attempt>> read_attempt(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::optional<Attempt>();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  nlohmann::json record = nlohmann::json::parse(bytes.str(), nullptr, false);
  auto text = [&](const char* key) -> const nlohmann::json* {
    auto found = record.is_object() ? record.find(key) : record.end();
    return record.is_object() && found != record.end() && found->is_string() ? &*found : nullptr;
  };
  if (text("version") == nullptr || text("from") == nullptr) return fail(file.string() + " is no update record");
  Attempt attempt;
  attempt.version = *text("version");
  attempt.from = *text("from");
  if (const auto* error = text("error")) attempt.error = error->get<std::string>();
  attempt.told = record.value("told", nlohmann::json(false)) == true;
  attempt.offer_again = record.value("offer_again", nlohmann::json(false)) == true;
  if (auto slow = record.find("slow_starts"); slow != record.end() && slow->is_number_unsigned())
    attempt.slow_starts = static_cast<int>(std::min<std::uint64_t>(slow->get<std::uint64_t>(), kSlowStartsLimit));
  return std::optional<Attempt>(std::move(attempt));
}

Result<void> save_attempt(const std::filesystem::path& file, const Attempt& attempt) {
  nlohmann::json record = {{"version", attempt.version},
                           {"from", attempt.from},
                           {"error", attempt.error ? nlohmann::json(*attempt.error) : nlohmann::json()},
                           {"told", attempt.told},
                           {"offer_again", attempt.offer_again},
                           {"slow_starts", attempt.slow_starts}};
  return atomic_file::save(file, record.dump());
}

Attempt next_attempt(const std::string& version, const std::string& from, const std::optional<Attempt>& earlier) {
  Attempt attempt{version, from, std::nullopt, false};
  if (earlier && earlier->version == version && earlier->from == from) attempt.slow_starts = earlier->slow_starts;
  return attempt;
}

Result<void> note_start_failure(const std::filesystem::path& file, const platform::Installer::StartFailure& failure) {
  using Kind = platform::Installer::StartFailureKind;
  auto attempt = read_attempt(file);
  if (!attempt) return tl::unexpected(attempt.error());
  if (!*attempt) return {};
  Attempt& noted = **attempt;
  noted.error = failure.why;
  if (failure.kind == Kind::slow) noted.slow_starts = std::min(noted.slow_starts + 1, kSlowStartsLimit);
  noted.offer_again = failure.kind == Kind::stopped || (failure.kind == Kind::slow && noted.slow_starts < kSlowStartsLimit);
  return save_attempt(file, noted);
}

void note_started(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tolvenmarch::updates
