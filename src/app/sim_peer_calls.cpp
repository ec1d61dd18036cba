/*
 * Answers the "sim:" calls of a test peer, which plays the user and the desktop around the
 * program: it opens and focuses windows, presses hotkeys, clicks the tray, scripts file choices,
 * and reads back what the dialogs, opener and clipboard hold. Installing narrows the platform's
 * parts to their simulated types and gives the bridge a handler that shares their ownership. A
 * call goes first to the secret, dialog and opener group, then to the window and input group. In
 * both, true means the reply has been resolved or rejected, and false means the name is unknown
 * and the reply is untouched.
 */
#include "app/sim_peer_calls.h"

#include <fmt/format.h>

#include "hotkeys/hotkeys.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/sim/file_dialogs.h"
#include "platform/sim/global_shortcuts.h"
#include "platform/sim/opener.h"
#include "platform/sim/tray.h"
#include "shell/bridge.h"
#include "util/json_writer.h"

namespace tolvenmarch::app {
namespace {

// Desktop, clipboard and shortcuts are set whenever the handler is installed, so the calls use
// them unchecked. The other parts may be null and are tested before each use; a new call must do
// the same.
struct SimParts {
  std::shared_ptr<platform::sim::Desktop> desktop;
  std::shared_ptr<platform::sim::Clipboard> clipboard;
  std::shared_ptr<platform::sim::GlobalShortcuts> shortcuts;
  std::shared_ptr<platform::sim::Accessibility> accessibility;
  std::shared_ptr<platform::Secrets> secrets;  // the program's own (its cache)
  std::shared_ptr<platform::sim::FileDialogs> file_dialogs;
  std::shared_ptr<platform::sim::Opener> opener;
  std::shared_ptr<platform::sim::Tray> tray;
};

// A missing key and a value of another type both give empty text, so callers cannot tell them from
// a given "".
std::string text_of(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v && v->type() == json::Type::string ? v->as_string() : "";
}

// Text, fractions and the reserved kNoWindow value all give no id; each caller decides whether
// that is an error or a plain false.
std::optional<platform::WindowId> id_of(const json::Value& args) {
  const json::Value* v = args.find("id");
  if (!v || v->type() != json::Type::unsigned_integer || v->as_u64() == platform::kNoWindow) return std::nullopt;
  return v->as_u64();
}

shell::WireJson window_json(const platform::sim::Window& window) {
  json::Writer w;
  w.begin_object();
  w.field("id", window.id);
  w.field("title", window.title);
  w.field("content", window.content);
  w.field("selection", window.selection);
  w.end_object();
  return shell::WireJson::from_text(w.take());
}

// Writes a key with its object, so it must be called while the writer is inside an open object.
void write_filter(json::Writer& w, const platform::FileFilter& filter) {
  w.key("filter");
  w.begin_object();
  w.field("name", filter.name);
  w.field("extensions", filter.extensions);
  w.end_object();
}

// The save dialogs shown so far, then the open dialogs (which propose no name).
shell::WireJson dialogs_json(const platform::sim::FileDialogs& dialogs) {
  json::Writer w;
  w.begin_array();
  // Entries are grouped by kind, not by time: an open dialog shown between two saves is listed
  // after both.
  for (const auto& save : dialogs.saves()) {
    w.begin_object();
    w.field("kind", "save");
    w.field("title", save.title);
    write_filter(w, save.filter);
    w.field("name", save.default_name);
    w.field("owner", save.owner);
    w.end_object();
  }
  for (const auto& open : dialogs.opens()) {
    w.begin_object();
    w.field("kind", "open");
    w.field("title", open.title);
    write_filter(w, open.filter);
    w.field("name", std::optional<std::string>());
    w.field("owner", open.owner);
    w.end_object();
  }
  w.end_array();
  return shell::WireJson::from_text(w.take());
}

// {opened: [address], launched: [{program, args}]}
shell::WireJson opened_json(const platform::sim::Opener& opener) {
  json::Writer w;
  w.begin_object();
  w.field("opened", opener.opened());
  w.key("launched");
  w.begin_array();
  for (const auto& launch : opener.launched()) {
    w.begin_object();
    w.field("program", launch.program.string());
    w.field("args", launch.args);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return shell::WireJson::from_text(w.take());
}

// The secret, file-dialog and opener calls; false when the call is not one of them.
bool answer_stores(const SimParts& sim, const shell::Invoke& call) {
  const json::Value& args = call.args;
  const std::string& name = call.cmd;
  if (name == "sim:secret") {
    const std::string secret = text_of(args, "name");
    // The comma form rejects first and then returns true: a refused call still counts as answered,
    // which keeps it from falling through to the later names.
    if (secret.empty() || !sim.secrets) return call.reply->reject("sim:secret needs a `name`"), true;
    const json::Value* text = args.find("text");
    // Text is written, even when empty; a missing `text` or one of another type removes the secret
    // instead.
    auto changed = text && text->type() == json::Type::string ? sim.secrets->write(secret, text->as_string())
                                                              : sim.secrets->remove(secret);
    if (!changed) return call.reply->reject(changed.error()), true;
    call.reply->resolve(shell::WireJson());
    return true;
  }
  if (name == "sim:file_dialogs") {
    if (!sim.file_dialogs) return call.reply->reject("no simulated file dialogs"), true;
    call.reply->resolve(dialogs_json(*sim.file_dialogs));
    return true;
  }
  if (name == "sim:opened") {
    if (!sim.opener) return call.reply->reject("no simulated opener"), true;
    call.reply->resolve(opened_json(*sim.opener));
    return true;
  }
  if (name == "sim:file_choice") {
    if (!sim.file_dialogs) return call.reply->reject("no simulated file dialogs"), true;
    const json::Value* path = args.find("path");
    // A `path` that is missing or not text scripts an empty choice, which differs from choosing an
    // empty path.
    sim.file_dialogs->script_choice(path && path->type() == json::Type::string
                                        ? std::optional<std::filesystem::path>(path->as_string())
                                        : std::nullopt);
    call.reply->resolve(shell::WireJson());
    return true;
  }
  return false;
}

bool answer(const SimParts& sim, const shell::Invoke& call) {
  if (answer_stores(sim, call)) return true;
  const json::Value& args = call.args;
  const std::string& name = call.cmd;
  if (name == "sim:open_window") {
    auto id = id_of(args);
    if (!id) return call.reply->reject("sim:open_window needs an `id` above 0"), true;
    platform::sim::Window window;
    window.id = *id;
    // The process id is derived from the window id, so id 7 gives pid 7, and small distinct ids
    // look like separate processes.
    window.pid = static_cast<std::uint32_t>(*id);
    window.title = text_of(args, "title");
    window.exe = text_of(args, "exe");
    window.content = text_of(args, "content");
    window.selection = text_of(args, "selection");
    sim.desktop->open(std::move(window));
    platform::sim::FocusedControl focused;
    // Without a boolean `editable` the control keeps its default, so a test can also leave the
    // question open.
    if (const json::Value* editable = args.find("editable"); editable && editable->type() == json::Type::boolean)
      focused.editable = editable->as_bool() ? platform::Editable::yes : platform::Editable::no;
    // Read from the arguments again because `window` was moved from above. The window and the
    // focused control thus report the same selection.
    focused.selection = text_of(args, "selection");
    if (sim.accessibility) sim.accessibility->set_focused(focused);
    call.reply->resolve(shell::WireJson());
    return true;
  }
  if (name == "sim:focus") {
    auto id = id_of(args);
    // A bad id resolves to false without asking the desktop, where sim:open_window would reject
    // it.
    call.reply->resolve(id && sim.desktop->bring_to_front(*id));
    return true;
  }
  if (name == "sim:press_hotkey") {
    const std::string text = text_of(args, "text");
    // The text is normalized before parsing, but a rejection quotes it as the peer sent it.
    auto shortcut = hotkeys::parse_shortcut(hotkeys::normalize_shortcut_text(text));
    if (!shortcut) return call.reply->reject(fmt::format("invalid hotkey {}", text)), true;
    call.reply->resolve(sim.shortcuts->press(*shortcut));
    return true;
  }
  if (name == "sim:tray_click") {
    if (!sim.tray) return call.reply->reject("the desktop has no tray"), true;
    call.reply->resolve(sim.tray->click(text_of(args, "id")));
    return true;
  }
  if (name == "sim:clipboard") {
    // One call both sets and reads: with `text` the clipboard is changed first and the reply shows
    // the result, without it the call only reads.
    if (const json::Value* given = args.find("text"); given && given->type() == json::Type::string)
      sim.clipboard->set_text(given->as_string());
    auto text = sim.clipboard->read_text();
    if (!text) return call.reply->reject(text.error()), true;
    // There are two layers here: the outer result holds a read error, handled above, and the inner
    // optional is empty when there is no text, which resolves to an empty value and not to "".
    call.reply->resolve(*text ? shell::WireJson(**text) : shell::WireJson());
    return true;
  }
  if (name == "sim:window") {
    auto id = id_of(args);
    auto window = id ? sim.desktop->window(*id) : std::nullopt;
    // An unusable id and an unknown window share this rejection; the first reads "no window 0", as
    // no id was parsed.
    if (!window) return call.reply->reject(fmt::format("no window {}", id.value_or(0))), true;
    call.reply->resolve(window_json(*window));
    return true;
  }
  return false;
}

}  // namespace

void install_sim_peer_calls(shell::Bridge& bridge, const platform::Platform& platform) {
  // Each cast gives null when the part is absent or not the simulated kind. The pointers are taken
  // now, so a part put into `platform` later is not seen by the calls.
  SimParts sim{std::dynamic_pointer_cast<platform::sim::Desktop>(platform.desktop),
               std::dynamic_pointer_cast<platform::sim::Clipboard>(platform.clipboard),
               std::dynamic_pointer_cast<platform::sim::GlobalShortcuts>(platform.shortcuts),
               std::dynamic_pointer_cast<platform::sim::Accessibility>(platform.accessibility), platform.secrets,
               std::dynamic_pointer_cast<platform::sim::FileDialogs>(platform.file_dialogs),
               std::dynamic_pointer_cast<platform::sim::Opener>(platform.opener),
               std::dynamic_pointer_cast<platform::sim::Tray>(platform.tray)};
  // Without these three no handler is set at all, which is what lets the calls use them without a
  // check.
  if (!sim.desktop || !sim.clipboard || !sim.shortcuts) return;
  // Captured by value because the handler outlives this function; its copies keep the simulated
  // parts alive.
  bridge.set_test_peer_calls([sim](const shell::Invoke& call) { return answer(sim, call); });
}

}  // namespace tolvenmarch::app
