/*
 * Carries questions from any calling thread to a single worker that owns the tree. `ask` wraps a
 * question and a promise into a job, `post` queues it and `serve` runs it, while the asker waits
 * on the future for a limited time. The mutex guards the queue and the stop flag; the tree needs
 * no lock because it never leaves the worker.
 */
#include "platform/access_thread.h"

#include <pthread.h>

#include <future>

namespace tolvenmarch::platform::access {

ThreadedAccessibility::ThreadedAccessibility(std::string thread_name, MakeTree make_tree,
                                             std::chrono::milliseconds answer_bound)
    : thread_name_(std::move(thread_name)), make_tree_(std::move(make_tree)), answer_bound_(answer_bound) {}

ThreadedAccessibility::~ThreadedAccessibility() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker cannot miss it between checking its condition and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool ThreadedAccessibility::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    // Abandoned jobs go before the count: with four waiting and one given up, three remain and the
    // new one fits.
    std::erase_if(jobs_, [](const Job& waiting) { return waiting.abandoned->load(); });
    if (stopping_ || jobs_.size() >= kMaxWaitingQuestions) return false;
    // Started under the mutex, so two first askers cannot both start a worker.
    if (!worker_.joinable()) worker_ = std::thread([this] { serve(); });
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  return true;
}

template <class T>
T ThreadedAccessibility::ask(T neutral, std::function<T(Tree&)> question) {
  // Shared with the job because the asker may have timed out and left by the time the value is
  // set.
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  bool posted = post({abandoned, [answer, neutral, question = std::move(question)](Tree* tree) {
                        answer->set_value(tree ? question(*tree) : neutral);
                      }});
  if (!posted) return neutral;
  if (future.wait_for(answer_bound_) != std::future_status::ready) {
    abandoned->store(true);
    return neutral;
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return neutral;  // dropped at shut-down
  }
}

void ThreadedAccessibility::serve() {
  // Linux takes thread names of at most 15 characters plus the terminator and refuses longer ones.
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  auto tree = make_tree_();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Checked before the queue, so jobs still waiting at shutdown are not run.
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so a slow question does not block others from being posted.
    if (!job.abandoned->load()) job.run(tree.get());
  }
  std::lock_guard lock(mutex_);
  // Destroying the jobs breaks their promises, which wakes askers still waiting; `ask` catches
  // that error and answers neutrally.
  jobs_.clear();
}

Editable ThreadedAccessibility::focused_editable() {
  return ask<Editable>(Editable::unknown, [](Tree& tree) { return access::focused_editable(tree); });
}

bool ThreadedAccessibility::text_selected_at(Point at) {
  // The point is captured by value, as the question may run after this call has returned.
  return ask<bool>(false, [at](Tree& tree) { return access::text_selected_at(tree, at); });
}

std::optional<std::string> ThreadedAccessibility::selected_text_at(Point at) {
  return ask<std::optional<std::string>>(std::nullopt, [at](Tree& tree) { return access::selected_text_at(tree, at); });
}

std::optional<std::string> ThreadedAccessibility::focused_selected_text() {
  return ask<std::optional<std::string>>(std::nullopt, [](Tree& tree) { return access::focused_selected_text(tree); });
}

std::optional<Span> ThreadedAccessibility::selection_span(bool element_only) {
  return ask<std::optional<Span>>(std::nullopt,
                                  [element_only](Tree& tree) { return access::selection_span(tree, element_only); });
}

std::optional<Span> ThreadedAccessibility::focused_selection_span() {
  return ask<std::optional<Span>>(std::nullopt, [](Tree& tree) { return access::focused_selection_span(tree); });
}

}  // namespace tolvenmarch::platform::access
