/*
 * Writes the impact records as JSON by appending to one string, and reads them back along two
 * routes. Bulk impact data goes first to a reader that handles just the encoder's plain style;
 * when that gives up, an event-driven state machine reads the same text from its start and
 * supplies the error messages. Selection data and patches are parsed into a document and copied
 * out by small helpers that treat null as absent. Errors travel as base::Error values, and parser
 * exceptions are turned into them.
 */
#include "impact/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace impact {
namespace {

using nlohmann::json;

// ---- encoding ----------------------------------------------------------------------------------

// Written by hand rather than through a DOM: impact data runs to a million edges, and building
// a node per identifier cost more than the rest of a local patch. Strings go through
// base::AppendJsonString, the one way the program writes text as JSON.

void AppendFile(std::string& out, const File& file) {
  out.push_back('{');
  // The comma goes with the path, because the hash is written in every case and ends the object: a
  // file without a path becomes {"hash":"h2"}.
  if (!file.path.empty()) {
    out.append("\"path\":");
    base::AppendJsonString(&out, file.path);
    out.push_back(',');
  }
  out.append("\"hash\":");
  base::AppendJsonString(&out, file.hash);
  out.push_back('}');
}

// Keys come out in the map's string order, so "10" precedes "2". Put() relies on this order to
// append cheaply when the text is read back.
void AppendFiles(std::string& out, const std::map<std::string, File>& files) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, file] : files) {
    if (!first) out.push_back(',');
    first = false;
    base::AppendJsonString(&out, key);
    out.push_back(':');
    AppendFile(out, file);
  }
  out.push_back('}');
}

// A list of texts; null when empty.
void AppendStrings(std::string& out, const std::vector<std::string>& items, bool null_if_empty) {
  if (items.empty() && null_if_empty) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    base::AppendJsonString(&out, items[i]);
  }
  out.push_back(']');
}

// ---- decoding: shared
// ----------------------------------------------------------------------------

std::string Describe(const json& j) {
  // Strings, arrays and objects are named by kind, which keeps their possibly long contents out of
  // messages; booleans and numbers are shown by value.
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return j.get<bool>() ? "true" : "false";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
      return "binary data";
    default:
      return j.dump();  // numbers as written
  }
}

// Both decoding routes build their type errors here, so they share one wording, such as "version":
// expected an integer, found a string.
base::Error WrongType(std::string_view where, std::string_view want, std::string_view found) {
  return base::Error::New(fmt::format("{}: expected {}, found {}", where, want, found));
}

// ---- decoding: impact data, streamed
// ---------------------------------------------------------------

// Reads impact data as the parser goes, without a document in between: a large file holds a
// million identifiers, and a DOM of them took several times the parse itself.
class DataReader final : public nlohmann::json_sax<json> {
 public:
  // Neither the record nor the text behind name is copied, so both must outlive the reader.
  DataReader(Data* data, std::string_view name) : data_(data), name_(name) {}

  const base::Error& err() const { return err_; }

  // What null means depends on the state. For a top-level key or a file's member it leaves the
  // field alone, a null file is stored as an empty record, and a null edge list is emptied. Among
  // the items of an edge list it is an error.
  bool null() override {
    if (skip_ > 0) return Skipped();
    switch (at_) {
      case At::kTop:
        at_ = At::kDone;
        return true;
      case At::kVersion:
      case At::kFiles:
      case At::kEdges:
        at_ = At::kTopKeys;
        return true;
      case At::kFileValue:
        data_->files[key_] = File{};
        at_ = At::kFilesKeys;
        return true;
      case At::kPath:
      case At::kHash:
        at_ = At::kFileKeys;
        return true;
      case At::kEdgeValue:
        data_->edges[key_].clear();
        at_ = At::kEdgesKeys;
        return true;
      default:
        return Wrong("null");
    }
  }
  bool boolean(bool v) override {
    if (skip_ > 0) return Skipped();
    // No field takes a boolean, so outside a skipped value it is an error in every state.
    return Wrong(v ? "true" : "false");
  }
  // The parser reports negative integers here and the others through number_unsigned(), so both
  // must accept a version.
  bool number_integer(json::number_integer_t v) override {
    if (skip_ > 0) return Skipped();
    if (at_ != At::kVersion) return Wrong(std::to_string(v));
    data_->version = v;
    at_ = At::kTopKeys;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) override {
    if (skip_ > 0) return Skipped();
    // Above the int64_t maximum the cast below would change the value, so 9223372036854775808 is
    // refused while 9223372036854775807 passes.
    if (at_ != At::kVersion || v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Wrong(std::to_string(v));
    }
    data_->version = static_cast<int64_t>(v);
    at_ = At::kTopKeys;
    return true;
  }
  bool number_float(json::number_float_t, const std::string& text) override {
    if (skip_ > 0) return Skipped();
    // The text is the token as it stood in the input, so 1.0 is reported as 1.0. Integers too
    // large for 64 bits also arrive here as floats.
    return Wrong(text);
  }
  bool string(std::string& v) override {
    if (skip_ > 0) return Skipped();
    switch (at_) {
      case At::kEdgeItems:
        // The state stays at kEdgeItems, because either another item or the end of the array
        // follows.
        edge_->push_back(std::move(v));
        return true;
      case At::kPath:
        file_.path = std::move(v);
        at_ = At::kFileKeys;
        return true;
      case At::kHash:
        file_.hash = std::move(v);
        at_ = At::kFileKeys;
        return true;
      default:
        return Wrong("a string");
    }
  }
  // JSON text has no binary values; the override is there because the interface requires it.
  bool binary(json::binary_t&) override { return Wrong("binary data"); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return Enter();
    switch (at_) {
      case At::kTop:
        at_ = At::kTopKeys;
        return true;
      case At::kFiles:
        at_ = At::kFilesKeys;
        return true;
      case At::kEdges:
        at_ = At::kEdgesKeys;
        return true;
      case At::kFileValue:
        // Without this reset, a file that gives just a hash could keep the path of the file read
        // before it.
        file_ = File{};
        at_ = At::kFileKeys;
        return true;
      default:
        return Wrong("an object");
    }
  }
  bool key(std::string& k) override {
    // Keys inside a skipped value must not move the state, which still belongs to the object
    // around it.
    if (skip_ > 0) return true;
    switch (at_) {
      case At::kTopKeys:
        // Skip() hands back the current state, so for an unknown key the assignment changes
        // nothing and skip_ takes over until the value ends.
        at_ = k == "version" ? At::kVersion
              : k == "files" ? At::kFiles
              : k == "edges" ? At::kEdges
                             : Skip(At::kTopKeys);
        return true;
      case At::kFilesKeys:
        // Kept until the value has been read, since both the map entry and any error message need
        // it.
        key_ = std::move(k);
        at_ = At::kFileValue;
        return true;
      case At::kFileKeys:
        at_ = k == "path" ? At::kPath : k == "hash" ? At::kHash : Skip(At::kFileKeys);
        return true;
      case At::kEdgesKeys:
        key_ = std::move(k);
        at_ = At::kEdgeValue;
        return true;
      default:
        return true;  // not reached: keys come only inside objects we entered
    }
  }
  bool end_object() override {
    if (skip_ > 0) return Leave();
    switch (at_) {
      case At::kTopKeys:
        at_ = At::kDone;
        return true;
      case At::kFilesKeys:
      case At::kEdgesKeys:
        at_ = At::kTopKeys;
        return true;
      case At::kFileKeys:
        // Storing the record when its object closes makes a repeated identifier replace the
        // earlier one whole: {"path":"a","hash":"x"} followed by {"hash":"y"} leaves an empty
        // path.
        data_->files[key_] = std::move(file_);
        at_ = At::kFilesKeys;
        return true;
      default:
        return true;
    }
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return Enter();
    if (at_ != At::kEdgeValue) return Wrong("an array");
    // std::map keeps its nodes in place, so the pointer stays valid while the items arrive and no
    // lookup per item is needed. Clearing the list lets a repeated atom replace its earlier items
    // instead of adding to them.
    edge_ = &data_->edges[key_];
    edge_->clear();
    at_ = At::kEdgeItems;
    return true;
  }
  bool end_array() override {
    if (skip_ > 0) return Leave();
    // Outside skipped values an edge list is the one kind of array that start_array() lets in, so
    // the next event is another atom or the end of "edges".
    at_ = At::kEdgesKeys;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Syntax errors and number overflow reach the handler through this call instead of an
    // exception; returning false ends the parse.
    err_ = base::Error::New(base::JsonErrorText(ex.what()));
    return false;
  }

 private:
  // Where the parser is: the value or key expected next.
  enum class At {
    // In the states ending in Keys the next event is a key or the closing brace. The others wait
    // for a value, except kDone; kEdgeItems also accepts the closing bracket.
    kTop,
    kTopKeys,
    kVersion,
    kFiles,
    kFilesKeys,
    kFileValue,
    kFileKeys,
    kPath,
    kHash,
    kEdges,
    kEdgesKeys,
    kEdgeValue,
    kEdgeItems,
    kDone,
  };

  // The value of an unknown key is skipped; skip_ counts the open arrays and objects in it.
  At Skip(At after) {
    // Starting at 1 leaves 0 to mean "not skipping", so the count is one more than the number of
    // open containers. For the value [[]] it runs 1, 2, 3, 2, 1, and EndSkip() then sets it to 0.
    skip_ = 1;
    skip_return_ = after;
    return at_;
  }
  bool Skipped() {
    // At 1 nothing is open, so this scalar is the whole skipped value; at a higher count it is
    // just one piece of it.
    if (skip_ == 1) EndSkip();
    return true;
  }
  bool Enter() {
    ++skip_;
    return true;
  }
  bool Leave() {
    // Back at 1, the container that just closed was the skipped value itself.
    if (--skip_ == 1) EndSkip();
    return true;
  }
  void EndSkip() {
    skip_ = 0;
    at_ = skip_return_;
  }

  bool Wrong(std::string_view found) {
    // The state has not moved past the offending value yet, so Where() and Want() describe exactly
    // that value. The false returned below stops the parser, which keeps this first error from
    // being overwritten.
    err_ = WrongType(Where(), Want(), found);
    return false;
  }
  std::string Where() const {
    switch (at_) {
      case At::kVersion:
        return "\"version\"";
      case At::kFiles:
        return "\"files\"";
      case At::kEdges:
        return "\"edges\"";
      case At::kFileValue:
        return fmt::format("file \"{}\"", key_);
      case At::kPath:
        return fmt::format("\"path\" of file \"{}\"", key_);
      case At::kHash:
        return fmt::format("\"hash\" of file \"{}\"", key_);
      case At::kEdgeValue:
      case At::kEdgeItems:
        return fmt::format("edges of test atom \"{}\"", key_);
      default:
        // Reached for a wrong value at the top, the one place where the caller's name for the data
        // shows.
        return std::string(name_);
    }
  }
  std::string_view Want() const {
    switch (at_) {
      case At::kVersion:
        return "an integer";
      case At::kPath:
      case At::kHash:
        return "a string";
      case At::kEdgeValue:
        return "an array";
      case At::kEdgeItems:
        return "file identifiers as strings";
      // Covers the top value, "files", "edges" and a single file. A state that expects anything
      // else needs its own case here and in Where().
      default:
        return "an object";
    }
  }

  Data* data_;
  std::string_view name_;  // of the whole value
  At at_ = At::kTop;
  int skip_ = 0;
  At skip_return_ = At::kTop;
  std::string key_;  // the file identifier or atom being read
  // Filled member by member and moved into the record by end_object().
  File file_;
  // The list that string() appends to; set by start_array() and null before the first edge list.
  std::vector<std::string>* edge_ = nullptr;
  base::Error err_;
};

// ---- decoding: impact data, the quick way
// ---------------------------------------------------------

// Reads the plain JSON that EncodeData writes without nlohmann's lexer, which takes one
// character per call: on 12 MB of impact data it alone cost more than the whole budget of a
// load. It takes only strings without escapes or control characters, an integer version and the
// known keys; on anything else it gives up without touching the data, and the streamed reader
// above, whose leniency and messages are the reference, reads the text instead.
class QuickDataReader {
 public:
  // The text is not copied, and the strings read from it are views into it until they are stored,
  // so it must outlive Read().
  explicit QuickDataReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  // True when the whole value was read; data (whose maps must be empty) is untouched otherwise.
  bool Read(Data* data) {
    Data out;
    // Taking over the caller's version makes {} or a text without "version" leave it unchanged.
    out.version = data->version;
    if (!Consume('{')) return false;
    if (!Consume('}')) {
      // A comma commits the loop to another member, so the trailing comma in {"version":1,} makes
      // String() fail at the brace and the streamed reader then words the error.
      do {
        std::string_view key;
        if (!String(&key) || !Consume(':')) return false;
        if (key == "version") {
          // A null fails here, as it does for the maps below; the streamed reader knows what to do
          // with it.
          if (!Integer(&out.version)) return false;
        } else if (key == "files") {
          if (!Files(&out.files)) return false;
        } else if (key == "edges") {
          if (!Edges(&out.edges)) return false;
        } else {
          return false;
        }
      } while (Consume(','));
      if (!Consume('}')) return false;
    }
    *data = std::move(out);
    return true;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Consume(char c) {
    // Space is passed over even when the character does not match. That does no harm, as the next
    // attempt would skip it too, so callers can try '}' and then go on to a key.
    SkipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string without escapes, as a view of the text.
  bool String(std::string_view* out) {
    if (!Consume('"')) return false;
    const char* start = p_;
    bool high = false;
    for (;; ++p_) {
      if (p_ == end_) return false;
      // Where char is signed, bytes from 0x80 up would compare as negative without the cast and be
      // mistaken for control characters below 0x20.
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      high |= c >= 0x80;
    }
    *out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    // Pure ASCII is valid UTF-8 by definition, so the check runs just for strings with a high
    // byte. Malformed text is refused, which leaves the message to the streamed reader.
    return !high || base::ValidUtf8(*out);
  }

  // Checks the number's form before converting it: "-" has no digits and "01" has a leading zero,
  // so both fail, while "-0" passes and gives 0. A stray character after the digits, as in 7x, is
  // left for the caller's next Consume() to reject.
  bool Integer(int64_t* out) {
    SkipSpace();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t n = static_cast<size_t>(p_ - digits);
    // JSON has no leading zeros; fractions and exponents are the other reader's business.
    if (n == 0 || (n > 1 && *digits == '0')) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    const auto [end, ec] = std::from_chars(start, p_, *out);
    // A number outside int64_t sets ec, so overflow counts as unreadable here and is not clamped.
    return ec == std::errc() && end == p_;
  }

  bool Files(std::map<std::string, File>* files) {
    if (!Consume('{')) return false;
    if (Consume('}')) return true;
    do {
      std::string_view id;
      if (!String(&id) || !Consume(':') || !Consume('{')) return false;
      // A new record for each identifier, stored by Put() after its closing brace, so a duplicate
      // replaces the whole earlier file.
      File file;
      if (!Consume('}')) {
        do {
          std::string_view key;
          std::string_view value;
          if (!String(&key) || !Consume(':') || !String(&value)) return false;
          if (key == "path") {
            file.path.assign(value);
          } else if (key == "hash") {
            file.hash.assign(value);
          } else {
            return false;
          }
        } while (Consume(','));
        if (!Consume('}')) return false;
      }
      Put(files, id, std::move(file));
    } while (Consume(','));
    return Consume('}');
  }

  bool Edges(std::map<std::string, std::vector<std::string>>* edges) {
    if (!Consume('{')) return false;
    if (Consume('}')) return true;
    do {
      std::string_view atom;
      if (!String(&atom) || !Consume(':') || !Consume('[')) return false;
      // Collected first so that the list is allocated once, at its size.
      ids_.clear();
      if (!Consume(']')) {
        do {
          std::string_view id;
          if (!String(&id)) return false;
          ids_.push_back(id);
        } while (Consume(','));
        if (!Consume(']')) return false;
      }
      // The identifiers are copied out of the text here. ids_ is a member so that its capacity
      // carries over from one atom to the next.
      Put(edges, atom, std::vector<std::string>(ids_.begin(), ids_.end()));
    } while (Consume(','));
    return Consume('}');
  }

  // A later duplicate replaces the earlier value, as in the streamed reader. Keys normally come
  // sorted (the encoder writes them so), which makes each insertion constant time.
  template <typename Map, typename Value>
  static void Put(Map* map, std::string_view key, Value value) {
    // An equal key fails this strict comparison and takes the other branch, which is needed
    // because emplace_hint() would keep the existing entry and drop the new value.
    if (map->empty() || std::string_view(map->rbegin()->first) < key) {
      map->emplace_hint(map->end(), std::string(key), std::move(value));
    } else {
      (*map)[std::string(key)] = std::move(value);
    }
  }

  const char* p_;
  const char* end_;
  std::vector<std::string_view> ids_;
};

// ---- decoding: the small records, through a document
// ----------------------------------------------

// One JSON value from the start of text; what follows it is not read.
base::Result<json> ParseOne(std::string_view text) {
  try {
    // Extracting from a stream stops after one value, whereas json::parse() would reject a text
    // such as {"version":7} tail.
    std::istringstream in{std::string(text)};
    json j;
    in >> j;
    return j;
  } catch (const json::exception& e) {
    return base::Error::New(base::JsonErrorText(e.what()));
  }
}

base::Error ReadInt(const json& j, std::string_view where, int64_t* out) {
  // Null covers a missing key as well, since Member() returns null for it; in both cases *out
  // keeps its value.
  if (j.is_null()) return nullptr;
  // is_number_integer() is also true for unsigned values, so these are excluded here and go
  // through the range check below.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    *out = j.get<int64_t>();
    return nullptr;
  }
  if (j.is_number_unsigned() &&
      j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *out = static_cast<int64_t>(j.get<uint64_t>());
    return nullptr;
  }
  return WrongType(where, "an integer", Describe(j));
}

base::Error ReadString(const json& j, std::string_view where, std::string* out) {
  if (j.is_null()) return nullptr;
  if (!j.is_string()) return WrongType(where, "a string", Describe(j));
  *out = j.get<std::string>();
  return nullptr;
}

// Calls each(key, value) for the members of an object; null is an empty object.
template <typename Each>
base::Error ForMembers(const json& j, std::string_view where, Each&& each) {
  if (j.is_null()) return nullptr;
  if (!j.is_object()) return WrongType(where, "an object", Describe(j));
  // The document holds its members sorted by key, so when two of them are bad the one that sorts
  // first is reported, whatever their order in the text. Duplicate keys were already reduced to
  // the last one by the parser.
  for (const auto& [k, v] : j.items()) TT_RETURN_IF_ERROR(each(k, v));
  return nullptr;
}

// Calls each(index, value) for the items of an array; null is an empty array.
template <typename Each>
base::Error ForItems(const json& j, std::string_view where, Each&& each) {
  if (j.is_null()) return nullptr;
  if (!j.is_array()) return WrongType(where, "an array", Describe(j));
  // The index is passed on so that messages can name the item, as in "remove_files"[1].
  for (size_t i = 0; i < j.size(); ++i) TT_RETURN_IF_ERROR(each(i, j[i]));
  return nullptr;
}

base::Error ReadStrings(const json& j, std::string_view where, std::vector<std::string>* out) {
  out->clear();
  return ForItems(j, where, [&](size_t i, const json& v) {
    // A null item leaves this empty and is stored as an empty string, so ["a",null] gives two
    // entries. The edge lists of impact data refuse null items instead.
    std::string s;
    TT_RETURN_IF_ERROR(ReadString(v, fmt::format("{}[{}]", where, i), &s));
    out->push_back(std::move(s));
    return base::Error();
  });
}

// A member of an object, or null when absent.
const json& Member(const json& j, const char* key) {
  // Being static, the null can be returned by reference for any absent key; otherwise the
  // reference belongs to j and lives as long as it does.
  static const json kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

}  // namespace

std::string EncodeData(const Data& data) {
  std::string out;
  // About 8 bytes per identifier and 80 per file record.
  size_t edges = 0;
  // The extra 1 per atom stands for its name.
  for (const auto& [atom, ids] : data.edges) edges += ids.size() + 1;
  // This is an estimate that saves reallocations, not a limit. With 1000 files and 5000
  // identifiers under 200 atoms it reserves 64 + 80000 + 41600 = 121664 bytes, and longer texts
  // still grow the string.
  out.reserve(64 + data.files.size() * 80 + edges * 8);
  out.append("{\"version\":");
  out.append(std::to_string(data.version));
  out.append(",\"files\":");
  AppendFiles(out, data.files);
  out.append(",\"edges\":{");
  bool first = true;
  for (const auto& [atom, ids] : data.edges) {
    if (!first) out.push_back(',');
    first = false;
    base::AppendJsonString(&out, atom);
    out.push_back(':');
    // An empty list must be [] for the quick reader, which gives up on null.
    AppendStrings(out, ids, /*null_if_empty=*/false);
  }
  out.append("}}");
  return out;
}

base::Error DecodeData(std::string_view text, Data* data, const DecodeOptions& options) {
  // The quick reader replaces the record as a whole, so it may run only while both maps are empty.
  // When it fails, data is unchanged and the streamed reader starts again from the first byte.
  if (data->files.empty() && data->edges.empty() && QuickDataReader(text).Read(data)) {
    return nullptr;
  }
  DataReader reader(data, options.name);
  try {
    json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                    /*strict=*/false);
  } catch (const json::exception& e) {
    return base::Error::New(base::JsonErrorText(e.what()));
  }
  // The result of sax_parse() can be ignored: a callback that returns false has set the error
  // first, and without one the error is still ok.
  return reader.err();
}

std::string EncodeSelectionData(const SelectionData& data) {
  std::string out = "{\"version\":" + std::to_string(data.version) + ",\"files\":";
  // Selection data keys its files by path rather than by number, and shares the record format with
  // impact data.
  AppendFiles(out, data.files);
  out.append(",\"test_atoms\":{");
  bool first = true;
  for (const auto& [atom, state] : data.test_atoms) {
    if (!first) out.push_back(',');
    first = false;
    base::AppendJsonString(&out, atom);
    out.append(":{\"result\":");
    // The result is written even when empty, unlike a file's path.
    base::AppendJsonString(&out, state.result);
    out.push_back('}');
  }
  out.append("}}");
  return out;
}

base::Error DecodeSelectionData(std::string_view text, SelectionData* data) {
  TT_ASSIGN_OR_RETURN(json j, ParseOne(text));
  if (j.is_null()) return nullptr;
  if (!j.is_object()) return WrongType("selection data", "an object", Describe(j));
  // Fields go straight into the caller's record, so a later error, say in "files", leaves the new
  // version in place.
  TT_RETURN_IF_ERROR(ReadInt(Member(j, "version"), "\"version\"", &data->version));
  TT_RETURN_IF_ERROR(
      ForMembers(Member(j, "files"), "\"files\"", [&](const std::string& path, const json& v) {
        const std::string where = fmt::format("file \"{}\"", path);
        File file;
        TT_RETURN_IF_ERROR(ForMembers(v, where, [&](const std::string& k, const json& s) {
          if (k == "path") return ReadString(s, "\"path\" of " + where, &file.path);
          if (k == "hash") return ReadString(s, "\"hash\" of " + where, &file.hash);
          return base::Error();
        }));
        // Reached after all members have been read, so a bad one stores nothing for this path. A
        // null value counts as an object without members and stores an empty file.
        data->files[path] = std::move(file);
        return base::Error();
      }));
  return ForMembers(
      Member(j, "test_atoms"), "\"test_atoms\"", [&](const std::string& atom, const json& v) {
        const std::string where = fmt::format("test atom \"{}\"", atom);
        TestAtom state;
        TT_RETURN_IF_ERROR(ForMembers(v, where, [&](const std::string& k, const json& s) {
          // Unknown members are passed over whatever their type, so
          // {"result":"skipped","other":[]} is accepted.
          if (k != "result") return base::Error();
          return ReadString(s, "\"result\" of " + where, &state.result);
        }));
        data->test_atoms[atom] = std::move(state);
        return base::Error();
      });
}

std::string EncodePatch(const PatchImpactAnalysis& patch) {
  std::string out = "{\"key\":";
  base::AppendJsonString(&out, patch.key);
  out.append(",\"version\":" + std::to_string(patch.version) + ",\"change_files\":");
  if (patch.change_files.Empty()) {
    out.append("null");
  } else {
    out.push_back('[');
    bool first = true;
    for (const ChangeFile& f : patch.change_files) {
      if (!first) out.push_back(',');
      first = false;
      out.append("{\"path\":");
      // The path is written even when empty, unlike in the file records of impact data.
      base::AppendJsonString(&out, f.path);
      out.append(",\"hash\":");
      base::AppendJsonString(&out, f.hash);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out.append(",\"remove_files\":");
  AppendStrings(out, patch.remove_files, /*null_if_empty=*/true);
  out.append(",\"replace_edges\":");
  if (patch.replace_edges.empty()) {
    out.append("null");
  } else {
    out.push_back('[');
    for (size_t i = 0; i < patch.replace_edges.size(); ++i) {
      if (i != 0) out.push_back(',');
      out.append("{\"test_atom\":");
      base::AppendJsonString(&out, patch.replace_edges[i].test_atom);
      out.append(",\"files\":");
      // Within an edge an empty list is [], while the three outer lists use null; the decoder
      // reads either form as empty.
      AppendStrings(out, patch.replace_edges[i].files, /*null_if_empty=*/false);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

base::Result<PatchImpactAnalysis> DecodePatch(std::string_view text) {
  TT_ASSIGN_OR_RETURN(json j, ParseOne(text));
  PatchImpactAnalysis p;
  // A null document counts as a patch with no changes and is not an error.
  if (j.is_null()) return p;
  if (!j.is_object()) return WrongType("patch", "an object", Describe(j));
  TT_RETURN_IF_ERROR(ReadString(Member(j, "key"), "\"key\"", &p.key));
  TT_RETURN_IF_ERROR(ReadInt(Member(j, "version"), "\"version\"", &p.version));
  TT_RETURN_IF_ERROR(
      ForItems(Member(j, "change_files"), "\"change_files\"", [&](size_t i, const json& v) {
        // The base for nested messages: a bad hash in the first item is reported as
        // "change_files"[0].hash.
        const std::string where = fmt::format("\"change_files\"[{}]", i);
        ChangeFile f;
        TT_RETURN_IF_ERROR(ForMembers(v, where, [&](const std::string& k, const json& s) {
          if (k == "path") return ReadString(s, where + ".path", &f.path);
          if (k == "hash") return ReadString(s, where + ".hash", &f.hash);
          return base::Error();
        }));
        p.change_files.Add(std::move(f));
        return base::Error();
      }));
  TT_RETURN_IF_ERROR(ReadStrings(Member(j, "remove_files"), "\"remove_files\"", &p.remove_files));
  TT_RETURN_IF_ERROR(
      ForItems(Member(j, "replace_edges"), "\"replace_edges\"", [&](size_t i, const json& v) {
        const std::string where = fmt::format("\"replace_edges\"[{}]", i);
        // Built apart from the patch and added once complete, so members that are missing from one
        // edge cannot pick up values from the edge before it.
        ReplaceEdge e;
        TT_RETURN_IF_ERROR(ForMembers(v, where, [&](const std::string& k, const json& s) {
          if (k == "test_atom") return ReadString(s, where + ".test_atom", &e.test_atom);
          if (k == "files") return ReadStrings(s, where + ".files", &e.files);
          return base::Error();
        }));
        p.replace_edges.push_back(std::move(e));
        return base::Error();
      }));
  return p;
}

}  // namespace impact
