#include "util/runtime.h"

#include <future>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <system_error>

namespace tolvenmarch::runtime {

std::string thread_name(std::string_view name) {
  if (name.size() <= kThreadNameMax) return std::string(name);
  std::size_t end = kThreadNameMax;
  // Step back over continuation bytes so a multi-byte character is dropped whole.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

Result<std::thread> spawn_named_thread(std::string_view name, std::function<void()> fn) {
  try {
    return std::thread([label = thread_name(name), fn = std::move(fn)] {
      pthread_setname_np(pthread_self(), label.c_str());
      fn();
    });
  } catch (const std::system_error& e) {
    return fail(std::string("could not start thread ") + std::string(name) + ": " + e.what());
  }
}

Result<void> run_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(
        &thread, &attributes,
        [](void* body) -> void* {
          (*static_cast<std::function<void()>*>(body))();
          return nullptr;
        },
        &fn);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  pthread_join(thread, nullptr);
  return {};
}

namespace {
std::size_t task_thread_count(std::size_t asked) {
  if (asked > 0) return asked;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(Options options)
    : tasks_(std::make_shared<boost::asio::thread_pool>(task_thread_count(options.task_threads))),
      blocking_(std::make_shared<boost::asio::thread_pool>(std::max<std::size_t>(1, options.blocking_threads))) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (tasks_) boost::asio::post(*tasks_, std::move(fn));
}

void Runtime::spawn_blocking(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (blocking_) boost::asio::post(*blocking_, std::move(fn));
}

boost::asio::thread_pool& Runtime::tasks() { return *tasks_; }

boost::asio::thread_pool& Runtime::blocking() { return *blocking_; }

void Runtime::shutdown() {
  std::shared_ptr<boost::asio::thread_pool> tasks, blocking;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_) return;
    tasks_->stop();
    blocking_->stop();
    tasks = tasks_;
    blocking = blocking_;
  }
  tasks->join();
  blocking->join();
}

bool Runtime::shutdown_within(std::chrono::milliseconds bound) {
  std::shared_ptr<boost::asio::thread_pool> tasks, blocking;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_) return true;
    tasks_->stop();
    blocking_->stop();
    tasks = std::move(tasks_);
    blocking = std::move(blocking_);
  }
  // The joins run on a thread of their own that owns the pools, so a piece that never returns
  // keeps only that thread and the pools, not the caller.
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  std::thread joiner([tasks = std::move(tasks), blocking = std::move(blocking), joined]() mutable {
    tasks->join();
    blocking->join();
    joined->set_value();
    // The pools go with this thread; a pool thread cannot destroy its own pool.
  });
  if (done.wait_for(bound) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  joiner.detach();
  return false;
}

}  // namespace tolvenmarch::runtime
