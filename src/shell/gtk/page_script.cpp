/*
 * Fills three placeholders in a script template and turns C++ text into JavaScript literals. In
 * the page, invoke keeps its promise under a fresh id and posts the token, a newline and the call
 * as JSON. The receive function takes whatever comes back and tells an answer, a channel message
 * and an event apart by the keys ok, channel and event, tested in that order. An answer settles
 * the promise with the same id; one with an unknown id, such as that to a listen notice, is
 * dropped.
 */
#include "shell/gtk/page_script.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tolvenmarch::shell::gtk {

namespace {

// Channel messages may arrive out of order: each waits in early under its seq until next reaches
// it. If 1 comes before 0, nothing runs until 0 arrives, then both run in turn. The answer to an
// invoke removes the channels found among the direct values of its args, and later messages for
// them are dropped, so the answer must come last. Event handlers run over a copy of the list, so
// one may unlisten while it runs.
constexpr const char* kScript = R"JS((() => {
  if (window.top !== window || location.protocol !== "tolvenmarch:") return;
  const label = {label};
  const token = {token};
  const port = window.webkit.messageHandlers.tolvenmarch;
  const post = (call) => port.postMessage(token + "\n" + JSON.stringify(call));
  let nextId = 1;
  let nextChannel = 1;
  let nextListener = 1;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage;
      this.next = 0;
      this.early = new Map();
      channels.set(this.id, this);
    }
    toJSON() { return { channel: this.id }; }
  }

  const deliverChannel = (m) => {
    const c = channels.get(m.channel);
    if (!c) return;
    c.early.set(m.seq, m.message);
    while (c.early.has(c.next)) {
      const message = c.early.get(c.next);
      c.early.delete(c.next);
      c.next += 1;
      try { if (c.onmessage) c.onmessage(message); } catch (e) { console.error(e); }
    }
  };

  const receive = (text) => {
    const m = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(m, "ok")) {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      for (const c of call.channels) channels.delete(c.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.error);
    } else if (Object.prototype.hasOwnProperty.call(m, "channel")) {
      deliverChannel(m);
    } else if (Object.prototype.hasOwnProperty.call(m, "event")) {
      const handlers = listeners.get(m.event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try { handler({ event: m.event, payload: m.payload }); } catch (e) { console.error(e); }
      }
    }
  };

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    const given = args === undefined ? {} : args;
    const used = given && typeof given === "object"
      ? Object.values(given).filter((v) => v instanceof Channel) : [];
    pending.set(id, { resolve, reject, channels: used });
    post({ id, cmd, args: given });
  });

  // The program sends an event to every window only to the pages that listen for it: the first
  // listener of a name and the end of the last one are told, without waiting for the answer.
  const hearing = (event, on) => post({ id: nextId++, cmd: "shell:listen", args: { event, on } });

  const listen = (event, handler) => {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    const handlers = listeners.get(event);
    if (handlers.size === 0) hearing(event, true);
    handlers.set(id, handler);
    return Promise.resolve(() => {
      if (handlers.delete(id) && handlers.size === 0) hearing(event, false);
    });
  };

  const emit = (event, payload) => invoke("shell:emit", { event, payload: payload === undefined ? null : payload });

  Object.defineProperty(window, "{receive}", { value: receive, writable: false, configurable: false });
  Object.defineProperty(window, "__TOLVENMARCH__", {
    value: Object.freeze({
      label, invoke, listen, emit, Channel,
      window: Object.freeze({
        startDragging: () => invoke("shell:start_dragging"),
        startResizeDragging: (edge) => invoke("shell:start_resize_dragging", { edge }),
        isFocused: () => invoke("shell:is_focused"),
      }),
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: an empty text matches at every position and the loop would
  // not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string js_string(const std::string& text) {
  // The quotes are part of the result. Without the replace handler, dump would throw on invalid
  // UTF-8.
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string page_script(const std::string& label, const std::string& token) {
  // The literal brings its own quotes, so {label} and {token} stand bare in the template.
  std::string script = replace_all(kScript, "{label}", js_string(label));
  script = replace_all(script, "{token}", js_string(token));
  // This name goes in raw, between quotes the template already has, so it must hold no quote or
  // backslash.
  return replace_all(script, "{receive}", kReceiveFunction);
}

}  // namespace tolvenmarch::shell::gtk
