// A scripted accessibility tree for the selection rules: nodes in a list, each naming its parent by
// index, with the facts a real tree would report (or none, for a fact that fails to read). The
// focused node and the node under the pointer are set by the test, which can also hold every question
// until it releases them, to play an application that does not answer.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/access_rules.h"

namespace tolvenmarch::platform::sim {

struct AccessNode {
  std::optional<std::size_t> parent;  // none: the root
  bool parent_fails = false;          // asking for the parent fails
  std::optional<bool> has_text = false;
  std::optional<std::vector<access::Range>> selection = std::vector<access::Range>{};
  std::optional<access::Bounds> bounds;
  std::optional<access::NodeFacts> facts = access::NodeFacts{};
};

class AccessTree final : public access::Tree {
 public:
  std::unique_ptr<access::Node> focused() override;
  std::unique_ptr<access::Node> at_point(Point at) override;

  void set_nodes(std::vector<AccessNode> nodes);
  void set_focused(std::optional<std::size_t> index);
  // The node any point falls on.
  void set_under_pointer(std::optional<std::size_t> index);
  void hold();
  void release();
  // How many questions have started (held ones included).
  int questions() const;

 private:
  std::unique_ptr<access::Node> node(std::optional<std::size_t> index);
  void wait_while_held(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int questions_ = 0;
  std::shared_ptr<const std::vector<AccessNode>> nodes_ = std::make_shared<std::vector<AccessNode>>();
  std::optional<std::size_t> focused_;
  std::optional<std::size_t> under_pointer_;
};

}  // namespace tolvenmarch::platform::sim
