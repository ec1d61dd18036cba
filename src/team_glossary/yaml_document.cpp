/*
 * Turns a flat stream of libyaml events into node trees, using an explicit stack instead of
 * recursion. Parser pulls one event at a time and hands it to TreeBuilder, which copies what it
 * needs before the event is freed. A start event pushes a container and an end event pops it.
 * Scalars, alias copies and popped containers all go through add(), which attaches them to the
 * container on top of the stack or, when the stack is empty, files them as a document. The first
 * error ends the run, and the documents built so far are dropped.
 */
#include "team_glossary/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

namespace tolvenmarch::yaml {

namespace {

Mark mark_of(const yaml_mark_t& mark) { return Mark{mark.line, mark.column}; }

bool is_set(const yaml_mark_t& mark) { return mark.line != 0 || mark.column != 0; }

// libyaml's problem, where it happened, and what the parser was reading then.
std::string parser_error(const yaml_parser_t& parser) {
  if (parser.error == YAML_MEMORY_ERROR || !parser.problem) return "out of memory while reading YAML";
  std::string text = parser.problem;
  if (is_set(parser.problem_mark)) {
    text += at(mark_of(parser.problem_mark));
  } else if (parser.problem_offset != 0) {
    // Reader errors, such as bad encoding, carry an offset into the input instead of a mark.
    text += fmt::format(" at position {}", parser.problem_offset);
  }
  if (parser.context) {
    text += fmt::format(", {}", parser.context);
    // Compared so that the same position is not printed twice when the context began right at the
    // problem.
    bool same_place = parser.context_mark.line == parser.problem_mark.line &&
                      parser.context_mark.column == parser.problem_mark.column;
    if (is_set(parser.context_mark) && !same_place) text += at(mark_of(parser.context_mark));
  }
  return text;
}

std::string text_of(const yaml_char_t* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// Quotes or an explicit tag keep the text literal: `"null"` and `!!str null` stay scalars, while a
// bare null becomes a null node without text.
bool is_null_scalar(const yaml_event_t& event) {
  const auto& scalar = event.data.scalar;
  if (scalar.style != YAML_PLAIN_SCALAR_STYLE || scalar.tag) return false;
  std::string_view value(reinterpret_cast<const char*>(scalar.value), scalar.length);
  return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
}

// How much a finished node holds, so that alias copies can be counted.
struct Size {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  std::size_t depth = 1;  // levels of nesting, the node itself included
};

struct Finished {
  Node node;
  Size size;
  std::optional<std::string> anchor;
};

// A sequence or mapping whose end has not been read yet.
struct Open {
  Node node;
  Size size{1, 0};
  std::optional<std::string> anchor;
  std::optional<Node> key;  // a mapping's key waiting for its value
};

// Builds the documents from libyaml's events.
class TreeBuilder {
 public:
  Result<void> on_event(const yaml_event_t& event) {
    switch (event.type) {
      // Anchors are known only within their document, while alias_size_ keeps counting, so the
      // copy limits span the whole text.
      case YAML_DOCUMENT_START_EVENT: anchors_.clear(); return {};
      case YAML_SCALAR_EVENT: return add(scalar(event));
      case YAML_ALIAS_EVENT: return alias(event);
      case YAML_SEQUENCE_START_EVENT: return open(Node::Kind::sequence, event, event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT: return open(Node::Kind::mapping, event, event.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
      default: return {};
    }
  }

  std::vector<Node> take_documents() { return std::move(documents_); }

 private:
  static Finished scalar(const yaml_event_t& event) {
    Finished done;
    done.node.mark = mark_of(event.start_mark);
    if (!is_null_scalar(event)) {
      done.node.kind = Node::Kind::scalar;
      done.node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
    }
    done.size = Size{1, done.node.text.size()};
    if (event.data.scalar.anchor) done.anchor = text_of(event.data.scalar.anchor);
    return done;
  }

  // An anchor is registered only once its node is finished, so an alias inside its own container
  // cannot form a cycle: it finds an earlier node of that name or fails as unknown.
  Result<void> alias(const yaml_event_t& event) {
    auto found = anchors_.find(text_of(event.data.alias.anchor));
    if (found == anchors_.end()) return fail("unknown anchor" + at(mark_of(event.start_mark)));
    // Counted before anything is copied. An anchored list of 3 scalars holds 4 nodes, so two
    // aliases to it add 8; a list made of those two copies holds 9, and an alias to that list adds
    // 9 more.
    alias_size_.nodes += found->second.size.nodes;
    alias_size_.bytes += found->second.size.bytes;
    if (alias_size_.nodes > kMaxAliasNodes || alias_size_.bytes > kMaxAliasBytes) {
      return fail("repetition limit exceeded" + at(mark_of(event.start_mark)));
    }
    // A copy lands below the containers open now and must keep within the nesting limit too.
    if (open_.size() + found->second.size.depth > kMaxDepth + 1) {
      // With 127 containers open, a list of scalars (depth 2) sums to 129 and passes; with 128
      // open it is refused, just as open() refuses a new container there.
      return fail("recursion limit exceeded" + at(mark_of(event.start_mark)));
    }
    return add(Finished{found->second.node, found->second.size, std::nullopt});
  }

  Result<void> open(Node::Kind kind, const yaml_event_t& event, const yaml_char_t* anchor) {
    if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded" + at(mark_of(event.start_mark)));
    Open container;
    container.node.kind = kind;
    container.node.mark = mark_of(event.start_mark);
    if (anchor) container.anchor = text_of(anchor);
    open_.push_back(std::move(container));
    return {};
  }

  Result<void> close() {
    // libyaml pairs every end event with its start, so the stack is not empty here. The container
    // must leave it before add() runs, which takes the top as the parent.
    Open container = std::move(open_.back());
    open_.pop_back();
    return add(Finished{std::move(container.node), container.size, std::move(container.anchor)});
  }

  Result<void> add(Finished done) {
    // Stored as a copy, because the node itself is moved into the tree below. A reused anchor name
    // replaces the older entry, so later aliases get the newer node.
    if (done.anchor) anchors_[*done.anchor] = Anchored{done.node, done.size};
    if (open_.empty()) {
      documents_.push_back(std::move(done.node));
      return {};
    }
    Open& parent = open_.back();
    parent.size.nodes += done.size.nodes;
    parent.size.bytes += done.size.bytes;
    parent.size.depth = std::max(parent.size.depth, done.size.depth + 1);
    if (parent.node.is_sequence()) {
      parent.node.items.push_back(std::move(done.node));
    } else if (!parent.key) {
      // Keys and values arrive in turn, so the first node waits here until the next one completes
      // the pair. Duplicate keys stay as separate entries.
      parent.key = std::move(done.node);
    } else {
      parent.node.entries.push_back(Entry{std::move(*parent.key), std::move(done.node)});
      // A moved-from optional still counts as filled; without the reset the next key would be
      // taken for a value.
      parent.key.reset();
    }
    return {};
  }

  struct Anchored {
    Node node;
    Size size;
  };

  std::vector<Open> open_;
  std::map<std::string, Anchored> anchors_;
  Size alias_size_;
  std::vector<Node> documents_;
};

class Parser {
 public:
  explicit Parser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      // libyaml keeps the pointer and makes no copy, so the text must outlive the parser.
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Hands every event to `builder` until the stream ends or something fails.
  Result<void> run(TreeBuilder& builder) {
    if (!ready_) return fail("out of memory while reading YAML");
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return fail(parser_error(parser_));
      bool ended = event.type == YAML_STREAM_END_EVENT;
      auto handled = builder.on_event(event);
      // Freed before the result is looked at, so that an early return does not leak the event.
      yaml_event_delete(&event);
      if (!handled) return handled;
      if (ended) return {};
    }
  }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

}  // namespace

std::string at(const Mark& mark) { return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1); }

Result<std::vector<Node>> read_documents(std::string_view text) {
  TreeBuilder builder;
  Parser parser(text);
  // Text without any document is no error and gives an empty list.
  if (auto ran = parser.run(builder); !ran) return tl::unexpected(ran.error());
  return builder.take_documents();
}

}  // namespace tolvenmarch::yaml
