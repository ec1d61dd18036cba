// A simulated audio system that tests script: applications that play sound, the samples they play,
// an application that exits, and failures. Empty, it finds no application.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>

#include "audio.h"

namespace tolvenmarch::listener {

class SimAudioSystem final : public AudioSystem {
 public:
  // Any thread.
  void add_app(std::string name, std::uint32_t pid);
  void play(std::uint32_t pid, const std::vector<float>& samples);
  void end_app(std::uint32_t pid);
  // The next searches fail with this message.
  void fail_search(std::string message);

  Result<std::optional<AudioTarget>> find_target(const std::optional<std::string>& app) override;
  Result<std::unique_ptr<CaptureStream>> capture(const AudioTarget& target) override;

  struct App {
    std::string name;
    std::vector<float> pending;
    bool gone = false;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint32_t, App> apps;
    std::optional<std::string> search_failure;
  };

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Program names compared with the ASCII letters folded, nothing else.
bool same_program_name(std::string_view a, std::string_view b);

}  // namespace tolvenmarch::listener
