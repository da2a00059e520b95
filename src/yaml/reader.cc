/*
 * Turns YAML text into Node trees, driving libyaml's event parser. LoadAll pulls documents from a
 * DocumentReader until none is left; Next consumes the events between documents and hands over to
 * State::ReadDocument, which feeds one document's events to a Builder. Builder keeps a stack of
 * open collections and attaches each finished node to the one around it, replacing aliases with
 * copies of the anchored node. The first error is stored in State, and later calls to Next return
 * it again instead of parsing on. Limits on depth and alias expansion are enforced while the tree
 * is built.
 */
#include "yaml/reader.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <map>
#include <utility>

namespace yaml {

const base::Error kErrNotDocument = base::Error::New("yaml: expected the start of a document");

LoadError::LoadError(int line, int column, std::string problem)
    : ErrorNode(""), line_(line), column_(column), problem_(std::move(problem)) {}

std::string LoadError::Message() const { return fmt::format("yaml: line {}: {}", line_, problem_); }

namespace {

base::Error MakeLoadError(const yaml_mark_t& mark, std::string problem) {
  return base::MakeError<LoadError>(static_cast<int>(mark.line) + 1,
                                    static_cast<int>(mark.column) + 1, std::move(problem));
}

// libyaml's reader errors carry a byte offset instead of a mark; count lines and characters up to
// it the way the scanner does (\n, \r\n and \r end lines; a column is a character).
base::Error ReaderError(std::string_view text, size_t offset, std::string problem) {
  offset = std::min(offset, text.size());
  int line = 1;
  int column = 1;
  for (size_t i = 0; i < offset; ++i) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so é advances
      // the column by one, not two.
      ++column;
    }
  }
  return base::MakeError<LoadError>(line, column, std::move(problem));
}

base::Error ParserError(const yaml_parser_t& parser, std::string_view text) {
  std::string problem = parser.problem != nullptr ? parser.problem : "";
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      if (problem.empty()) problem = "out of memory";
      break;
    case YAML_READER_ERROR:
      return ReaderError(text, parser.problem_offset, problem);
    default:
      break;
  }
  if (problem.empty()) problem = "unknown problem parsing YAML content";
  return MakeLoadError(parser.problem_mark, std::move(problem));
}

// Deletes a parsed event on every path.
class Event {
 public:
  Event() = default;
  ~Event() {
    if (valid_) yaml_event_delete(&event_);
  }
  // The event is copied as it is and other gives up its claim, so just one of the two deletes what
  // libyaml allocated. NextEvent needs this to return an Event.
  Event(Event&& other) noexcept
      : event_(other.event_), valid_(std::exchange(other.valid_, false)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Use once per Event: a second call would overwrite the first event before it is deleted. After
  // a failure valid_ is false and the destructor deletes nothing.
  bool Parse(yaml_parser_t* parser) {
    valid_ = yaml_parser_parse(parser, &event_) != 0;
    return valid_;
  }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  yaml_event_t event_{};
  bool valid_ = false;
};

std::string ToString(const yaml_char_t* s) {
  return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// The logical size of a subtree, aliases expanded. height counts collection levels.
struct Size {
  size_t nodes = 0;
  size_t bytes = 0;
  int height = 0;
};

// Builds one document's tree from its events without recursion, so that the depth limit, not the
// stack, bounds what a document may do.
class Builder {
 public:
  base::Error StartCollection(const yaml_event_t& e) {
    const bool mapping = e.type == YAML_MAPPING_START_EVENT;
    const yaml_char_t* anchor =
        mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    const yaml_char_t* tag = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
    // Checked before the push, so frames_ never holds more than kMaxDepth collections.
    if (static_cast<int>(frames_.size()) + 1 > kMaxDepth) return DepthError(e.start_mark);
    std::string default_tag(mapping ? kMapTag : kSeqTag);
    std::string t = tag != nullptr ? ToString(tag) : default_tag;
    if (t == "!") t = default_tag;
    Frame f;
    f.node = mapping ? Node::Mapping(ShortTag(t)) : Node::Sequence(ShortTag(t));
    bool flow = mapping ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                        : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
    f.node.SetStyle(flow ? Style::kFlow : Style::kBlock);
    f.node.SetPosition(static_cast<int>(e.start_mark.line) + 1,
                       static_cast<int>(e.start_mark.column) + 1);
    if (anchor != nullptr) {
      f.anchor = ToString(anchor);
      // Registered at the start, so that an alias inside the collection, as in "&a [*a]", finds an
      // open anchor and is refused. A reused anchor name replaces the earlier one; aliases already
      // expanded keep their node.
      anchors_[f.anchor] = Anchor{Node(), Size{}, /*open=*/true};
    }
    frames_.push_back(std::move(f));
    return nullptr;
  }

  void EndCollection() {
    // The frame is popped before Attach, which needs the parent on top. The anchor gets its copy
    // before the node is moved away.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Size size = f.size;
    size.nodes += 1;
    size.height += 1;
    if (!f.anchor.empty()) anchors_[f.anchor] = Anchor{f.node, size, /*open=*/false};
    Attach(std::move(f.node), size);
  }

  void Scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string value(reinterpret_cast<const char*>(s.value), s.length);
    Style style = Style::kPlain;
    switch (s.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        style = Style::kSingleQuoted;
        break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        style = Style::kDoubleQuoted;
        break;
      case YAML_LITERAL_SCALAR_STYLE:
        style = Style::kLiteral;
        break;
      case YAML_FOLDED_SCALAR_STYLE:
        style = Style::kFolded;
        break;
      default:
        break;
    }
    std::string tag;
    if (s.tag != nullptr) {
      tag = ShortTag(ToString(s.tag));
      if (tag == "!") tag = kStrTag;  // the non-specific tag of a scalar
    } else if (style == Style::kPlain) {
      // Only plain scalars without a tag are resolved from their text: 10 becomes !!int, '10'
      // stays !!str.
      tag = ResolvePlain(value);
    } else {
      tag = kStrTag;
    }
    Size size{1, value.size(), 0};
    Node n = Node::Scalar(std::move(value), std::move(tag), style);
    n.SetPosition(static_cast<int>(e.start_mark.line) + 1,
                  static_cast<int>(e.start_mark.column) + 1);
    if (s.anchor != nullptr) anchors_[ToString(s.anchor)] = Anchor{n, size, /*open=*/false};
    Attach(std::move(n), size);
  }

  base::Error Alias(const yaml_event_t& e) {
    std::string name = ToString(e.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return MakeLoadError(e.start_mark, fmt::format("unknown anchor '{}' referenced", name));
    }
    const Anchor& a = it->second;
    if (a.open) {
      return MakeLoadError(e.start_mark, fmt::format("anchor '{}' value contains itself", name));
    }
    // The alias lands under the open frames, so its whole height counts: inside 3 open
    // collections, a target of height 2 reaches depth 5.
    if (static_cast<int>(frames_.size()) + a.size.height > kMaxDepth) {
      return DepthError(e.start_mark);
    }
    // Each alias is charged with the fully expanded size of its target, and the sums run over the
    // whole document. With "&a [x, x]" (3 nodes) and "&b [*a, *a]" (7 nodes), the two aliases to a
    // add 6 and an alias to b adds 7 more, 13 in all. The copies share storage, but code that
    // walks the tree visits each one, and nested aliases multiply that count.
    alias_nodes_ += a.size.nodes;
    alias_bytes_ += a.size.bytes;
    if (alias_nodes_ > kMaxAliasNodes || alias_bytes_ > kMaxAliasBytes) {
      return MakeLoadError(e.start_mark, "document contains excessive aliasing");
    }
    // The copy keeps the position of the anchored node, not that of the alias.
    Attach(a.node, a.size);
    return nullptr;
  }

  // The finished document; a document without content is a null scalar.
  Node TakeRoot() { return root_ ? std::move(*root_) : Node(); }

 private:
  struct Frame {
    Node node;
    std::string anchor;
    bool has_key = false;
    Node key;
    Size size;  // of the children so far
  };
  struct Anchor {
    Node node;
    Size size;
    bool open = false;  // still being built: an alias to it would contain itself
  };

  static base::Error DepthError(const yaml_mark_t& mark) {
    return MakeLoadError(mark, fmt::format("exceeded max depth of {}", kMaxDepth));
  }

  void Attach(Node n, const Size& size) {
    if (frames_.empty()) {
      root_ = std::move(n);
      return;
    }
    Frame& top = frames_.back();
    top.size.nodes += size.nodes;
    top.size.bytes += size.bytes;
    top.size.height = std::max(top.size.height, size.height);
    if (top.node.IsSequence()) {
      top.node.Append(std::move(n));
    } else if (!top.has_key) {
      // A mapping's children arrive as key, value, key, value; has_key tells which one is due.
      // Keys may be collections, as in "? [a, b]".
      top.key = std::move(n);
      top.has_key = true;
    } else {
      top.node.Add(std::move(top.key), std::move(n));
      top.key = Node();
      top.has_key = false;
    }
  }

  std::vector<Frame> frames_;
  std::map<std::string, Anchor> anchors_;
  size_t alias_nodes_ = 0;
  size_t alias_bytes_ = 0;
  std::optional<Node> root_;
};

}  // namespace

struct DocumentReader::State {
  explicit State(std::string t) : text(std::move(t)) {
    if (yaml_parser_initialize(&parser) == 0) {
      error = base::MakeError<LoadError>(1, 1, "out of memory");
      return;
    }
    initialized = true;
    // The parser keeps a pointer into text, so text must neither move nor change while the parser
    // lives. State cannot be copied and sits behind a unique_ptr, so moving a DocumentReader
    // leaves it in place.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~State() {
    if (initialized) yaml_parser_delete(&parser);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The next event; on failure records and returns the error.
  base::Result<Event> NextEvent() {
    Event e;
    if (!e.Parse(&parser)) {
      error = ParserError(parser, text);
      return error;
    }
    return e;
  }

  base::Result<Node> ReadDocument() {
    // A new Builder for each document also means new anchors: an alias cannot reach an anchor of
    // an earlier document.
    Builder builder;
    for (;;) {
      TT_ASSIGN_OR_RETURN(const Event e, NextEvent());
      base::Error err;
      switch (e->type) {
        case YAML_DOCUMENT_END_EVENT:
          return builder.TakeRoot();
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          err = builder.StartCollection(*e);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          builder.EndCollection();
          break;
        case YAML_SCALAR_EVENT:
          builder.Scalar(*e);
          break;
        case YAML_ALIAS_EVENT:
          err = builder.Alias(*e);
          break;
        default:
          // The parser never nests streams or documents inside a document.
          err = MakeLoadError(e->start_mark, "unexpected event inside a document");
          break;
      }
      if (err) {
        error = err;
        return err;
      }
    }
  }

  std::string text;  // the parser reads from it in place
  yaml_parser_t parser{};
  bool initialized = false;
  bool started = false;
  bool done = false;
  base::Error error;
};

DocumentReader::DocumentReader(std::string text)
    : state_(std::make_unique<State>(std::move(text))) {}
DocumentReader::~DocumentReader() = default;
// A moved-from reader has no State, so Next must not be called on it.
DocumentReader::DocumentReader(DocumentReader&&) noexcept = default;
DocumentReader& DocumentReader::operator=(DocumentReader&&) noexcept = default;

base::Result<std::optional<Node>> DocumentReader::Next() {
  State& s = *state_;
  for (;;) {
    if (s.error) return s.error;
    if (s.done) return std::optional<Node>();
    TT_ASSIGN_OR_RETURN(const Event e, s.NextEvent());
    switch (e->type) {
      case YAML_STREAM_START_EVENT:
        // This break leaves the switch only: the error is set below it, and the next pass of the
        // loop returns it.
        if (s.started) break;
        s.started = true;
        continue;
      case YAML_STREAM_END_EVENT:
        s.done = true;
        return std::optional<Node>();
      case YAML_DOCUMENT_START_EVENT: {
        TT_ASSIGN_OR_RETURN(Node root, s.ReadDocument());
        return std::optional<Node>(std::move(root));
      }
      default:
        break;
    }
    s.error = kErrNotDocument;
  }
}

// Empty text gives an empty vector, while "---" gives one null node. An error in a later document
// discards the earlier ones.
base::Result<std::vector<Node>> LoadAll(std::string text) {
  DocumentReader reader(std::move(text));
  std::vector<Node> docs;
  for (;;) {
    TT_ASSIGN_OR_RETURN(std::optional<Node> doc, reader.Next());
    if (!doc) return docs;
    docs.push_back(std::move(*doc));
  }
}

}  // namespace yaml
