// The connection to the speech service: a WebSocket over TLS (plain only for a loopback test
// address), with the server's certificate checked against the system's store and its host name.
// Everything on it runs on the calling thread (the session thread) with bounded waits: connecting
// as a whole, each send and the closing handshake have time limits, and a read waits about 10 ms,
// so a server that stops answering cannot hold the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::soniox {

inline constexpr std::string_view kServiceHost = "stt-rt.soniox.com";
inline constexpr std::string_view kServicePath = "/transcribe-websocket";
inline constexpr std::string_view kTestUrlVariable = "TOLVENMARCH_TEST_SPEECH_URL";

// Replies past this size end the connection instead of growing a buffer without end.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

struct Endpoint {
  bool secure = true;
  std::string host;
  std::string port;
  std::string path;
};

// The real service's address.
Endpoint service_endpoint();

// A test address "ws://127.0.0.1:PORT/path" (or wss://): honoured for loopback hosts only, and
// plain ws:// only there. The error says why the text is refused.
Result<Endpoint> parse_test_url(std::string_view url);

// The address to connect to: the test address when the environment names a good one, else the
// real service; a refused test address is reported on `diagnostics` and not used.
Endpoint speech_endpoint(const env::Env& env, const std::function<void(std::string_view)>& diagnostics);

struct Limits {
  // Name resolution, TCP, TLS and the upgrade together. Kept under the session's 10-second line for
  // quick failures, so a server that never answers meets the back-off instead of a tight loop.
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds send{10000};  // one frame, and the server's answer to a close
  // The longest a read waits. It ends at once when a reply or, through the wake descriptor, new
  // input arrives, so audio leaves as it comes while an idle connection wakes only ten times a second.
  std::chrono::milliseconds read_wait{100};
};

// Why an operation failed. `refused_status` is the HTTP status of a refused upgrade. The session
// reports failures on standard error and through its retry policy only, never as an `error`.
struct Failure {
  std::string message;
  std::optional<std::uint16_t> refused_status;
};

template <class T>
using Outcome = tl::expected<T, Failure>;

// One read: nothing within the wait (or a frame the session does not use), a text message, or a
// close frame, rendered "None" or "Some(<code name> \"<reason>\")".
struct Incoming {
  enum class Kind { nothing, text, closed };
  Kind kind = Kind::nothing;
  std::string text;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Outcome<void> send_text(std::string_view text) = 0;
  virtual Outcome<void> send_binary(std::span<const std::uint8_t> bytes) = 0;
  // Waits up to the read wait for one message, or less once `wake_fd` (when not -1) is readable.
  virtual Outcome<Incoming> read(int wake_fd = -1) = 0;
  // A close without status or reason, waiting up to `limit` for the server's answer (and never
  // longer than the send limit); failures are ignored.
  virtual void close(std::chrono::milliseconds limit) = 0;
};

using Connector = std::function<Outcome<std::unique_ptr<Connection>>()>;

// Connects to `endpoint` with the request path of the endpoint, no headers of our own. A secure
// endpoint's certificate must chain to the system's certificate store (and, for tests only, to
// `extra_authority_pem`) and name the endpoint's host.
Connector websocket_connector(Endpoint endpoint, Limits limits = {}, std::string extra_authority_pem = {});

}  // namespace tolvenmarch::soniox
