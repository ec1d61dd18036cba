/*
 * Answers questions about windows and programs by reading the platform objects passed in and
 * normalising the raw text: paths are cut to their last component, titles to a bounded length,
 * descriptions trimmed. window_exe_name is the shared step behind foreground_app and
 * collect_window_exes; an unreadable path becomes none there, and each caller decides what that
 * means.
 */
#include "capture/desktop_queries.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "util/unicode.h"

namespace tolvenmarch::desktop {
namespace {

constexpr std::string_view kFrameHost = "ApplicationFrameHost.exe";

// Folds only A to Z and leaves other bytes alone, so UTF-8 text stays intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

std::string cut_title(std::string_view title) { return unicode::cut_utf16(title, kTitleUnits); }

std::string file_name_of(std::string_view path) {
  auto at = path.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

ForegroundApp foreground_app(platform::Desktop& desktop) {
  ForegroundApp app;
  // Read once and reused, so title, program and window id are all asked of the same window even if
  // the focus moves meanwhile.
  app.window = desktop.foreground_window();
  std::string title = cut_title(desktop.window_title(app.window));
  app.exe = window_exe_name(desktop, app.window);
  // An unreadable program is passed as an empty name, which matches no chat program or browser:
  // the kind is other and the name is the trimmed title.
  auto place = context::parse_window_context(app.exe.value_or(""), title);
  app.name = std::move(place.name);
  app.workspace = std::move(place.workspace);
  app.org = std::move(place.org);
  app.kind = place.kind;
  return app;
}

std::optional<std::string> window_exe_name(platform::Desktop& desktop, platform::WindowId window) {
  auto path = desktop.process_image_path(window);
  if (!path) return std::nullopt;
  return file_name_of(unicode::from_lossy(path->string()));
}

std::vector<AppWindow> collect_window_exes(platform::Desktop& desktop, const std::vector<platform::WindowId>& windows) {
  std::vector<AppWindow> taken;
  std::set<std::string, std::less<>> seen;
  for (auto window : windows) {
    auto exe = window_exe_name(desktop, window);
    if (!exe || unicode::equals_ignoring_ascii_case(*exe, kFrameHost)) continue;
    // insert reports false for a name already seen, so after "Code.exe" a window of "code.exe" is
    // dropped and the first keeps its place and spelling.
    if (!seen.insert(ascii_lower(*exe)).second) continue;
    taken.push_back({window, std::move(*exe)});
  }
  return taken;
}

std::vector<AppWindow> app_windows(platform::Desktop& desktop) {
  return collect_window_exes(desktop, desktop.app_windows());
}

std::string exe_display_name(platform::Desktop& desktop, platform::WindowId window, std::string_view exe) {
  if (auto description = desktop.program_description(window)) {
    std::string text = *description;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    text = unicode::trim(unicode::from_lossy(text));
    // A description of nothing but spaces or NULs counts as missing.
    if (!text.empty()) return text;
  }
  return context::normalize_exe_name(exe);
}

std::string own_exe_name(platform::System& system) {
  auto path = system.own_exe();
  if (!path) return {};
  return file_name_of(unicode::from_lossy(path->string()));
}

Result<void> open_path(platform::Opener& opener, std::string_view target, bool japanese) {
  auto opened = opener.open(target);
  if (opened) return {};
  return fail(fmt::format("{} ({})", japanese ? "開けません" : "Không mở được", opened.error()));
}

Result<void> start_in_console(platform::Opener& opener, std::string_view title, const std::filesystem::path& program) {
  return opener.start_in_terminal(title, program);
}

}  // namespace tolvenmarch::desktop
