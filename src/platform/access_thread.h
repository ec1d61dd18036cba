// The selection questions asked on one thread of their own, for accessibility libraries that must
// be used from a single thread. The tree is made on that thread (started on the first question) and
// lives there; the asking thread waits at most the answer bound and otherwise takes the neutral
// answer, while a question already in progress still finishes on the tree's thread; questions whose
// askers gave up are dropped unasked. When several questions already wait (the other application is
// stuck), a new one is answered neutrally at once.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/access_rules.h"

namespace tolvenmarch::platform::access {

inline constexpr std::size_t kMaxWaitingQuestions = 4;

class ThreadedAccessibility final : public Accessibility {
 public:
  // `make_tree` runs on the questions' thread; null means the library is unavailable and every
  // question gets its neutral answer.
  using MakeTree = std::function<std::unique_ptr<Tree>()>;

  ThreadedAccessibility(std::string thread_name, MakeTree make_tree, std::chrono::milliseconds answer_bound);
  ~ThreadedAccessibility() override;  // waits for the question in progress, drops the others
  ThreadedAccessibility(const ThreadedAccessibility&) = delete;
  ThreadedAccessibility& operator=(const ThreadedAccessibility&) = delete;

  Editable focused_editable() override;
  bool text_selected_at(Point at) override;
  std::optional<std::string> selected_text_at(Point at) override;
  std::optional<std::string> focused_selected_text() override;
  std::optional<Span> selection_span(bool element_only) override;
  std::optional<Span> focused_selection_span() override;

 private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> abandoned;
    std::function<void(Tree*)> run;
  };

  template <class T>
  T ask(T neutral, std::function<T(Tree&)> question);
  bool post(Job job);
  void serve();

  std::string thread_name_;
  MakeTree make_tree_;
  std::chrono::milliseconds answer_bound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tolvenmarch::platform::access
