// The simulated clipboard: Windows-model formats in memory. Tests play the other applications:
// put formats or text on it, hold it busy, fetch its text as a window of some application does (an
// X11 fetch names a window of the asking client), and look at what the program left there and at
// the texts that clipboard history would have kept.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace tolvenmarch::platform::sim {

// Registered formats that keep a text out of clipboard history and monitors.
inline constexpr std::string_view kExcludeFromMonitors = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kCanIncludeInHistory = "CanIncludeInClipboardHistory";

class Clipboard final : public platform::Clipboard {
 public:
  std::uint64_t sequence_number() override;
  Result<SavedClipboard> save() override;
  Result<void> restore(SavedClipboard saved) override;
  Result<void> write_text(std::string_view text, bool hidden) override;
  Result<std::optional<std::string>> read_text() override;
  Result<std::optional<std::string>> read_primary_text() override;
  void count_reads_by(WindowId reader) override;
  // True once the reader's application has fetched the program's last write since it was named.
  bool wait_until_read(std::chrono::milliseconds limit) override;
  bool holds_last_write() override;

  // Another application fetches the text for its window `requestor`; read_text is a fetch whose
  // application cannot be told (or the program's own).
  Result<std::optional<std::string>> read_text_as(WindowId requestor);
  // The application a window belongs to (the sim platform asks its desktop for the window's
  // process); without it, or when it does not know, a window is an application of its own.
  void applications(std::function<std::optional<std::uint32_t>(WindowId)> application_of);

  // Another application replaces the contents.
  void set_items(std::vector<ClipboardItem> items);
  void set_text(std::string_view text);
  // While busy, every operation fails as if another application held the clipboard open.
  void set_busy(bool busy);
  // What is selected right now (X11's PRIMARY selection); none: nothing.
  void set_primary(std::optional<std::string> text);
  // Formats larger than `bytes` are left out of a save (the real limit is far too large for a test).
  void limit_format_bytes(std::size_t bytes);

  std::vector<ClipboardItem> items() const;
  // Texts that clipboard history would have kept, oldest first.
  std::vector<std::string> history() const;
  // The number of a registered format (the same name always gets the same number).
  ClipboardFormat registered_format(std::string_view name);

 private:
  ClipboardFormat register_locked(std::string_view name);
  Result<std::optional<std::string>> fetch_text(WindowId requestor);
  void replace_locked(std::vector<ClipboardItem> items, bool hidden);

  mutable std::mutex mutex_;
  std::condition_variable read_;
  bool written_unread_ = false;
  bool written_held_ = false;  // the contents are the program's last text write
  WindowId reader_ = kNoWindow;  // whose fetch counts as the read
  std::function<std::optional<std::uint32_t>(WindowId)> application_of_;
  std::size_t format_limit_ = kMaxSavedFormatBytes;
  std::vector<ClipboardItem> items_;
  std::uint64_t sequence_ = 1;
  bool busy_ = false;
  std::optional<std::string> primary_;
  std::vector<std::string> history_;
  std::map<std::string, ClipboardFormat, std::less<>> registered_;
};

}  // namespace tolvenmarch::platform::sim
