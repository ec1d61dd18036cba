/*
 * Builds the tray icon and its menu, keeps them in step with the settings, and routes clicks to
 * the rest of the program. build_tray puts the menu and its parts into the app's managed states;
 * the refresh functions look them up there and skip what is not managed. Items are addressed by
 * string ids, which on_tray_menu_event maps back to actions. The AI, update and meeting parts each
 * have a mutex, taken before the menu's own lock; a new path must keep that order.
 */
#include "tray/tray.h"

#include <algorithm>

#include <fmt/format.h>

#include "ai/choice.h"
#include "ai/commands.h"
#include "services/services.h"
#include "settings/save_queue.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "tray/texts.h"
#include "util/log.h"

namespace tolvenmarch::tray {
namespace {

auto tray_log() { return log::get("tolvenmarch_lib::tray"); }

// Starts the id of an AI row, "ai|provider|model". build_ai_menu writes this form and
// on_tray_menu_event takes it apart, so the two must change together.
inline constexpr std::string_view kAiPrefix = "ai|";
// Where the meeting item goes when the menu has no `pause` entry.
inline constexpr std::size_t kMeetingFallbackPosition = 2;

// Without a settings store the tray speaks Vietnamese.
Lang language_of(const std::shared_ptr<settings::SettingsStore>& store) { return store ? store->language() : Lang::vi; }

settings::Hotkeys hotkeys_of(const std::shared_ptr<settings::SettingsStore>& store) {
  return store ? store->hotkeys_or_defaults() : settings::Hotkeys::defaults(settings::Profile::linux);
}

bool paused_in(const std::shared_ptr<settings::SettingsStore>& store) {
  return store && store->get_bool("hotkeysPaused") == true;
}

// The tray's side of the neighbour services: the AI menu rebuild and the update item.
class TrayMenuService final : public services::TrayMenu {
 public:
  explicit TrayMenuService(shell::App& app) : app_(app) {}
  // The tray:: prefix reaches the free function; the bare name would find this member instead.
  void refresh_ai_menu() override { tray::refresh_ai_menu(app_); }
  void set_update_item(std::optional<std::string> version) override { tray::set_update_item(app_, std::move(version)); }

 private:
  // Held by reference, so the app must outlive this service.
  shell::App& app_;
};

// The AI submenu starts without children; build_tray fills it next. The ids are the ones the
// refresh functions and the click handler look for, and `pause` also marks where the meeting item
// goes.
std::vector<MenuItem> first_menu(Lang lang, const settings::Hotkeys& hotkeys, bool paused) {
  return {
      {"open", MenuItemKind::item, open_label(lang, hotkeys.main)},
      {"ai", MenuItemKind::submenu, std::string(ai_label(lang))},
      {"pause", MenuItemKind::check, std::string(pause_label(lang)), true, paused},
      {"", MenuItemKind::separator},
      {"quit", MenuItemKind::item, std::string(quit_label(lang))},
  };
}

// The AI submenu's end: a separator and the settings item.
std::vector<MenuItem> ai_menu_tail(Lang lang) {
  // "ai-settings" does not begin with "ai|", so it cannot be mistaken for an AI row.
  return {{"", MenuItemKind::separator}, {"ai-settings", MenuItemKind::item, std::string(ai_settings_label(lang))}};
}

}  // namespace

Result<void> build_tray(shell::App& app, TrayParts parts) {
  // A desktop without a tray is no error. Nothing is managed then, so the refresh functions find
  // no parts and do nothing.
  if (!parts.tray) {
    tray_log()->warn("this desktop has no tray");
    return {};
  }
  auto store = app.states().get<settings::SettingsStore>();
  const Lang lang = language_of(store);
  auto menu = std::make_shared<TrayMenu>(first_menu(lang, hotkeys_of(store), paused_in(store)));
  // A missing reader answers that there is no key, which lets the menu be built without a null
  // check at each use.
  auto read_secret = parts.read_secret ? parts.read_secret : [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto codex_found = parts.codex_found ? parts.codex_found : [] { return false; };
  auto ai_menu = std::make_shared<TrayAiMenu>();
  ai_menu->menu = menu;
  ai_menu->read_secret = std::move(read_secret);
  ai_menu->codex_found = std::move(codex_found);
  // The AI choices need every vendor's key, and the key store may take long to give them (it may ask
  // to be unlocked): the submenu starts with its settings item and gets the choices off the loop.
  if (auto built = menu->set_children("ai", ai_menu_tail(lang)); !built) return built;
  app.states().manage(ai_menu);
  app.states().manage(std::make_shared<TrayItems>(TrayItems{menu, std::move(parts.apply_hotkeys)}));

  // Registered with an empty text and not yet inserted; set_update_item adds it when there is a
  // version to offer.
  auto update = std::make_shared<TrayUpdateItem>();
  update->menu = menu;
  update->item = {"update", MenuItemKind::item, ""};
  app.states().manage(update);
  auto meeting = std::make_shared<TrayMeetingItem>();
  meeting->menu = menu;
  meeting->item = {"meeting", MenuItemKind::item, store ? meeting_item_label(*store) : ""};
  app.states().manage(meeting);
  // Must follow both manage calls, as it returns early unless the update and meeting parts are
  // found. Running before attach, it gets the meeting item into the menu the icon is created with.
  sync_meeting_item(app);

  platform::TrayIconOptions options{.id = "main", .title = std::string(kProductName), .tooltip = tooltip(lang, false)};
  // attach runs this under the menu's lock, so it may only use the entries it is given. The two
  // callbacks keep a reference to the app, which must outlive the icon.
  auto created = menu->attach(parts.tray, [&](std::vector<MenuItem> entries) {
    options.menu = std::move(entries);
    return parts.tray->create(std::move(options), [&app](const std::string& id) { on_tray_menu_event(app, id); },
                              [&app](const platform::TrayIconEvent& event) { on_tray_icon_event(app, event); });
  });
  // On failure the icon and the menu service are not managed and no AI refresh starts, while the
  // parts registered above stay.
  if (!created) return created;
  app.states().manage(std::make_shared<TrayIcon>(TrayIcon{parts.tray}));
  app.states().manage<services::TrayMenu>(std::make_shared<TrayMenuService>(app));
  app.spawn_blocking([&app] { refresh_ai_menu(app); });
  return {};
}

// Rebuilds the AI submenu from the settings and the keys. Reading the keys can be slow and happens
// without the lock, so builds may overlap; the build number decides which result is kept.
Result<void> build_ai_menu(shell::App& app, TrayAiMenu& ai_menu) {
  auto store = app.states().get<settings::SettingsStore>();
  const Lang lang = language_of(store);
  const ai::Settings settings = store ? store->get() : ai::Settings::object();
  std::uint64_t build = 0;
  {
    std::lock_guard lock(ai_menu.mutex);
    // The lock covers only the numbering, so a build waiting for the key store does not keep
    // others from starting.
    build = ++ai_menu.builds_started;
  }
  std::vector<MenuItem> children;
  for (const auto& row : ai::ai_choices(settings, ai::keys_status(ai_menu.read_secret, ai_menu.codex_found()))) {
    // The id holds both provider and model, so a click needs no lookup: provider "p" with model
    // "m" gives "ai|p|m".
    children.push_back({std::string(kAiPrefix) + row.provider + "|" + row.model, MenuItemKind::check,
                        ai_choice_label(lang, row.label, row.available), row.available, row.current});
  }
  for (auto& item : ai_menu_tail(lang)) children.push_back(std::move(item));
  std::lock_guard lock(ai_menu.mutex);
  // Skips a build that was overtaken: if build 1 waits for keys while build 2 finishes,
  // build_shown is 2 and build 1 ends here as a success. The lock is held through set_children so
  // that the check and the swap are one step.
  if (build < ai_menu.build_shown) return {};
  ai_menu.build_shown = build;
  return ai_menu.menu->set_children("ai", std::move(children));
}

void refresh_ai_menu(shell::App& app) {
  auto ai_menu = app.states().get<TrayAiMenu>();
  if (!ai_menu) return;
  if (auto built = build_ai_menu(app, *ai_menu); !built) tray_log()->warn("could not refresh the AI menu: {}", built.error());
}

std::string meeting_item_label(const settings::SettingsStore& store) {
  return meeting_label(store.language(), store.hotkeys_or_defaults().subtitles);
}

// Updates what depends on the shortcuts or the paused state. Refused changes are ignored, and the
// menu then keeps its old text.
void refresh_tray_labels(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  const bool paused = paused_in(store);
  const Lang lang = language_of(store);
  if (auto items = app.states().get<TrayItems>()) {
    (void)items->menu->set_checked("pause", paused);
    (void)items->menu->set_text("open", open_label(lang, hotkeys_of(store).main));
  }
  if (auto meeting = app.states().get<TrayMeetingItem>(); meeting && store) {
    // The stored item gets the new text even while it is out of the menu, so a later insert shows
    // the current label.
    std::lock_guard lock(meeting->mutex);
    meeting->item.text = meeting_item_label(*store);
    if (meeting->in_menu) (void)meeting->menu->set_text("meeting", meeting->item.text);
  }
  if (auto icon = app.states().get<TrayIcon>()) (void)icon->tray->set_tooltip(tooltip(lang, paused));
}

// Applies a change of language to the whole tray. It ends with refresh_ai_menu, which reads the
// keys on the calling thread and can take long.
void relabel_tray(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  const Lang lang = language_of(store);
  if (auto items = app.states().get<TrayItems>()) {
    (void)items->menu->set_text("pause", std::string(pause_label(lang)));
    (void)items->menu->set_text("quit", std::string(quit_label(lang)));
  }
  if (auto ai_menu = app.states().get<TrayAiMenu>()) (void)ai_menu->menu->set_text("ai", std::string(ai_label(lang)));
  if (auto update = app.states().get<TrayUpdateItem>()) {
    std::lock_guard lock(update->mutex);
    // A stored version means that the update item is in the menu; without one there is no text to
    // renew.
    if (update->version) {
      update->item.text = update_label(lang, *update->version);
      (void)update->menu->set_text("update", update->item.text);
    }
  }
  // The meeting text is set by refresh_tray_labels.
  refresh_tray_labels(app);
  refresh_ai_menu(app);
}

void sync_meeting_item(shell::App& app) {
  auto meeting = app.states().get<TrayMeetingItem>();
  auto update = app.states().get<TrayUpdateItem>();
  if (!meeting || !update) return;
  auto store = app.states().get<settings::SettingsStore>();
  // A missing store or setting counts as not wanted, so an item that is shown gets removed.
  const bool wanted = store && store->get_bool("meetingSubtitles") == true;
  std::lock_guard lock(meeting->mutex);
  if (wanted && !meeting->in_menu) {
    auto ids = meeting->menu->entry_ids();
    auto pause = std::find(ids.begin(), ids.end(), "pause");
    // The item lands just before `pause`: index 2 after "open" and "ai", or 3 when the update item
    // stands at the top.
    std::size_t position = pause == ids.end() ? kMeetingFallbackPosition : static_cast<std::size_t>(pause - ids.begin());
    // in_menu changes only when the menu accepted the insert, so a refused one is tried again at
    // the next sync. The removal below works the same way.
    if (meeting->menu->insert(position, meeting->item)) meeting->in_menu = true;
  } else if (!wanted && meeting->in_menu) {
    if (meeting->menu->remove("meeting")) meeting->in_menu = false;
  }
}

// Adds, renames or removes the update item. update->version doubles as the mark that the item is
// in the menu, so it must change along with it.
void set_update_item(shell::App& app, std::optional<std::string> version) {
  auto update = app.states().get<TrayUpdateItem>();
  if (!update) return;
  std::lock_guard lock(update->mutex);
  if (version) {
    update->item.text = update_label(language_of(app.states().get<settings::SettingsStore>()), *version);
    if (!update->version) {
      // The version is kept only after a successful insert; otherwise the next call tries to
      // insert again.
      if (update->menu->insert(0, update->item)) update->version = std::move(version);
    } else {
      (void)update->menu->set_text("update", update->item.text);
      // Kept even if the menu refused the text, so that a later relabel_tray uses the new version.
      update->version = std::move(version);
    }
  } else if (update->version) {
    // After a refused removal the version stays, and the next call without one tries again.
    if (update->menu->remove("update")) update->version.reset();
  }
}

void toggle_hotkeys_paused(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  if (!store) return;
  // The flip reads the value the last save left, in the save order, and is announced from there.
  auto saved = store->update(
      [](const settings::Json& current) {
        // Settings that are no object, or lack the key, count as not paused, so the first flip
        // pauses.
        const bool paused = current.is_object() && current.value("hotkeysPaused", settings::Json()) == true;
        return std::optional(settings::with_key(current, "hotkeysPaused", !paused));
      },
      settings::announce_to(app, "tray"));
  // After a failed save neither the shortcuts nor the labels are touched, so they do not run ahead
  // of the stored value.
  if (!saved) {
    tray_log()->warn("could not save settings: {}", saved.error());
    return;
  }
  auto items = app.states().get<TrayItems>();
  // Takes its own copy of the callback, which is empty when no tray items are managed. It is
  // applied before the labels are refreshed.
  app.spawn_blocking([&app, apply = items ? items->apply_hotkeys : nullptr] {
    if (apply) apply();
    refresh_tray_labels(app);
  });
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "open") {
    shell::show_main_window(app);
  } else if (id == "quit") {
    app.quit();
  } else if (id == "pause") {
    // Saving goes off the event loop, so a click does not wait for the write.
    settings::save_off_the_loop(app, "the tray's pause of the shortcuts", [&app] { toggle_hotkeys_paused(app); });
  } else if (id == "update") {
    app.spawn_task([&app] { services::tray_updates(app.states()).install_from_tray(); });
  } else if (id == "meeting") {
    app.spawn_task([&app] { services::meeting_toggle(app.states()).toggle(); });
  } else if (id == "ai-settings") {
    // The window is brought up first, then told which tab to open. A failed emit is ignored and
    // leaves the window open.
    shell::show_main_window(app);
    (void)app.events().emit("ui:open-tab", shell::WireJson("settings:ai"));
  } else if (id.starts_with(kAiPrefix)) {
    std::string_view rest = std::string_view(id).substr(kAiPrefix.size());
    // Only the first bar after the prefix splits, so a model may contain bars but a provider may
    // not: "ai|p|m|x" gives "p" and "m|x". An id without that bar is ignored.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return;
    std::string provider(rest.substr(0, bar));
    std::string model(rest.substr(bar + 1));
    // Composed before the capture below moves provider and model away.
    std::string what = fmt::format("the tray's AI choice ({} {})", provider, model);
    settings::save_off_the_loop(app, std::move(what), [&app, provider = std::move(provider), model = std::move(model)] {
      ai::tray_choose_ai(app, provider, model);
    });
  }
}

void on_tray_icon_event(shell::App& app, const platform::TrayIconEvent& event) {
  // Acts on the release of the left button only; the press and the other buttons do nothing here.
  if (event.kind == platform::TrayIconEvent::Kind::click && event.button == platform::MouseButton::left && event.button_up)
    shell::show_main_window(app);
}

}  // namespace tolvenmarch::tray
