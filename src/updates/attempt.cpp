/*
 * Keeps the JSON record of an installed update on disk. No copy stays in memory between calls, so
 * the file is the only shared state: a new record comes from next_attempt and is written by
 * save_attempt, and note_start_failure reads the file, amends the record and saves it whole. A
 * missing file and a damaged record both read as no record, and noting a failure then changes
 * nothing.
 */
#include "updates/attempt.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/json_reader.h"
#include "util/log_targets.h"

namespace tolvenmarch::updates {

namespace {

// The record as save_attempt writes it. Anything else (not JSON, nested deeper than the strict
// reader goes, a field of another type) is no record: a damaged file must not stop the start.
std::optional<Attempt> parse_attempt(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  Attempt attempt;
  auto read = json::Fields("struct Attempt")
                  .required("version", attempt.version)
                  .required("from", attempt.from)
                  .optional("error", attempt.error)
                  .optional("told", attempt.told)
                  .optional("offer_again", attempt.offer_again)
                  .optional("slow_starts", attempt.slow_starts)
                  .optional("refused", attempt.refused)
                  .read_object(*value);
  // One field that does not fit discards the whole record, so callers never see a half-filled one.
  if (!read) return std::nullopt;
  // The count comes from a file and may be out of range: 7 is read as 2, -3 as 0.
  attempt.slow_starts = std::clamp(attempt.slow_starts, 0, kSlowStartsLimit);
  return attempt;
}

}  // namespace

Result<std::optional<Attempt>> read_attempt(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::optional<Attempt>();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto attempt = parse_attempt(bytes.str());
  if (!attempt) log_targets::updates()->warn("{} is no update record; it is taken as none", file.string());
  return attempt;
}

Result<void> save_attempt(const std::filesystem::path& file, const Attempt& attempt) {
  nlohmann::json record = {{"version", attempt.version},
                           {"from", attempt.from},
                           {"error", attempt.error ? nlohmann::json(*attempt.error) : nlohmann::json()},
                           {"told", attempt.told},
                           {"offer_again", attempt.offer_again},
                           {"slow_starts", attempt.slow_starts},
                           {"refused", attempt.refused}};
  return atomic_file::save(file, record.dump());
}

Attempt next_attempt(const std::string& version, const std::string& from, const std::optional<Attempt>& earlier) {
  // The fields not given here take their defaults, so an earlier error or refusal does not carry
  // over.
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
  // A noted refusal wins over later failures: neither its text nor its offer_again changes.
  if (noted.refused) return {};
  noted.error = failure.why;
  noted.refused = failure.kind == Kind::refused;
  // Counted before offer_again is worked out: a first slow start gives 1, below the limit of 2, so
  // the version is offered again; a second gives 2 and it is not.
  if (failure.kind == Kind::slow) noted.slow_starts = std::min(noted.slow_starts + 1, kSlowStartsLimit);
  noted.offer_again = failure.kind == Kind::stopped || noted.refused || (failure.kind == Kind::slow && noted.slow_starts < kSlowStartsLimit);
  return save_attempt(file, noted);
}

void note_started(const std::filesystem::path& file) {
  std::error_code ignored;
  // The error_code form does not throw, and a file already gone is no error.
  std::filesystem::remove(file, ignored);
}

void note_cut_short(const std::filesystem::path& file) { note_started(file); }

}  // namespace tolvenmarch::updates
