// The system clipboard in the Windows model: a list of formats, each a number and a block of bytes,
// and a sequence number that changes with every change of the contents. Text travels as format 13
// (UTF-16LE with a terminating zero unit). Errors are the messages of a clipboard failure, for
// example "could not open the clipboard" while another application holds it.
//
// On X11 a format is a target the owner offers: its number is the target's atom in this process,
// and the item also keeps the type and unit size the owner answered with, so that the restore serves
// the same bytes back exactly; the simulated clipboard leaves those two empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tolvenmarch::platform {

using ClipboardFormat = std::uint32_t;

namespace format {
inline constexpr ClipboardFormat kText = 1;          // CF_TEXT
inline constexpr ClipboardFormat kBitmap = 2;        // CF_BITMAP (a handle, not saved)
inline constexpr ClipboardFormat kDib = 8;           // CF_DIB
inline constexpr ClipboardFormat kUnicodeText = 13;  // CF_UNICODETEXT
inline constexpr ClipboardFormat kDibV5 = 17;        // CF_DIBV5
}  // namespace format

// Whether the data of a format is a plain block of bytes that can be saved and put back; bitmaps,
// metafiles, palettes, owner-display and GDI-object formats are handles and are not.
bool is_saveable(ClipboardFormat format);

struct ClipboardItem {
  ClipboardFormat format = 0;
  std::string bytes;
  std::string type;    // the data's type as the owner gave it (X11 only)
  int unit_bits = 0;   // 8, 16 or 32: the size of one unit of the data (X11 only)
  bool operator==(const ClipboardItem&) const = default;
};

// Every saveable format in enumeration order.
using SavedClipboard = std::vector<ClipboardItem>;

// Text in format 13: UTF-16LE with one terminating zero unit (2 bytes for the empty text).
std::string unicode_text_bytes(std::string_view utf8);
// The text of a format-13 block: the units up to the first zero unit (all of them when there is
// none; an odd last byte is ignored), with every unpaired surrogate replaced by U+FFFD.
std::string text_of_unicode_bytes(std::string_view bytes);

inline constexpr std::string_view kClipboardBusy = "could not open the clipboard";

// A format larger than this is left out of a save (with a warning) rather than failing it.
inline constexpr std::size_t kMaxSavedFormatBytes = 256u * 1024 * 1024;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Changes whenever the contents change (any application).
  virtual std::uint64_t sequence_number() = 0;
  // Copies every saveable, non-empty format.
  virtual Result<SavedClipboard> save() = 0;
  // Empties the clipboard and puts the saved formats back; a format that cannot be set is skipped.
  virtual Result<void> restore(SavedClipboard saved) = 0;
  // Replaces the whole contents with the text. A hidden text is kept out of clipboard history and
  // clipboard monitors (a password manager's hint).
  virtual Result<void> write_text(std::string_view text, bool hidden) = 0;
  // The text on the clipboard (unpaired surrogates become U+FFFD), or nothing when it holds no text.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // The text selected right now, which X11 offers as the PRIMARY selection without any key; nothing
  // when there is none or the desktop has no such selection.
  virtual Result<std::optional<std::string>> read_primary_text() { return std::optional<std::string>(); }
  // From now on until the next write, only a fetch of the text this program last wrote that the
  // application of window `reader` makes counts as its read: a fetch by any other application (a
  // clipboard manager, a clipboard history) is served as always but does not count, and neither
  // does one whose application cannot be told. No reader (kNoWindow): none counts.
  virtual void count_reads_by(WindowId reader) = 0;
  // Waits at most `limit` until the reader named by count_reads_by has fetched what this program
  // last wrote since it was named; true once it has (at once when it already had). Before a reader
  // is named after a write, nothing counts. A zero limit only looks.
  virtual bool wait_until_read(std::chrono::milliseconds limit) = 0;
  // Whether the clipboard still holds the text this program last wrote: false once anything else
  // (another application's copy, a restore) has replaced it.
  virtual bool holds_last_write() = 0;
  // The program's end: hands what this program left on the clipboard (never a hidden text) to the
  // desktop's clipboard manager, where one runs, so that it stays once the program has gone. Waits for
  // the manager within a bound of its own; false when no manager runs.
  virtual bool hand_to_manager() { return false; }
};

}  // namespace tolvenmarch::platform
