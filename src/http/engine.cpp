/*
 * Runs HTTP requests on one libcurl multi handle that a single engine thread drives. Callers on
 * any thread put start and cancel commands in a mutex-guarded queue and wake the loop; run()
 * drains the queue, lets libcurl make progress and collects finished transfers. A started request
 * stays in `transfers` under its id until cancel() or completed() takes it out and hands it to
 * finish(), which reports the end. The thread holds its own reference to Impl, so that state
 * outlives an Engine released from a handler.
 */
#include "http/engine.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include "http/url.h"
#include "util/runtime.h"

namespace tolvenmarch::http {
namespace {

struct CurlGlobal {
  CURLcode code;
  CurlGlobal() : code(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
};

CURLcode init_curl_once() {
  // A function-local static is initialised once even when threads race here; later calls get the
  // same stored code, so a failed set-up is not retried.
  static CurlGlobal global;
  return global.code;
}

}  // namespace

bool has_control_characters(std::string_view text) {
  // Read as unsigned: with a signed char, a UTF-8 byte such as 0xC3 would be negative and count as
  // below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

namespace {
// A header name is an HTTP token: letters, digits and a few marks.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Neither colon nor space is in the set, so a name cannot end early in the "name: value" line
    // that begin() builds.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}
}  // namespace

bool is_loopback_host(std::string_view host) {
  // "[::1]" has five characters; dropping the first and last leaves "::1", the form compared
  // below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

std::optional<std::string> check_request(const Request& request) {
  std::optional<std::string> problem;
  auto parts = url_parts(request.url);
  if (!parts) {
    problem = "not a valid address: " + request.url;
  } else if (parts->scheme == "https") {
  } else if (parts->scheme == "http" && is_loopback_host(parts->host)) {
  } else {
    problem = "only https addresses are allowed: " + request.url;
  }
  if (problem) return problem;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) {
      return "invalid header name for " + request.url;
    }
    // The value is not named: it may be a key.
    if (has_control_characters(value)) return "header " + name + " holds control characters";
  }
  return std::nullopt;
}

// The reference to the engine is weak: a handle kept after the engine is gone does not hold it
// alive, and its cancel() then does nothing.
struct RequestHandle::State {
  std::weak_ptr<Engine::Impl> engine;
  std::uint64_t id = 0;
};

// One request in progress. libcurl holds raw pointers to this object, its error buffer and the
// request body, so it must stay at one address while the easy handle lives; that is why it is
// passed around as a unique_ptr.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Request request;
  Handlers handlers;
  bool status_sent = false;
  bool too_long = false;
  std::size_t body_bytes = 0;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The easy handle goes first because it still refers to the header list.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  // Reports the head once, from whichever comes first: the first accepted body bytes in
  // on_write(), or finish() for a successful answer without a body.
  void send_status() {
    if (status_sent) return;
    status_sent = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (handlers.on_head) {
      Head head;
      head.status = code;
      // libcurl gives -1 when the length is unknown, which leaves `declared_length` empty.
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        head.declared_length = static_cast<std::uint64_t>(length);
      }
      curl_header* length_header = nullptr;
      if (curl_easy_header(easy, "Content-Length", 0, CURLH_HEADER, -1, &length_header) == CURLHE_OK) {
        head.content_length = std::string(length_header->value);
      }
      // With following switched off, this is the URL libcurl would have gone to next. The string
      // belongs to the easy handle, hence the copy.
      char* location = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        head.redirect_to = std::string(location);
      }
      handlers.on_head(head);
    }
    if (handlers.on_status) handlers.on_status(code);
  }
};

struct Engine::Impl {
  Options options;
  CURLM* multi = nullptr;
  std::thread thread;
  std::thread::id thread_id;
  std::mutex thread_mutex;  // guards joining `thread`

  mutable std::mutex mutex;  // guards the queues, `stopping` and `active_count`
  struct Start {
    std::uint64_t id;
    Request request;
    Handlers handlers;
  };
  struct Cancel {
    std::uint64_t id;
  };
  // Starts and cancels share one queue so that a cancel posted after its start is also handled
  // after it.
  std::deque<std::variant<Start, Cancel>> queue;
  bool stopping = false;
  // Counts a request from the moment it is queued, not from when libcurl gets it; ended() takes it
  // off again.
  std::size_t active_count = 0;
  std::atomic<std::uint64_t> next_id{1};

  // Engine thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void wake() { curl_multi_wakeup(multi); }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
  }

  bool on_engine_thread() const { return std::this_thread::get_id() == thread_id; }

  // Hands a command to the engine thread. Once the engine stops, a start ends at once here and a
  // cancel has nothing left to do.
  void post(std::variant<Start, Cancel> command) {
    bool queued = false;
    {
      // run() swaps the queue and reads `stopping` under this same lock, so a command is either in
      // a batch the loop still handles or turned away here; none is left behind.
      std::lock_guard lock(mutex);
      if (!stopping) {
        if (std::holds_alternative<Start>(command)) ++active_count;
        queue.push_back(std::move(command));
        queued = true;
      }
    }
    // The lock is released by now, so an `on_end` called from here may itself start a request
    // without deadlocking. This start was never counted, so ended() is not called for it.
    if (queued) wake();
    else if (auto* start = std::get_if<Start>(&command)) end_unstarted(*start);
  }

  static void end_unstarted(Start& start) {
    if (start.handlers.on_end)
      start.handlers.on_end(Failure{Failure::Kind::cancelled, "the engine stopped: " + start.request.url});
  }

  void ended() {
    std::lock_guard lock(mutex);
    --active_count;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    t->body_bytes += bytes;
    // With a limit of 10, chunks of 6 and 5 bytes reach 11: the first has already gone to
    // `on_data`, the second is withheld. Returning 0 makes libcurl abort the transfer, and
    // `too_long` tells completed() why.
    if (t->request.max_body_bytes != 0 && t->body_bytes > t->request.max_body_bytes) {
      t->too_long = true;
      return 0;
    }
    t->send_status();
    if (t->handlers.on_data) t->handlers.on_data(std::string_view(data, bytes));
    return bytes;
  }

  // The common end of a request that reached the engine thread. The caller must already have taken
  // the transfer out of `transfers`, or never put it there. `on_end` is moved out first because it
  // has to survive the transfer, and the count drops before it runs, so active() called inside it
  // no longer includes this request.
  void finish(std::unique_ptr<Transfer> t, std::optional<Failure> failure) {
    if (t->easy != nullptr) curl_multi_remove_handle(multi, t->easy);
    if (!failure) t->send_status();
    auto on_end = std::move(t->handlers.on_end);
    t.reset();  // the connection goes back to the pool before anyone learns the end
    ended();
    if (on_end) on_end(std::move(failure));
  }

  void begin(Start start) {
    auto t = std::make_unique<Transfer>();
    t->id = start.id;
    t->request = std::move(start.request);
    t->handlers = std::move(start.handlers);
    // A refused request has no easy handle yet, so finish() skips libcurl and reports the end
    // without a status.
    if (auto problem = check_request(t->request)) {
      finish(std::move(t), Failure{Failure::Kind::refused, *problem});
      return;
    }
    t->easy = curl_easy_init();
    if (t->easy == nullptr) {
      finish(std::move(t), Failure{Failure::Kind::network, "could not make a request for " + t->request.url});
      return;
    }
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which act on the whole process and do not
    // suit a multi-threaded program.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Loopback requests go direct even when the environment names a proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Over TLS a request to a host whose connection is still opening waits for it, to share it when
    // the server speaks HTTP/2 (the warm-up opens it early); the handshake settles that. Over plain
    // HTTP only the first answer's head would settle it, so a slow answer would hold every later
    // request to that host: those open connections of their own.
    if (t->request.url.starts_with("https:")) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    // A request limit of zero falls back to the engine's: with the default options, 10000 ms.
    auto connect_limit = t->request.connect_limit.count() > 0 ? t->request.connect_limit : options.connect_limit;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->request.total_limit.count()));
    if (t->request.idle_limit.count() > 0) {
      // The two options work as a pair: an idle limit of 20 ends the transfer after 20 s below one
      // byte a second, and completed() reports it as a time-out.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t->request.idle_limit.count()));
    }
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keep_alive_time.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keep_alive_time.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_kept.count()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (t->request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // libcurl does not copy the body, so it reads from the transfer's own string. The explicit
      // size below lets a body contain zero bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
    } else if (t->request.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->request.method.c_str());
    }
    for (const auto& [name, value] : t->request.headers) {
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    }
    // A name with nothing after the colon removes that header. Otherwise libcurl may add "Expect:
    // 100-continue" to a larger POST and wait for the server before sending the body.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      finish(std::move(t), Failure{Failure::Kind::network, "could not start the request for " + t->request.url});
      return;
    }
    transfers.emplace(t->id, std::move(t));
  }

  void cancel(std::uint64_t id) {
    auto it = transfers.find(id);
    // The request may have ended before its cancel was handled; then there is nothing to do and
    // `on_end` does not run again.
    if (it == transfers.end()) return;
    auto t = std::move(it->second);
    transfers.erase(it);
    std::string text = "cancelled: " + t->request.url;
    finish(std::move(t), Failure{Failure::Kind::cancelled, std::move(text)});
  }

  void completed(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto it = transfers.find(raw->id);
    if (it == transfers.end()) return;
    auto t = std::move(it->second);
    transfers.erase(it);
    if (code == CURLE_OK) {
      finish(std::move(t), std::nullopt);
      return;
    }
    Failure failure;
    failure.kind = code == CURLE_OPERATION_TIMEDOUT ? Failure::Kind::timeout : Failure::Kind::network;
    // The error buffer can be empty, in which case the general text for the code stands in. For an
    // overlong body the whole text is replaced below, since libcurl sees just a failed write.
    std::string detail = t->too_long ? std::string("the answer is too long") : std::string(t->error);
    if (detail.empty()) detail = curl_easy_strerror(code);
    failure.text = fmt::format("{} ({}) for url ({})", curl_easy_strerror(code), detail, t->request.url);
    if (t->too_long) failure.text = fmt::format("the answer is too long for url ({})", t->request.url);
    finish(std::move(t), std::move(failure));
  }

  void run() {
    for (;;) {
      std::deque<std::variant<Start, Cancel>> commands;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        // Taking the whole batch lets the commands run without the lock, which handlers need in
        // order to call start() or cancel() themselves.
        commands.swap(queue);
        stop = stopping;
      }
      for (auto& command : commands) {
        if (auto* start = std::get_if<Start>(&command)) {
          if (stop) {
            // This start was counted when queued, so it is taken off here before its end is
            // reported.
            ended();
            end_unstarted(*start);
          } else {
            begin(std::move(*start));
          }
        } else {
          cancel(std::get<Cancel>(command).id);
        }
      }
      if (stop) {
        // The ids are copied first because cancel() erases from the map being walked.
        std::vector<std::uint64_t> ids;
        for (const auto& [id, t] : transfers) ids.push_back(id);
        for (auto id : ids) cancel(id);
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        continue;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        // Both values are read out before the call, as finish() removes the handle and the message
        // is invalid after that.
        if (msg->msg == CURLMSG_DONE) completed(msg->easy_handle, msg->data.result);
      }
      // Sleeps until there is socket activity, a libcurl timer, a wake() or one second has passed.
      // A wake() that comes before the poll makes it return at once, so a command queued just now
      // does not wait.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

void RequestHandle::cancel() const {
  if (!state_) return;
  if (auto engine = state_->engine.lock()) engine->post(Engine::Impl::Cancel{state_->id});
}

Result<std::shared_ptr<Engine>> Engine::create(Options options) {
  if (CURLcode code = init_curl_once(); code != CURLE_OK) {
    return fail(fmt::format("could not set up libcurl: {}", curl_easy_strerror(code)));
  }
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return fail("could not make a libcurl multi handle");
  curl_multi_setopt(impl->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // The thread keeps the engine's state alive: the last holder of the Engine may let go of it from a
  // handler, on this very thread, which then finishes its loop on its own.
  auto thread = runtime::spawn_named_thread("http-engine", [impl] { impl->run(); });
  if (!thread) return fail(thread.error());
  impl->thread_id = thread->get_id();
  impl->thread = std::move(*thread);
  return std::make_shared<Engine>(std::move(impl));
}

Engine::Engine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Engine::~Engine() {
  if (!impl_->on_engine_thread()) {
    shutdown();
    return;
  }
  // The last holder let go in a handler: the thread finishes its loop on its own.
  impl_->stop();
  std::lock_guard lock(impl_->thread_mutex);
  if (impl_->thread.joinable()) impl_->thread.detach();
}

// May be called repeatedly and from several threads: a second caller waits on `thread_mutex` for
// the first one's join, then finds nothing to join. On the engine thread it returns early, as a
// thread cannot join itself.
void Engine::shutdown() {
  impl_->stop();
  if (impl_->on_engine_thread()) return;
  std::lock_guard lock(impl_->thread_mutex);
  if (impl_->thread.joinable()) impl_->thread.join();
}

RequestHandle Engine::start(Request request, Handlers handlers) {
  auto state = std::make_shared<RequestHandle::State>();
  state->engine = impl_;
  state->id = impl_->next_id.fetch_add(1);
  // Handlers may run before this function returns: on the engine thread, or, once stopped, right
  // inside this call.
  impl_->post(Impl::Start{state->id, std::move(request), std::move(handlers)});
  return RequestHandle(std::move(state));
}

RequestHandle Engine::fetch(Request request, std::function<void(tl::expected<Response, Failure>)> done) {
  // Shared by the three handlers, which fill it on the engine thread. A 404 still arrives as a
  // Response; after a failure the partial body is dropped.
  auto response = std::make_shared<Response>();
  Handlers handlers;
  handlers.on_status = [response](long status) { response->status = status; };
  handlers.on_data = [response](std::string_view chunk) { response->body.append(chunk); };
  handlers.on_end = [response, done = std::move(done)](std::optional<Failure> failure) {
    if (failure) done(tl::unexpected(std::move(*failure)));
    else done(std::move(*response));
  };
  return start(std::move(request), std::move(handlers));
}

std::size_t Engine::active() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->active_count;
}

}  // namespace tolvenmarch::http
