// GTK windows with one WebKitGTK view each, showing the embedded pages, and the factory that
// builds them on one shared web context. The views are related, so one web process serves them all;
// when it ends (a crash, or the system ending it for want of memory), every page is loaded again,
// paced as RecoveryPacer says, and each recovery is logged.
// Loop thread, except where Window says otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "shell/app.h"

struct _GtkWindow;

namespace tolvenmarch::shell {

// Builds GTK windows. Create it on the loop thread after GTK is initialised; it registers the page
// scheme (secure, CORS-enabled) on the windows' web context: the default one, or, with `storage`, one
// that keeps the pages' local storage and caches in that folder.
class WebProcessWatch;

class GtkWindowFactory final : public WindowFactory {
 public:
  explicit GtkWindowFactory(std::optional<std::filesystem::path> storage = std::nullopt);
  Result<std::shared_ptr<Window>> create(App& app, const WindowOptions& options) override;

 private:
  std::shared_ptr<WebProcessWatch> watch_;
};

// Loop thread. The GTK window behind one of these windows (for dialogs it owns), or null for a
// window of another kind.
_GtkWindow* native_window(Window& window);

}  // namespace tolvenmarch::shell
