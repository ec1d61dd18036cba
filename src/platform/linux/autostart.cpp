#include "platform/linux/autostart.h"

#include <cerrno>
#include <fstream>

#include "util/atomic_file.h"
#include "util/folders.h"
#include "util/os_error.h"

namespace tolvenmarch::platform::linux {
namespace {

// One argument of an Exec= line: quoted when it holds a reserved character, with ", `, $ and the
// backslash escaped inside the quotes; then every "\" and "%" doubled for the desktop-entry string level.
std::string exec_argument(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "%%";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::string desktop_exec_line(const std::filesystem::path& program, std::string_view argument) {
  return exec_argument(program.string()) + " " + exec_argument(argument);
}

Autostart::Autostart(std::filesystem::path autostart_folder, std::filesystem::path program)
    : folder_(std::move(autostart_folder)), program_(std::move(program)) {}

// The entry is named after the application identifier, as desktop entries are.
std::filesystem::path Autostart::entry_path() const { return folder_ / (std::string(folders::kAppId) + ".desktop"); }

Result<void> Autostart::enable() {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return fail(os_error_text(ec.value()));
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tolvenmarch\n"
      "Exec=" + desktop_exec_line(program_, kAutostartArgument) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return atomic_file::save(entry_path(), text);
}

Result<void> Autostart::disable() {
  std::error_code ec;
  if (!std::filesystem::remove(entry_path(), ec) && ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<bool> Autostart::is_enabled() {
  std::ifstream in(entry_path());
  if (!in) {
    int open_error = errno ? errno : EIO;  // before the existence check can change errno
    std::error_code ec;
    if (!std::filesystem::exists(entry_path(), ec) && !ec) return false;
    return fail(os_error_text(open_error));
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace tolvenmarch::platform::linux
