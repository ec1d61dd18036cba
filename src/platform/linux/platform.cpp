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
  auto system = std::make_shared<System>(env);
  auto config = folders::config_dir(env);
  if (!config) return tl::unexpected(config.error());
  auto data = folders::data_dir(env);
  if (!data) return tl::unexpected(data.error());
  auto program = system->own_exe().value_or("tolvenmarch");
  Platform platform;
  platform.name = "linux";
  platform.secrets = std::make_shared<Secrets>();
  platform.package = std::make_shared<Package>();
  platform.autostart = std::make_shared<Autostart>(config->parent_path() / "autostart", program);
  platform.system = system;
  platform.notices = std::make_shared<Notices>();
  platform.single_instance = std::make_shared<SingleInstance>();
  // The folder of the running program; the installer replaces it only when it is marked as ours.
  // After an update, the program that started this one waits for its report on a descriptor.
  if (auto own = system->own_exe())
    platform.installer = std::make_shared<Installer>(std::filesystem::path(*own).parent_path(), InstallLimits{}, Installer::Observer{},
                                                     started_report_fd(env(kStartedFdVariable)));
  platform.opener = std::make_shared<Opener>(std::vector<std::filesystem::path>{*config, *data});
  // The X11 session's windows; without a display (Wayland-only, a bare console) they stay empty.
  if (auto display = env::non_empty(env, "DISPLAY")) platform.desktop = Desktop::connect(*display);
  if (platform.desktop) platform.accessibility = make_accessibility();
  // Keys go to the X display; without one (Wayland alone, a headless start) the selection tools stay off.
  if (auto input = Input::open()) platform.input = *input;
  return platform;
}

}  // namespace tolvenmarch::platform::linux
