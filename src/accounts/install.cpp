/*
 * Installs two command-line tools by downloading over one shared fetch path and handing slow work
 * to a blocking executor. Fetch collects a body in memory, and its callback starts the next step.
 * For Codex that is listing, archive, digest check, unpacking and a rename over the target; for
 * Claude Code it is the script, a private folder, a bash run and a search for the resulting
 * program. Each step starts only from the success of the one before it, and a failure ends the
 * chain by passing its text to `done`. The context, callbacks and script folder stay alive because
 * the pending lambdas capture them.
 */
#include "accounts/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zstd.h>

#include "accounts/codex_release.h"
#include "accounts/login.h"
#include "http/engine.h"
#include "http/test_origin.h"
#include "provider/claude_cli.h"
#include "provider/codex_cli.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/scrub.h"
#include "util/unicode.h"
#include "util/json_reader.h"

namespace tolvenmarch::accounts {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tolvenmarch_lib::accounts"); }

constexpr std::string_view kListingUrl = "https://api.github.com/repos/openai/codex/releases/latest";
constexpr std::string_view kDownloadPrefix = "https://github.com/openai/codex/releases/download/";
constexpr std::string_view kClaudeInstallerUrl = "https://claude.ai/install.sh";
// Five redirects are followed; the sixth ends the fetch with an error.
constexpr int kRedirectsMax = 5;

// An incremental SHA-256.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // A context that cannot be initialised is dropped, which turns add() into a no-op and makes
    // hex() answer an empty string instead of a wrong digest.
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
  }
  void add(std::string_view bytes) {
    if (ctx_) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
  }
  // The digest in lower-case hexadecimal; empty when the digest could not be made.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Finalising ends the digest, so hex() is good for one call per object, after the last add().
    if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) return {};
    std::string out;
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// One GET that follows https redirects (the engine itself never does), holds the body in memory,
// digests it as it arrives and reports the bytes received against the expected length.
struct FetchOptions {
  std::string url;
  // It also serves as the expected total for progress and for the memory reserved up front.
  std::uint64_t size_hint = 0;  // the expected length when the answer declares none
  // Passed to the engine as its body limit and compared with the expected length in on_head, where
  // 0 skips the comparison.
  std::uint64_t max_bytes = 0;
  std::chrono::seconds idle_limit{0};
  // May be empty. It is called after the piece has been stored, and `expected` is at least 1.
  std::function<void(std::uint64_t piece, std::uint64_t expected)> on_piece;
};

struct Fetched {
  std::string body;
  std::string sha256;
};

struct FetchFailure {
  // `broke_off` means the engine failed after part of a successful body had arrived. Everything
  // else is `unreachable`, including a bad status, too many redirects, an oversized body and lack
  // of memory.
  enum class Kind { unreachable, broke_off } kind = Kind::unreachable;
  std::string text;
};

using FetchResult = tl::expected<Fetched, FetchFailure>;

// Owns one logical download across several requests. The handlers given to the engine hold shared
// pointers to it, so callers keep no reference; it must therefore be created through start(),
// because request() calls shared_from_this().
class Fetch : public std::enable_shared_from_this<Fetch> {
 public:
  static void start(std::shared_ptr<http::Engine> engine, FetchOptions options, std::function<void(FetchResult)> done) {
    auto self = std::shared_ptr<Fetch>(new Fetch(std::move(engine), std::move(options), std::move(done)));
    self->request(self->options_.url);
  }

 private:
  Fetch(std::shared_ptr<http::Engine> engine, FetchOptions options, std::function<void(FetchResult)> done)
      : engine_(std::move(engine)), options_(std::move(options)), done_(std::move(done)) {}

  // Starts one hop and clears the state of the previous one. The redirect count is kept, since it
  // limits the whole chain; the body and digest need no reset because on_data ignores what a
  // redirect answer carries.
  void request(const std::string& url) {
    url_ = url;
    status_ = 0;
    redirect_.reset();
    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(kInstallUserAgent)}};
    request.max_body_bytes = options_.max_bytes;
    request.idle_limit = options_.idle_limit;
    http::Handlers handlers;
    auto self = shared_from_this();
    handlers.on_head = [self](const http::Head& head) { self->on_head(head); };
    handlers.on_data = [self](std::string_view piece) { self->on_data(piece); };
    handlers.on_end = [self](std::optional<http::Failure> failure) { self->on_end(std::move(failure)); };
    handle_ = engine_->start(std::move(request), std::move(handlers));
  }

  void on_head(const http::Head& head) {
    status_ = head.status;
    // A 3xx answer without a redirect target is not followed: it falls through to the status test
    // here and on_end reports it as an HTTP status failure.
    if (status_ >= 300 && status_ < 400 && head.redirect_to) {
      redirect_ = head.redirect_to;
      return;
    }
    if (!ok_status()) return;
    // The declared length wins over the hint. With no declared length and a hint of 1000 the total
    // is 1000; with neither it is 0, stored as 1 so that it can serve as a divisor.
    std::uint64_t expected = head.declared_length.value_or(options_.size_hint);
    expected_ = expected == 0 ? 1 : expected;
    if (options_.max_bytes != 0 && expected > options_.max_bytes) {
      // The text is stored before cancelling because on_end looks at own_error_ first, so this
      // reason takes precedence over the engine's own failure.
      own_error_ = fmt::format("the download is too large ({} bytes)", expected);
      handle_.cancel();
      return;
    }
    try {
      // Reserving the full size avoids repeated regrowth and copying of a large body, and shows a
      // lack of memory before any of it is received.
      body_.reserve(static_cast<std::size_t>(expected_));
    } catch (const std::exception&) {
      own_error_ = fmt::format("no memory for a download of {} bytes", expected);
      handle_.cancel();
    }
  }

  bool ok_status() const { return status_ >= 200 && status_ < 300; }

  void on_data(std::string_view piece) {
    // Bodies of redirects and error answers must not reach the buffer or the digest, and pieces
    // still arriving after a local failure are dropped.
    if (redirect_ || !ok_status() || own_error_) return;
    received_any_ = true;
    digest_.add(piece);
    try {
      body_.append(piece);
    } catch (const std::exception&) {
      own_error_ = "no memory for the download";
      handle_.cancel();
      return;
    }
    if (options_.on_piece) options_.on_piece(piece.size(), expected_);
  }

  // The order of the tests matters: a local error explains a cancelled request better than the
  // engine's failure, and a redirect must be handled before the status test, which would reject
  // its 3xx code.
  void on_end(std::optional<http::Failure> failure) {
    if (own_error_) return finish(tl::unexpected(FetchFailure{FetchFailure::Kind::unreachable, *own_error_}));
    if (failure) {
      auto kind = received_any_ ? FetchFailure::Kind::broke_off : FetchFailure::Kind::unreachable;
      return finish(tl::unexpected(FetchFailure{kind, failure->text}));
    }
    if (redirect_) {
      if (++redirects_ > kRedirectsMax) {
        return finish(tl::unexpected(FetchFailure{FetchFailure::Kind::unreachable, "too many redirects from " + url_}));
      }
      // A copy is needed because request() resets redirect_ while its parameter is still in use;
      // passing the member itself would leave a dangling reference.
      std::string next = *redirect_;
      return request(next);
    }
    if (!ok_status()) {
      return finish(tl::unexpected(FetchFailure{FetchFailure::Kind::unreachable, fmt::format("HTTP status {} for {}", status_, url_)}));
    }
    finish(Fetched{std::move(body_), digest_.hex()});
  }

  void finish(FetchResult result) {
    auto done = std::move(done_);
    if (done) done(std::move(result));
  }

  std::shared_ptr<http::Engine> engine_;
  FetchOptions options_;
  std::function<void(FetchResult)> done_;
  http::RequestHandle handle_;
  std::string url_;
  long status_ = 0;
  std::optional<std::string> redirect_;
  int redirects_ = 0;
  std::uint64_t expected_ = 1;
  bool received_any_ = false;
  std::optional<std::string> own_error_;
  std::string body_;
  Sha256 digest_;
};

// Both installers use an engine of their own with this connect limit; the idle limit is set on
// each request instead.
Result<std::shared_ptr<http::Engine>> install_client() {
  http::Options options;
  options.connect_limit = kInstallConnectLimit;
  return http::Engine::create(options);
}

// Closes the descriptor on every path.
struct Fd {
  // -1 means no descriptor is held, so a failed open leaves nothing to close.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write() may accept only part of the bytes, so the loop drops what was taken and goes on with the
// rest; a call interrupted by a signal is repeated. Empty input succeeds without a write.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The target is touched only by the last step. Contents are flushed to disk before the rename, so
// that a crash cannot leave the target name pointing at unwritten data, and the execute bits are
// added only once the file is complete. O_NOFOLLOW makes the open fail if the partial path is a
// symbolic link.
Result<void> write_executable(const fs::path& partial, const fs::path& target, std::string_view bytes) {
  Fd file{::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (file.fd < 0) return fail(os_error_text(errno));
  if (auto written = write_all(file.fd, bytes); !written) return written;
  if (::fsync(file.fd) != 0) return fail(os_error_text(errno));
  if (::fchmod(file.fd, 0755) != 0) return fail(os_error_text(errno));
  // close() can report a late write error, so it is checked before the rename. The exchange sets
  // the member to -1 first, which keeps the destructor from closing the same number again.
  if (::close(std::exchange(file.fd, -1)) != 0) return fail(os_error_text(errno));
  if (::rename(partial.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

void write_json(json::Writer& w, const InstallProgress& progress) {
  w.begin_object();
  w.nullable_field("percent", progress.percent);
  w.end_object();
}

InstallSources install_sources(const env::Env& env) {
  InstallSources out;
  out.listing_url = http::with_test_origin(std::string(kListingUrl), "TOLVENMARCH_TEST_API_RELEASES", env);
  out.download_prefix = http::with_test_origin(std::string(kDownloadPrefix), "TOLVENMARCH_TEST_API_DOWNLOADS", env);
  out.claude_installer_url =
      http::with_test_origin(std::string(kClaudeInstallerUrl), "TOLVENMARCH_TEST_API_CLAUDE_INSTALLER", env);
  return out;
}

// Staying in the target's folder keeps both paths on one file system, which rename() needs to
// replace the target in one step.
fs::path partial_download_path(const fs::path& target) {
  fs::path out = target;
  out += ".partial";
  return out;
}

Result<std::string> zstd_decode(std::string_view data, std::size_t max_output) {
  if (data.empty()) return fail("no data");
  // A single frame that states its size (as the release's does) is decoded in one pass into a buffer
  // of that size; anything else streams into a growing one.
  unsigned long long stated = ZSTD_getFrameContentSize(data.data(), data.size());
  // True only when the first frame spans all the input. Two frames joined together fail this test
  // and are streamed, since the first frame's stated size would not cover the second.
  bool single = ZSTD_findFrameCompressedSize(data.data(), data.size()) == data.size();
  if (single && stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR) {
    // The stated size comes from the data itself, so it is checked before any memory is allocated
    // for it.
    if (stated > max_output) return fail(fmt::format("the unpacked data is larger than {} bytes", max_output));
    std::string whole;
    try {
      whole.resize(static_cast<std::size_t>(stated));
    } catch (const std::exception&) {
      return fail(fmt::format("no memory for {} unpacked bytes", stated));
    }
    std::size_t size = ZSTD_decompress(whole.data(), whole.size(), data.data(), data.size());
    if (ZSTD_isError(size)) return fail(ZSTD_getErrorName(size));
    if (size != whole.size()) return fail("the data is shorter than its frame states");
    return whole;
  }
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream) return fail("no memory for the decoder");
  ZSTD_initDStream(stream.get());
  std::string out;
  std::string block(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  // Each turn fills at most one block. When a frame ends with input left over, the next call
  // begins the following frame, so joined frames come out as one string.
  for (;;) {
    ZSTD_outBuffer piece{block.data(), block.size(), 0};
    std::size_t left = ZSTD_decompressStream(stream.get(), &piece, &in);
    if (ZSTD_isError(left)) return fail(ZSTD_getErrorName(left));
    // Checked before appending, so the result never grows beyond max_output even if the frames
    // state no size.
    if (out.size() + piece.pos > max_output) return fail(fmt::format("the unpacked data is larger than {} bytes", max_output));
    try {
      out.append(block.data(), piece.pos);
    } catch (const std::exception&) {
      return fail("no memory for the unpacked data");
    }
    if (in.pos == in.size) {
      // Zero means the current frame is fully decoded and flushed. With all input read and a
      // non-zero result, a full block may still have output waiting behind it, so the loop runs
      // again.
      if (left == 0) return out;
      // An output block that was not filled means the decoder has flushed all it can.
      if (piece.pos < piece.size) return fail("the data ends inside a frame");
    }
  }
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

std::string installer_failure_text(const process::Output& output) {
  auto words = [](const std::string& bytes) {
    return unicode::trim(scrub::scrub_start(strip_terminal(unicode::from_lossy(bytes)), kInstallerTextMax));
  };
  std::string text = words(output.err);
  // The emptiness test is applied to the cleaned text, so a standard error holding only blanks
  // also falls back to standard output.
  if (text.empty()) text = words(output.out);
  return unicode::cut(text, kInstallerTextMax);
}

Result<void> place_executable(const fs::path& target, std::string_view bytes) {
  fs::path partial = partial_download_path(target);
  auto placed = write_executable(partial, target, bytes);
  if (!placed) {
    std::error_code ignored;
    // An error from the removal is ignored so that the caller gets the reason the placement
    // failed.
    fs::remove(partial, ignored);
  }
  return placed;
}

std::optional<std::uint8_t> DownloadPercent::add(std::uint64_t bytes) {
  received_ += bytes;
  // With 300 bytes expected and pieces of one byte, the first answers 0, the second is still 0 and
  // answers nothing, and the third gives 300 / 300 = 1. Receiving more than expected stays at 100,
  // and the cap is applied before narrowing to eight bits.
  auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, received_ * 100 / expected_));
  if (last_ == percent) return std::nullopt;
  last_ = percent;
  return percent;
}

// `done` may run inside this call for early failures, from a fetch callback, or on the blocking
// executor once unpacking has begun, so it must not depend on one particular thread.
void install_codex(InstallContext context, InstallDone done) {
  auto target = provider::codex_cli::own_codex_path(context.env);
  if (!target) return done(fail("no folder to install Codex in"));
  auto engine = install_client();
  if (!engine) return done(tl::unexpected(engine.error()));
  auto sources = install_sources(context.env);
  context.progress(InstallProgress{});
  FetchOptions listing;
  listing.url = sources.listing_url;
  // The listing is limited to 8 MiB.
  listing.max_bytes = 8u << 20;
  listing.idle_limit = context.idle_limit;
  // Capturing the engine keeps it alive for the second fetch, which reuses it for the archive.
  Fetch::start(*engine, listing, [engine = *engine, context, sources, target = *target, done](FetchResult result) {
    if (!result) return done(fail(fmt::format("Could not look up the latest Codex: {}", result.error().text)));
    auto parsed = tolvenmarch::json::parse_free(result->body);
    if (!parsed) return done(fail("the release listing is not JSON"));
    auto asset = latest_codex_asset(*parsed, kCodexAsset, sources.download_prefix);
    if (!asset) return done(tl::unexpected(asset.error()));
    FetchOptions download;
    download.url = asset->url;
    download.size_hint = asset->size;
    download.max_bytes = kDownloadMax;
    download.idle_limit = context.idle_limit;
    // The counter is created on the first piece, because the expected length is known only after
    // the answer's head. It sits behind a shared pointer so that copies of the callback count into
    // the same total.
    auto percent = std::make_shared<std::optional<DownloadPercent>>();
    download.on_piece = [context, percent](std::uint64_t piece, std::uint64_t expected) {
      if (!*percent) percent->emplace(expected);
      if (auto n = (*percent)->add(piece)) context.progress(InstallProgress{*n});
    };
    Fetch::start(engine, download, [context, target, expected = asset->sha256, done](FetchResult got) {
      if (!got) {
        bool broke = got.error().kind == FetchFailure::Kind::broke_off;
        return done(fail(broke ? fmt::format("The Codex download broke off: {}", got.error().text)
                               : fmt::format("Could not download Codex: {}", got.error().text)));
      }
      // This must stay ahead of the unpacking: the archive's bytes are not decoded or written to
      // disk until they match the listing's digest.
      if (got->sha256 != expected) {
        return done(fail(fmt::format("The Codex download is damaged (SHA-256 {}, expected {})", got->sha256, expected)));
      }
      // Unpacking and disk writes can take long, so they are moved off the thread that delivers
      // the fetch callbacks. The body is moved into the task to avoid copying a large archive.
      boost::asio::post(context.blocking, [target, data = std::move(got->body), done] {
        if (!target.has_parent_path()) return done(fail("bad install path"));
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return done(fail(os_error_text(ec.value())));
        auto unpacked = zstd_decode(data);
        if (!unpacked) return done(fail(fmt::format("Could not unpack Codex: {}", unpacked.error())));
        if (auto placed = place_executable(target, *unpacked); !placed) return done(tl::unexpected(placed.error()));
        logger()->info("installed codex at {}", target.string());
        done({});
      });
    });
  });
}

namespace {

// A private folder for the install script, removed when the install ends.
struct ScriptFolder {
  // Removal is tied to the last shared owner, so the folder must be held for as long as bash may
  // still be reading the script.
  fs::path path;
  ~ScriptFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

Result<std::shared_ptr<ScriptFolder>> write_script(std::string_view script) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tolvenmarch-install-XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards. The folder is created with access for its owner only.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  auto folder = std::make_shared<ScriptFolder>();
  // Set before the script is opened, so that a failure to create or write it removes the new
  // folder too.
  folder->path = pattern;
  // The script needs no execute permission because bash receives its path as an argument. The
  // descriptor closes on return, before the script is run.
  Fd file{::open((folder->path / "install.sh").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (file.fd < 0) return fail(os_error_text(errno));
  if (auto written = write_all(file.fd, script); !written) return tl::unexpected(written.error());
  return folder;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  // Symbolic links are followed, so a link to a regular file counts; a missing path or a failed
  // lookup answers false.
  return fs::is_regular_file(path, ec);
}

}  // namespace

void install_claude(InstallContext context, job::Job spawner, boost::asio::any_io_executor executor,
                    std::shared_ptr<provider::claude_cli::ClaudeCli> cli, InstallDone done) {
  context.progress(InstallProgress{});
  if (!spawner) return done(fail("Could not run the installer: child processes cannot be started"));
  auto engine = install_client();
  if (!engine) return done(fail(fmt::format("Could not run the installer: {}", engine.error())));
  FetchOptions script;
  script.url = install_sources(context.env).claude_installer_url;
  script.max_bytes = kScriptMax;
  script.idle_limit = context.idle_limit;
  Fetch::start(*engine, script, [context, spawner, executor, cli, done](FetchResult got) {
    if (!got) return done(fail(fmt::format("Could not run the installer: {}", got.error().text)));
    boost::asio::post(context.blocking, [context, spawner, executor, cli, script = std::move(got->body), done] {
      auto folder = write_script(script);
      if (!folder) return done(fail(fmt::format("Could not run the installer: {}", folder.error())));
      process::Command command;
      command.program = "bash";
      command.args = {((*folder)->path / "install.sh").string()};
      if (auto home = env::non_empty(context.env, "HOME")) {
        command.working_folder = *home;
        command.env.set = {{"HOME", *home}};
      }
      // With no input attached, an installer that asks a question reads end of file instead of
      // waiting for an answer.
      command.stdin_mode = process::Stdio::null;
      process::run_with_limit(
          *spawner, executor, std::move(command), context.installer_limit,
          [context, cli, folder = *folder, done](Result<process::Output, process::Failure> ran) {
            if (!ran) {
              if (ran.error().kind == process::FailureKind::timed_out) {
                return done(fail("The Claude Code installer did not finish in 10 minutes"));
              }
              return done(fail(fmt::format("Could not run the installer: {}", ran.error().text)));
            }
            // A successful exit is not enough: the program must also be found as a file, using the
            // environment of the back end that will run it.
            bool found = ran->status.success() && is_file(provider::claude_cli::find_claude(cli->config().env));
            if (!found) return done(fail(fmt::format("The Claude Code installer failed: {}", installer_failure_text(*ran))));
            // Done before `done` is called, so a caller reacting to success finds the back end
            // already refreshed.
            cli->refresh_exe();
            logger()->info("installed claude code at {}", cli->exe_path().string());
            done({});
          });
    });
  });
}

}  // namespace tolvenmarch::accounts
