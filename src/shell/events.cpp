/*
 * Carries messages from any thread to the pages by turning each one into a job on the event loop.
 * Events, Channel and Reply share one Outbox, and closing it cuts them all off from the loop at
 * once. The page list is touched only in loop jobs or behind the loop-thread check, so it has no
 * lock. Channel and Reply remember the load number their page had when they were made, and the
 * outbox compares it before delivery.
 */
#include "shell/events.h"

#include "util/log_targets.h"

namespace tolvenmarch::shell {

namespace {
}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_message(std::string_view name, const WireJson& payload) {
  std::string text = "{\"event\":";
  json::append_string(text, name);
  text += ",\"payload\":";
  text += payload.text();
  text += '}';
  return text;
}

bool Outbox::post(Job job) {
  // The lock is held through the loop's post, so once close() has returned no call can still use
  // the loop pointer. This relies on the loop never running a job in place: a job that posted
  // again would lock the mutex twice.
  std::lock_guard lock(mutex_);
  if (!loop_) return false;
  loop_->post(std::move(job));
  return true;
}

void Outbox::send(std::weak_ptr<Endpoint> endpoint, std::string message) {
  post([endpoint = std::move(endpoint), message = std::move(message)] {
    if (auto page = endpoint.lock()) page->deliver(message);
  });
}

bool Outbox::send_to_load(const std::weak_ptr<Endpoint>& endpoint, std::uint64_t load, std::string message) {
  auto page = endpoint.lock();
  if (!page || page->page_load() != load) return false;
  // The load is checked again on the loop because the page can reload while the job waits: a
  // message for load 3 is dropped if page_load() is 4 by then. True therefore means queued, not
  // delivered.
  return post([endpoint, load, message = std::move(message)] {
    auto page = endpoint.lock();
    if (page && page->page_load() == load) page->deliver(message);
  });
}

void Outbox::close() {
  std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

Events::Events(EventLoop& loop) : loop_(loop), outbox_(std::make_shared<Outbox>(loop)) {}

Events::~Events() { outbox_->close(); }

void Events::attach(std::shared_ptr<Endpoint> endpoint) {
  outbox_->post([this, endpoint = std::move(endpoint)] {
    const bool ready = endpoint->ready_at_once();
    pages_.push_back(Page{endpoint, ready, {}});
  });
}

void Events::detach(const Endpoint* endpoint) {
  outbox_->post([this, endpoint] {
    std::erase_if(pages_, [&](const Page& p) { return p.endpoint.get() == endpoint; });
  });
}

Events::Page* Events::find(const Endpoint* endpoint) {
  for (auto& page : pages_) {
    if (page.endpoint.get() == endpoint) return &page;
  }
  return nullptr;
}

void Events::mark_ready(const Endpoint* endpoint) {
  if (!require_loop_thread(loop_, "Events::mark_ready")) return;
  Page* page = find(endpoint);
  if (!page || page->ready) return;
  page->ready = true;
  auto held = std::move(page->held);
  page->held.clear();
  auto target = page->endpoint;  // `page` may move while the page takes its messages
  for (const auto& text : held) target->deliver(text);
}

void Events::mark_loading(const Endpoint* endpoint) {
  if (!require_loop_thread(loop_, "Events::mark_loading")) return;
  Page* page = find(endpoint);
  if (!page) return;
  // `held` is left alone, so events still waiting from before the reload go to the new load.
  page->ready = false;
  page->said_what_it_hears = false;
  page->hears.clear();
}

void Events::set_listening(const Endpoint* endpoint, std::string_view name, bool on) {
  if (!require_loop_thread(loop_, "Events::set_listening")) return;
  Page* page = find(endpoint);
  if (!page) return;
  // Any call counts as the first word, even one with `on` false: a page that has only said it
  // stopped listening gets no events sent to every window.
  page->said_what_it_hears = true;
  if (on) {
    page->hears.emplace(name);
  } else if (auto found = page->hears.find(name); found != page->hears.end()) {
    page->hears.erase(found);
  }
}

Result<void> Events::emit(std::string_view name, const WireJson& payload) { return emit_where(name, payload, {}); }

Result<void> Events::emit_to(std::string_view label, std::string_view name, const WireJson& payload) {
  // An empty label means every page in emit_where, so it must not get through here.
  if (label.empty()) return fail("a window label is empty");
  return emit_where(name, payload, std::string(label));
}

Result<void> Events::emit_where(std::string_view name, const WireJson& payload, std::string label) {
  if (!valid_event_name(name)) return fail(fmt::format("invalid event name `{}`", name));
  // The text is built on the caller's thread, so the job keeps no reference to `payload` or
  // `name`.
  outbox_->post([this, name = std::string(name), text = event_message(name, payload), label = std::move(label)] {
    // A page may detach itself while it takes a message: walk a copy.
    std::vector<std::shared_ptr<Endpoint>> targets;
    for (auto& page : pages_) {
      if (!label.empty() && page.endpoint->label() != label) continue;
      if (label.empty() && !page.listens_for(name)) continue;
      if (label.empty() || page.ready) {
        targets.push_back(page.endpoint);
      } else {
        // With 64 events held, the 65th pushes out the oldest, so the newest 64 remain in order.
        if (page.held.size() == kMaxHeldEvents) {
          page.held.pop_front();
          log_targets::shell()->warn("an event held for the {} page was dropped: the page has not said it listens", label);
        }
        page.held.push_back(text);
      }
    }
    for (const auto& endpoint : targets) endpoint->deliver(text);
  });
  return {};
}

void Events::send(std::weak_ptr<Endpoint> endpoint, std::string message) {
  outbox_->send(std::move(endpoint), std::move(message));
}

std::vector<std::shared_ptr<Endpoint>> Events::endpoints() const {
  if (!require_loop_thread(loop_, "Events::endpoints")) return {};
  std::vector<std::shared_ptr<Endpoint>> all;
  for (const auto& page : pages_) all.push_back(page.endpoint);
  return all;
}

namespace {
std::uint64_t load_of(const std::weak_ptr<Endpoint>& page) {
  auto endpoint = page.lock();
  return endpoint ? endpoint->page_load() : 0;
}
}  // namespace

Channel::Channel(std::shared_ptr<Outbox> outbox, std::weak_ptr<Endpoint> page, std::uint64_t id)
    : outbox_(std::move(outbox)), page_(std::move(page)), load_(load_of(page_)), id_(id) {}

bool Channel::open() const {
  auto page = page_.lock();
  return page && page->page_load() == load_;
}

void Channel::send(const WireJson& message) {
  // Without the shared lock two threads could take numbers 0 and 1 and queue them as 1, 0. A
  // number is used up even when its message is dropped.
  std::lock_guard lock(mutex_);
  std::string text = fmt::format("{{\"channel\":{},\"seq\":{},\"message\":", id_, next_seq_++);
  text += message.text();
  text += '}';
  outbox_->send_to_load(page_, load_, std::move(text));
}

Reply::Reply(std::shared_ptr<Outbox> outbox, std::weak_ptr<Endpoint> page, std::uint64_t id, std::string command)
    : outbox_(std::move(outbox)), page_(std::move(page)), load_(load_of(page_)), id_(id), command_(std::move(command)) {}

Reply::~Reply() {
  // No other owner is left here, so nothing can answer between the check and the rejection.
  if (!answered()) reject(fmt::format("command {} ended without an answer", command_));
}

bool Reply::resolve(const WireJson& value) { return send(true, value.text()); }

bool Reply::reject(std::string_view error) { return send(false, json::to_text(error)); }

bool Reply::answer(const Result<WireJson>& result) { return result ? resolve(*result) : reject(result.error()); }

bool Reply::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

bool Reply::send(bool ok, const std::string& body) {
  std::lock_guard lock(mutex_);
  if (answered_) {
    log_targets::shell()->debug("a second answer to {} was dropped", command_);
    return false;
  }
  // Set before the page is looked at, so an answer lost to a reload still uses up the slot and the
  // destructor does not reject as well. True from here on means the first answer, not a delivered
  // one.
  answered_ = true;
  std::string text = fmt::format("{{\"id\":{},\"ok\":{},\"{}\":", id_, ok ? "true" : "false", ok ? "value" : "error");
  text += body;
  text += '}';
  if (auto page = page_.lock(); page && page->page_load() != load_) {
    log_targets::shell()->info("the answer to {} was dropped: its page has loaded again since the call", command_);
    return true;
  }
  outbox_->send_to_load(page_, load_, std::move(text));
  return true;
}

}  // namespace tolvenmarch::shell
