/*
 * Turns `Saved` into JSON text and back, and puts that text on disk. Reading runs from `load`
 * through `read_saved` into the `read_into` overloads, and a refusal at any level gives up the
 * whole file, so no half-read state reaches the caller. Writing runs from `save` through
 * `saved_text` into a temporary file that then replaces the real one. Each key is spelled once in
 * a reader and once in a writer, and the two must stay the same. `push_event` keeps the queue
 * within its limit.
 */
#include "telemetry/saved.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "util/json_reader.h"
#include "util/json_value.h"
#include "util/json_writer.h"
#include "util/log_targets.h"
#include "util/os_error.h"

namespace tolvenmarch::telemetry {

using json::Read;

// The record readers sit in this namespace itself, where the field reader finds them.
Read<void> read_into(const json::Value& value, Samples& out) {
  return json::Fields("struct Samples")
      .optional("answers", out.answers)
      .optional("first_token_ms", out.first_token_ms)
      .optional("total_ms", out.total_ms)
      .read(value);
}

namespace {

// The provider map: a name given twice keeps its later value.
Read<void> read_latency(const json::Value& value, std::map<std::string, Samples>& out) {
  if (!value.is_object()) return json::invalid_type(value, "a map");
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A fresh record for each entry, so a repeated provider replaces the earlier one whole instead
    // of mixing with its lists.
    Samples samples;
    if (auto read = read_into(value.items()[i], samples); !read) return read;
    // Keys and items are parallel lists: the key at `i` names the value at `i`.
    out[value.keys()[i].text] = std::move(samples);
  }
  return {};
}

// Gives the map a type of its own, so the field reader reaches `read_latency` and its rule for
// repeated names. It holds a bare pointer: the target map must outlive the read.
struct LatencyField {
  std::map<std::string, Samples>* target;
};

Read<void> read_into(const json::Value& value, LatencyField& out) { return read_latency(value, *out.target); }

}  // namespace

Read<void> read_into(const json::Value& value, Day& out) {
  // Read as a list and moved into the set afterwards, which sorts the minutes and drops repeats:
  // [61, 5, 61] becomes {5, 61}.
  std::vector<std::uint16_t> minutes;
  LatencyField latency{&out.latency};
  auto read = json::Fields("struct Day")
                  .optional("date", out.date)
                  .optional("translations", out.translations)
                  .optional("reviews", out.reviews)
                  .optional("readings", out.readings)
                  .optional("replies", out.replies)
                  .optional("copies", out.copies)
                  .optional("errors", out.errors)
                  .optional("minutes", minutes)
                  .optional("latency", latency)
                  .optional("unsent", out.unsent)
                  .read(value);
  // Runs even when the read failed, so `out` may then be partly filled. The caller must look at
  // the result first, as `read_saved` does by dropping the record.
  out.minutes.insert(minutes.begin(), minutes.end());
  return read;
}

Read<void> read_into(const json::Value& value, Saved& out) {
  std::vector<std::string> steps;
  auto read = json::Fields("struct Saved")
                  .optional("install_id", out.install_id)
                  .optional("install_sent", out.install_sent)
                  .optional("steps", steps)
                  .optional("queue", out.queue)
                  .optional("day", out.day)
                  .read(value);
  // As with the minutes, a step listed twice in the file is kept once.
  out.steps.insert(steps.begin(), steps.end());
  return read;
}

namespace {

void write_samples(json::Writer& w, const Samples& samples) {
  w.begin_object();
  w.field("answers", samples.answers);
  w.field("first_token_ms", samples.first_token_ms);
  w.field("total_ms", samples.total_ms);
  w.end_object();
}

// Must name the same keys as the `Day` reader above. The set and the map are walked in ascending
// order, so equal days give equal text.
void write_day(json::Writer& w, const Day& day) {
  w.begin_object();
  w.field("date", day.date);
  w.field("translations", day.translations);
  w.field("reviews", day.reviews);
  w.field("readings", day.readings);
  w.field("replies", day.replies);
  w.field("copies", day.copies);
  w.field("errors", day.errors);
  w.key("minutes");
  w.begin_array();
  for (auto minute : day.minutes) w.unsigned_integer(minute);
  w.end_array();
  w.key("latency");
  w.begin_object();
  for (const auto& [provider, samples] : day.latency) {
    w.key(provider);
    write_samples(w, samples);
  }
  w.end_object();
  w.field("unsent", day.unsent);
  w.end_object();
}

// One open, the whole text in as few writes as the kernel takes, one close: no stream buffer.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The user's own: the file holds the install id and what the user did.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  // The mode given to `open` counts only when it creates the file; a temporary file left from an
  // earlier run keeps its old mode until this call.
  if (::fchmod(fd, 0600) != 0) {
    // Kept before `close`, which may overwrite `errno`.
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  // The kernel may take part of the text: when 60 of 100 bytes are written, the next round offers
  // the remaining 40.
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    // A signal interrupted the call before it wrote anything, so the same bytes are offered again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A return of 0 sets no `errno`, so EIO stands in for it; going on instead could loop
      // forever.
      const int error = wrote < 0 ? errno : EIO;
      ::close(fd);
      return fail(os_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Closing can report a write error that came late, and the caller must not rename the file then.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

std::optional<Saved> read_saved(std::string_view bytes) {
  // The reader's own type checks are the file's rules: u32 counts, u16 minutes, u64 times, no
  // fractions, quotes or null; a key repeated in a record is a "duplicate field".
  auto doc = json::parse_document(bytes);
  // The document must be an object with nothing but white space around it; this is checked before
  // any field is read.
  if (!doc || !doc->trailing.empty() || !doc->value.is_object()) return std::nullopt;
  Saved saved;
  if (!read_into(doc->value, saved)) return std::nullopt;
  return saved;
}

// An absent file and an invalid one look the same to the caller. The next successful `save`
// replaces an invalid file.
Saved load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return {};
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return {};
  return read_saved(bytes).value_or(Saved{});
}

// Takes the buffer by value so its memory can move into the writer and come back through `take`.
std::string saved_text(const Saved& saved, std::string buffer) {
  json::Writer w(std::move(buffer));
  w.begin_object();
  w.field("install_id", saved.install_id);
  w.field("install_sent", saved.install_sent);
  w.key("steps");
  w.begin_array();
  for (const auto& step : saved.steps) w.string(step);
  w.end_array();
  w.key("queue");
  w.begin_array();
  for (const auto& event : saved.queue) w.value(event);
  w.end_array();
  w.key("day");
  write_day(w, saved.day);
  w.end_object();
  return w.take();
}

void save(const std::filesystem::path& file, const Saved& saved, std::string& buffer) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  // The buffer is moved out and assigned back, so the caller holds the text's memory again for the
  // next save.
  buffer = saved_text(saved, std::move(buffer));
  if (auto written = write_file(temp, buffer); !written) {
    log_targets::telemetry()->warn("could not save the usage numbers: {}", written.error());
    // Returning before the rename leaves the previous file as it was.
    return;
  }
  std::error_code error;
  // The temporary file sits in the same folder, so this stays within one file system, where a
  // rename swaps the file in one step: a reader finds the old text or the new one, not a part.
  std::filesystem::rename(temp, file, error);
  if (error) log_targets::telemetry()->warn("could not save the usage numbers: {} (os error {})", error.message(), error.value());
}

void save(const std::filesystem::path& file, const Saved& saved) {
  std::string buffer;
  save(file, saved, buffer);
}

// With 300 events waiting, one more makes 301 and drops 1. The reader sets no limit, so a file
// with 305 events gives 306 here and drops 6.
std::size_t push_event(Saved& saved, nlohmann::json event) {
  saved.queue.push_back(std::move(event));
  std::size_t dropped = 0;
  if (saved.queue.size() > kQueueLimit) {
    dropped = saved.queue.size() - kQueueLimit;
    saved.queue.erase(saved.queue.begin(), saved.queue.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  return dropped;
}

}  // namespace tolvenmarch::telemetry
