/*
 * Turns libyaml events into flat arrays and serves them through small handles. read_documents lets
 * Parser pull events one at a time and pass each to TreeBuilder, which stores nodes as they start
 * and keeps unfinished containers on a stack until their end event. The first failure stops the
 * read and drops what was built; otherwise the storage moves into Documents. Node then reads that
 * storage by index, so its methods do array lookups and no parsing.
 */
#include "glossary/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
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
    // Errors from libyaml's input reader, such as invalid UTF-8, arise before there is a mark and
    // carry a byte offset instead.
    text += fmt::format(" at position {}", parser.problem_offset);
  }
  if (parser.context) {
    text += fmt::format(", {}", parser.context);
    // When the context began where the problem is, its position is left out so the message doesn't
    // give the same place twice.
    bool same_place = parser.context_mark.line == parser.problem_mark.line &&
                      parser.context_mark.column == parser.problem_mark.column;
    if (is_set(parser.context_mark) && !same_place) text += at(mark_of(parser.context_mark));
  }
  return text;
}

std::string text_of(const yaml_char_t* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

bool is_null_scalar(const yaml_event_t& event) {
  const auto& scalar = event.data.scalar;
  // Quotes or an explicit tag make the value deliberate text: "null" in quotes and !!str null both
  // stay scalars.
  if (scalar.style != YAML_PLAIN_SCALAR_STYLE || scalar.tag) return false;
  std::string_view value(reinterpret_cast<const char*>(scalar.value), scalar.length);
  return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
}

}  // namespace

// A node as stored: a scalar's bytes are text[first, first + count); a container's children are
// children[first, first + count) (a mapping's alternate key, value).
struct Stored {
  Node::Kind kind;
  std::uint32_t line;
  std::uint32_t column;
  std::uint32_t first;
  std::uint32_t count;
};

// Nodes refer to each other by index into nodes, so growing the vectors can't break a link. roots
// holds the top node of each document; all documents of one read share these arrays.
struct Storage {
  std::string text;
  std::vector<Stored> nodes;
  std::vector<std::uint32_t> children;
  std::vector<std::uint32_t> roots;
};

namespace {

// How much a node holds written out (aliases expanded), so that what aliases add can be counted.
struct Size {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  std::size_t depth = 1;  // levels of nesting, the node itself included
};

// A sequence or mapping whose end has not been read yet.
struct Open {
  std::uint32_t node;
  std::size_t children_start;  // where its children begin in the pending list
  Size size{1, 0};
  std::optional<std::string> anchor;
};

struct Anchored {
  std::uint32_t node;
  Size size;
};

std::uint32_t narrow(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Builds the documents from libyaml's events.
class TreeBuilder {
 public:
  Result<void> on_event(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        // Anchors are valid within one YAML document only, and the alias allowance starts afresh
        // with each. The nodes of earlier documents stay in storage_.
        anchors_.clear();
        alias_size_ = {};
        return {};
      case YAML_SCALAR_EVENT: return scalar(event);
      case YAML_ALIAS_EVENT: return alias(event);
      case YAML_SEQUENCE_START_EVENT: return open(Node::Kind::sequence, event, event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT: return open(Node::Kind::mapping, event, event.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
      default: return {};
    }
  }

  std::unique_ptr<Storage> take_storage() { return std::move(storage_); }

 private:
  std::uint32_t store(Node::Kind kind, const yaml_event_t& event) {
    storage_->nodes.push_back(Stored{kind, narrow(event.start_mark.line), narrow(event.start_mark.column), 0, 0});
    return narrow(storage_->nodes.size() - 1);
  }

  Result<void> scalar(const yaml_event_t& event) {
    bool null = is_null_scalar(event);
    std::uint32_t index = store(null ? Node::Kind::null : Node::Kind::scalar, event);
    std::size_t length = null ? 0 : event.data.scalar.length;
    if (!null) {
      Stored& node = storage_->nodes[index];
      node.first = narrow(storage_->text.size());
      node.count = narrow(length);
      storage_->text.append(reinterpret_cast<const char*>(event.data.scalar.value), length);
    }
    std::optional<std::string> anchor;
    if (event.data.scalar.anchor) anchor = text_of(event.data.scalar.anchor);
    add(index, Size{1, length}, std::move(anchor));
    return {};
  }

  Result<void> alias(const yaml_event_t& event) {
    auto found = anchors_.find(text_of(event.data.alias.anchor));
    if (found == anchors_.end()) return fail("unknown anchor" + at(mark_of(event.start_mark)));
    const Size& size = found->second.size;
    // Sizes are counted expanded, so nested aliases multiply: an anchored list of 10 scalars is 11
    // nodes, a list of ten aliases to it is 1 + 110 = 111, and ten aliases to that one add 1110.
    // Reaching a limit exactly is still allowed.
    alias_size_.nodes += size.nodes;
    alias_size_.bytes += size.bytes;
    if (alias_size_.nodes > kMaxAliasNodes || alias_size_.bytes > kMaxAliasBytes) {
      return fail("repetition limit exceeded" + at(mark_of(event.start_mark)));
    }
    // The shared node lands below the containers open now and must keep within the nesting limit.
    if (open_.size() + size.depth > kMaxDepth + 1) {
      return fail("recursion limit exceeded" + at(mark_of(event.start_mark)));
    }
    // Only the index is added, so the anchored node gets a further parent, and its mark() still
    // gives the place of the anchor, not of the alias.
    add(found->second.node, size, std::nullopt);
    return {};
  }

  Result<void> open(Node::Kind kind, const yaml_event_t& event, const yaml_char_t* anchor) {
    if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded" + at(mark_of(event.start_mark)));
    // The node is stored before its children, with first and count at 0 until close() fills them
    // in. The current length of pending_ marks where its children will begin.
    Open container{store(kind, event), pending_.size()};
    if (anchor) container.anchor = text_of(anchor);
    open_.push_back(std::move(container));
    return {};
  }

  Result<void> close() {
    // For [a, [b, c]] the nodes are outer 0, a 1, inner 2, b 3, c 4. When the inner list closes,
    // pending_ is 1, 3, 4: it moves 3, 4 to children (first 0, count 2) and adds itself, leaving
    // 1, 2 for the outer list (first 2, count 2). Moving them at the end keeps each container's
    // children contiguous.
    Open container = std::move(open_.back());
    open_.pop_back();
    Stored& node = storage_->nodes[container.node];
    node.first = narrow(storage_->children.size());
    node.count = narrow(pending_.size() - container.children_start);
    storage_->children.insert(storage_->children.end(), pending_.begin() + static_cast<std::ptrdiff_t>(container.children_start),
                              pending_.end());
    pending_.resize(container.children_start);
    add(container.node, container.size, std::move(container.anchor));
    return {};
  }

  void add(std::uint32_t index, const Size& size, std::optional<std::string> anchor) {
    // A container gets here only from close(), so an alias inside it can't find the container's
    // own anchor and no cycle can form. A reused anchor name replaces the earlier one for the
    // aliases that follow.
    if (anchor) anchors_[*anchor] = Anchored{index, size};
    if (open_.empty()) {
      storage_->roots.push_back(index);
      return;
    }
    Open& parent = open_.back();
    parent.size.nodes += size.nodes;
    parent.size.bytes += size.bytes;
    parent.size.depth = std::max(parent.size.depth, size.depth + 1);
    pending_.push_back(index);
  }

  std::unique_ptr<Storage> storage_ = std::make_unique<Storage>();
  std::vector<Open> open_;
  std::vector<std::uint32_t> pending_;  // children of the open containers, innermost last
  std::map<std::string, Anchored> anchors_;
  Size alias_size_;
};

class Parser {
 public:
  explicit Parser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      // libyaml keeps a pointer to the text rather than a copy, so the text must outlive run().
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  // A copy would free libyaml's buffers twice, and its string reader also holds a pointer to the
  // parser struct itself.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Hands every event to `builder` until the stream ends or something fails.
  Result<void> run(TreeBuilder& builder) {
    if (!ready_) return fail("out of memory while reading YAML");
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return fail(parser_error(parser_));
      // Read before yaml_event_delete, which clears the event. The delete comes before either
      // return, so a refused event is freed too.
      bool ended = event.type == YAML_STREAM_END_EVENT;
      auto handled = builder.on_event(event);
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

Node::Kind Node::kind() const { return storage_->nodes[index_].kind; }

// The view points into the shared text buffer and lives as long as the Documents. Null nodes and
// containers give an empty view.
std::string_view Node::text() const {
  const Stored& node = storage_->nodes[index_];
  if (node.kind != Kind::scalar) return {};
  return std::string_view(storage_->text).substr(node.first, node.count);
}

Mark Node::mark() const {
  const Stored& node = storage_->nodes[index_];
  return Mark{node.line, node.column};
}

std::size_t Node::size() const {
  const Stored& node = storage_->nodes[index_];
  if (node.kind == Kind::sequence) return node.count;
  if (node.kind == Kind::mapping) return node.count / 2;
  return 0;
}

// There is no range check: i must lie within the node's stored count, or a neighbouring
// container's child or memory past the array is read. For a mapping, pair 1 is children 2 and 3.
Node Node::child(std::size_t i) const { return Node(storage_, storage_->children[storage_->nodes[index_].first + i]); }
Node Node::item(std::size_t i) const { return child(i); }
Node Node::key(std::size_t i) const { return child(2 * i); }
Node Node::value(std::size_t i) const { return child(2 * i + 1); }

// These members are defined here because unique_ptr needs the complete Storage to destroy it.
// Moving a Documents leaves the Storage at its address, so existing Node handles stay valid.
Documents::Documents(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
Documents::Documents(Documents&&) noexcept = default;
Documents& Documents::operator=(Documents&&) noexcept = default;
Documents::~Documents() = default;

std::size_t Documents::size() const { return storage_->roots.size(); }
Node Documents::operator[](std::size_t i) const { return Node(storage_.get(), storage_->roots[i]); }

std::string at(const Mark& mark) { return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1); }

// Empty text holds no document and succeeds with an empty Documents, so callers must check empty()
// before front(). Decoding can lengthen text (the escape \L is two bytes and becomes three), which
// the halved limit leaves room for.
Result<Documents> read_documents(std::string_view text) {
  // Positions and offsets are held in 32 bits.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2) return fail("the YAML text is too large");
  TreeBuilder builder;
  Parser parser(text);
  if (auto ran = parser.run(builder); !ran) return tl::unexpected(ran.error());
  return Documents(builder.take_storage());
}

}  // namespace tolvenmarch::yaml
