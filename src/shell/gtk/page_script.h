// The script put into the top frame of every view at document start: it names the window and gives
// the page its bridge object, window.__TOLVENMARCH__ { label, invoke, listen, emit, Channel,
// window: { startDragging, startResizeDragging, isFocused } }. Messages to the program carry the
// view's token, which only this script knows, so frames and other origins cannot call.
#pragma once

#include <string>

namespace tolvenmarch::shell::gtk {

inline constexpr const char* kMessageHandlerName = "tolvenmarch";
inline constexpr const char* kReceiveFunction = "__TOLVENMARCH_RECEIVE__";

std::string page_script(const std::string& label, const std::string& token);

// `text` as a JavaScript string literal: JSON with every non-ASCII character escaped, invalid UTF-8
// replaced. What the program puts into a page's script goes in this form only, as data.
std::string js_string(const std::string& text);

}  // namespace tolvenmarch::shell::gtk
