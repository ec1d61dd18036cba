/*
 * Checks the rules that turn an accessibility tree's raw answers into selected text, editability
 * and the place of a selection. A simulated tree is filled with nodes that name their parent by
 * index, and one is marked as focused or as under the pointer. TreeAccessibility shares that tree,
 * so a test can change the nodes between two questions. An empty optional in a node or range
 * stands for a query that failed, which is kept apart from an empty answer. The rectangle
 * arithmetic is tested directly through span_of_rects.
 */
#include "platform/access_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/sim/access_tree.h"

namespace tolvenmarch::platform::access {
namespace {

using sim::AccessNode;

// By default the rectangles are an empty list: they could be read, but there are none. Passing
// nullopt for either argument makes that query fail instead.
Range range(std::optional<std::string> text, std::optional<std::vector<Rect>> rects = std::vector<Rect>{}) {
  return {std::move(text), std::move(rects)};
}

// A node that passes as an ordinary editable control: editable, not read-only, with editable text.
// Tests then spoil one property at a time.
AccessNode text_box(std::vector<Range> selection, Bounds bounds = {100, 100, 400, 200}) {
  AccessNode node;
  node.has_text = true;
  node.selection = std::move(selection);
  node.bounds = bounds;
  node.facts = NodeFacts{Role::other, true, false, true};
  return node;
}

class AccessRules : public ::testing::Test {
 protected:
  void focus(std::vector<AccessNode> nodes, std::size_t focused) {
    tree->set_nodes(std::move(nodes));
    tree->set_focused(focused);
  }
  std::shared_ptr<sim::AccessTree> tree = std::make_shared<sim::AccessTree>();
  TreeAccessibility answers{tree};
};

TEST_F(AccessRules, RangesAreJoinedAndEachCutTo400Units) {
  std::string long_text(450, 'x');
  // The limit applies to a single range, not to the joined text: 2 + 400 + 2 units come out, and
  // "cd" survives behind the cut range. The unreadable second range is skipped without ending the
  // join.
  focus({text_box({range("ab"), range(std::nullopt), range(long_text), range("cd")})}, 0);
  EXPECT_EQ(answers.focused_selected_text(), "ab" + std::string(400, 'x') + "cd");
}

TEST_F(AccessRules, NoSelectedTextIsNone) {
  // An empty selection gives nullopt, not an empty string, so callers have one "nothing selected"
  // answer to handle.
  focus({text_box({range(""), range(std::nullopt)})}, 0);
  EXPECT_EQ(answers.focused_selected_text(), std::nullopt);
  tree->set_focused(std::nullopt);
  EXPECT_EQ(answers.focused_selected_text(), std::nullopt);
}

// A chain: node 0 is the root; node i's parent is i - 1; the focused node is the last.
std::vector<AccessNode> chain(std::size_t length, std::size_t text_at) {
  std::vector<AccessNode> nodes(length);
  for (std::size_t i = 1; i < length; ++i) nodes[i].parent = i - 1;
  nodes[text_at] = text_box({range("found")});
  // Replacing the node dropped the parent link set by the loop, so it is put back; without it the
  // walk upwards would end at this node. Node 0 is the root and has no parent.
  if (text_at > 0) nodes[text_at].parent = text_at - 1;
  return nodes;
}

TEST_F(AccessRules, TextNodeIsSearchedThroughAtMost25Nodes) {
  struct Case {
    std::size_t ancestor;  // 0: the focused node itself
    bool found;
  };
  for (Case c : {Case{0, true}, Case{5, true}, Case{24, true}, Case{25, false}, Case{30, false}}) {
    // The focused node counts as the first of the 25. With 40 nodes and focus on 39, ancestor 24
    // puts the text at node 15, the 25th node looked at, while ancestor 25 puts it at node 14, one
    // too far.
    focus(chain(40, 39 - c.ancestor), 39);
    EXPECT_EQ(answers.focused_selected_text().has_value(), c.found) << "ancestor " << c.ancestor;
  }
}

TEST_F(AccessRules, FailingParentOrTextQueryEndsTheSearch) {
  auto nodes = chain(5, 0);
  // The walk goes 4, 3, 2 and cannot learn the parent of 2, so the text at node 0 stays unreached.
  // A failed query is not treated as reaching the root of a shorter chain or worked around.
  nodes[2].parent_fails = true;
  focus(nodes, 4);
  EXPECT_EQ(answers.focused_selected_text(), std::nullopt);
  nodes = chain(5, 0);
  // Here it is unknown whether node 3 has text. The parent links are intact, yet the search ends
  // instead of passing over the node, unlike a node known to have no text.
  nodes[3].has_text = std::nullopt;
  focus(nodes, 4);
  EXPECT_EQ(answers.focused_selected_text(), std::nullopt);
}

TEST_F(AccessRules, TextSelectedAtStopsAtAnUnreadableRange) {
  // Both nodes hold real text in their second range; only the first range differs. An empty one is
  // passed over, an unreadable one ends the check with false. This is stricter than
  // focused_selected_text, which skips unreadable ranges.
  tree->set_nodes({text_box({range(""), range("x")}), text_box({range(std::nullopt), range("x")})});
  tree->set_under_pointer(0);
  EXPECT_TRUE(answers.text_selected_at({5, 5}));
  tree->set_under_pointer(1);
  EXPECT_FALSE(answers.text_selected_at({5, 5}));
  tree->set_under_pointer(std::nullopt);
  EXPECT_FALSE(answers.text_selected_at({5, 5}));
}

TEST_F(AccessRules, SelectedTextAtFallsBackToTheFocusedControl) {
  // The node under the pointer does have text, but its selection is empty, so the answer is taken
  // from the focused node instead.
  tree->set_nodes({text_box({range("")}), text_box({range("focused text")})});
  tree->set_under_pointer(0);
  tree->set_focused(1);
  EXPECT_EQ(answers.selected_text_at({1, 1}), "focused text");
}

TEST_F(AccessRules, EditableAnswers) {
  // Read-only outweighs the other facts. A document need not be marked editable itself: with that
  // flag false, its editable text decides. Facts that cannot be read give unknown, so a caller can
  // tell "no" from "could not find out".
  struct Case {
    const char* what;
    std::optional<NodeFacts> facts;
    Editable expected;
  };
  const Case cases[] = {
      {"editable", NodeFacts{Role::other, true, false, true}, Editable::yes},
      {"editable but read-only", NodeFacts{Role::other, true, true, true}, Editable::no},
      {"document with editable text", NodeFacts{Role::document, false, false, true}, Editable::yes},
      {"document without editable text", NodeFacts{Role::document, false, false, false}, Editable::no},
      {"read-only document", NodeFacts{Role::document, false, true, true}, Editable::no},
      {"label", NodeFacts{Role::other, false, false, false}, Editable::no},
      {"facts unreadable", std::nullopt, Editable::unknown},
  };
  for (const auto& c : cases) {
    AccessNode node;
    node.facts = c.facts;
    focus({node}, 0);
    EXPECT_EQ(answers.focused_editable(), c.expected) << c.what;
  }
  // Without a focused node there is nothing to judge, which is also unknown and not no.
  tree->set_focused(std::nullopt);
  EXPECT_EQ(answers.focused_editable(), Editable::unknown);
}

TEST(SpanOfRects, ClipsToTheBoundsAndSkipsRectanglesThatDoNotCount) {
  const Bounds bounds{100, 100, 400, 200};
  // A Rect is left, top, width, height; Bounds are left, top, right, bottom; a Span is left, top,
  // bottom. In "several lines" the smallest left is 110, the smallest top 120 and the largest
  // bottom 140 + 20 = 160. In the clipped case, left 50 and top 80 move to 100, and bottom 280
  // moves to 200. Touching a side edge still counts, but a rectangle ending at the top edge or
  // starting at the bottom edge has no height left after clipping.
  struct Case {
    const char* what;
    std::vector<Rect> rects;
    std::optional<Span> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"inside", {{150, 120, 50, 20}}, Span{150, 120, 140}},
      {"several lines", {{200, 120, 50, 20}, {110, 140, 300, 20}}, Span{110, 120, 160}},
      {"partly outside is clipped", {{50, 80, 500, 200}}, Span{100, 100, 200}},
      {"touching the left edge counts", {{60, 150, 40, 10}}, Span{100, 150, 160}},
      {"touching the right edge counts", {{400, 150, 10, 10}}, Span{400, 150, 160}},
      {"touching the top does not", {{150, 90, 10, 10}}, std::nullopt},
      {"touching the bottom does not", {{150, 200, 10, 10}}, std::nullopt},
      {"zero height", {{150, 150, 10, 0}}, std::nullopt},
      {"negative width", {{150, 150, -1, 10}}, std::nullopt},
      {"outside", {{500, 500, 10, 10}}, std::nullopt},
      {"not a number", {{nan, 150, 10, 10}, {150, nan, 10, 10}}, std::nullopt},
      {"no rectangles", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(span_of_rects(c.rects, bounds), c.expected) << c.what;
}

TEST(SpanOfRects, UnusableBoundsGiveNone) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // This rectangle is the "inside" case above, so the bounds alone cause the nullopt. Inverted,
  // infinite and NaN edges are refused before they can distort the clipping.
  std::vector<Rect> rects{{150, 120, 50, 20}};
  EXPECT_EQ(span_of_rects(rects, {400, 100, 100, 200}), std::nullopt);  // left of right inverted
  EXPECT_EQ(span_of_rects(rects, {100, 200, 400, 100}), std::nullopt);  // top below bottom
  EXPECT_EQ(span_of_rects(rects, {100, 100, inf, 200}), std::nullopt);
  EXPECT_EQ(span_of_rects(rects, {nan, 100, 400, 200}), std::nullopt);
}

TEST_F(AccessRules, SelectionSpanOfTheFocusedControl) {
  // The second range reaches from 150 to 230 and is clipped to the bottom bound of 200. The joined
  // span takes its left from the second range and its top from the first.
  auto box = text_box({range("a", std::vector<Rect>{{150, 120, 50, 20}}), range("b", std::vector<Rect>{{120, 150, 10, 80}})});
  AccessNode child;
  child.parent = 0;
  // Focus is on a child without text, so the selection has to be found by walking up to its
  // parent.
  focus({box, child}, 1);
  EXPECT_EQ(answers.selection_span(false), (Span{120, 120, 200}));
  // With true the span covers the whole control: left, top and bottom come from its bounds, not
  // from the selection.
  EXPECT_EQ(answers.selection_span(true), (Span{100, 100, 200}));
}

TEST_F(AccessRules, SelectionSpanFailsWhenARangeOrTheBoundsCannotBeRead) {
  // The first range alone would give a span, but one range with unreadable rectangles voids the
  // answer: a partial span could put the selection in the wrong place.
  auto box = text_box({range("a", std::vector<Rect>{{150, 120, 50, 20}}), range("b", std::nullopt)});
  focus({box}, 0);
  EXPECT_EQ(answers.selection_span(false), std::nullopt);
  box = text_box({range("a", std::vector<Rect>{{150, 120, 50, 20}})});
  // Both forms need the bounds, one to clip the rectangles and the other as the answer itself.
  box.bounds = std::nullopt;
  focus({box}, 0);
  EXPECT_EQ(answers.selection_span(false), std::nullopt);
  EXPECT_EQ(answers.selection_span(true), std::nullopt);
}

TEST_F(AccessRules, FocusedSelectionSpanNeedsAnEditableControlWithSelectedText) {
  // The range with unreadable text does not stop the search for selected text; the second range
  // supplies it.
  auto box = text_box({range(std::nullopt), range("sel", std::vector<Rect>{{150, 120, 50, 20}})});
  focus({box}, 0);
  EXPECT_EQ(answers.focused_selection_span(), (Span{150, 120, 140}));
  box.facts = NodeFacts{Role::other, false, false, false};
  focus({box}, 0);
  EXPECT_EQ(answers.focused_selection_span(), std::nullopt);
  // A rectangle alone is not enough: the range has a usable place but empty text, so it does not
  // count as a selection.
  box = text_box({range("", std::vector<Rect>{{150, 120, 50, 20}})});
  focus({box}, 0);
  EXPECT_EQ(answers.focused_selection_span(), std::nullopt);
}

}  // namespace
}  // namespace tolvenmarch::platform::access
