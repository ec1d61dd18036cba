// A scriptable stand-in for the speech service on 127.0.0.1: a WebSocket server (Beast) that records
// each connection's configuration message, audio frames and other text frames, and answers as the
// connection's script says: token replies after given frames, "<fin>" for a finalize, a finished
// reply for the empty final frame; or it refuses the upgrade with a status, closes mid-stream, sends
// an oversized reply, accepts and never answers, or stops answering the close.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvenmarch::test {

struct SpeechScript {
  std::optional<unsigned> refuse_status;  // answer the upgrade with this HTTP status
  bool silent = false;                    // accept the TCP connection, never answer
  std::map<std::size_t, std::vector<std::string>> replies_after_frames;  // after the n-th audio frame (from 1)
  std::optional<std::size_t> close_after_frames;                        // close frame after n audio frames
  std::uint16_t close_code = 1000;
  std::string close_reason = "bye";
  bool answer_finalize = true;  // "<fin>" for each finalize
  bool answer_end = true;       // a finished reply to the empty final frame
  bool answer_close = true;     // false: after the empty final frame, read on and answer nothing, a close neither
  std::size_t oversized_reply_after_frames = 0;  // a 2 MiB text reply after n frames (0: never)
};

struct SpeechConnection {
  std::string configuration;
  std::vector<std::vector<std::uint8_t>> frames;  // audio frames, the empty final frame included
  std::vector<std::string> texts;                 // text frames after the configuration
  bool closed_by_client = false;
  bool ended = false;
  bool tls = false;  // the TLS handshake succeeded
};

// A server certificate and its key (PEM): the server then speaks TLS (wss://).
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class FakeSpeechServer {
 public:
  // `script(n)` is the script of connection n (from 0).
  explicit FakeSpeechServer(std::function<SpeechScript(std::size_t)> script = [](std::size_t) { return SpeechScript{}; },
                            std::optional<TlsIdentity> tls = {});
  ~FakeSpeechServer();

  std::string url() const;
  std::vector<SpeechConnection> connections() const;
  // Waits (real time) until `ready` holds for the recorded connections.
  bool wait_for(const std::function<bool(const std::vector<SpeechConnection>&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void serve();
  void serve_one(boost::asio::ip::tcp::socket& socket, std::size_t index);
  template <class Stream>
  void serve_stream(Stream& stream, const SpeechScript& script, std::size_t index);
  void update(std::size_t index, const std::function<void(SpeechConnection&)>& change);

  std::function<SpeechScript(std::size_t)> script_;
  std::optional<TlsIdentity> tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> live_socket_ = -1;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SpeechConnection> connections_;
  std::thread thread_;
};

// Token replies as the service words them.
std::string spoken_reply(const std::string& text, bool is_final, const std::string& language = "ja",
                         std::optional<std::uint64_t> start_ms = {}, std::optional<std::uint64_t> end_ms = {});
std::string translation_reply(const std::string& text);
inline const std::string kEndReply = R"({"tokens":[{"text":"<end>","is_final":true}]})";

}  // namespace tolvenmarch::test
