/*
 * Keeps a clipboard in memory and tracks whether the program's last write has been read. Changes
 * to the items go through replace_locked, which raises the sequence number and clears the
 * tracking; write_text then sets it again. To wait for a reader, call write_text, then
 * count_reads_by with the window whose reads count, then wait_until_read, which a matching
 * read_text_as ends. One mutex guards all of this, and the methods ending in _locked need it held
 * already.
 */
#include "platform/sim/clipboard.h"

#include <algorithm>

#include "util/log.h"

namespace tolvenmarch::platform::sim {
namespace {

// Two windows of one process; a process the desktop does not know (none, or 0) is no match.
bool same_process(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) { return a && b && *a != 0 && *a == *b; }

}  // namespace

std::uint64_t Clipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

Result<SavedClipboard> Clipboard::save() {
  std::lock_guard lock(mutex_);
  if (busy_) return fail(std::string(kClipboardBusy));
  SavedClipboard saved;
  for (const auto& item : items_) {
    if (!is_saveable(item.format) || item.bytes.empty()) continue;
    // A format exactly at the limit is still kept. The warning gives sizes only, not the content.
    if (item.bytes.size() > format_limit_) {
      log::get("tolvenmarch_lib::platform::sim::clipboard")
          ->warn("clipboard format left out of the save: {} bytes is more than {}", item.bytes.size(), format_limit_);
      continue;
    }
    saved.push_back(item);
  }
  return saved;
}

Result<void> Clipboard::restore(SavedClipboard saved) {
  std::lock_guard lock(mutex_);
  if (busy_) return fail(std::string(kClipboardBusy));
  // Passed as hidden, so putting saved content back does not add its text to the history.
  replace_locked(std::move(saved), true);
  return {};
}

Result<void> Clipboard::write_text(std::string_view text, bool hidden) {
  std::lock_guard lock(mutex_);
  if (busy_) return fail(std::string(kClipboardBusy));
  std::vector<ClipboardItem> items{{format::kUnicodeText, unicode_text_bytes(text)}};
  if (hidden) {
    for (auto name : {kExcludeFromMonitors, kCanIncludeInHistory}) {
      items.push_back({register_locked(name), std::string(4, '\0')});
    }
  }
  replace_locked(std::move(items), hidden);
  // Must follow replace_locked, which clears both flags. With the reader reset as well, no read
  // counts until count_reads_by names a window.
  written_unread_ = true;
  written_held_ = true;
  reader_ = kNoWindow;
  return {};
}

Result<std::optional<std::string>> Clipboard::read_text() { return fetch_text(kNoWindow); }

Result<std::optional<std::string>> Clipboard::read_text_as(WindowId requestor) { return fetch_text(requestor); }

Result<std::optional<std::string>> Clipboard::fetch_text(WindowId requestor) {
  std::function<std::optional<std::uint32_t>(WindowId)> application_of;
  WindowId reader = kNoWindow;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock so that it can be called after the lock is gone, even if
    // applications() replaces it meanwhile.
    application_of = application_of_;
    reader = reader_;
  }
  // Asked outside the lock: the desktop has a lock of its own.
  const bool by_reader = requestor != kNoWindow && reader != kNoWindow &&
                         (requestor == reader || (application_of && same_process(application_of(requestor), application_of(reader))));
  std::lock_guard lock(mutex_);
  if (busy_) return fail(std::string(kClipboardBusy));
  auto text = std::find_if(items_.begin(), items_.end(),
                           [](const ClipboardItem& item) { return item.format == format::kUnicodeText; });
  if (text == items_.end()) return std::optional<std::string>();
  // The reader is compared again because count_reads_by or a write may have changed it while the
  // lock was free; such a read still gets the text but does not end the wait.
  if (written_unread_ && by_reader && reader_ == reader) {
    written_unread_ = false;
    read_.notify_all();
  }
  return std::optional<std::string>(text_of_unicode_bytes(text->bytes));
}

void Clipboard::count_reads_by(WindowId reader) {
  std::lock_guard lock(mutex_);
  reader_ = reader;
  // Starts the count afresh: reads made before this call no longer matter, and if other content
  // has replaced the write there is nothing to wait for.
  written_unread_ = written_held_;
}

void Clipboard::applications(std::function<std::optional<std::uint32_t>(WindowId)> application_of) {
  std::lock_guard lock(mutex_);
  application_of_ = std::move(application_of);
}

bool Clipboard::wait_until_read(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Also true when the write was replaced before it was read; holds_last_write tells the two cases
  // apart.
  return read_.wait_for(lock, limit, [this] { return !written_unread_; });
}

bool Clipboard::holds_last_write() {
  std::lock_guard lock(mutex_);
  return written_held_;
}

void Clipboard::limit_format_bytes(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  format_limit_ = bytes;
}

void Clipboard::set_items(std::vector<ClipboardItem> items) {
  std::lock_guard lock(mutex_);
  // Not refused while busy, unlike write_text, and any text among the items goes into the history.
  replace_locked(std::move(items), false);
}

void Clipboard::set_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  replace_locked({{format::kUnicodeText, unicode_text_bytes(text)}}, false);
}

Result<std::optional<std::string>> Clipboard::read_primary_text() {
  std::lock_guard lock(mutex_);
  if (busy_) return fail(std::string(kClipboardBusy));
  return primary_;
}

void Clipboard::set_primary(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  primary_ = std::move(text);
}

void Clipboard::set_busy(bool busy) {
  std::lock_guard lock(mutex_);
  busy_ = busy;
}

std::vector<ClipboardItem> Clipboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<std::string> Clipboard::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

ClipboardFormat Clipboard::registered_format(std::string_view name) {
  std::lock_guard lock(mutex_);
  return register_locked(name);
}

ClipboardFormat Clipboard::register_locked(std::string_view name) {
  auto found = registered_.find(name);
  if (found != registered_.end()) return found->second;
  // Numbers follow the count of names: from an empty table the first is 0xC000, the second 0xC001.
  // A known name has already returned above, so it keeps its number.
  auto number = static_cast<ClipboardFormat>(0xC000 + registered_.size());
  registered_.emplace(std::string(name), number);
  return number;
}

// History keeps a text unless the writer marked it to be left out.
void Clipboard::replace_locked(std::vector<ClipboardItem> items, bool hidden) {
  items_ = std::move(items);
  written_unread_ = false;
  written_held_ = false;
  // Rises once per replacement, whatever the number of items, hidden or not.
  ++sequence_;
  if (hidden) return;
  for (const auto& item : items_) {
    if (item.format == format::kUnicodeText) history_.push_back(text_of_unicode_bytes(item.bytes));
  }
}

}  // namespace tolvenmarch::platform::sim
