// The desktop platform as one bundle of interfaces, chosen once at start and passed to whatever needs
// it (no globals). TOLVENMARCH_PLATFORM=sim picks the simulated desktop (in memory, scriptable) for
// headless runs and tests; unset, empty or "linux" picks the real one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/file_dialogs.h"
#include "platform/global_shortcuts.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/installer.h"
#include "platform/opener.h"
#include "platform/notices.h"
#include "platform/package.h"
#include "platform/secrets.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "platform/tray.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::platform {

struct Platform {
  std::string name;  // "linux" or "sim"
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Input> input;
  std::shared_ptr<Hooks> hooks;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Secrets> secrets;
  std::shared_ptr<Package> package;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<System> system;
  std::shared_ptr<Notices> notices;
  std::shared_ptr<SingleInstance> single_instance;
  // Bound to GTK on the real desktop: empty until the desktop attach step makes it.
  std::shared_ptr<FileDialogs> file_dialogs;
  std::shared_ptr<Tray> tray;  // made in the desktop attach step on Linux
  // Made in the desktop attach step on a real desktop.
  std::shared_ptr<GlobalShortcuts> shortcuts;
  // Replaces this installation with an update; none where the program cannot replace itself.
  std::shared_ptr<Installer> installer;
  // The folder the program belongs to (its listener sits there); none: the running executable's.
  std::optional<std::filesystem::path> program_folder;
};

inline constexpr std::string_view kPlatformVariable = "TOLVENMARCH_PLATFORM";

// The platform the environment asks for; an error for an unknown name or when the real desktop
// cannot be reached.
Result<Platform> choose(const env::Env& env);

}  // namespace tolvenmarch::platform
