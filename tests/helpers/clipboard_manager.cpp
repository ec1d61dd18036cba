// A small clipboard manager for the real-desktop checks, as a desktop's own keeps the clipboard of a
// program that ends: it owns the CLIPBOARD_MANAGER selection and answers a SAVE_TARGETS request by
// fetching every target of the clipboard from its owner (the targets the request names, else those
// its TARGETS answer lists), then takes the clipboard over and serves those answers as they came,
// until someone else takes it. It speaks only on the X connection, and on standard output:
//   "ready" once it owns CLIPBOARD_MANAGER;
//   "saved <count> <UTF8_STRING as hex, or ->" after each hand-over it took;
//   "cleared" when another owner took the clipboard from it.
// Standard input: `held` -> "held <UTF8_STRING it serves as hex, or ->"; end of input ends it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/hex.h"

namespace {

struct Held {
  Atom type = None;
  int format = 8;
  std::string bytes;
};

Display* display = nullptr;
Window window = None;
Atom clipboard, manager, save_targets, targets_atom, multiple, timestamp, null_atom, incr, transfer;
std::map<Atom, Held> held;  // what it serves as the clipboard's owner

// Bytes as hex digits, "-" for none: one word on an output line.
std::string hex(const std::string& bytes) {
  return bytes.empty() ? "-" : tolvenmarch::test::hex(bytes);
}

void say(const std::string& line) {
  std::cout << line << std::endl;
}

std::string held_text() {
  auto found = held.find(XInternAtom(display, "UTF8_STRING", False));
  return found == held.end() ? "" : found->second.bytes;
}

// Bytes of one unit of a property in Xlib's representation (32-bit items are longs).
std::size_t unit_size(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

// Reads and deletes a property of this window.
std::optional<Held> take_property(Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  Held answer{type, format, std::string(reinterpret_cast<char*>(data), data ? count * unit_size(format) : 0)};
  if (data) XFree(data);
  if (type == None || type == incr) return std::nullopt;  // refused, or too large for this manager
  return answer;
}

void serve_request(const XSelectionRequestEvent& request);

// Asks the clipboard's owner for `target` and waits for its answer (2 s at most), serving requests
// to this program meanwhile.
std::optional<Held> fetch(Atom target, Time time) {
  XConvertSelection(display, clipboard, target, transfer, window, time);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionNotify && event.xselection.selection == clipboard && event.xselection.target == target) {
        if (event.xselection.property == None) return std::nullopt;
        return take_property(transfer);
      }
      if (event.type == SelectionRequest) serve_request(event.xselectionrequest);
    }
    pollfd x{ConnectionNumber(display), POLLIN, 0};
    ::poll(&x, 1, 20);
  }
  return std::nullopt;
}

std::vector<Atom> atoms_of(const Held& answer) {
  std::vector<Atom> atoms;
  if (answer.format != 32) return atoms;
  const auto* items = reinterpret_cast<const long*>(answer.bytes.data());
  for (std::size_t i = 0; i < answer.bytes.size() / sizeof(long); ++i) atoms.push_back(static_cast<Atom>(items[i]));
  return atoms;
}

// The hand-over: every target the requestor names (or the owner lists) fetched, then the clipboard
// taken over with them.
bool save_clipboard(const XSelectionRequestEvent& request) {
  std::vector<Atom> wanted;
  if (request.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, request.requestor, request.property, 0, 0x1FFFFFFF, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      for (unsigned long i = 0; i < count; ++i) wanted.push_back(static_cast<Atom>(reinterpret_cast<long*>(data)[i]));
      XFree(data);
    }
  }
  if (wanted.empty())
    if (auto listed = fetch(targets_atom, request.time)) wanted = atoms_of(*listed);
  std::map<Atom, Held> saved;
  for (Atom target : wanted) {
    if (target == targets_atom || target == multiple || target == timestamp || target == save_targets) continue;
    if (auto answer = fetch(target, request.time)) saved[target] = std::move(*answer);
  }
  if (saved.empty()) return false;
  held = std::move(saved);
  XSetSelectionOwner(display, clipboard, window, request.time);
  return XGetSelectionOwner(display, clipboard) == window;
}

void answer(const XSelectionRequestEvent& request, Atom property) {
  XSelectionEvent notify{};
  notify.type = SelectionNotify;
  notify.display = display;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  notify.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
  XFlush(display);
}

void serve_request(const XSelectionRequestEvent& request) {
  const Atom property = request.property == None ? request.target : request.property;
  if (request.selection == manager && request.target == save_targets) {
    const bool saved = save_clipboard(request);
    if (saved) {
      XChangeProperty(display, request.requestor, property, null_atom, 32, PropModeReplace, nullptr, 0);
      say("saved " + std::to_string(held.size()) + " " + hex(held_text()));
    }
    answer(request, saved ? property : None);
    return;
  }
  if (request.target == targets_atom) {
    std::vector<long> list{static_cast<long>(targets_atom)};
    if (request.selection == manager) list.push_back(static_cast<long>(save_targets));
    else
      for (const auto& [target, _] : held) list.push_back(static_cast<long>(target));
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    answer(request, property);
    return;
  }
  auto found = request.selection == clipboard ? held.find(request.target) : held.end();
  if (found == held.end()) {
    answer(request, None);
    return;
  }
  const Held& data = found->second;
  XChangeProperty(display, request.requestor, property, data.type, data.format, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.bytes.data()),
                  static_cast<int>(data.bytes.size() / unit_size(data.format)));
  answer(request, property);
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "no display\n";
    return 1;
  }
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  targets_atom = XInternAtom(display, "TARGETS", False);
  multiple = XInternAtom(display, "MULTIPLE", False);
  timestamp = XInternAtom(display, "TIMESTAMP", False);
  null_atom = XInternAtom(display, "NULL", False);
  incr = XInternAtom(display, "INCR", False);
  transfer = XInternAtom(display, "TOLVENMARCH_TEST_MANAGER_TRANSFER", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) {
    std::cerr << "another clipboard manager runs\n";
    return 1;
  }
  say("ready");
  std::string input;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) serve_request(event.xselectionrequest);
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        held.clear();
        say("cleared");
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, 2, 100);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) break;
      input.append(chunk, static_cast<std::size_t>(got));
      for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
        if (input.substr(0, end) == "held") say("held " + hex(held_text()));
        input.erase(0, end + 1);
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
