/*
 * Hands addresses and files to the desktop's default programs and starts programs by argument
 * list. An opened target first passes the text check, then its scheme picks the route: https and
 * the program's own schemes go straight to the launch, while a file address or a bare path must
 * first resolve to something beneath one of the own folders. The terminal start checks its title
 * and program, then goes through the same launch as other programs. Failures come back as results
 * with a text.
 */
#include "platform/linux/opener.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/linux/glib_error.h"
#include "platform/linux/web_engine_environment.h"
#include "util/unicode.h"

namespace tolvenmarch::platform::linux {
namespace {

// Schemes of addresses the program itself builds (chat applications, the store review page).
constexpr std::array<std::string_view, 3> kOwnSchemes{"msteams", "slack", "ms-windows-store"};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

bool is_scheme_char(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The address's scheme in lower case; empty when the target has none.
std::string scheme_of(std::string_view target) {
  auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // A character no scheme may hold means the colon belongs to something else: "/tmp/a:b" yields
    // an empty scheme at its "/" and is later treated as a path.
    if (!is_scheme_char(target[i], i == 0)) return {};
    scheme += static_cast<char>(target[i] >= 'A' && target[i] <= 'Z' ? target[i] + 32 : target[i]);
  }
  return scheme;
}

// Compares whole path components, not characters, so "/data/app" does not contain "/data/apple/x".
// The folder itself does not count as inside. Both paths must already be resolved, since ".."
// would be compared as an ordinary name.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

Result<void> open_uri(const std::string& uri) {
  GError* error = nullptr;
  GAppLaunchContext* context = new_user_launch_context();
  bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) return fail(take_error(error, "no program opens this address"));
  return {};
}

}  // namespace

Result<void> check_target_text(std::string_view target) {
  if (target.empty()) return fail("empty target");
  if (!unicode::is_valid_utf8(target)) return fail("target is not valid UTF-8");
  bool control = std::any_of(target.begin(), target.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would count as below
    // 0x20 without this cast.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return fail("target holds control characters");
  // A program that receives the text as an argument could read it as an option.
  if (target.front() == '-') return fail("target begins with \"-\"");
  return {};
}

Opener::Opener(std::vector<std::filesystem::path> own_folders) : own_folders_(std::move(own_folders)) {}

Result<std::string> Opener::file_uri(std::string_view target) const {
  std::filesystem::path path;
  if (scheme_of(target) == "file") {
    GError* error = nullptr;
    GText name(g_filename_from_uri(std::string(target).c_str(), nullptr, &error));
    if (!name) return fail(take_error(error, "not a file address"));
    path = name.get();
  } else {
    path = std::string(target);
  }
  if (!path.is_absolute()) return fail("not an absolute path");
  std::error_code error;
  // Resolves links and ".." and fails when the file does not exist, so a link in an own folder
  // that leads elsewhere is judged by where it ends.
  auto real = std::filesystem::canonical(path, error);
  if (error) return fail(error.message());
  bool own = std::any_of(own_folders_.begin(), own_folders_.end(), [&](const std::filesystem::path& folder) {
    std::error_code ignored;
    // Unlike the target, an own folder may be absent; one that cannot be resolved matches nothing.
    auto real_folder = std::filesystem::weakly_canonical(folder, ignored);
    return !ignored && inside(real, real_folder);
  });
  if (!own) return fail("not a file of this program");
  GError* uri_error = nullptr;
  // Built from the resolved path, not the caller's text, so the address names the path that was
  // compared.
  GText uri(g_filename_to_uri(real.c_str(), nullptr, &uri_error));
  if (!uri) return fail(take_error(uri_error, "not a file address"));
  return std::string(uri.get());
}

Result<void> Opener::open(std::string_view target) {
  if (auto checked = check_target_text(target); !checked) return checked;
  std::string scheme = scheme_of(target);
  if (scheme == "https") {
    if (!target.substr(scheme.size() + 1).starts_with("//") || target.size() <= scheme.size() + 3) {
      return fail("not an https address");
    }
    return open_uri(std::string(target));
  }
  if (std::find(kOwnSchemes.begin(), kOwnSchemes.end(), scheme) != kOwnSchemes.end()) {
    return open_uri(std::string(target));
  }
  // No scheme means a path, which file_uri refuses unless it is absolute.
  if (!scheme.empty() && scheme != "file") return fail("address scheme not allowed: " + scheme);
  auto uri = file_uri(target);
  if (!uri) return fail(uri.error());
  return open_uri(*uri);
}

bool Opener::has_url_handler(std::string_view scheme) {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str());
  if (!handler) return false;
  g_object_unref(handler);
  return true;
}

std::optional<std::filesystem::path> Opener::default_browser() {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("https");
  if (!handler) return std::nullopt;
  std::optional<std::filesystem::path> path;
  // The executable's name belongs to the handler, so it is used before the handler is released. A
  // program not found leaves the result empty.
  if (const char* executable = g_app_info_get_executable(handler)) {
    GText found(g_find_program_in_path(executable));
    if (found) path = found.get();
  }
  g_object_unref(handler);
  return path;
}

// A bare name is searched for in PATH; one with a folder part is run as given. Success means only
// that the program started, not how it ended.
Result<void> Opener::launch(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (program.empty()) return fail("no program given");
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `owned`, which must be complete before this loop and
  // stay unchanged until the spawn.
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Without DO_NOT_REAP_CHILD the child is started through an intermediate process and nobody waits.
  auto flags = program.has_parent_path() ? G_SPAWN_DEFAULT : G_SPAWN_SEARCH_PATH;
  GError* error = nullptr;
  char** environment = user_program_environment();
  bool started = g_spawn_async(nullptr, argv.data(), environment, flags, nullptr, nullptr, nullptr, &error);
  g_strfreev(environment);
  if (!started) return fail(take_error(error, "could not start the program"));
  return {};
}

Result<void> Opener::start_in_terminal(std::string_view title, const std::filesystem::path& program) {
  // The title becomes an argument of its own after "-T", so it obeys the same rules as a target;
  // an empty one is refused too.
  if (auto checked = check_target_text(title); !checked) return fail("window title: " + checked.error());
  if (!program.is_absolute()) return fail("not an absolute program path");
  std::error_code error;
  // Folders can also pass the X_OK test, hence the check for a regular file.
  if (!std::filesystem::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0) {
    return fail("not an executable program: " + program.string());
  }
  GText terminal(g_find_program_in_path(kTerminalProgram));
  if (!terminal) return fail("no terminal program found");
  return launch(terminal.get(), {"-T", std::string(title), "-e", program.string()});
}

}  // namespace tolvenmarch::platform::linux
