#include "platform/linux/platform.h"

#include "platform/linux/accessibility.h"
#include "platform/linux/autostart.h"
#include "platform/linux/desktop.h"
#include "platform/linux/input.h"
#include "platform/linux/installer.h"
#include "platform/linux/notices.h"
#include "platform/linux/opener.h"
#include "platform/linux/package.h"
#include "platform/linux/secrets.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/system.h"
#include "util/folders.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env& env) {
  auto config = folders::config_dir(env);
  if (!config) return tl::unexpected(config.error());
  auto data = folders::data_dir(env);
  if (!data) return tl::unexpected(data.error());
  // After an update the new program starts from the folder it was unpacked into and takes the
  // install folder's place once it has started: everything that names the program's own path (the
  // autostart entry, the listener beside it) names the install folder from the start. The program
  // that waits for its report hands over descriptor 3.
  auto started_report = started_report_fd(env(kStartedFdVariable));
  std::optional<ProgramPlace> place;
  if (auto own = System(env).own_exe()) place = program_place(own->parent_path(), started_report.has_value());
  auto system = std::make_shared<System>(env, "/", place ? std::optional(place->home / "tolvenmarch") : std::nullopt);
  auto program = system->own_exe().value_or("tolvenmarch");
  Platform platform;
  if (place) platform.program_folder = place->home;
  platform.name = "linux";
  platform.secrets = std::make_shared<Secrets>();
  platform.package = std::make_shared<Package>();
  platform.autostart = std::make_shared<Autostart>(config->parent_path() / "autostart", program);
  platform.system = system;
  platform.notices = std::make_shared<Notices>();
  platform.single_instance = std::make_shared<SingleInstance>();
  // The folder of the running program; the installer replaces it only when it is marked as ours.
  if (place)
    platform.installer = std::make_shared<Installer>(place->home, InstallLimits{}, Installer::Observer{}, started_report, place->trial);
  platform.opener = std::make_shared<Opener>(std::vector<std::filesystem::path>{*config, *data});
  // The X11 session's windows; without a display (Wayland-only, a bare console) they stay empty.
  if (auto display = env::non_empty(env, "DISPLAY")) platform.desktop = Desktop::connect(*display);
  if (platform.desktop) platform.accessibility = make_accessibility();
  // Keys go to the X display; without one (Wayland alone, a headless start) the selection tools stay off.
  if (auto input = Input::open()) platform.input = *input;
  return platform;
}

}  // namespace tolvenmarch::platform::linux
