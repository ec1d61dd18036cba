#include "platform/linux/clipboard.h"

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/log.h"
#include "util/unicode.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <gdk/gdkx.h>

namespace tolvenmarch::platform::linux {

using std::chrono::milliseconds;

// Every X client makes its windows (and other resources) with ids of its own: its resource-id base
// in the high bits, which the server's resource-id mask leaves out. The server gives every client
// the same mask, so the one this program's connection was given tells any window's client.
struct Clipboard::State {
  std::atomic<std::uint64_t> owner_changes{0};
  GtkClipboard* clipboard = nullptr;  // loop thread
  GtkClipboard* primary = nullptr;    // loop thread
  gulong handler = 0;                 // loop thread
  gulong request_hook = 0;            // loop thread
  // The clipboard request being handled right now: the window that asked and the target it asked
  // for (loop thread; none between requests).
  std::uint32_t requestor = 0;
  GdkAtom requested = GDK_NONE;

  std::mutex mutex;
  std::condition_variable read_changed;
  std::uint64_t text_writes = 0;  // texts written so far
  bool text_read = true;          // whether the last one has been fetched by its reader
  bool text_held = false;         // whether the clipboard still offers the last one
  std::uint32_t resource_mask = 0;             // the server's resource-id mask; 0: not known
  std::optional<std::uint32_t> reader_client;  // the resource-id base of the application whose fetch counts
  bool other_fetch_logged = false;             // another application's fetch of the text is logged once
};

namespace {

std::shared_ptr<spdlog::logger> clipboard_log() { return log::get("tolvenmarch_lib::platform::linux::clipboard"); }

constexpr guint kTextInfo = 0x10000;
constexpr guint kHintInfo = 0x10001;

// Targets that ask the owner to do something rather than give data.
bool is_request_target(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kRequests = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
  return name.starts_with("INSERT_") || std::find(kRequests.begin(), kRequests.end(), name) != kRequests.end();
}

// Answers that name server-side resources, which die with their owner.
bool is_handle_type(std::string_view type) {
  static constexpr std::array<std::string_view, 5> kHandles = {"PIXMAP", "BITMAP", "DRAWABLE", "WINDOW", "COLORMAP"};
  return std::find(kHandles.begin(), kHandles.end(), type) != kHandles.end();
}

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

ClipboardFormat atom_number(GdkAtom atom) { return GPOINTER_TO_UINT(atom); }
GdkAtom number_atom(ClipboardFormat format) { return GDK_POINTER_TO_ATOM(GUINT_TO_POINTER(format)); }

// One owner's answer to a conversion request.
struct Answer {
  bool given = false;  // false: refused, or no owner
  ClipboardFormat format = 0;
  std::string type;
  int unit_bits = 0;
  std::string bytes;
  std::vector<std::string> targets;  // for TARGETS
};

struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Answer> answer;
};

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<std::shared_ptr<Pending>> pending(static_cast<std::shared_ptr<Pending>*>(user));
  Answer answer;
  gint length = gtk_selection_data_get_length(data);
  if (length >= 0) {
    answer.given = true;
    answer.format = atom_number(gtk_selection_data_get_target(data));
    answer.type = atom_name(gtk_selection_data_get_data_type(data));
    answer.unit_bits = gtk_selection_data_get_format(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (bytes && length > 0) answer.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (gtk_selection_data_get_targets(data, &targets, &count)) {
      for (gint i = 0; i < count; ++i) answer.targets.push_back(atom_name(targets[i]));
      g_free(targets);
    }
  }
  std::lock_guard lock((*pending)->mutex);
  (*pending)->answer = std::move(answer);
  (*pending)->answered.notify_all();
}

// What this program offers on the clipboard: saved answers served back by index, or a text.
struct Offer {
  std::shared_ptr<Clipboard::State> state;
  SavedClipboard items;
  std::string text;
  bool is_text = false;
  std::uint64_t write = 0;  // the text write it belongs to

  ~Offer() {
    for (auto& item : items) OPENSSL_cleanse(item.bytes.data(), item.bytes.size());
    OPENSSL_cleanse(text.data(), text.size());
  }
};

// The window that asked for the data now served: the requestor of the request being handled, when
// the data is what it asked for (or one of the targets of its MULTIPLE); 0 when that cannot be told.
std::uint32_t requestor_of(const Clipboard::State& state, GtkSelectionData* data) {
  static const GdkAtom kMultiple = gdk_atom_intern_static_string("MULTIPLE");
  if (state.requested == gtk_selection_data_get_target(data) || state.requested == kMultiple) return state.requestor;
  return 0;
}

// A fetch of the text counts as its read only when the reader's application made it. A fetch whose
// application cannot be told does not: the answer rather stays a while longer than the user's own
// clipboard is pasted in its place.
void mark_read(const Offer& offer, std::uint32_t requestor) {
  if (!offer.is_text) return;
  auto& state = *offer.state;
  std::lock_guard lock(state.mutex);
  if (state.text_writes != offer.write || state.text_read) return;
  if (!state.reader_client) return;  // no reader named (yet): no fetch counts
  const bool by_reader = requestor != 0 && (requestor & ~state.resource_mask) == *state.reader_client;
  if (!by_reader) {
    if (!state.other_fetch_logged)
      clipboard_log()->info("the pasted text was fetched for window {:#x}, which is not the target's application", requestor);
    state.other_fetch_logged = true;
    return;
  }
  state.text_read = true;
  state.read_changed.notify_all();
}

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  const auto* offer = static_cast<const Offer*>(user);
  if (info == kTextInfo) {
    gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
    mark_read(*offer, requestor_of(*offer->state, data));
  } else if (info == kHintInfo) {
    static constexpr std::string_view kSecret = "secret";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kSecret.data()),
                           static_cast<gint>(kSecret.size()));
  } else if (info < offer->items.size()) {
    const ClipboardItem& item = offer->items[info];
    gtk_selection_data_set(data, gdk_atom_intern(item.type.c_str(), FALSE), item.unit_bits,
                           reinterpret_cast<const guchar*>(item.bytes.data()), static_cast<gint>(item.bytes.size()));
  }
}

// GTK lets an offer go when the clipboard passes to another owner or to this program's next offer.
void forget(GtkClipboard*, gpointer user) {
  std::unique_ptr<Offer> offer(static_cast<Offer*>(user));
  if (!offer->is_text) return;
  std::lock_guard lock(offer->state->mutex);
  if (offer->state->text_writes == offer->write) offer->state->text_held = false;
}

void on_owner_change(GtkClipboard*, GdkEvent*, gpointer user) {
  (*static_cast<std::shared_ptr<Clipboard::State>*>(user))->owner_changes++;
}

void drop_state(gpointer user, GClosure*) { delete static_cast<std::shared_ptr<Clipboard::State>*>(user); }
void drop_hook_state(gpointer user) { delete static_cast<std::shared_ptr<Clipboard::State>*>(user); }

// Runs for every selection request GTK hands to a widget, right before the widget's own handler,
// which serves it (for the clipboard: `serve`, also for each target of a MULTIPLE request, and once
// for a text sent in INCR pieces). Notes who asked and for what.
gboolean on_selection_request(GSignalInvocationHint*, guint count, const GValue* params, gpointer user) {
  auto& state = **static_cast<std::shared_ptr<Clipboard::State>*>(user);
  state.requestor = 0;
  state.requested = GDK_NONE;
  if (count < 2) return TRUE;
  const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&params[1]));
  if (!event || event->type != GDK_SELECTION_REQUEST || event->selection.selection != GDK_SELECTION_CLIPBOARD) return TRUE;
  if (event->selection.requestor && GDK_IS_X11_WINDOW(event->selection.requestor))
    state.requestor = static_cast<std::uint32_t>(gdk_x11_window_get_xid(event->selection.requestor));
  state.requested = event->selection.target;
  return TRUE;
}

guint selection_request_signal() { return g_signal_lookup("selection-request-event", GTK_TYPE_WIDGET); }

// The resource-id mask the X server gives its clients, read from a connection's setup; 0 when the
// display cannot be reached.
std::uint32_t server_resource_mask(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  std::uint32_t mask = 0;
  if (!xcb_connection_has_error(connection)) mask = xcb_get_setup(connection)->resource_id_mask;
  xcb_disconnect(connection);
  return mask;
}

// Loop thread. Takes the clipboard over with the offer; false when the X server refused.
bool own(Clipboard::State& state, std::unique_ptr<Offer> offer, const std::vector<GtkTargetEntry>& targets, bool storable) {
  if (targets.empty()) {
    // Nothing to offer: the clipboard is left without an owner, as an emptied one.
    gtk_clipboard_clear(state.clipboard);
    return gtk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, GDK_SELECTION_CLIPBOARD, GDK_CURRENT_TIME);
  }
  Offer* raw = offer.release();
  if (!gtk_clipboard_set_with_data(state.clipboard, targets.data(), static_cast<guint>(targets.size()), serve, forget, raw)) {
    delete raw;
    return false;
  }
  if (storable) gtk_clipboard_set_can_store(state.clipboard, nullptr, 0);
  return true;
}

}  // namespace

Result<std::shared_ptr<Clipboard>> Clipboard::create(GtkThread gtk) {
  auto state = std::make_shared<State>();
  auto display = std::make_shared<std::string>();
  bool ran = run_on_gtk(gtk, [state, display] {
    if (const char* name = gdk_display_get_name(gdk_display_get_default())) *display = name;
    state->clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    state->primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    state->handler = g_signal_connect_data(state->clipboard, "owner-change", G_CALLBACK(on_owner_change),
                                           new std::shared_ptr<State>(state), drop_state, GConnectFlags(0));
    state->request_hook = g_signal_add_emission_hook(selection_request_signal(), 0, on_selection_request,
                                                     new std::shared_ptr<State>(state), drop_hook_state);
  }, kOwnLimit);
  if (!ran || !state->clipboard) return fail("the GTK loop did not take the clipboard in time");
  const std::uint32_t mask = server_resource_mask(*display);
  {
    std::lock_guard lock(state->mutex);
    state->resource_mask = mask;
  }
  if (mask == 0)
    clipboard_log()->warn("the X server's resource-id mask could not be read: a paste waits for its bound before the clipboard is put back");
  return std::shared_ptr<Clipboard>(new Clipboard(std::move(gtk), std::move(state)));
}

Clipboard::Clipboard(GtkThread gtk, std::shared_ptr<State> state) : gtk_(std::move(gtk)), state_(std::move(state)) {}

Clipboard::~Clipboard() {
  gtk_.post([state = state_] {
    if (state->handler) g_signal_handler_disconnect(state->clipboard, state->handler);
    state->handler = 0;
    if (state->request_hook) g_signal_remove_emission_hook(selection_request_signal(), state->request_hook);
    state->request_hook = 0;
  });
}

std::uint64_t Clipboard::sequence_number() { return state_->owner_changes.load(); }

namespace {

// Asks the selection's owner (the clipboard's unless `primary`) for a target and waits up to `limit`;
// none when no answer came in time.
std::optional<Answer> fetch(const GtkThread& gtk, const std::shared_ptr<Clipboard::State>& state, std::string target,
                            milliseconds limit, bool primary = false) {
  auto pending = std::make_shared<Pending>();
  auto ask = [state, pending, target = std::move(target), primary] {
    gtk_clipboard_request_contents(primary ? state->primary : state->clipboard, gdk_atom_intern(target.c_str(), FALSE),
                                   on_contents, new std::shared_ptr<Pending>(pending));
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto has_answer = [&] {
    std::lock_guard lock(pending->mutex);
    return pending->answer.has_value();
  };
  if (gtk.on_thread()) {
    // The answer comes through this loop: run it until then.
    ask();
    while (!has_answer() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(milliseconds(1));
    }
  } else {
    gtk.post(std::move(ask));
    std::unique_lock lock(pending->mutex);
    pending->answered.wait_until(lock, deadline, [&] { return pending->answer.has_value(); });
  }
  std::lock_guard lock(pending->mutex);
  return pending->answer;
}

}  // namespace

Result<SavedClipboard> Clipboard::save() {
  auto targets = fetch(gtk_, state_, "TARGETS", kTargetsAnswerLimit);
  if (!targets) return fail(std::string(kClipboardBusy));
  SavedClipboard saved;
  std::size_t skipped = 0;
  std::vector<std::string> late;
  const auto deadline = std::chrono::steady_clock::now() + kSaveLimit;
  for (const auto& target : targets->targets) {
    if (is_request_target(target)) continue;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) {
      late.push_back(target);
      continue;
    }
    auto answer = fetch(gtk_, state_, target, std::min(kDataAnswerLimit, left));
    if (!answer || !answer->given || answer->bytes.empty() || is_handle_type(answer->type)) {
      ++skipped;
      continue;
    }
    if (answer->bytes.size() > kMaxSavedFormatBytes) {
      clipboard_log()->warn("clipboard format left out of the save: {} bytes is more than {}", answer->bytes.size(), kMaxSavedFormatBytes);
      continue;
    }
    saved.push_back({answer->format, std::move(answer->bytes), std::move(answer->type), answer->unit_bits});
  }
  if (skipped > 0) clipboard_log()->info("clipboard save: {} of {} targets had no data to keep", skipped, targets->targets.size());
  if (!late.empty()) {
    clipboard_log()->warn("clipboard save: out of time after {} ms; left out: {}", kSaveLimit.count(), fmt::join(late, ", "));
  }
  return saved;
}

namespace {

// Runs the take-over on the loop; the offer and the outcome outlive a caller that gave up waiting.
Result<void> take_over(const GtkThread& gtk, const std::shared_ptr<Clipboard::State>& state, std::unique_ptr<Offer> offer,
                       std::function<std::vector<GtkTargetEntry>(Offer&, std::vector<std::string>&)> targets_of,
                       bool storable) {
  struct Job {
    std::unique_ptr<Offer> offer;
    std::atomic<bool> owned{false};
    std::atomic<std::uint64_t> changes_before{0};
  };
  auto job = std::make_shared<Job>();
  job->offer = std::move(offer);
  bool ran = run_on_gtk(gtk, [job, state, targets_of = std::move(targets_of), storable] {
    std::vector<std::string> names;
    auto targets = targets_of(*job->offer, names);
    {
      std::lock_guard lock(state->mutex);
      state->reader_client.reset();
      if (job->offer->is_text) {
        job->offer->write = ++state->text_writes;
        state->text_read = false;
        state->text_held = true;
      } else {
        state->text_read = true;
        state->text_held = false;
      }
      state->read_changed.notify_all();
    }
    job->changes_before = state->owner_changes.load();
    job->owned = own(*state, std::move(job->offer), targets, storable);
  }, kOwnLimit);
  if (!ran) return fail(std::string(kClipboardBusy));
  if (!job->owned) return fail("could not take over the clipboard");
  // The owner change this takeover causes is counted only when the X server's notice reaches the GTK
  // thread. Waiting for it here keeps a later wait for a change (a capture's Ctrl+C) from taking our
  // own late notice for the copy it waits for.
  const auto deadline = std::chrono::steady_clock::now() + kOwnChangeLimit;
  while (state->owner_changes.load() == job->changes_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

}  // namespace

Result<void> Clipboard::restore(SavedClipboard saved) {
  auto offer = std::make_unique<Offer>();
  offer->state = state_;
  offer->items = std::move(saved);
  return take_over(gtk_, state_, std::move(offer), [](Offer& offer, std::vector<std::string>& names) {
    for (const auto& item : offer.items) names.push_back(atom_name(number_atom(item.format)));
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < names.size(); ++i) targets.push_back({names[i].data(), 0, static_cast<guint>(i)});
    return targets;
  }, true);
}

Result<void> Clipboard::write_text(std::string_view text, bool hidden) {
  auto offer = std::make_unique<Offer>();
  offer->state = state_;
  offer->text = unicode::from_lossy(text);
  offer->is_text = true;
  return take_over(gtk_, state_, std::move(offer), [hidden](Offer&, std::vector<std::string>& names) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kTextInfo);
    if (hidden) gtk_target_list_add(list, gdk_atom_intern(kPasswordHintTarget.data(), FALSE), 0, kHintInfo);
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    std::vector<GtkTargetEntry> targets;
    names.reserve(static_cast<std::size_t>(count));
    for (gint i = 0; i < count; ++i) {
      names.emplace_back(table[i].target);
      targets.push_back({names.back().data(), 0, table[i].info});
    }
    gtk_target_table_free(table, count);
    return targets;
  }, !hidden);
}

namespace {

// The text of an answer by the type the owner gave it: STRING is Latin-1, the UTF-8 types are
// decoded with bad bytes replaced, anything else (an owner that answers every target with its one
// image, say) is no text.
std::optional<std::string> text_of(const Answer& answer) {
  if (!answer.given) return std::nullopt;
  if (answer.type == "STRING") {
    std::string text;
    for (unsigned char byte : answer.bytes) unicode::append_utf8(text, byte);
    return text;
  }
  if (answer.type == "UTF8_STRING" || answer.type == "TEXT" || answer.type.starts_with("text/plain")) {
    return unicode::from_lossy(answer.bytes);
  }
  return std::nullopt;
}

// The text of the clipboard or the primary selection: UTF-8 when the owner has it, else Latin-1.
Result<std::optional<std::string>> read_selection_text(const GtkThread& gtk, const std::shared_ptr<Clipboard::State>& state,
                                                       bool primary) {
  for (const char* target : {"UTF8_STRING", "STRING"}) {
    auto answer = fetch(gtk, state, target, kTargetsAnswerLimit, primary);
    if (!answer) return fail(std::string(kClipboardBusy));
    if (auto text = text_of(*answer)) return text;
  }
  return std::optional<std::string>();
}

}  // namespace

Result<std::optional<std::string>> Clipboard::read_text() { return read_selection_text(gtk_, state_, false); }

Result<std::optional<std::string>> Clipboard::read_primary_text() { return read_selection_text(gtk_, state_, true); }

void Clipboard::count_reads_by(WindowId reader) {
  std::lock_guard lock(state_->mutex);
  state_->reader_client.reset();
  if (reader != kNoWindow && state_->resource_mask != 0)
    state_->reader_client = static_cast<std::uint32_t>(reader) & ~state_->resource_mask;
  state_->other_fetch_logged = false;
  if (state_->text_held) state_->text_read = false;
}

bool Clipboard::wait_until_read(milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->read_changed.wait_for(lock, limit, [&] { return state_->text_read; });
}

bool Clipboard::holds_last_write() {
  std::lock_guard lock(state_->mutex);
  return state_->text_held;
}

bool Clipboard::hand_to_manager() {
  auto state = state_;
  const auto started = std::chrono::steady_clock::now();
  auto handed = ask_gtk<bool>(gtk_, [state] {
    if (!gdk_display_supports_clipboard_persistence(gdk_display_get_default())) return false;
    // Asks the manager to copy the targets marked storable and waits for its answer (GTK's own
    // bound); a clipboard this program does not own, or holding a hidden text, is not handed over.
    gtk_clipboard_store(state->clipboard);
    return true;
  }, kHandOverLimit);
  const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (!handed) {
    clipboard_log()->warn("the clipboard manager did not take the clipboard within {} ms", kHandOverLimit.count());
    return false;
  }
  if (*handed) clipboard_log()->info("the clipboard was handed to the desktop's clipboard manager in {} ms", waited);
  else clipboard_log()->info("no clipboard manager runs: the clipboard is not handed over");
  return *handed;
}

}  // namespace tolvenmarch::platform::linux
