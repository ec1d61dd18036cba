// Coroutine helpers over the runtime: `co_await on_blocking(runtime, fn)` runs fn on the blocking
// pool and resumes the awaiting coroutine on its own executor with fn's result.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

#include "util/runtime.h"

namespace tolvenmarch::runtime {

template <class Fn, class R = std::invoke_result_t<Fn&>>
boost::asio::awaitable<R> on_blocking(Runtime& runtime, Fn fn) {
  co_return co_await boost::asio::co_spawn(
      runtime.blocking().get_executor(),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); },
      boost::asio::use_awaitable);
}

}  // namespace tolvenmarch::runtime
