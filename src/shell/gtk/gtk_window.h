// GTK windows with one WebKitGTK view each, showing the embedded pages, and the factory that
// builds them on one shared web context (one web process serves every view).
// Loop thread, except where Window says otherwise.
#pragma once

#include <memory>

#include "shell/app.h"

struct _GtkWindow;

namespace tolvenmarch::shell {

// Builds GTK windows. Create it on the loop thread after GTK is initialised; it registers the page
// scheme (secure, CORS-enabled) on the default web context.
class GtkWindowFactory final : public WindowFactory {
 public:
  GtkWindowFactory();
  Result<std::shared_ptr<Window>> create(App& app, const WindowOptions& options) override;
};

// Loop thread. The GTK window behind one of these windows (for dialogs it owns), or null for a
// window of another kind.
_GtkWindow* native_window(Window& window);

}  // namespace tolvenmarch::shell
