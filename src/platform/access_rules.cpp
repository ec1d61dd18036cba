/*
 * Answers questions about selection and editability by walking a tree of nodes. Text questions
 * climb from a starting node to the nearest one with text and read its selected ranges; position
 * questions also gather the ranges' rectangles and merge them into one span inside the control's
 * bounds. Nothing is kept between calls, and a question that needs the focused node several times
 * asks the tree for it anew.
 */
#include "platform/access_rules.h"

#include <algorithm>
#include <cmath>

#include "util/unicode.h"

namespace tolvenmarch::platform::access {
namespace {

// Equal edges pass, so an empty box is still usable. NaN and infinities are turned away because
// the clamping later needs ordered limits.
bool usable(const Bounds& b) {
  bool finite = std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) && std::isfinite(b.bottom);
  return finite && b.left <= b.right && b.top <= b.bottom;
}

// Vertically a shared edge is not enough: with a top of 100, a rectangle from 80 to 100 is out.
// Sideways touching counts and the width may be zero, so a thin rectangle right on the edge stays
// in.
bool overlaps(const Rect& r, const Bounds& b) {
  return r.width >= 0 && r.height > 0 && r.y < b.bottom && r.y + r.height > b.top && r.x <= b.right &&
         r.x + r.width >= b.left;
}

std::optional<std::vector<Range>> focused_selection(Tree& tree) {
  auto node = text_node(tree.focused());
  if (!node) return std::nullopt;
  return node->selection();
}

}  // namespace

std::unique_ptr<Node> text_node(std::unique_ptr<Node> start) {
  auto node = std::move(start);
  for (std::size_t tried = 0; node && tried < kAncestorLimit; ++tried) {
    auto has = node->has_text();
    // A failed query ends the search rather than climbing on past a node whose answer is unknown.
    if (!has) return nullptr;
    if (*has) return node;
    node = node->parent();
  }
  return nullptr;
}

std::optional<std::string> selected_text(std::unique_ptr<Node> start) {
  auto node = text_node(std::move(start));
  if (!node) return std::nullopt;
  auto ranges = node->selection();
  if (!ranges) return std::nullopt;
  std::string joined;
  for (const auto& range : *ranges) {
    // An unreadable range is skipped and the others still count.
    if (range.text) joined += unicode::cut_utf16(*range.text, kRangeTextUnits);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<Span> span_of_rects(const std::vector<Rect>& rects, const Bounds& bounds) {
  if (!usable(bounds)) return std::nullopt;
  std::optional<Span> span;
  double left = 0;
  for (const auto& r : rects) {
    if (!overlaps(r, bounds)) continue;
    if (!span) {
      span = Span{0, r.y, r.y + r.height};
      left = r.x;
      continue;
    }
    left = std::min(left, r.x);
    span->top = std::min(span->top, r.y);
    span->bottom = std::max(span->bottom, r.y + r.height);
  }
  if (!span) return std::nullopt;
  // `usable` has made sure that left is not beyond right, which std::clamp requires. A selection
  // starting at 90 in a control starting at 100 gets 100.
  span->x = std::clamp(left, bounds.left, bounds.right);
  span->top = std::max(span->top, bounds.top);
  span->bottom = std::min(span->bottom, bounds.bottom);
  return span;
}

Editable focused_editable(Tree& tree) {
  auto node = tree.focused();
  if (!node) return Editable::unknown;
  auto facts = node->facts();
  if (!facts) return Editable::unknown;
  // Tested first, so read-only wins over an editable state reported by the same node.
  if (facts->read_only) return Editable::no;
  if (facts->editable) return Editable::yes;
  if (facts->role == Role::document && facts->editable_text) return Editable::yes;
  return Editable::no;
}

bool text_selected_at(Tree& tree, Point at) {
  auto node = text_node(tree.at_point(at));
  if (!node) return false;
  auto ranges = node->selection();
  if (!ranges) return false;
  for (const auto& range : *ranges) {
    // Unlike in `selected_text`, an unreadable range settles the answer as no, even if a later one
    // has text; an empty range just passes on to the next.
    if (!range.text) return false;
    if (!range.text->empty()) return true;
  }
  return false;
}

std::optional<std::string> selected_text_at(Tree& tree, Point at) {
  if (auto text = selected_text(tree.at_point(at))) return text;
  return selected_text(tree.focused());
}

std::optional<std::string> focused_selected_text(Tree& tree) { return selected_text(tree.focused()); }

std::optional<Span> selection_span(Tree& tree, bool element_only) {
  auto node = text_node(tree.focused());
  if (!node) return std::nullopt;
  auto bounds = node->bounds();
  if (!bounds) return std::nullopt;
  std::vector<Rect> rects;
  if (element_only) {
    rects.push_back({bounds->left, bounds->top, bounds->right - bounds->left, bounds->bottom - bounds->top});
    // The box is measured against itself, so a control of zero height gives none.
    return span_of_rects(rects, *bounds);
  }
  auto ranges = node->selection();
  if (!ranges) return std::nullopt;
  for (const auto& range : *ranges) {
    // One range without rectangles voids the whole answer, since a span from the rest would cover
    // just part of the selection.
    if (!range.rects) return std::nullopt;
    rects.insert(rects.end(), range.rects->begin(), range.rects->end());
  }
  return span_of_rects(rects, *bounds);
}

std::optional<Span> focused_selection_span(Tree& tree) {
  // Unknown is refused along with no.
  if (focused_editable(tree) != Editable::yes) return std::nullopt;
  auto ranges = focused_selection(tree);
  if (!ranges) return std::nullopt;
  bool selected = std::any_of(ranges->begin(), ranges->end(),
                              [](const Range& range) { return range.text && !range.text->empty(); });
  if (!selected) return std::nullopt;
  return selection_span(tree, false);
}

}  // namespace tolvenmarch::platform::access
