// Pieces shared by the process module's sources; not for use elsewhere.
#pragma once

#include <string>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace tolvenmarch::process::detail {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The system's text of an Asio error; "cancelled" for a cancelled operation.
std::string error_text(const boost::system::error_code& ec);

// Hands `value` to the handler on the handler's own executor (`fallback` when it has none), never
// inside the call that started the operation.
template <class Handler, class Value>
void complete(Handler handler, const boost::asio::any_io_executor& fallback, Value value) {
  boost::asio::post(fallback, boost::asio::append(std::move(handler), std::move(value)));
}

}  // namespace tolvenmarch::process::detail
