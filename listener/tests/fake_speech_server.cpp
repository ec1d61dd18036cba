/*
 * Serves WebSocket connections one at a time on a background thread and plays a script against
 * each client. The thread accepts a socket, adds a record for it and calls serve_one, which sets
 * up TLS if an identity was given and passes the stream to serve_stream for the upgrade and the
 * message loop. What arrives is stored in the shared records through update, which holds the mutex
 * and wakes wait_for; tests read copies through connections. The destructor shuts the sockets down
 * to unblock the thread, then joins it.
 */
#include "fake_speech_server.h"

#include <sys/socket.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

namespace tolvenmarch::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

// Port 0 lets the system pick a free port, which url reads back, so several servers can run side
// by side. The acceptor listens before the thread starts, so a client may connect as soon as the
// constructor returns.
FakeSpeechServer::FakeSpeechServer(std::function<SpeechScript(std::size_t)> script, std::optional<TlsIdentity> tls)
    : script_(std::move(script)), tls_(std::move(tls)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  thread_ = std::thread([this] { serve(); });
}

FakeSpeechServer::~FakeSpeechServer() {
  // Set before the shutdowns, so that the thread finds it set when accept or a read wakes up.
  stopping_ = true;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  // A value of -1 means no connection is being served. shutdown wakes a blocked read but leaves
  // the descriptor open, as it belongs to the socket object on the serving thread.
  int live = live_socket_.load();
  if (live >= 0) ::shutdown(live, SHUT_RDWR);
  thread_.join();
}

std::string FakeSpeechServer::url() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/transcribe-websocket";
}

std::vector<SpeechConnection> FakeSpeechServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeSpeechServer::wait_for(const std::function<bool(const std::vector<SpeechConnection>&)>& ready,
                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, so ready must not call connections, which would lock
  // it again.
  return changed_.wait_for(lock, limit, [&] { return ready(connections_); });
}

void FakeSpeechServer::update(std::size_t index, const std::function<void(SpeechConnection&)>& change) {
  std::lock_guard lock(mutex_);
  change(connections_[index]);
  changed_.notify_all();
}

void FakeSpeechServer::serve() {
  for (std::size_t index = 0; !stopping_; ++index) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec || stopping_) return;
    live_socket_ = socket.native_handle();
    {
      // The record must exist before serve_one runs, since update indexes into the list. One
      // record per accepted socket keeps index equal to its position.
      std::lock_guard lock(mutex_);
      connections_.emplace_back();
    }
    try {
      serve_one(socket, index);
    } catch (const std::exception&) {
      // the client went away or the server is stopping
    }
    live_socket_ = -1;
    // Reached whether serve_one returned or threw, so refused, closed and broken connections are
    // all marked.
    update(index, [](SpeechConnection& c) { c.ended = true; });
  }
}

namespace {

// Reads and drops everything until the client goes away.
template <class Stream>
void drain(Stream& stream) {
  char byte;
  boost::system::error_code ec;
  while (!ec) stream.read_some(asio::buffer(&byte, 1), ec);
}

}  // namespace

void FakeSpeechServer::serve_one(tcp::socket& socket, std::size_t index) {
  SpeechScript script = script_(index);
  // Checked before TLS and the upgrade, so the client is left waiting in its handshake on an open
  // connection.
  if (script.silent) return drain(socket);
  if (!tls_) return serve_stream(socket, script, index);
  ssl::context context(ssl::context::tls_server);
  context.use_certificate_chain(asio::buffer(tls_->certificate_pem));
  context.use_private_key(asio::buffer(tls_->key_pem), ssl::context::pem);
  ssl::stream<tcp::socket&> stream(socket, context);
  stream.handshake(ssl::stream_base::server);
  // A failed handshake throws before this line, so tls stays false for a client that rejects the
  // certificate.
  update(index, [](SpeechConnection& c) { c.tls = true; });
  serve_stream(stream, script, index);
}

template <class Stream>
void FakeSpeechServer::serve_stream(Stream& socket, const SpeechScript& script, std::size_t index) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The upgrade is first read as plain HTTP, so a script can answer it with a status; otherwise
  // ws.accept takes the request already parsed.
  http::read(socket, buffer, request);
  if (script.refuse_status) {
    http::response<http::string_body> response{static_cast<http::status>(*script.refuse_status), request.version()};
    response.body() = "refused";
    response.prepare_payload();
    http::write(socket, response);
    return;
  }
  websocket::stream<Stream&> ws(socket);
  ws.read_message_max(std::size_t{64} << 20);
  ws.accept(request);
  auto send = [&](const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
  };
  bool configured = false;
  std::size_t audio_frames = 0;
  for (;;) {
    beast::flat_buffer message;
    boost::system::error_code ec;
    ws.read(message, ec);
    // This error means a completed close handshake. A dropped TCP connection gives another error
    // and leaves closed_by_client false.
    if (ec == websocket::error::closed) {
      update(index, [](SpeechConnection& c) { c.closed_by_client = true; });
      return;
    }
    if (ec) return;
    std::string data = beast::buffers_to_string(message.data());
    // The first text message is taken as the configuration whatever it says; later ones go to
    // texts.
    if (ws.got_text() && !configured) {
      configured = true;
      update(index, [&](SpeechConnection& c) { c.configuration = data; });
      continue;
    }
    if (ws.got_text()) {
      update(index, [&](SpeechConnection& c) { c.texts.push_back(data); });
      if (data == R"({"type":"finalize"})" && script.answer_finalize) {
        send(R"({"tokens":[{"text":"<fin>","is_final":true}]})");
      }
      continue;
    }
    update(index, [&](SpeechConnection& c) { c.frames.emplace_back(data.begin(), data.end()); });
    // The empty frame is recorded but not counted as audio. With answer_close off, drain reads the
    // raw stream beneath the WebSocket layer, so the client's close frame is swallowed without an
    // answer.
    if (data.empty()) {
      if (script.answer_end) send(R"({"tokens":[],"finished":true})");
      if (!script.answer_close) return drain(socket);
      continue;
    }
    ++audio_frames;
    if (auto replies = script.replies_after_frames.find(audio_frames); replies != script.replies_after_frames.end()) {
      for (const auto& reply : replies->second) send(reply);
    }
    // Spaces before {} are still valid JSON, so the reply stands out only by its 2,097,154 bytes.
    // The count is at least 1 here, so the default 0 never matches.
    if (script.oversized_reply_after_frames == audio_frames) send(std::string(std::size_t{2} << 20, ' ') + "{}");
    // An empty optional equals no count, so without a value the connection stays open. Replies due
    // after the same frame have already gone out.
    if (script.close_after_frames == audio_frames) {
      ws.close(websocket::close_reason(static_cast<websocket::close_code>(script.close_code), script.close_reason));
      return;
    }
  }
}

std::string spoken_reply(const std::string& text, bool is_final, const std::string& language,
                         std::optional<std::uint64_t> start_ms, std::optional<std::uint64_t> end_ms) {
  nlohmann::ordered_json token = {{"text", text}, {"is_final", is_final}, {"language", language}};
  if (start_ms) token["start_ms"] = *start_ms;
  if (end_ms) token["end_ms"] = *end_ms;
  // The braces around token make an array of one: spoken_reply("a", false) gives
  // {"tokens":[{"text":"a","is_final":false,"language":"ja"}]}.
  return nlohmann::ordered_json{{"tokens", {token}}}.dump();
}

std::string translation_reply(const std::string& text) {
  nlohmann::ordered_json token = {{"text", text}, {"is_final", true}, {"translation_status", "translation"}};
  return nlohmann::ordered_json{{"tokens", {token}}}.dump();
}

}  // namespace tolvenmarch::test
