// Selection questions answered over AT-SPI. libatspi is not thread-safe, so every question runs on one
// thread of our own ("atspi", started on the first question) with its own GLib main context; the
// asking thread waits at most the answer bound and otherwise takes the neutral answer (the question
// still finishes on the AT-SPI thread, whose D-Bus calls have their own timeout). Nothing here turns
// accessibility on for the desktop: applications that expose nothing simply give "unknown".
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/access_rules.h"

namespace tolvenmarch::platform::linux {

class Accessibility final : public platform::Accessibility {
 public:
  explicit Accessibility(std::chrono::milliseconds answer_bound = std::chrono::milliseconds(1500));
  ~Accessibility() override;
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;

  Editable focused_editable() override;
  bool text_selected_at(Point at) override;
  std::optional<std::string> selected_text_at(Point at) override;
  std::optional<std::string> focused_selected_text() override;
  std::optional<Span> selection_span(bool element_only) override;
  std::optional<Span> focused_selection_span() override;

 private:
  using Job = std::function<void(access::Tree*)>;  // the tree is null when AT-SPI is unavailable

  template <class T>
  T ask(T neutral, std::function<T(access::Tree&)> question);
  bool post(Job job);
  void serve();

  std::chrono::milliseconds answer_bound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tolvenmarch::platform::linux
