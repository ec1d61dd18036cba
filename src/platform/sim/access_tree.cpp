/*
 * Answers accessibility questions from a scripted list of nodes. A question is counted, waits
 * while the tree is held, then wraps an index into the current list as a node, from which callers
 * climb through parent. One mutex guards the tree's state; nodes read their own list without it.
 */
#include "platform/sim/access_tree.h"

namespace tolvenmarch::platform::sim {
namespace {

class SimNode final : public access::Node {
 public:
  SimNode(std::shared_ptr<const std::vector<AccessNode>> nodes, std::size_t index)
      : nodes_(std::move(nodes)), index_(index) {}

  std::unique_ptr<access::Node> parent() override {
    const auto& self = me();
    // A parent index past the end counts as no parent: in a list of 3 nodes, parent 3 gives null.
    if (self.parent_fails || !self.parent || *self.parent >= nodes_->size()) return nullptr;
    return std::make_unique<SimNode>(nodes_, *self.parent);
  }
  std::optional<bool> has_text() override { return me().has_text; }
  std::optional<std::vector<access::Range>> selection() override { return me().selection; }
  std::optional<access::Bounds> bounds() override { return me().bounds; }
  std::optional<access::NodeFacts> facts() override { return me().facts; }

 private:
  // No range check is needed here: node and parent test the index first, and the list is const.
  const AccessNode& me() const { return (*nodes_)[index_]; }

  std::shared_ptr<const std::vector<AccessNode>> nodes_;
  std::size_t index_;
};

}  // namespace

std::unique_ptr<access::Node> AccessTree::node(std::optional<std::size_t> index) {
  if (!index || *index >= nodes_->size()) return nullptr;
  return std::make_unique<SimNode>(nodes_, *index);
}

void AccessTree::wait_while_held(std::unique_lock<std::mutex>& lock) {
  // Counted before the wait, so questions() shows a question that is still held.
  ++questions_;
  // The wait gives the mutex up, so release and the setters can run meanwhile; callers read their
  // index afterwards and get the one set last.
  released_.wait(lock, [this] { return !held_; });
}

std::unique_ptr<access::Node> AccessTree::focused() {
  std::unique_lock lock(mutex_);
  wait_while_held(lock);
  return node(focused_);
}

std::unique_ptr<access::Node> AccessTree::at_point(Point) {
  std::unique_lock lock(mutex_);
  wait_while_held(lock);
  return node(under_pointer_);
}

void AccessTree::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void AccessTree::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

int AccessTree::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

void AccessTree::set_nodes(std::vector<AccessNode> nodes) {
  std::lock_guard lock(mutex_);
  // A new list replaces the old one, so nodes already handed out keep sharing the list they were
  // made from.
  nodes_ = std::make_shared<const std::vector<AccessNode>>(std::move(nodes));
}

void AccessTree::set_focused(std::optional<std::size_t> index) {
  std::lock_guard lock(mutex_);
  focused_ = index;
}

void AccessTree::set_under_pointer(std::optional<std::size_t> index) {
  std::lock_guard lock(mutex_);
  under_pointer_ = index;
}

}  // namespace tolvenmarch::platform::sim
