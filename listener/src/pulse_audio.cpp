/*
 * Lists what plays on a PulseAudio server, meters it and records it. PulseAudioSystem keeps one
 * Connection, whose loop thread runs the library's callbacks; callers take the loop's lock to make
 * requests and wait until a callback signals them. Samples go from RecordStream's read callback
 * into a mutex-guarded queue, and PulseStream drains and mixes the queues on the reader's thread.
 * Streams and volume readers share ownership of the Connection, so it is torn down only after the
 * last of them. The process table from /proc tells which playing streams belong to a wanted
 * process.
 */
#include "pulse_audio.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <cmath>

#include "speech_session.h"

namespace tolvenmarch::listener {

using namespace std::chrono_literals;

// ---- the process table ----

namespace {

// Takes the whole text or nothing: `4321` gives 4321, while an empty text, `12ab` or a number
// beyond 32 bits gives nullopt. This also sorts the numbered directories of /proc from the rest.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Prefers the file name of the running executable. Where that link cannot be read, as for kernel
// threads, it falls back to `comm`, which Linux cuts to 15 characters.
std::string program_name(const std::filesystem::path& dir) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink(dir / "exe", error);
  if (!error) {
    auto name = exe.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix once the running executable's file has been removed or replaced, so
    // `player (deleted)` gives `player`.
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (!name.empty()) return name;
  }
  std::ifstream comm(dir / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The parent from /proc/<pid>/stat: the fourth field, after the command name in parentheses.
std::optional<std::uint32_t> parent_of(const std::filesystem::path& dir) {
  std::ifstream stat(dir / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name may itself hold spaces and parentheses, so the last `)` marks its end. In `42
  // (my (app)) S 7 42` the text four characters on is `7 42`, and the parent is 7.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  auto rest = std::string_view(line).substr(close + 4);  // ") S " then the parent
  return parse_pid(rest.substr(0, rest.find(' ')));
}

}  // namespace

ProcessTable read_process_table(const std::string& proc_dir) {
  ProcessTable table;
  std::error_code error;
  // With the error code passed in, a directory that cannot be opened yields an empty table instead
  // of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(proc_dir, error)) {
    auto pid = parse_pid(entry.path().filename().string());
    if (!pid) continue;
    auto parent = parent_of(entry.path());
    if (!parent) continue;  // gone meanwhile
    table[*pid] = ProcessInfo{program_name(entry.path()), *parent};
  }
  return table;
}

// ---- the server connection ----

struct PulseAudioSystem::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  // Also runs on a half-built connection, hence the null checks. The loop's thread is stopped
  // first so that no callback runs during the teardown, and the loop is freed last because the
  // context uses it. The lock must not be held here, as stopping waits for that thread.
  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  bool alive() {
    std::lock_guard lock(*this);
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
  }
  // The caller holds the lock, since the loop's thread can change the context's error number.
  std::string last_error() { return pa_strerror(pa_context_errno(context)); }

  // These two names let std::lock_guard take the connection. The lock keeps callbacks from
  // running; pa_threaded_mainloop_wait gives it up while it waits.
  void lock() { pa_threaded_mainloop_lock(loop); }
  void unlock() { pa_threaded_mainloop_unlock(loop); }

  // Waits, the loop locked, until the operation is done; false when it could not start.
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    // A cancelled operation leaves the running state too, so true does not promise that the
    // request succeeded.
    pa_operation_unref(operation);
    return true;
  }
};

namespace {

using Connection = PulseAudioSystem::Connection;

struct SinkInput {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::uint32_t pid = 0;
  // Paused by its client; sessions() reports such an input as not active.
  bool corked = false;
  bool event_sound = false;
};

struct Sink {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  // The source that carries what the sink plays; record streams connect to it by this name.
  std::string monitor;
  bool muted = false;
  float volume = 0.0f;
};

// Handed to the library's C callback as its data pointer, so it must carry the connection to
// signal. It lives on the stack of the listing function and stays valid because finish() waits for
// the operation to end.
template <class T>
struct Listing {
  Connection* connection;
  std::vector<T> items;
};

void signal_loop(Connection* connection) { pa_threaded_mainloop_signal(connection->loop, 0); }

// The caller holds the lock. The callback runs once per sink and a last time with `eol` set, where
// it signals the waiting thread. A failed request gives an empty or short list, not an error.
std::vector<Sink> list_sinks(Connection& connection) {
  Listing<Sink> listing{&connection, {}};
  auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<Listing<Sink>*>(data);
    if (eol || !info) {
      signal_loop(self->connection);
      return;
    }
    // The strings are copied because `info` is valid only during the callback. The volume is the
    // channels' average over the norm of 65536, so 32768 gives 0.5 and an amplified sink gives
    // more than 1.0.
    self->items.push_back(Sink{info->index, info->name ? info->name : "", info->description ? info->description : "",
                                  info->monitor_source_name ? info->monitor_source_name : "", info->mute != 0,
                                  static_cast<float>(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM});
  };
  connection.finish(pa_context_get_sink_info_list(connection.context, callback, &listing));
  return listing.items;
}

std::vector<SinkInput> list_sink_inputs(Connection& connection) {
  Listing<SinkInput> listing{&connection, {}};
  auto callback = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* self = static_cast<Listing<SinkInput>*>(data);
    if (eol || !info) {
      signal_loop(self->connection);
      return;
    }
    // The client sets these properties and may leave them out. A missing or unreadable process id
    // becomes 0, which in_tree does not find below a real process.
    const char* pid_text = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    const char* role = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_ROLE);
    self->items.push_back(SinkInput{info->index, info->sink,
                                       pid_text ? parse_pid(pid_text).value_or(0) : 0, info->corked != 0,
                                       role && std::string_view(role) == "event"});
  };
  connection.finish(pa_context_get_sink_input_info_list(connection.context, callback, &listing));
  return listing.items;
}

// ---- record streams ----

// One record stream on a sink's monitor (optionally only one sink input of it) whose samples the
// server's thread queues for the reader.
class RecordStream {
 public:
  // Filled on the loop's thread and emptied by mix() on the reader's. Callbacks already hold the
  // loop's lock when they take `mutex`, so code holding `mutex` must not ask for the loop's lock,
  // or the two threads could deadlock. `failed` is atomic because it is also read without the
  // mutex.
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<float> samples;
    std::atomic<bool> failed = false;
  };

  // Format s16 mono 16 kHz for capture; float mono at a low rate for peak meters.
  static std::unique_ptr<RecordStream> open(std::shared_ptr<Connection> connection, const std::string& monitor,
                                            std::optional<std::uint32_t> sink_input, bool peaks) {
    // Declared before the lock, so on a failed return the lock is released first and the stream's
    // destructor can then take it itself.
    std::unique_ptr<RecordStream> stream(new RecordStream(std::move(connection)));
    std::lock_guard lock(*stream->connection_);
    pa_sample_spec format{peaks ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16LE, peaks ? 25u : 16000u, 1};
    stream->stream_ = pa_stream_new(stream->connection_->context, peaks ? "peak" : "capture", &format, nullptr);
    if (!stream->stream_) return nullptr;
    // Set before any data can arrive, as on_read picks the sample format by it.
    stream->peaks_ = peaks;
    // Has to come before the connect; it narrows the monitor to this one sink input.
    if (sink_input) pa_stream_set_monitor_stream(stream->stream_, *sink_input);
    pa_stream_set_read_callback(stream->stream_, &RecordStream::on_read, stream.get());
    pa_stream_set_state_callback(stream->stream_, &RecordStream::on_state, stream.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 16000 samples a second of 2 bytes each make 640 bytes in 20 ms. A peak stream gets one float
    // at a time, which is 40 ms at 25 Hz.
    attr.fragsize = peaks ? sizeof(float) : 640;  // 20 ms of capture
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                (peaks ? PA_STREAM_PEAK_DETECT : 0));
    if (pa_stream_connect_record(stream->stream_, monitor.c_str(), &attr, flags) < 0) return nullptr;
    // on_state signals state changes, so the wait ends when the stream fails as well as when it is
    // ready.
    for (;;) {
      auto state = pa_stream_get_state(stream->stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return nullptr;
      pa_threaded_mainloop_wait(stream->connection_->loop);
    }
    return stream;
  }

  ~RecordStream() {
    std::lock_guard lock(*connection_);
    if (!stream_) return;
    // The callbacks hold a raw pointer to this object, so they are removed, under the lock, before
    // it goes. The lock is released before connection_, which may be the last reference.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Queue& queue() { return queue_; }
  bool has_peak() const { return peak_at_.load() != 0; }
  // The latest peak, when one came within the last 300 ms.
  std::optional<float> latest_peak() {
    auto at = peak_at_.load();
    // No peak so far and a stale peak both read as 0.0, not as nullopt.
    if (at == 0) return 0.0f;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now - at > std::chrono::nanoseconds(300ms).count()) return 0.0f;
    return peak_.load();
  }

 private:
  explicit RecordStream(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      // The reader learns of the failure through the queue, while the signal below is for open(),
      // which may still be waiting for the stream to become ready.
      self->queue_.failed = true;
      self->queue_.ready.notify_all();
    }
    pa_threaded_mainloop_signal(self->connection_->loop, 0);
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    // One call may find several fragments, and a fragment must be dropped before the next can be
    // peeked. A size of 0 means an empty buffer, which ends the loop without a drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &size) == 0 && size > 0) {
      if (self->peaks_) {
        self->take_peaks(bytes, size);
      } else {
        self->take_samples(bytes, size);
      }
      pa_stream_drop(stream);
    }
  }

  void take_peaks(const void* bytes, std::size_t size) {
    float peak = 0.0f;
    if (bytes) {
      const auto* values = static_cast<const float*>(bytes);
      for (std::size_t i = 0; i < size / sizeof(float); ++i) peak = std::max(peak, std::abs(values[i]));
    }
    // Stored before its time, so a reader that sees a time other than 0 finds a real peak with it.
    peak_ = peak;
    peak_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }

  void take_samples(const void* bytes, std::size_t size) {
    std::lock_guard lock(queue_.mutex);
    auto count = size / sizeof(std::int16_t);
    if (!bytes) {  // a hole: silence
      // The zeros stand for the time that passed, which keeps this stream in step with the others
      // in mix().
      queue_.samples.insert(queue_.samples.end(), count, 0.0f);
    } else {
      const auto* values = static_cast<const std::int16_t*>(bytes);
      // Scales to the range from -1.0 to just below 1.0: 16384 gives 0.5.
      for (std::size_t i = 0; i < count; ++i) queue_.samples.push_back(static_cast<float>(values[i]) / 32768.0f);
    }
    queue_.ready.notify_all();
  }

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  bool peaks_ = false;
  Queue queue_;
  std::atomic<float> peak_ = 0.0f;
  std::atomic<std::int64_t> peak_at_ = 0;
};

// A peak stream delivers its first value some time after it starts (a fragment's time, up to about
// 1.5 s on a null sink). One that has sent nothing for longer counts as read: it stays at 0.0, and
// no later search waits for it again.
constexpr auto kFirstPeakWait = 3s;

class PulseMeter final : public SessionMeter {
 public:
  explicit PulseMeter(std::unique_ptr<RecordStream> stream) : stream_(std::move(stream)) {}
  std::optional<float> peak() override { return stream_->latest_peak(); }
  // Lets a caller tell a true 0.0 from a meter that has not heard from the server yet.
  bool has_reading() override {
    return stream_->has_peak() || std::chrono::steady_clock::now() - opened_at_ >= kFirstPeakWait;
  }

 private:
  std::unique_ptr<RecordStream> stream_;
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
};

// Sums the streams sample by sample. A stream that lags more than 200 ms behind the fullest one
// counts as silent for what it has not delivered.
std::vector<float> mix(std::vector<RecordStream::Queue*>& queues) {
  constexpr std::size_t kMaxLag = 2 * kChunkSamples;
  std::size_t least = SIZE_MAX;
  std::size_t most = 0;
  for (auto* queue : queues) {
    std::lock_guard lock(queue->mutex);
    least = std::min(least, queue->samples.size());
    most = std::max(most, queue->samples.size());
  }
  // Normally the shortest queue decides: 320 and 640 samples give 320, and the second queue keeps
  // 320 for the next call. Once the fullest passes the limit, all of it is taken, and a shorter
  // queue adds nothing beyond its own samples. Without this, one stalled stream would hold back
  // the rest.
  std::size_t take = most > kMaxLag ? most : least;
  if (queues.empty() || take == 0) return {};
  std::vector<float> mixed(take, 0.0f);
  for (auto* queue : queues) {
    // The queues are unlocked between the two passes, but samples are removed only here, so
    // meanwhile a queue can only have grown.
    std::lock_guard lock(queue->mutex);
    auto n = std::min(take, queue->samples.size());
    for (std::size_t i = 0; i < n; ++i) mixed[i] += queue->samples[i];
    queue->samples.erase(queue->samples.begin(), queue->samples.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Streams at 0.7 and 0.6 add up to 1.3, which is cut to 1.0.
  for (auto& sample : mixed) sample = std::clamp(sample, -1.0f, 1.0f);
  return mixed;
}

using StreamSet = std::map<std::uint32_t, std::unique_ptr<RecordStream>>;

// A capture of one or more record streams, mixed. For a process, `open_new` opens the streams of
// sink inputs that the process tree has started since (at most once a second), and a stream whose
// sink input has ended is dropped; for a device, its one stream failing fails the capture.
class PulseStream final : public CaptureStream {
 public:
  using Opener = std::function<void(StreamSet&)>;
  PulseStream(StreamSet streams, Opener open_new) : streams_(std::move(streams)), open_new_(std::move(open_new)) {}

  Result<std::vector<float>> read(std::chrono::milliseconds limit) override {
    if (open_new_ && std::chrono::steady_clock::now() - last_scan_ >= 1s) {
      open_new_(streams_);
      last_scan_ = std::chrono::steady_clock::now();
    }
    if (streams_.empty()) {
      // Keeps a caller that reads in a loop from spinning while nothing plays; the empty result is
      // not an error.
      std::this_thread::sleep_for(limit);
      return std::vector<float>();
    }
    // Only the stream with the lowest key is waited for; the others are taken as they stand when
    // the wait ends. A timeout is no error either.
    auto& first = streams_.begin()->second->queue();
    {
      std::unique_lock lock(first.mutex);
      first.ready.wait_for(lock, limit, [&] { return !first.samples.empty() || first.failed; });
    }
    std::vector<RecordStream::Queue*> queues;
    for (auto& [key, stream] : streams_) {
      // A missing opener marks a device capture, which has no other stream to go on with.
      if (stream->queue().failed && !open_new_) return fail(std::string("the sound server ended the capture"));
      queues.push_back(&stream->queue());
    }
    auto mixed = mix(queues);
    // Comes after mix(), because `queues` points into these streams and a failed one may still
    // hold samples. With its key gone from the set, a sink input that still plays can be opened
    // again by a later scan.
    std::erase_if(streams_, [](const auto& entry) { return entry.second->queue().failed.load(); });
    return mixed;
  }

 private:
  StreamSet streams_;
  Opener open_new_;
  // Starts at construction because capture_process has just made the first scan.
  std::chrono::steady_clock::time_point last_scan_ = std::chrono::steady_clock::now();
};

class PulseVolume final : public EndpointVolume {
 public:
  PulseVolume(std::shared_ptr<Connection> connection, std::string sink) : connection_(std::move(connection)), sink_(std::move(sink)) {}
  std::optional<bool> muted() override {
    auto sink = read();
    if (!sink) return std::nullopt;
    return sink->muted;
  }
  std::optional<float> volume() override {
    auto sink = read();
    if (!sink) return std::nullopt;
    return sink->volume;
  }

 private:
  // Asks the server anew on each call and finds the sink by name; nullopt means that it was not in
  // the list.
  std::optional<Sink> read() {
    std::lock_guard lock(*connection_);
    for (auto& sink : list_sinks(*connection_)) {
      if (sink.name == sink_) return sink;
    }
    return std::nullopt;
  }

  std::shared_ptr<Connection> connection_;
  std::string sink_;
};

// Whether `pid` is `root` or one of its descendants.
bool in_tree(const ProcessTable& table, std::uint32_t pid, std::uint32_t root) {
  // The table is read entry by entry while processes come and go, so its parent links could form a
  // circle; 64 rounds bound the walk. With 30 under 20 and 20 under 10, pid 30 meets root 10 in
  // the third round.
  for (int depth = 0; depth < 64; ++depth) {
    if (pid == root) return true;
    auto process = table.find(pid);
    if (process == table.end() || process->second.parent == pid || process->second.parent == 0) return false;
    pid = process->second.parent;
  }
  return false;
}

std::string monitor_of(const std::vector<Sink>& sinks, std::uint32_t index) {
  for (const auto& sink : sinks) {
    if (sink.index == index) return sink.monitor;
  }
  return {};
}

}  // namespace

PulseAudioSystem::PulseAudioSystem() = default;
PulseAudioSystem::~PulseAudioSystem() {
  meters_.clear();
  connection_.reset();
}

Result<std::shared_ptr<Connection>> PulseAudioSystem::connection() {
  if (connection_ && connection_->alive()) return connection_;
  // The meters record through the lost connection, and their keys are sink input indexes that a
  // restarted server may give out again.
  meters_.clear();
  connection_.reset();
  auto connection = std::make_shared<Connection>();
  connection->loop = pa_threaded_mainloop_new();
  if (!connection->loop) return fail(std::string("cannot start the sound server connection"));
  connection->context = pa_context_new(pa_threaded_mainloop_get_api(connection->loop), "tolvenmarch-listener");
  if (!connection->context) return fail(std::string("cannot start the sound server connection"));
  // Set before the connect, so that the wait below is woken by each change of state.
  pa_context_set_state_callback(
      connection->context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      connection->loop);
  if (pa_threaded_mainloop_start(connection->loop) < 0) return fail(std::string("cannot start the sound server connection"));
  {
    std::lock_guard lock(*connection);
    // The flag keeps the library from starting a server when none runs. The call returns before
    // the connection stands, hence the wait for the ready state.
    if (pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail("cannot reach the sound server: " + connection->last_error());
    }
    for (;;) {
      auto state = pa_context_get_state(connection->context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail("cannot reach the sound server: " + connection->last_error());
      pa_threaded_mainloop_wait(connection->loop);
    }
  }
  // Stored only once ready, so a failed attempt leaves connection_ empty and the next call starts
  // afresh.
  connection_ = connection;
  return connection_;
}

ProcessTable PulseAudioSystem::process_table() { return read_process_table(); }

Result<std::vector<AudioSession>> PulseAudioSystem::sessions() {
  auto connection = this->connection();
  if (!connection) return fail(connection.error());
  std::vector<Sink> sinks;
  std::vector<SinkInput> inputs;
  {
    std::lock_guard lock(**connection);
    sinks = list_sinks(**connection);
    inputs = list_sink_inputs(**connection);
  }
  std::vector<AudioSession> sessions;
  std::set<std::uint64_t> present;
  for (const auto& sink : sinks) {
    for (const auto& input : inputs) {
      if (input.sink != sink.index) continue;
      // The sink's name is what meter() and capture_device() later look up, and the input's index
      // is the key of meters_.
      sessions.push_back(AudioSession{sink.name, input.pid, input.event_sound, !input.corked, input.index});
      present.insert(input.index);
    }
  }
  // Closes the peak streams of inputs that have ended; without this they would pile up.
  std::erase_if(meters_, [&](const auto& entry) { return !present.contains(entry.first); });
  return sessions;
}

std::shared_ptr<SessionMeter> PulseAudioSystem::meter(const AudioSession& session) {
  // Reused because a new meter would have to wait for its first peak again.
  if (auto known = meters_.find(session.key); known != meters_.end()) return known->second;
  auto connection = this->connection();
  if (!connection) return nullptr;
  std::string monitor;
  {
    std::lock_guard lock(**connection);
    for (const auto& sink : list_sinks(**connection)) {
      if (sink.name == session.endpoint_id) monitor = sink.monitor;
    }
  }
  if (monitor.empty()) return nullptr;
  // The narrowing loses nothing, as sessions() filled the key from a 32-bit index.
  auto stream = RecordStream::open(*connection, monitor, static_cast<std::uint32_t>(session.key), true);
  if (!stream) return nullptr;
  auto meter = std::make_shared<PulseMeter>(std::move(stream));
  meters_[session.key] = meter;
  return meter;
}

Result<std::unique_ptr<CaptureStream>> PulseAudioSystem::capture_process(std::uint32_t pid) {
  auto connection = this->connection();
  if (!connection) return fail(connection.error());
  // Every sink input of the process tree gets a stream; a sink input that ended meanwhile is left out.
  auto open_new = [connection = *connection, pid](StreamSet& streams) {
    // Read before the inputs are listed, so a child process started in between is missing from the
    // table and left to a later scan.
    auto table = read_process_table();
    std::vector<Sink> sinks;
    std::vector<SinkInput> inputs;
    {
      std::lock_guard lock(*connection);
      sinks = list_sinks(*connection);
      inputs = list_sink_inputs(*connection);
    }
    for (const auto& input : inputs) {
      // A second stream on an input already recorded would add its sound twice.
      if (streams.contains(input.index) || !in_tree(table, input.pid, pid)) continue;
      auto stream = RecordStream::open(connection, monitor_of(sinks, input.sink), input.index, false);
      // An input that could not be opened stays out of the set, so the next scan tries it again.
      if (stream) streams[input.index] = std::move(stream);
    }
  };
  StreamSet streams;
  // May find nothing; the capture still starts and picks up inputs as they appear.
  open_new(streams);
  return std::unique_ptr<CaptureStream>(std::make_unique<PulseStream>(std::move(streams), open_new));
}

Result<DeviceCapture> PulseAudioSystem::capture_device(const std::string& endpoint_id) {
  auto connection = this->connection();
  if (!connection) return fail(connection.error());
  std::optional<Sink> device;
  {
    std::lock_guard lock(**connection);
    for (auto& sink : list_sinks(**connection)) {
      if (sink.name == endpoint_id) device = sink;
    }
  }
  if (!device) return fail("no output device " + endpoint_id);
  auto stream = RecordStream::open(*connection, device->monitor, std::nullopt, false);
  if (!stream) {
    std::lock_guard lock(**connection);
    return fail("cannot capture the output device: " + (*connection)->last_error());
  }
  StreamSet streams;
  // The key has no meaning here, as no opener compares it with sink input indexes.
  streams[0] = std::move(stream);
  return DeviceCapture{std::make_unique<PulseStream>(std::move(streams), nullptr), device->description,
                       std::make_unique<PulseVolume>(*connection, endpoint_id)};
}

}  // namespace tolvenmarch::listener
