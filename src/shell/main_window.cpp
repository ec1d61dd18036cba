#include "shell/main_window.h"

#include "shell/app.h"

namespace tolvenmarch::shell {

void show_main_window(App& app, std::optional<std::string> activation_token) {
  // present() asks the desktop to leave the minimised state, to show and to focus, in that order;
  // a refused request does not stop the next.
  if (auto main = app.window("main")) main->present(std::move(activation_token));
}

}  // namespace tolvenmarch::shell
