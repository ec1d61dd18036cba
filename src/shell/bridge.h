// The bridge: the messages pages send to the program and how they are served.
//
// From a page (JSON text):
//   {"id": <n>, "cmd": "<name>", "args": {…}}      a command call, answered once by
//   {"id": <n>, "ok": true, "value": <reply>}  or {"id": <n>, "ok": false, "error": <text>}
// A channel is passed as an argument {"channel": <k>}; its messages arrive as
// {"channel": <k>, "seq": <0, 1, …>, "message": <m>}, all before the call's reply. Events arrive as
// {"event": "<name>", "payload": <p>}.
//
// Frames are parsed by the strict, depth-limited reader (a lone surrogate escape becomes U+FFFD).
// A frame the reader refuses is rejected with the reader's error text when its "id" can still be
// found; otherwise it is dropped with a warning.
//
// Window calls served by the shell itself (not commands), same call form:
//   "shell:ready" {}                       the page's listeners are attached (see events.h)
//   "shell:emit" {event, payload}          sends an event to every page
//   "shell:start_dragging" {}              starts moving the caller's window with the pointer
//   "shell:start_resize_dragging" {edge}   starts resizing by "n", "s", "e", "w", "ne", "nw", "se", "sw"
//   "shell:is_focused" {}                  true when the caller's window has the keyboard focus
//   "shell:open_file_dialog" {title, filters: [{name, extensions}]}
//                                          asks the user for a file to open, in a dialog owned by
//                                          the caller's window: the path, or null when cancelled.
//                                          Exactly one filter. The shell opens nothing itself.
//   "shell:snapshot" {label, path}         test-bridge only: saves the window's page as a PNG file
//   "sim:…"                                test-bridge only, on the simulated desktop: drives its
//                                          windows, clipboard and hotkeys (see set_test_peer_calls)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_dialogs.h"
#include "shell/endpoint.h"
#include "shell/events.h"
#include "shell/json.h"
#include "util/json_value.h"

namespace tolvenmarch::shell {

// One command call as the bridge hands it to the command layer.
struct Invoke {
  std::string cmd;
  json::Value args;     // canonical (keys in byte order, last duplicate kept); a missing or null
                        // "args" becomes an empty object
  json::Value page_args; // the same as the page wrote them: members in its order, numbers in their
                         // own kind (an empty object when missing or null)
  std::string label;    // the calling window
  std::weak_ptr<Endpoint> caller;
  ReplyPtr reply;
  Events* events = nullptr;

  // The channel the caller created under `id`; its messages go to the caller.
  ChannelPtr open_channel(std::uint64_t id) const;
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Loop thread. False when the name is not a command; the bridge then rejects the call with
  // "Command {name} not found". When true, the call's reply is answered exactly once.
  virtual bool handle(Invoke call) = 0;
};

class Bridge {
 public:
  Bridge(EventLoop& loop, Events& events);

  // Bridge frames larger than this are refused before parsing.
  static constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

  // Before the loop runs. Without a handler every call is "not found".
  void set_handler(std::shared_ptr<CommandHandler> handler);

  // Loop thread. One message from `from`; `test_peer` allows the test-only calls.
  void receive(const std::shared_ptr<Endpoint>& from, std::string_view text, bool test_peer = false);

  // Any thread. Windows by label for test-only calls; set by the application.
  using WindowLookup = std::function<std::shared_ptr<class Window>(std::string_view)>;
  void set_window_lookup(WindowLookup lookup);

  // Before the loop runs. The "sim:" calls of test peers: answers the call and returns true, or
  // false for a name it does not know. Without it (a real desktop) every "sim:" call is not found.
  using TestPeerCalls = std::function<bool(const Invoke&)>;
  void set_test_peer_calls(TestPeerCalls calls);

  // Before the loop runs. The desktop's file dialogs; without them "shell:open_file_dialog" is
  // refused.
  void set_file_dialogs(std::shared_ptr<platform::FileDialogs> dialogs);

 private:
  bool window_call(const Invoke& call, bool test_peer);
  void open_file_dialog(const Invoke& call);
  void refuse(const std::shared_ptr<Endpoint>& from, std::string_view text, const std::string& why);

  EventLoop& loop_;
  Events& events_;
  std::shared_ptr<CommandHandler> handler_;
  WindowLookup window_lookup_;
  TestPeerCalls test_peer_calls_;
  std::shared_ptr<platform::FileDialogs> file_dialogs_;
};

}  // namespace tolvenmarch::shell
