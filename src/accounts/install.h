// Installing the two command-line AI tools for `account_install`.
//
// Claude Code: its vendor's Linux install script is fetched over HTTPS and run with bash from an
// argument list (never a shell string), in the user's home folder, under a 10-minute limit; the
// tool is then looked for where its installer puts it.
//
// Codex: the newest release is looked up in the Codex project's release listing, the Linux x86-64
// build is downloaded (only from the project's own release downloads), its SHA-256 digest is
// compared with the listing's before anything else happens to the bytes, it is unpacked (Zstandard)
// and placed in the program's own tools folder: written beside the target as "<name>.partial",
// made executable and renamed over the target, so an existing tool stays usable until that rename.
// A ".partial" file never stays behind.
//
// Progress goes to a callback: one message without a percentage, then (Codex only) distinct,
// non-decreasing whole percentages of the download.
//
// Test seams (loopback origins only): TOLVENMARCH_TEST_API_RELEASES (the release listing's host),
// TOLVENMARCH_TEST_API_DOWNLOADS (the release downloads' host; the expected address prefix follows it)
// and TOLVENMARCH_TEST_API_CLAUDE_INSTALLER (the Claude Code install script's host).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "util/env.h"
#include "util/job.h"
#include "util/json_writer.h"
#include "util/process.h"
#include "util/result.h"

namespace tolvenmarch::provider::claude_cli {
class ClaudeCli;
}

namespace tolvenmarch::accounts {

inline constexpr std::string_view kStoreRefusal = "the Store build does not install other software";
inline constexpr std::chrono::seconds kInstallerLimit{600};
inline constexpr std::size_t kInstallerTextMax = 400;  // characters
inline constexpr std::string_view kCodexAsset = "codex-x86_64-unknown-linux-musl.zst";
inline constexpr std::string_view kInstallUserAgent = "Tolvenmarch";
inline constexpr std::chrono::seconds kInstallConnectLimit{15};
// The listing, the download and the install script end when less than a byte a second has come
// for this long: a stalled server ends the install with its failure text instead of holding it.
inline constexpr std::chrono::seconds kInstallIdleLimit{60};
// A download above this is refused (declared or received), and so is an unpacked tool above the
// second figure: a bogus length or a decompression bomb ends the install, not the program.
inline constexpr std::uint64_t kDownloadMax = 512ull << 20;
inline constexpr std::size_t kUnpackedMax = std::size_t{1} << 30;
inline constexpr std::uint64_t kScriptMax = 1u << 20;

// One message on the progress channel: {"percent": null | 0-100}.
struct InstallProgress {
  std::optional<std::uint8_t> percent;
  bool operator==(const InstallProgress&) const = default;
};
void write_json(json::Writer& w, const InstallProgress& progress);

// The addresses the installers come from, after the test seams.
struct InstallSources {
  std::string listing_url;
  std::string download_prefix;
  std::string claude_installer_url;
};
InstallSources install_sources(const env::Env& env);

// The target path with ".partial" appended to its last component.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// Decodes a whole Zstandard stream (one or more frames); fails on bad data, a cut stream or an output
// above `max_output` bytes.
Result<std::string> zstd_decode(std::string_view data, std::size_t max_output = kUnpackedMax);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The installer's words for a failure message: its standard error (else its standard output) decoded
// leniently, without terminal escapes, control characters, address queries or token-like words,
// trimmed and cut to kInstallerTextMax characters.
std::string installer_failure_text(const process::Output& output);

// Writes `bytes` to the ".partial" path (created or truncated, never through a link), makes it
// executable and renames it over `target`. On failure the ".partial" file is removed and the error
// is the system's text.
Result<void> place_executable(const std::filesystem::path& target, std::string_view bytes);

// Whole percentages of a download of `expected` bytes (0 counts as 1), capped at 100; `add` answers
// a percentage only when it is the first one or differs from the last one answered.
class DownloadPercent {
 public:
  explicit DownloadPercent(std::uint64_t expected) : expected_(expected == 0 ? 1 : expected) {}
  std::optional<std::uint8_t> add(std::uint64_t bytes);

 private:
  std::uint64_t expected_;
  std::uint64_t received_ = 0;
  std::optional<std::uint8_t> last_;
};

struct InstallContext {
  env::Env env;
  // Decoding and file writes run here (the blocking pool).
  boost::asio::any_io_executor blocking;
  std::function<void(const InstallProgress&)> progress;
  std::chrono::milliseconds installer_limit = kInstallerLimit;
  std::chrono::seconds idle_limit = kInstallIdleLimit;
};

using InstallDone = std::function<void(Result<void>)>;

// Downloads, checks and places Codex at `codex_cli::own_codex_path`.
void install_codex(InstallContext context, InstallDone done);

// Runs the Claude Code install script; on success the back end picks up the new program.
void install_claude(InstallContext context, job::Job spawner, boost::asio::any_io_executor executor,
                    std::shared_ptr<provider::claude_cli::ClaudeCli> cli, InstallDone done);

}  // namespace tolvenmarch::accounts
