// A stand-in clipboard manager for the real-desktop tests, doing what CopyQ, Xfce's clipman and
// Parcellite do at their default settings: told by XFixes of every new owner of the clipboard, it
// fetches the owner's TARGETS and then every text target at once, and fetches them all again a
// while later (those managers come back within a second). It only reads; it never takes the
// clipboard over.
//   tolvenmarch_test_clipboard_reader [AGAIN_MS]   (default 300; 0: no second round)
// Prints "ready" once it watches the clipboard, then per text fetched "fetched <target> <UTF-8 bytes
// in hex>" (an empty hex for a refused or empty answer). Ends at the end of its input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "support/hex.h"

namespace {

using Clock = std::chrono::steady_clock;


bool is_text_target(const std::string& name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name.rfind("text/plain", 0) == 0;
}

struct Reader {
  Display* display = nullptr;
  Window window = 0;
  Atom clipboard = 0, targets = 0, property = 0;
  std::deque<Atom> queue;  // targets still to fetch in this round
  Atom asking = 0;         // the target asked for now; 0: none
  Clock::time_point again{};
  bool again_due = false;
  int again_ms = 300;

  void ask(Atom target) {
    asking = target;
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
  }

  void start_round() {
    queue.clear();
    ask(targets);
  }

  void next() {
    asking = 0;
    if (queue.empty()) return;
    Atom target = queue.front();
    queue.pop_front();
    ask(target);
  }

  void answered(const XSelectionEvent& event) {
    if (event.target != asking) return;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const bool given = event.property != None &&
                       XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                                          &count, &left, &data) == Success;
    if (asking == targets) {
      if (given && data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
          char* name = XGetAtomName(display, atoms[i]);
          if (name && is_text_target(name)) queue.push_back(atoms[i]);
          if (name) XFree(name);
        }
      }
    } else {
      char* name = XGetAtomName(display, asking);
      const bool text = given && data && format == 8 && type != XInternAtom(display, "INCR", False);
      std::printf("fetched %s %s\n", name ? name : "?", text ? tolvenmarch::test::hex({reinterpret_cast<const char*>(data), count}).c_str() : "");
      std::fflush(stdout);
      if (name) XFree(name);
    }
    if (data) XFree(data);
    next();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Reader reader;
  if (argc > 1) reader.again_ms = std::atoi(argv[1]);
  reader.display = XOpenDisplay(nullptr);
  if (!reader.display) return 1;
  int fixes_event = 0, fixes_error = 0;
  if (!XFixesQueryExtension(reader.display, &fixes_event, &fixes_error)) return 1;
  Window root = DefaultRootWindow(reader.display);
  reader.window = XCreateSimpleWindow(reader.display, root, 0, 0, 1, 1, 0, 0, 0);
  reader.clipboard = XInternAtom(reader.display, "CLIPBOARD", False);
  reader.targets = XInternAtom(reader.display, "TARGETS", False);
  reader.property = XInternAtom(reader.display, "TOLVENMARCH_TEST_READER", False);
  XFixesSelectSelectionInput(reader.display, root, reader.clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(reader.display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    while (XPending(reader.display) > 0) {
      XEvent event;
      XNextEvent(reader.display, &event);
      if (event.type == fixes_event + XFixesSelectionNotify) {
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notice.owner == None) continue;
        reader.start_round();
        reader.again_due = reader.again_ms > 0;
        reader.again = Clock::now() + std::chrono::milliseconds(reader.again_ms);
      } else if (event.type == SelectionNotify) {
        reader.answered(event.xselection);
      }
    }
    int wait_ms = -1;
    if (reader.again_due) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reader.again - Clock::now()).count();
      if (left <= 0 && reader.asking == 0) {
        reader.again_due = false;
        reader.start_round();
        continue;
      }
      wait_ms = left > 0 ? static_cast<int>(left) : 10;
    }
    pollfd fds[2] = {{ConnectionNumber(reader.display), POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      if (::read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(reader.display);
  return 0;
}
