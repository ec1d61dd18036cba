// An endpoint is one page the program talks to: a window's web view, or a test-bridge connection
// that stands in for a window. It has a label (the window label) and takes bridge messages.
#pragma once

#include <cstdint>
#include <string>

namespace tolvenmarch::shell {

class Window;

class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // Any thread. The window label ("main", "popup", …).
  virtual const std::string& label() const = 0;

  // Loop thread. Hands one bridge message (compact JSON text) to the page.
  virtual void deliver(const std::string& message) = 0;

  // Loop thread. The window behind this endpoint, or null for an endpoint without one.
  virtual Window* window() { return nullptr; }

  // Any thread. True for an endpoint that listens as soon as it is attached (a test-bridge
  // connection); a web page says so itself with "shell:ready" (see events.h).
  virtual bool ready_at_once() const { return false; }

  // Any thread. Which load of its page the endpoint shows now; it changes each time the page loads
  // again. A reply or channel message meant for an earlier load is never handed to a later one,
  // whose calls and channels number from 1 again.
  virtual std::uint64_t page_load() const { return 0; }
};

}  // namespace tolvenmarch::shell
