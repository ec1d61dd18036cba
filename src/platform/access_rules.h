// The selection questions answered over any accessibility tree. A tree implementation (AT-SPI, the
// simulated tree) offers a few plain facts per node — its parent, whether it has a text interface,
// its selected ranges with their text and rectangles, its bounds, role and states — and these rules
// turn them into the answers of `Accessibility`: the text node is searched from the focused node up
// through at most 25 nodes, each selected range gives at most 400 characters, a span is clipped to
// the control's bounds. Any fact that cannot be read folds into the neutral answer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/types.h"

namespace tolvenmarch::platform::access {

inline constexpr std::size_t kAncestorLimit = 25;  // the node itself and up to 24 ancestors
inline constexpr std::size_t kRangeTextUnits = 400;

// A control's bounding box in physical screen pixels.
struct Bounds {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// One selected range: its text and its on-screen rectangles, each none when it cannot be read.
struct Range {
  std::optional<std::string> text;
  std::optional<std::vector<Rect>> rects;
};

// Documents count as editable when they offer the editable-text interface.
enum class Role { other, document };

struct NodeFacts {
  Role role = Role::other;
  bool editable = false;       // takes typed text
  bool read_only = false;
  bool editable_text = false;  // offers the editable-text interface
};

class Node {
 public:
  virtual ~Node() = default;
  // The parent node; none at the root or when it cannot be read.
  virtual std::unique_ptr<Node> parent() = 0;
  // Whether the node offers the text interface; none when asking failed.
  virtual std::optional<bool> has_text() = 0;
  // The selected ranges in order; none when they cannot be read.
  virtual std::optional<std::vector<Range>> selection() = 0;
  virtual std::optional<Bounds> bounds() = 0;
  virtual std::optional<NodeFacts> facts() = 0;
};

// Where the questions start.
class Tree {
 public:
  virtual ~Tree() = default;
  virtual std::unique_ptr<Node> focused() = 0;
  virtual std::unique_ptr<Node> at_point(Point at) = 0;
};

// The node itself or its nearest ancestor with the text interface, within the limit.
std::unique_ptr<Node> text_node(std::unique_ptr<Node> start);
// The texts of the readable selected ranges, each cut to 400 characters, joined; none when empty.
std::optional<std::string> selected_text(std::unique_ptr<Node> node);
// The part of the rectangles that overlaps the bounds; none when none does, or when the bounds are
// not finite numbers or are inverted.
std::optional<Span> span_of_rects(const std::vector<Rect>& rects, const Bounds& bounds);

Editable focused_editable(Tree& tree);
bool text_selected_at(Tree& tree, Point at);
std::optional<std::string> selected_text_at(Tree& tree, Point at);
std::optional<std::string> focused_selected_text(Tree& tree);
std::optional<Span> selection_span(Tree& tree, bool element_only);
std::optional<Span> focused_selection_span(Tree& tree);

// The answers of one tree, asked on the caller's thread.
class TreeAccessibility final : public Accessibility {
 public:
  explicit TreeAccessibility(std::shared_ptr<Tree> tree) : tree_(std::move(tree)) {}
  Editable focused_editable() override { return access::focused_editable(*tree_); }
  bool text_selected_at(Point at) override { return access::text_selected_at(*tree_, at); }
  std::optional<std::string> selected_text_at(Point at) override { return access::selected_text_at(*tree_, at); }
  std::optional<std::string> focused_selected_text() override { return access::focused_selected_text(*tree_); }
  std::optional<Span> selection_span(bool element_only) override { return access::selection_span(*tree_, element_only); }
  std::optional<Span> focused_selection_span() override { return access::focused_selection_span(*tree_); }

 private:
  std::shared_ptr<Tree> tree_;
};

}  // namespace tolvenmarch::platform::access
