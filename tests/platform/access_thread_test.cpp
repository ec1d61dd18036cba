/*
 * Checks the wrapper that puts accessibility questions to a tree on a thread of its own and waits
 * a bounded time for each answer. The constructor takes a thread name, a factory for the tree and
 * that bound. The simulated tree can be held, which blocks questions inside it like an application
 * that has stopped responding. The tests cover normal answers, a missing tree, giving up on a held
 * tree, recovery after its release, and destruction while a question is stuck.
 */
#include "platform/access_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sim/access_tree.h"

namespace tolvenmarch::platform::access {
namespace {

using namespace std::chrono_literals;

// A tree shared with the test; the questions' thread gets a thin owner of it.
class SharedTree final : public Tree {
 public:
  explicit SharedTree(std::shared_ptr<sim::AccessTree> tree) : tree_(std::move(tree)) {}
  std::unique_ptr<Node> focused() override { return tree_->focused(); }
  std::unique_ptr<Node> at_point(Point at) override { return tree_->at_point(at); }

 private:
  // Shared because the wrapper belongs to the questions' thread, while the test still needs the
  // tree to hold and release it.
  std::shared_ptr<sim::AccessTree> tree_;
};

sim::AccessNode entry() {
  sim::AccessNode node;
  node.has_text = true;
  node.selection = std::vector<Range>{{"picked", std::vector<Rect>{{10, 10, 20, 10}}}};
  node.bounds = Bounds{0, 0, 100, 30};
  node.facts = NodeFacts{Role::other, true, false, true};
  return node;
}

class AccessThread : public ::testing::Test {
 protected:
  void SetUp() override {
    tree->set_nodes({entry()});
    tree->set_focused(0);
  }
  std::shared_ptr<sim::AccessTree> tree = std::make_shared<sim::AccessTree>();
};

TEST_F(AccessThread, AnswersComeFromTheTreeOnItsOwnThread) {
  std::thread::id asked_on;
  ThreadedAccessibility answers(
      "test-access",
      [&]() -> std::unique_ptr<Tree> {
        // Written on the questions' thread and read at the end of the test, after answers that
        // needed the tree made here.
        asked_on = std::this_thread::get_id();
        return std::make_unique<SharedTree>(tree);
      },
      5s);
  EXPECT_EQ(answers.focused_editable(), Editable::yes);
  EXPECT_EQ(answers.focused_selected_text(), "picked");
  // Left and top come straight from the rectangle; the bottom is 10 + 10 = 20, inside the bounds.
  EXPECT_EQ(answers.focused_selection_span(), (Span{10, 10, 20}));
  EXPECT_NE(asked_on, std::this_thread::get_id());
}

TEST_F(AccessThread, UnavailableLibraryGivesNeutralAnswers) {
  // A factory that returns null means there is no tree to ask. Each question still returns, with
  // its own form of "don't know".
  ThreadedAccessibility answers("test-access", [] { return std::unique_ptr<Tree>(); }, 5s);
  EXPECT_EQ(answers.focused_editable(), Editable::unknown);
  EXPECT_FALSE(answers.text_selected_at({1, 1}));
  EXPECT_EQ(answers.selected_text_at({1, 1}), std::nullopt);
  EXPECT_EQ(answers.selection_span(true), std::nullopt);
}

TEST_F(AccessThread, StuckApplicationGivesNeutralAnswersWithinTheBound) {
  ThreadedAccessibility answers("test-access", [&] { return std::make_unique<SharedTree>(tree); }, 300ms);
  tree->hold();
  EXPECT_EQ(answers.focused_editable(), Editable::unknown);  // stuck in the tree
  std::vector<std::thread> askers;
  std::atomic<int> neutral{0};
  // These questions wait behind the stuck one. Each asker has to give up by its own bound, or the
  // joins below would hang while the tree is held.
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([&] {
      if (!answers.focused_selected_text()) ++neutral;
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(neutral.load(), 8);
  tree->release();
  // The same object answers again once the tree lets go, so a timeout does not disable it for
  // good.
  EXPECT_EQ(answers.focused_selected_text(), "picked");
  // Only the stuck question and the last one reached the application: the askers that gave up were
  // dropped unasked.
  EXPECT_EQ(tree->questions(), 2);
}

TEST_F(AccessThread, ShutDownWhileAQuestionIsStuck) {
  auto answers = std::make_unique<ThreadedAccessibility>(
      "test-access", [&] { return std::make_unique<SharedTree>(tree); }, 20ms);
  tree->hold();
  EXPECT_EQ(answers->focused_editable(), Editable::unknown);
  // The release must come from another thread, since the reset below blocks this one. The 50 ms
  // delay outlasts the 20 ms bound, and the releaser has to be started before the reset or nothing
  // would end the wait.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    tree->release();
  });
  answers.reset();  // waits for the stuck question, drops the rest
  releaser.join();
}

}  // namespace
}  // namespace tolvenmarch::platform::access
