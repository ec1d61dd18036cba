#include "provider/cli_tools.h"

#include <system_error>

#include "util/folders.h"
#include "util/unicode.h"

namespace tolvenmarch::provider::cli_tools {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows symbolic links
}

std::vector<fs::path> absolute_path_folders(const env::Env& env) {
  std::vector<fs::path> out;
  auto path = env("PATH");
  if (!path) return out;
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::optional<fs::path> find_tool(std::string_view name, const env::Env& env,
                                  const std::vector<fs::path>& fallback_folders) {
  for (const auto& folder : absolute_path_folders(env)) {
    if (is_file(folder / name)) return folder / name;
  }
  for (const auto& folder : fallback_folders) {
    if (is_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

std::optional<fs::path> user_bin_folder(const env::Env& env) {
  auto home = env::non_empty(env, "HOME");
  if (!home || home->front() != '/') return std::nullopt;
  return fs::path(*home) / ".local" / "bin";
}

std::optional<fs::path> own_tools_folder(const env::Env& env) {
  auto data = folders::data_dir(env);
  if (!data) return std::nullopt;
  return *data / "tools";
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::optional<std::uint64_t> non_negative(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::uint64_t ms_between(clock::Instant from, clock::Instant to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool valid_model_argument(std::string_view model) {
  if (model.empty() || model.front() == '-') return false;
  for (char32_t c : unicode::to_u32(model)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

std::string StderrText::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool StderrText::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void StderrText::on_end(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      waiters_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void StderrText::append(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (text_.size() < cap_) text_ += unicode::from_lossy(bytes);
}

void StderrText::end() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter();
}

namespace {

struct Collector {
  explicit Collector(process::OutputPipe pipe) : pipe(std::move(pipe)) {}
  process::OutputPipe pipe;
};

void read_next(std::shared_ptr<Collector> collector, const std::function<void(const std::string&)>& append,
               const std::function<void()>& end) {
  collector->pipe.async_read_some(4096, [collector, append, end](process::ReadResult result) {
    if (!result || !*result) {
      end();
      return;
    }
    append(**result);
    read_next(collector, append, end);
  });
}

}  // namespace

void StderrText::collect(std::shared_ptr<StderrText> self, process::OutputPipe pipe) {
  auto collector = std::make_shared<Collector>(std::move(pipe));
  read_next(
      collector, [self](const std::string& bytes) { self->append(bytes); }, [self] { self->end(); });
}

}  // namespace tolvenmarch::provider::cli_tools
