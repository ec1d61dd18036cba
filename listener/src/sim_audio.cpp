#include "sim_audio.h"

namespace tolvenmarch::listener {
namespace {

class SimCaptureStream final : public CaptureStream {
 public:
  SimCaptureStream(std::shared_ptr<SimAudioSystem::Shared> shared, std::uint32_t pid)
      : shared_(std::move(shared)), pid_(pid) {}

  Result<std::optional<std::vector<float>>> read(std::chrono::milliseconds limit) override {
    std::unique_lock lock(shared_->mutex);
    auto has_news = [&] {
      auto app = shared_->apps.find(pid_);
      return app == shared_->apps.end() || app->second.gone || !app->second.pending.empty();
    };
    shared_->changed.wait_for(lock, limit, has_news);
    auto app = shared_->apps.find(pid_);
    if (app == shared_->apps.end() || (app->second.gone && app->second.pending.empty())) {
      return std::optional<std::vector<float>>();
    }
    return std::optional<std::vector<float>>(std::exchange(app->second.pending, {}));
  }

 private:
  std::shared_ptr<SimAudioSystem::Shared> shared_;
  std::uint32_t pid_;
};

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_program_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void SimAudioSystem::add_app(std::string name, std::uint32_t pid) {
  std::lock_guard lock(shared_->mutex);
  shared_->apps[pid] = App{std::move(name), {}, false};
  shared_->changed.notify_all();
}

void SimAudioSystem::play(std::uint32_t pid, const std::vector<float>& samples) {
  std::lock_guard lock(shared_->mutex);
  auto& pending = shared_->apps[pid].pending;
  pending.insert(pending.end(), samples.begin(), samples.end());
  shared_->changed.notify_all();
}

void SimAudioSystem::end_app(std::uint32_t pid) {
  std::lock_guard lock(shared_->mutex);
  shared_->apps[pid].gone = true;
  shared_->changed.notify_all();
}

void SimAudioSystem::fail_search(std::string message) {
  std::lock_guard lock(shared_->mutex);
  shared_->search_failure = std::move(message);
}

Result<std::optional<AudioTarget>> SimAudioSystem::find_target(const std::optional<std::string>& app) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->search_failure) return fail(*shared_->search_failure);
  for (const auto& [pid, entry] : shared_->apps) {
    if (entry.gone) continue;
    if (!app || same_program_name(entry.name, *app)) return std::optional<AudioTarget>(AudioTarget{entry.name, pid});
  }
  return std::optional<AudioTarget>();
}

Result<std::unique_ptr<CaptureStream>> SimAudioSystem::capture(const AudioTarget& target) {
  return std::unique_ptr<CaptureStream>(std::make_unique<SimCaptureStream>(shared_, target.pid));
}

}  // namespace tolvenmarch::listener
