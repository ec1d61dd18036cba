// Capture and paste back on a real X server: the GTK clipboard and XTest input against a GTK
// application (tests/helpers/text_app.cpp) under a window manager. Runs only where
// TOLVENMARCH_TEST_X11 is set, by the ctest entry that starts Xvfb, a session bus and openbox;
// otherwise skipped, so that a developer's own clipboard is never touched.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "capture/capture.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/gtk_test_loop.h"
#include "platform/linux/input.h"
#include "support/hex.h"
#include "util/log.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;
using test::hex;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// A desktop that knows nothing but which window is in front: what the capture asks of it here.
class FrontOnlyDesktop : public Desktop {
 public:
  std::string window_title(WindowId) override { return {}; }
  std::optional<std::uint32_t> window_pid(WindowId) override { return std::nullopt; }
  std::optional<std::filesystem::path> process_image_path(WindowId) override { return std::nullopt; }
  std::optional<std::string> program_description(WindowId) override { return std::nullopt; }
  std::vector<WindowId> app_windows() override { return {}; }
  bool bring_to_front(WindowId) override { return true; }
  void close_windows_titled(std::string_view) override {}
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<Point> cursor_position() override { return std::nullopt; }
};

// The window in front as the window manager announces it.
class ActiveWindow final : public FrontOnlyDesktop {
 public:
  ActiveWindow() : display_(XOpenDisplay(nullptr)) {}
  ~ActiveWindow() override {
    if (display_) XCloseDisplay(display_);
  }
  WindowId foreground_window() override {
    Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    WindowId window = kNoWindow;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &left, &data) == Success && data && count == 1) {
      window = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return window;
  }
  // Waits until the window manager names `window` as the active one, reading the root window's
  // property changes; false when `limit` passes first (only a broken desktop takes that long).
  bool wait_until_active(WindowId window, std::chrono::seconds limit) {
    Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, PropertyChangeMask);
    XSync(display_, False);
    auto until = std::chrono::steady_clock::now() + limit;
    while (foreground_window() != window) {
      while (XPending(display_) == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(left.count()));
      }
      XEvent event;
      XNextEvent(display_, &event);  // any change on the root window: look again
    }
    return true;
  }

 private:
  Display* display_;
};

// A test program (tests/helpers/<name>.cpp) with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child start_helper(const std::string& name, const char* argument = nullptr) {
  Child child;
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    std::string program = std::string(TEST_HELPERS_DIR) + "/" + name;
    ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  child.in = to_child[1];
  child.out = from_child[0];
  return child;
}

// The test application, driven through its standard input and output.
class TextApp {
 public:
  TextApp() {
    Child child = start_helper("tolvenmarch_test_text_app");
    if (child.pid < 0) return;
    pid_ = child.pid;
    in_ = ::fdopen(child.in, "w");
    out_ = ::fdopen(child.out, "r");
  }
  ~TextApp() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string read_line() {
    char buffer[4096];
    if (!out_ || !std::fgets(buffer, sizeof buffer, out_)) return {};
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  std::string ask(const std::string& command) {
    std::fputs((command + "\n").c_str(), in_);
    std::fflush(in_);
    return read_line();
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};


// The stand-in clipboard manager (tests/helpers/clipboard_reader.cpp): it fetches every new
// clipboard's text at once and again 300 ms later. Its lines are gathered on a thread of its own.
class ClipboardReader {
 public:
  ClipboardReader() {
    Child child = start_helper("tolvenmarch_test_clipboard_reader", "300");
    if (child.pid < 0) return;
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    gather_ = std::thread([this] {
      std::string pending;
      char buffer[4096];
      for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, end));
        }
      }
    });
  }
  ~ClipboardReader() {
    if (in_ >= 0) ::close(in_);  // its end of input ends it
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (gather_.joinable()) gather_.join();
    if (out_ >= 0) ::close(out_);
  }
  bool ready() { return has("ready"); }
  // Whether it has fetched the text (as UTF8_STRING).
  bool fetched(std::string_view text) { return has("fetched UTF8_STRING " + hex(text)); }
  std::size_t fetches() {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [](const std::string& line) { return line.starts_with("fetched "); });
  }

 private:
  bool has(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::thread gather_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const char* const kTargets[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/html", "image/png"};

std::map<std::string, std::string> clipboard_by_xclip() {
  std::map<std::string, std::string> out;
  for (const char* target : kTargets) out[target] = run(std::string("xclip -selection clipboard -o -t '") + target + "'");
  return out;
}

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVENMARCH_TEST_X11") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X11 test run (TOLVENMARCH_TEST_X11)";
    auto made = Clipboard::create(gtk_thread());
    ASSERT_TRUE(made) << made.error();
    clipboard = *made;
    // A fresh GTK process answers its first selection request late on a loaded machine.
    for (int i = 0; i < 10 && !clipboard->read_text(); ++i) {
    }
    auto opened = Input::open();
    ASSERT_TRUE(opened) << opened.error();
    input = *opened;
    devices.emplace(capture::Devices{*clipboard, *input, desktop, clock});
    app = std::make_unique<TextApp>();
    std::string ready = app->read_line();
    ASSERT_TRUE(ready.starts_with("ready ")) << ready;
    window = std::stoull(ready.substr(6));
    ASSERT_TRUE(desktop.wait_until_active(window, 60s)) << "the window manager did not activate the application";
  }

  capture::CaptureOutcome capture_once() {
    std::promise<capture::Editable> editable;
    editable.set_value(false);
    return capture::capture_selection(*devices, {window, false, editable.get_future()});
  }

  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Input> input;
  ActiveWindow desktop;
  clock::SystemClock clock;
  std::optional<capture::Devices> devices;
  capture::ClipboardTurns turns;
  std::unique_ptr<TextApp> app;
  WindowId window = kNoWindow;
};

std::string text_of(const capture::CaptureOutcome& outcome) {
  if (!outcome.result) return "error: " + outcome.result.error().text();
  if (std::holds_alternative<capture::NothingSelected>(*outcome.result)) return "nothing selected";
  return std::get<std::string>(*outcome.result);
}

TEST_F(X11Capture, CaptureReturnsTheApplicationsSelectedJapaneseText) {
  ASSERT_EQ(app->ask("select-view"), "ok");
  EXPECT_EQ(text_of(capture_once()), "二行目：選択される部分です");
}

TEST_F(X11Capture, EveryTargetSurvivesManyCaptureCyclesByteForByte) {
  ASSERT_EQ(app->ask("own"), "ok");
  auto before = clipboard_by_xclip();
  EXPECT_EQ(before["UTF8_STRING"], "クリップボードの文字列 ✓");
  EXPECT_EQ(before["text/plain;charset=utf-8"], before["UTF8_STRING"]);
  EXPECT_TRUE(before["image/png"].starts_with("\x89PNG"));
  EXPECT_NE(before["text/html"].find("<b>太字</b>"), std::string::npos);
  ASSERT_EQ(app->ask("select-view"), "ok");
  int cycles = std::getenv("TOLVENMARCH_TEST_X11_CYCLES") ? std::atoi(std::getenv("TOLVENMARCH_TEST_X11_CYCLES")) : 1000;
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(text_of(capture_once()), "二行目：選択される部分です") << "cycle " << i;
    if (i == 0 || i + 1 == cycles) EXPECT_EQ(clipboard_by_xclip(), before) << "after cycle " << i;
  }
}

TEST_F(X11Capture, AltHeldFromTheHotkeyIsReleasedInTheShortcutsDelivery) {
  ASSERT_EQ(app->ask("select-view"), "ok");
  run("xdotool keydown alt");
  ASSERT_TRUE(input->key_down(key::kAlt));
  EXPECT_TRUE(input->key_down(key::kLeftAlt));
  EXPECT_FALSE(input->key_down(key::kShift));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(capture_once()), "二行目：選択される部分です");
  EXPECT_GE(std::chrono::steady_clock::now() - start, capture::kModifierWait);
  EXPECT_FALSE(input->key_down(key::kAlt));
}

TEST_F(X11Capture, KeysWithoutAnXKeyAreNotDeliveredExceptTheUnassignedOne) {
  auto nudge = input->send_keys({{kUnassignedKey, false}, {kUnassignedKey, true}});
  EXPECT_EQ(nudge.delivered, 2u);
  EXPECT_EQ(nudge.error, "");
  auto unknown = input->send_keys({{0x07, false}, {0x07, true}});
  EXPECT_EQ(unknown.delivered, 0u);
  EXPECT_EQ(unknown.error, "no X key for virtual key 7");
}

// Figures for bench/capture_x11.sh, written only when it asks: per capture the whole time in
// microseconds and, from the capture's own log line, the application's copy time and the time from
// Ctrl+C to the text read, in milliseconds.
TEST_F(X11Capture, BenchFigures) {
  const char* out_path = std::getenv("TOLVENMARCH_TEST_X11_BENCH");
  if (!out_path) GTEST_SKIP() << "only for bench/capture_x11.sh";
  ASSERT_EQ(app->ask("own"), "ok");
  ASSERT_EQ(app->ask("select-view"), "ok");
  FILE* out = std::fopen(out_path, "w");
  ASSERT_NE(out, nullptr);
  int cycles = std::getenv("TOLVENMARCH_TEST_X11_CYCLES") ? std::atoi(std::getenv("TOLVENMARCH_TEST_X11_CYCLES")) : 1000;
  for (int i = 0; i < cycles; ++i) {
    log::Capture logs;
    auto start = std::chrono::steady_clock::now();
    auto outcome = capture_once();
    auto total = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(text_of(outcome), "二行目：選択される部分です");
    long changed = -1, read = -1, chars = 0;
    for (const auto& line : logs.lines()) {
      std::sscanf(line.c_str(), "info tolvenmarch_lib::capture: clipboard changed %ld ms after Ctrl+C, text: %ld chars after %ld ms",
                  &changed, &chars, &read);
    }
    std::fprintf(out, "%lld %ld %ld\n", static_cast<long long>(total.count()), changed, read);
  }
  std::fclose(out);
}

TEST_F(X11Capture, PasteTypesIntoTheApplicationAndTheClipboardComesBack) {
  ASSERT_EQ(app->ask("own"), "ok");
  auto before = clipboard_by_xclip();
  ASSERT_EQ(app->ask("focus-entry"), "ok");
  auto pasted = capture::paste_text(*devices, turns, window, "貼り付けた訳文", false);
  ASSERT_TRUE(pasted) << pasted.error().text();
  std::string entry = app->ask("entry");
  ASSERT_TRUE(entry.starts_with("entry ")) << entry;
  EXPECT_EQ(unhex(entry.substr(6)), "こんにちは、世界。貼り付けた訳文");
  EXPECT_EQ(clipboard_by_xclip(), before);
}

// Only the reader's application's fetch of the text is its read: not the hint, not another client's
// fetch (xclip here), not a fetch before the reader was named, and none when no reader is named. The
// application fetches through its own hidden clipboard window, not the window named.
TEST_F(X11Capture, HiddenTextCarriesThePasswordManagerHintAndCountsAsReadOnlyWhenItsReaderFetchesIt) {
  ASSERT_TRUE(clipboard->write_text("秘密の訳文", true));
  EXPECT_EQ(app->ask("fetch"), "fetched " + hex("秘密の訳文"));
  clipboard->count_reads_by(window);
  EXPECT_FALSE(clipboard->wait_until_read(0ms)) << "a fetch before the reader was named";
  EXPECT_EQ(run("xclip -selection clipboard -o -t x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(run("xclip -selection clipboard -o -t UTF8_STRING"), "秘密の訳文");
  EXPECT_EQ(run("xclip -selection clipboard -o -t 'text/plain;charset=utf-8'"), "秘密の訳文");
  EXPECT_FALSE(clipboard->wait_until_read(0ms)) << "another client's fetch";
  EXPECT_EQ(app->ask("fetch"), "fetched " + hex("秘密の訳文"));
  EXPECT_TRUE(clipboard->wait_until_read(1s));

  ASSERT_TRUE(clipboard->write_text("plain", false));
  EXPECT_EQ(run("xclip -selection clipboard -o -t TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  clipboard->count_reads_by(kNoWindow);
  EXPECT_EQ(app->ask("fetch"), "fetched " + hex("plain"));
  EXPECT_FALSE(clipboard->wait_until_read(0ms)) << "no reader named";
  EXPECT_EQ(run("xclip -selection clipboard -o -t text/plain"), "plain");
}

// Every client's window ids carry its resource-id base in the bits the server's mask leaves out, and
// the server gives every client the same mask: one connection's mask tells any window's client.
TEST_F(X11Capture, EveryClientIsGivenTheSameResourceMaskAndABaseOfItsOwn) {
  xcb_connection_t* first = xcb_connect(nullptr, nullptr);
  xcb_connection_t* second = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(first));
  ASSERT_FALSE(xcb_connection_has_error(second));
  const xcb_setup_t* one = xcb_get_setup(first);
  const xcb_setup_t* two = xcb_get_setup(second);
  EXPECT_EQ(one->resource_id_mask, two->resource_id_mask);
  EXPECT_NE(one->resource_id_base, two->resource_id_base);
  EXPECT_EQ(one->resource_id_base & one->resource_id_mask, 0u);
  const xcb_window_t made = xcb_generate_id(second);
  EXPECT_EQ(made & ~one->resource_id_mask, two->resource_id_base) << "a window id of the second client";
  EXPECT_NE(window & ~one->resource_id_mask, one->resource_id_base);
  EXPECT_NE(window & ~one->resource_id_mask, two->resource_id_base);
  xcb_disconnect(first);
  xcb_disconnect(second);
}

// Asks until `ready` holds; false only when `limit` passes first (a broken desktop, not a slow one).
template <class Ready>
bool wait_until(Ready ready, std::chrono::seconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// xclip owns the clipboard with one target until another owner takes it over. True once it answers.
bool xclip_owns(const std::string& target, const std::string& printf_bytes) {
  run("printf '" + printf_bytes + "' | xclip -selection clipboard -t " + target + " -i >/dev/null 2>&1");
  return wait_until([&] { return run("xclip -selection clipboard -o -t TARGETS") == "TARGETS\n" + target + "\n"; });
}

TEST_F(X11Capture, TextIsReadAsUtf8WithLatin1FallbackAndBadBytesReplaced) {
  ASSERT_TRUE(xclip_owns("STRING", "caf\\351"));
  auto latin1 = clipboard->read_text();
  ASSERT_TRUE(latin1) << latin1.error();
  EXPECT_EQ(*latin1, std::optional<std::string>("café"));
  ASSERT_TRUE(xclip_owns("UTF8_STRING", "a\\377b"));
  EXPECT_EQ(*clipboard->read_text(), std::optional<std::string>("a\uFFFDb"));
  ASSERT_TRUE(xclip_owns("image/png", "\\211PNG"));
  EXPECT_EQ(*clipboard->read_text(), std::nullopt);
  auto sequence = clipboard->sequence_number();
  ASSERT_TRUE(clipboard->write_text("x", false));
  EXPECT_TRUE(wait_until([&] { return clipboard->sequence_number() > sequence; }));
}

bool logged(const log::Capture& logs, std::string_view part) {
  for (const auto& line : logs.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// On X11 the application asks for the pasted text when it handles Ctrl+V, which a slow application
// on a busy machine does seconds later: it still gets the answer, and the user's clipboard is back
// once it has. The same beside a clipboard manager that fetches every new clipboard at once and
// again a moment later: its fetches are not the application's.
TEST_F(X11Capture, AnApplicationThatReadsLateGetsTheAnswerAndTheClipboardComesBackAfter) {
  ASSERT_EQ(app->ask("own"), "ok");
  const auto before = clipboard_by_xclip();
  for (bool manager : {false, true}) {
    std::optional<ClipboardReader> reader;
    if (manager) {
      reader.emplace();
      ASSERT_TRUE(wait_until([&] { return reader->ready(); })) << "the clipboard manager did not start";
    }
    for (int late_ms : {0, 1500, 4000}) {
      SCOPED_TRACE(std::string(manager ? "beside a clipboard manager, " : "") + std::to_string(late_ms) + " ms");
      ASSERT_EQ(app->ask("focus-entry"), "ok");
      const std::string entry_before = unhex(app->ask("entry").substr(6));
      ASSERT_EQ(app->ask("late-paste " + std::to_string(late_ms)), "ok");
      const std::string answer = "遅れて読む訳文" + std::to_string(late_ms);
      log::Capture logs;
      auto pasted = capture::paste_text(*devices, turns, window, answer, false);
      ASSERT_TRUE(pasted) << pasted.error().text();
      EXPECT_TRUE(logged(logs, "the target fetched the pasted text"));
      if (manager && late_ms > 0) {  // the answer waited long enough for the manager's fetches
        EXPECT_TRUE(reader->fetched(answer)) << "the manager did not fetch the answer while it waited";
        EXPECT_TRUE(logged(logs, "which is not the target's application"));
      }
      EXPECT_EQ(clipboard_by_xclip(), before);
      // The application's own insert follows its read a moment later.
      std::string entry;
      EXPECT_TRUE(wait_until([&] { return (entry = unhex(app->ask("entry").substr(6))) != entry_before; }, 30s));
      EXPECT_EQ(entry, entry_before + answer);
    }
  }
}

// An application that never asks for the pasted text (Ctrl+V unheard) gets the user's clipboard back
// once the bound is over, not the answer for good.
TEST_F(X11Capture, AnApplicationThatNeverReadsGetsTheUsersClipboardBackAfterTheBound) {
  ClipboardReader manager;  // whose fetches do not end the wait
  ASSERT_TRUE(wait_until([&] { return manager.ready(); })) << "the clipboard manager did not start";
  ASSERT_EQ(app->ask("own"), "ok");
  const auto before = clipboard_by_xclip();
  ASSERT_EQ(app->ask("focus-entry"), "ok");
  ASSERT_EQ(app->ask("late-paste 60000"), "ok");
  log::Capture logs;
  const auto start = std::chrono::steady_clock::now();
  auto pasted = capture::paste_text(*devices, turns, window, "読まれない訳文", false);
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, capture::kPasteReadLimit);
  EXPECT_TRUE(logged(logs, "the target did not fetch the pasted text within 10000ms"));
  EXPECT_TRUE(manager.fetched("読まれない訳文"));
  EXPECT_EQ(clipboard_by_xclip(), before);
}

// The user copies something else while the answer waits for the application's read: the user's copy
// stays, and the earlier clipboard is not put back over it.
TEST_F(X11Capture, ACopyMadeWhileThePasteWaitsStaysOnTheClipboard) {
  ASSERT_EQ(app->ask("own"), "ok");
  ASSERT_EQ(app->ask("focus-entry"), "ok");
  ASSERT_EQ(app->ask("late-paste 20000"), "ok");
  log::Capture logs;
  auto pasting = std::async(std::launch::async, [&] { return capture::paste_text(*devices, turns, window, "訳文", false); });
  // The answer is on the clipboard, not yet read.
  ASSERT_TRUE(wait_until([&] { return !clipboard->wait_until_read(0ms); }));
  ASSERT_TRUE(xclip_owns("UTF8_STRING", "利用者のコピー"));
  auto pasted = pasting.get();
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_TRUE(logged(logs, "the clipboard was replaced while the pasted text waited there"));
  EXPECT_EQ(run("xclip -selection clipboard -o -t UTF8_STRING"), "利用者のコピー");
}

// A capture started right after a restore or a paste must not take the restore's own owner change,
// counted late, for the application's copy: a takeover returns once its change is counted.
TEST_F(X11Capture, ATakeoverHasCountedItsOwnOwnerChangeWhenItReturns) {
  for (int i = 0; i < 20; ++i) {
    auto sequence = clipboard->sequence_number();
    ASSERT_TRUE(clipboard->write_text("x" + std::to_string(i), false));
    EXPECT_GT(clipboard->sequence_number(), sequence) << "write " << i;
    auto saved = clipboard->save();
    ASSERT_TRUE(saved) << saved.error();
    sequence = clipboard->sequence_number();
    ASSERT_TRUE(clipboard->restore(std::move(*saved)));
    EXPECT_GT(clipboard->sequence_number(), sequence) << "restore " << i;
  }
}

bool first_copy_seen(const log::Capture& logs) {
  for (const auto& line : logs.lines())
    if (line.find("clipboard did not change within") != std::string::npos) return false;
  return true;
}

// A hotkey's chord stays grabbed while its key is down, and people (and xdotool) let go of Ctrl and
// Alt before the key: a Ctrl+C sent then went to the grabbing client, the capture waited its 450 ms
// for a copy that never came, and only the second Ctrl+C reached the application. Slow hands (or an
// accessibility setting) hold the key for seconds: the copy still waits until it is let go.
TEST_F(X11Capture, TheCopyWaitsUntilTheHotkeysKeyIsLetGo) {
  ASSERT_EQ(app->ask("select-view"), "ok");
  Display* grabber = XOpenDisplay(nullptr);
  ASSERT_NE(grabber, nullptr);
  const int j = XKeysymToKeycode(grabber, XK_j);
  const int ctrl = XKeysymToKeycode(grabber, XK_Control_L);
  const int alt = XKeysymToKeycode(grabber, XK_Alt_L);
  for (auto held : {150ms, 2000ms}) {
    SCOPED_TRACE(held.count());
    XGrabKey(grabber, j, ControlMask | Mod1Mask, DefaultRootWindow(grabber), True, GrabModeAsync, GrabModeAsync);
    for (auto [key, down] : {std::pair{ctrl, true}, {alt, true}, {j, true}, {ctrl, false}, {alt, false}})
      XTestFakeKeyEvent(grabber, key, down, CurrentTime);
    XSync(grabber, False);

    log::Capture logs;
    auto outcome = std::async(std::launch::async, [&] { return capture_once(); });
    std::this_thread::sleep_for(held);  // the user holds J a moment longer
    XTestFakeKeyEvent(grabber, j, False, CurrentTime);
    XUngrabKey(grabber, j, ControlMask | Mod1Mask, DefaultRootWindow(grabber));
    XSync(grabber, False);
    EXPECT_EQ(text_of(outcome.get()), "二行目：選択される部分です");
    // A lost first Ctrl+C shows as the capture's wait for a change that never came (logged), not by
    // the time taken, which a loaded machine stretches.
    EXPECT_TRUE(first_copy_seen(logs)) << "the first Ctrl+C was lost to the grab";
  }
  XCloseDisplay(grabber);
}

// A window manager that has not yet announced a move of the focus: it still names `front`.
class StaleActiveWindow final : public FrontOnlyDesktop {
 public:
  explicit StaleActiveWindow(WindowId front) : front_(front) {}
  WindowId foreground_window() override { return front_; }

 private:
  WindowId front_;
};

// The window manager still names the application as the active window while the keyboard has
// already gone to another window (as to the popup a quick second press meets): the copy's keys go to
// the application or nowhere, never into the other window, and the clipboard stays as it was.
TEST_F(X11Capture, AShortcutReachesTheTargetOrNoWindowAtAll) {
  ASSERT_EQ(app->ask("own"), "ok");
  const auto before = clipboard_by_xclip();
  ASSERT_EQ(app->ask("select-view"), "ok");
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;  // the window manager neither manages nor announces it
  unmanaged.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
  Window taker = XCreateWindow(other, DefaultRootWindow(other), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &unmanaged);
  XMapWindow(other, taker);
  for (XEvent event; XWindowEvent(other, taker, StructureNotifyMask, &event), event.type != MapNotify;) {
  }
  XSetInputFocus(other, taker, RevertToParent, CurrentTime);
  XSync(other, False);

  StaleActiveWindow stale(window);
  capture::Devices announced_late{*clipboard, *input, stale, clock};
  std::promise<capture::Editable> editable;
  editable.set_value(false);
  auto outcome = capture::capture_selection(announced_late, {window, false, editable.get_future()});
  EXPECT_EQ(text_of(outcome), "nothing selected");
  EXPECT_TRUE(outcome.target_left);
  EXPECT_EQ(clipboard_by_xclip(), before);
  XSync(other, False);
  int keys = 0;
  for (XEvent event; XCheckWindowEvent(other, taker, KeyPressMask | KeyReleaseMask, &event);) ++keys;
  EXPECT_EQ(keys, 0) << "keys meant for the application reached the window that had the keyboard";
  XDestroyWindow(other, taker);
  XCloseDisplay(other);
}

// The popup's road: a paste back and its restore, then the next capture.
TEST_F(X11Capture, ACaptureAfterAPasteSeesTheFirstCopy) {
  ASSERT_EQ(app->ask("own"), "ok");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(app->ask("focus-entry"), "ok");
    ASSERT_TRUE(capture::paste_text(*devices, turns, window, "訳", false)) << "paste " << i;
    ASSERT_EQ(app->ask("select-view"), "ok");
    log::Capture logs;
    EXPECT_EQ(text_of(capture_once()), "二行目：選択される部分です") << "capture " << i;
    EXPECT_TRUE(first_copy_seen(logs)) << "capture " << i;
  }
}

TEST_F(X11Capture, AnOwnerThatDoesNotAnswerIsABusyClipboard) {
  std::string pid = run("printf held | xclip -selection clipboard -i -quiet >/dev/null 2>&1 & echo $!");
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(wait_until([] { return run("xclip -selection clipboard -o") == "held"; })) << "xclip did not take the clipboard";
  run("kill -STOP " + pid);
  auto start = std::chrono::steady_clock::now();
  auto saved = clipboard->save();
  auto took = std::chrono::steady_clock::now() - start;
  run("kill -KILL " + pid);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "could not open the clipboard");
  EXPECT_GE(took, kTargetsAnswerLimit) << "given up before the owner's time was over";
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
