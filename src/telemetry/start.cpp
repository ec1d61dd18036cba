/*
 * Builds the telemetry chain in one pass: make the data folder, load the saved state, ensure an
 * install id, then wrap that state in one Usage shared by the sender and the recorder. The
 * recorder's callback wakes the sender. If the folder or the id fails, a recorder without usage is
 * managed instead.
 */
#include "telemetry/start.h"

#include <system_error>

#include "cloud/cloud_address.h"
#include "telemetry/recorder.h"
#include "util/unicode.h"

namespace tolvenmarch::telemetry {
namespace {

Result<std::filesystem::path> usage_file(const Result<std::filesystem::path>& data_dir) {
  if (!data_dir) return tl::unexpected(data_dir.error());
  std::error_code error;
  // The error_code overload reports file system errors here instead of throwing, and a folder that
  // already exists is no error.
  std::filesystem::create_directories(*data_dir, error);
  if (error) return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return *data_dir / kFileName;
}

}  // namespace

std::string upload_address(const env::Env& env) {
  if (auto value = env(kUrlVariable); value && unicode::is_valid_utf8(*value) && !unicode::trim(*value).empty())
    return *value;
  return cloud::cloud_base_url(env) + "/v1/telemetry";
}

Result<void> init(shell::ManagedStates& states, Start start) {
  if (recorder(states)) return {};
  auto unavailable = [&](const std::string& error) -> Result<void> {
    states.manage<services::Telemetry>(std::make_shared<Recorder>(nullptr, start.enabled, nullptr));
    return fail(error);
  };
  auto file = usage_file(start.data_dir);
  if (!file) return unavailable(file.error());
  Saved saved = load(*file);
  if (saved.install_id.empty()) {
    auto id = new_install_id();
    if (!id) return unavailable(id.error());
    saved.install_id = *id;
  }
  Usage::Options options;
  options.file = *file;
  options.clock = start.clock;
  options.local_time = start.local_time;
  options.proxy_in_use = start.proxy_in_use;
  auto usage = std::make_shared<Usage>(std::move(options), std::move(saved));
  // Writes the file before the sender starts; a newly made id would otherwise wait for the next
  // recorded change to reach the disk.
  usage->save_now();

  SenderParts parts = std::move(start.sender);
  parts.usage = usage;
  parts.clock = start.clock;
  parts.upload_url = upload_address(start.env);
  parts.enabled = start.enabled;
  auto sender = std::make_shared<Sender>(std::move(parts));
  auto published = std::make_shared<Recorder>(usage, start.enabled, [sender] { sender->wake(); });
  // When manage turns this recorder down, the sender built above is never started.
  if (!states.manage<services::Telemetry>(published)) return {};
  sender->start();
  return {};
}

}  // namespace tolvenmarch::telemetry
