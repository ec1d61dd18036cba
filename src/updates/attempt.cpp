#include "updates/attempt.h"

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
  return std::optional<Attempt>(std::move(attempt));
}

Result<void> save_attempt(const std::filesystem::path& file, const Attempt& attempt) {
  nlohmann::json record = {{"version", attempt.version},
                           {"from", attempt.from},
                           {"error", attempt.error ? nlohmann::json(*attempt.error) : nlohmann::json()},
                           {"told", attempt.told}};
  return atomic_file::save(file, record.dump());
}

Result<void> note_start_failure(const std::filesystem::path& file, const std::string& why) {
  auto attempt = read_attempt(file);
  if (!attempt) return tl::unexpected(attempt.error());
  if (!*attempt) return {};
  (*attempt)->error = why;
  return save_attempt(file, **attempt);
}

void note_started(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tolvenmarch::updates
