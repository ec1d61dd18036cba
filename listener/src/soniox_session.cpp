/*
 * Runs one speech session on its own thread as a loop of three steps: wait for voice, wait for a
 * key, and one connection made with that key. The Session handle turns calls into messages on the
 * input queue and wakes the thread; the thread answers a finalize through the acknowledgement
 * queue and writes its events through the sink in SessionState. Audio stays in one queue across
 * these steps, so speech from before a connection is sent once it is up, within the queue's
 * limits. spawn_session builds both ends and starts the thread; shutdown or the destructor stops
 * and joins it.
 */
#include "soniox_session.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "util/json_writer.h"

namespace tolvenmarch::soniox {
namespace {

using listener::Received;

constexpr std::string_view kKeepaliveFrame = R"({"type":"keepalive"})";
constexpr std::string_view kFinalizeFrame = R"({"type":"finalize"})";
// How often a wait measured on the session's clock looks at it again.
constexpr auto kClockPoll = std::chrono::milliseconds(10);

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    default: return "Forbidden";
  }
}

// How one connection ended.
struct Stopped {};
struct Idle {};
struct Refused {
  std::string message;
  std::uint16_t code = 0;
};
struct Failed {
  std::string message;
};
using SessionEnd = std::variant<Stopped, Idle, Refused, Failed>;

// Where the thread goes next.
enum class Next { wait_for_voice, wait_for_key, end };

// Once run() starts, the session thread alone uses these members; the queues, the wake signal and
// the clock are what it shares with the handle.
class SessionThread {
 public:
  SessionThread(SessionSetup setup, listener::Receiver<SessionInput> input, listener::Sender<Acknowledgement> ack,
                std::shared_ptr<const listener::WakeSignal> wake)
      : state_(setup.clock, std::move(setup.events), std::move(setup.diagnostics), std::move(ack)),
        input_(std::move(input)),
        wake_(std::move(wake)),
        model_(std::move(setup.model)),
        translate_to_(std::move(setup.translate_to)),
        connect_(std::move(setup.connect)),
        last_voice_at_(now()) {}

  void run() {
    Next next = Next::wait_for_voice;
    while (next != Next::end) {
      next = next == Next::wait_for_voice ? wait_for_voice() : wait_for_key();
    }
  }

 private:
  clock::Instant now() const { return state_.clock.monotonic(); }
  std::int64_t whole_seconds_since(clock::Instant then) const {
    return std::chrono::duration_cast<std::chrono::seconds>(now() - then).count();
  }
  void emit(protocol::Event event) { state_.events(event); }
  void acknowledge() { state_.ack.send(Acknowledgement{}); }

  void drop_oldest_while_over(std::size_t limit) {
    while (audio_queue_.size() > limit) {
      // Dropped audio never reaches the service, whose times then lag behind, so its length moves
      // to the offset: a 3200-byte chunk adds 100 ms.
      state_.offset_ms += audio_ms(audio_queue_.front().size());
      audio_queue_.pop_front();
    }
  }

  void write_waiting() {
    protocol::Waiting waiting;
    // The whole seconds strictly left: the wait was set before this moment, so a fresh 60-second
    // wait reports 59, also on a clock that has not moved in between.
    if (retry_at_ && *retry_at_ - now() >= std::chrono::seconds(1)) {
      auto left = *retry_at_ - now() - clock::Duration(1);
      waiting.retry_secs = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    }
    emit(waiting);
  }

  // A. Waiting for voice, with at most the newest ten chunks kept.
  Next wait_for_voice() {
    write_waiting();
    for (;;) {
      auto message = input_.receive();
      if (!message) return Next::end;
      if (auto* audio = std::get_if<input::Audio>(&*message)) {
        bool voiced = audio->voiced;
        audio_queue_.push_back(std::move(audio->pcm));
        drop_oldest_while_over(kPreRollChunks);
        // Quiet chunks only fill the pre-roll. Voice heard before `retry_at_` is queued too but
        // starts nothing; the first voiced chunk after it does, and takes up to nine earlier
        // chunks along.
        if (voiced && (!retry_at_ || now() >= *retry_at_)) return Next::wait_for_key;
      } else if (!handle_idle_input(*message)) {
        return Next::end;
      }
    }
  }

  // B. Waiting for a key, then the attempt with it. A stop that came meanwhile ends the thread
  // first: nobody would answer the `needKey`.
  Next wait_for_key() {
    if (stop_waiting()) return Next::end;
    retry_at_.reset();
    emit(protocol::NeedKey{});
    for (;;) {
      auto message = input_.receive();
      if (!message) return Next::end;
      // A key serves one attempt: each retry comes back through this function and asks again.
      if (auto* key = std::get_if<input::Key>(&*message)) return after_attempt(attempt(key->key));
      if (std::holds_alternative<input::NoKey>(*message)) {
        retry_at_ = now() + kNoKeyWait;
        return Next::wait_for_voice;
      }
      if (!handle_idle_input(*message)) return Next::end;
    }
  }

  // Whether a `Stop` waits in the input queue behind other messages.
  bool stop_waiting() const {
    return input_.any_waiting([](const SessionInput& m) { return std::holds_alternative<input::Stop>(m); });
  }

  // Input that arrives while not connected; false for `Stop`.
  bool handle_idle_input(SessionInput& message) {
    return std::visit(
        [&](auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, input::Audio>) {
            if (m.voiced) last_voice_at_ = now();
            audio_queue_.push_back(std::move(m.pcm));
            drop_oldest_while_over(kKeyWaitChunks);
          } else if constexpr (std::is_same_v<T, input::Finalize>) {
            acknowledge();  // nothing is waiting to be finished
          } else if constexpr (std::is_same_v<T, input::Stop>) {
            return false;
          }
          return true;
        },
        message);
  }

  // Failures of the link are the retry policy's to report (standard error and `retrying`), never
  // an `error`: the desktop program keeps an `error` status past the next `ready`.
  static Failed failed(const Failure& failure) { return Failed{failure.message}; }

  // C and D: one connection from connecting to its end.
  SessionEnd attempt(const std::string& key) {
    // Taken before connecting, so the time to connect counts in `ready` and in the quick-failure
    // test of act_on.
    attempt_start_ = now();
    auto connection = connect_();
    if (!connection) {
      if (auto status = connection.error().refused_status) {
        return Refused{fmt::format("Soniox refused to listen ({} {})", *status, reason_phrase(*status)), *status};
      }
      return failed(connection.error());
    }
    if (auto sent = (*connection)->send_text(configuration_message(key, model_, translate_to_)); !sent) {
      return failed(sent.error());
    }
    emit(protocol::Ready{static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now() - attempt_start_).count())});
    // The key and the connection may have taken long; counting silence from here keeps a new
    // connection from closing as idle at once.
    last_voice_at_ = now();
    last_send_ = now();
    return stream(**connection);
  }

  // A full pass takes the waiting input, sends the queued audio, checks the two timers and then
  // reads once. The wake signal is cleared before the input is drained: a message that arrives
  // after the drain leaves it set and ends the read, while clearing it later could lose that wake
  // and leave the message lying until the next reply.
  SessionEnd stream(Connection& connection) {
    for (;;) {
      wake_->clear();  // input sent from here on wakes the read below
      SessionInput message;
      Received received;
      while ((received = input_.try_receive(message)) == Received::value) {
        if (std::holds_alternative<input::Stop>(message)) return close_session(connection);
        if (auto* audio = std::get_if<input::Audio>(&message)) {
          if (audio->voiced) last_voice_at_ = now();
          audio_queue_.push_back(std::move(audio->pcm));
          drop_oldest_while_over(kStreamingChunks);
        } else if (std::holds_alternative<input::Finalize>(message) && !state_.finalize_pending) {
          state_.finalize_pending = true;
          if (auto sent = connection.send_text(kFinalizeFrame); !sent) return failed(sent.error());
        }
      }
      if (received == Received::closed) return close_session(connection);

      while (!audio_queue_.empty()) {
        Pcm chunk = std::move(audio_queue_.front());
        audio_queue_.pop_front();
        // Counted before the send: the chunk has left the queue, so even if the send fails its
        // length must enter the offset in after_attempt, or later sentences would be timed too
        // early.
        sent_bytes_ += chunk.size();
        if (auto sent = connection.send_binary(chunk); !sent) return failed(sent.error());
        last_send_ = now();
      }
      // Silence does not close a connection that still owes a finalize. The Stopped from
      // close_session is replaced by Idle, since Stopped would end the thread.
      if (now() - last_voice_at_ >= kIdleClose && !state_.finalize_pending) {
        close_session(connection);
        return Idle{};
      }
      if (now() - last_send_ >= kKeepalive) {
        if (auto sent = connection.send_text(kKeepaliveFrame); !sent) return failed(sent.error());
        last_send_ = now();
      }
      auto incoming = connection.read(wake_->fd());
      if (!incoming) return failed(incoming.error());
      if (incoming->kind == Incoming::Kind::closed) return Failed{"closed by Soniox: " + incoming->text};
      if (incoming->kind != Incoming::Kind::text) continue;
      auto status = handle_response(state_, incoming->text);
      if (!status) continue;
      // The reply's tokens are already applied here, so text sent along with an error is kept.
      if (status->error_code) {
        auto code = *status->error_code;
        auto text = fmt::format("Soniox: {} {}", code, status->error_message.value_or(""));
        if (code == 401 || code == 402 || code == 403) return Refused{std::move(text), code};
        return Failed{std::move(text)};
      }
      if (status->finished) return Failed{"Soniox ended the stream"};
    }
  }

  // The closing handshake: the empty final frame, the last replies and the server's answer to the
  // close, all within 3 s; then the flush. It ends the attempt as stopped; an idle close reports
  // itself.
  SessionEnd close_session(Connection& connection) {
    const auto started = now();
    (void)connection.send_binary({});
    while (now() - started < kCloseWait) {
      auto incoming = connection.read();
      if (!incoming) break;
      if (incoming->kind != Incoming::Kind::text) continue;
      auto status = handle_response(state_, incoming->text);
      if (status && status->finished) break;
    }
    // Flushed before the close, so the last sentence need not wait for the server's answer; the
    // second flush in after_attempt then finds nothing to write.
    flush_connection(state_);
    // The close gets what remains of the 3 s: after 2.2 s of replies, 800 ms; after an overlong
    // read, zero.
    auto left = std::max<clock::Duration>(kCloseWait - (now() - started), clock::Duration::zero());
    connection.close(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    return Stopped{};
  }

  // E. After the attempt: the flush, the timeline, the pending finalize, then the retry policy.
  Next after_attempt(SessionEnd end) {
    // The flush must come before the offset moves, since the open sentence's times count from the
    // start of the connection just ended. Then 960000 bytes sent add 30 s for the next one.
    flush_connection(state_);
    state_.offset_ms += audio_ms(sent_bytes_);
    sent_bytes_ = 0;
    // The connection that would have answered is gone; without this, finish() would wait out its
    // full 3 s.
    if (state_.finalize_pending) {
      state_.finalize_pending = false;
      acknowledge();
    }
    return std::visit([&](auto& e) { return act_on(e); }, end);
  }

  Next act_on(Stopped&) { return Next::end; }
  Next act_on(Idle&) {
    quick_failures_ = 0;
    return Next::wait_for_voice;
  }
  Next act_on(Refused& e) {
    emit(protocol::Retrying{e.message, e.code});
    quick_failures_ = 0;
    retry_at_ = now() + kRefusalWait;
    return Next::wait_for_voice;
  }
  Next act_on(Failed& e) {
    // An attempt that lasted 10 s or more is no quick failure: a new key is asked for right away,
    // with the failure count back at zero.
    if (now() - attempt_start_ >= kQuickFailure) {
      state_.diagnostics(fmt::format("soniox connection lost: {}", e.message));
      quick_failures_ = 0;
      return Next::wait_for_key;
    }
    ++quick_failures_;
    state_.diagnostics(fmt::format("could not listen through soniox ({}/{}): {}", quick_failures_,
                                   kQuickFailuresBeforeGivingUp, e.message));
    // Failures one to four pause 1, 2, 3 and 4 s before the next key; the fifth sends `retrying`
    // and falls back to waiting 20 s and then for voice. A stop is looked for before the pause
    // here and after it in wait_for_key.
    if (quick_failures_ < kQuickFailuresBeforeGivingUp) {
      if (stop_waiting()) return Next::end;
      state_.clock.sleep(std::chrono::seconds(quick_failures_));
      return Next::wait_for_key;
    }
    emit(protocol::Retrying{fmt::format("could not reach Soniox: {}", e.message), {}});
    quick_failures_ = 0;
    retry_at_ = now() + kGiveUpWait;
    return Next::wait_for_voice;
  }

  // Must stay before `last_voice_at_`: members are initialised in declaration order, and that one
  // reads the clock through `state_`.
  SessionState state_;
  listener::Receiver<SessionInput> input_;
  std::shared_ptr<const listener::WakeSignal> wake_;
  std::string model_;
  std::optional<std::string> translate_to_;
  Connector connect_;
  std::deque<Pcm> audio_queue_;
  clock::Instant last_voice_at_;
  clock::Instant last_send_;
  clock::Instant attempt_start_;
  std::optional<clock::Instant> retry_at_;
  std::uint64_t sent_bytes_ = 0;
  std::uint32_t quick_failures_ = 0;
};

}  // namespace

// For example 0.5 scales to 16383.5, rounds to 16384 (0x4000) and is stored as the bytes 00 40. -1
// gives -32767, so -32768 does not occur.
Pcm to_pcm(std::span<const float> samples) {
  Pcm pcm(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = samples[i];
    std::int16_t value = 0;
    // Clamping leaves not-a-number as it is, and converting it to an integer would be undefined.
    if (!std::isnan(x)) {
      double scaled = std::round(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32767.0);
      value = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    }
    auto bits = static_cast<std::uint16_t>(value);
    pcm[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return pcm;
}

bool is_voiced(std::span<const float> samples) {
  if (samples.empty()) return false;
  // A mean over the whole chunk, so a lone click stays quiet: one sample of 0.01 among 1600, the
  // rest zero, gives 0.00025, under the threshold of 0.0005.
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  float rms = std::sqrt(sum / static_cast<float>(samples.size()));
  return rms >= kVoiceThreshold;  // false for not-a-number
}

std::string configuration_message(std::string_view key, std::string_view model,
                                  const std::optional<std::string>& translate_to) {
  json::Writer w;
  w.begin_object();
  w.field("api_key", key);
  // The format, channel count and sample rate must match to_pcm and kBytesPerMs: 16000 samples of
  // 2 bytes a second are 32 bytes a millisecond.
  w.field("audio_format", "pcm_s16le");
  w.field("enable_endpoint_detection", true);
  w.field("enable_language_identification", true);
  w.key("language_hints");
  w.begin_array();
  w.value("ja");
  w.value("vi");
  w.end_array();
  w.field("model", model);
  w.field("num_channels", 1);
  w.field("sample_rate", 16000);
  if (translate_to) {
    w.key("translation");
    w.begin_object();
    w.field("target_language", *translate_to);
    w.field("type", "one_way");
    w.end_object();
  }
  w.end_object();
  return w.take();
}

Session::Session(listener::Sender<SessionInput> input, listener::Receiver<Acknowledgement> ack, clock::Clock& clock,
                 std::shared_ptr<const listener::WakeSignal> wake)
    : input_(std::move(input)), ack_(std::move(ack)), clock_(clock), wake_(std::move(wake)) {}

bool Session::send(SessionInput message) {
  // Queue first, then wake: a thread woken before the message was there could find nothing and go
  // back to reading.
  if (!input_.send(std::move(message))) return false;
  wake_->wake();
  return true;
}

Session::~Session() {
  // After shutdown() `thread_` is empty and nothing is left to do; a std::thread destroyed while
  // joinable would end the program.
  if (thread_ && thread_->joinable()) {
    request_stop();
    thread_->join();
  }
}

void Session::start(std::function<void()> body) {
  try {
    thread_.emplace([body = std::move(body), ended = ended_] {
      body();
      *ended = true;
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
  }
}

void Session::push_audio(listener::AudioChunk chunk) {
  send(input::Audio{to_pcm(chunk), is_voiced(chunk)});
}

void Session::send_key(std::string key) { send(input::Key{std::move(key)}); }

void Session::send_no_key() { send(input::NoKey{}); }

FinishResult Session::finish() {
  Acknowledgement ack;
  // An acknowledgement that came after an earlier finish() timed out would otherwise pass for the
  // answer to this one.
  while (ack_.try_receive(ack) == Received::value) {
  }
  if (!send(input::Finalize{})) return FinishResult::disconnected;
  const auto deadline = clock_.monotonic() + kFinalizeWait;
  for (;;) {
    auto left = deadline - clock_.monotonic();
    if (left <= clock::Duration::zero()) return FinishResult::timed_out;
    switch (ack_.receive_for(ack, std::min<clock::Duration>(left, kClockPoll))) {
      case Received::value: return FinishResult::acknowledged;
      case Received::closed: return FinishResult::disconnected;
      case Received::empty: break;
    }
  }
}

void Session::request_stop() { send(input::Stop{}); }

void Session::shutdown() {
  finish();
  request_stop();
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

std::unique_ptr<Session> spawn_session(SessionSetup setup) {
  auto [input_sender, input_receiver] = listener::make_channel<SessionInput>();
  auto [ack_sender, ack_receiver] = listener::make_channel<Acknowledgement>();
  auto wake = std::make_shared<const listener::WakeSignal>();
  auto session = std::make_unique<Session>(std::move(input_sender), std::move(ack_receiver), setup.clock, wake);
  auto thread_state =
      std::make_shared<SessionThread>(std::move(setup), std::move(input_receiver), std::move(ack_sender), wake);
  // std::function holds only copyable callables, so the thread state is in a shared_ptr; `mutable`
  // lets the body release its own copy.
  session->start([thread_state]() mutable {
    thread_state->run();
    thread_state.reset();  // closes the acknowledgement queue before the thread counts as ended
  });
  return session;
}

}  // namespace tolvenmarch::soniox
