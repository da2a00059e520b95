/*
 * Pins the JSON forms of impact data, selection data and patches: the exact text written, what
 * loosely formed input decodes to, and the full wording of errors. Most tests walk a table and
 * decode each row into a fresh record, so nothing carries over between rows. Because impact data
 * has two readers that must behave alike, a further test generates thousands of sound and damaged
 * documents from a fixed seed and compares the two results.
 */
#include "impact/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace impact {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Files = std::map<std::string, File>;
using Edges = std::map<std::string, std::vector<std::string>>;

TEST(DataJsonTest, EncodeIsCompactAndRoundTrips) {
  Data data;
  data.version = 3;
  // The entries cover a full record, one without a path and one with an empty hash. Identifiers
  // sort as text, so "10" comes before "2" in the expected output.
  data.files = {{"1", {"a.go", "h1"}}, {"2", {"", "h2"}}, {"10", {"sub/c.go", ""}}};
  data.edges = {{"t", {"1", "2"}}, {"u", {}}};
  data.file_path_index = {{"a.go", "1"}};  // never stored
  const std::string text = EncodeData(data);
  EXPECT_EQ(text, R"({"version":3,"files":{"1":{"path":"a.go","hash":"h1"},)"
                  R"("10":{"path":"sub/c.go","hash":""},"2":{"hash":"h2"}},)"
                  R"("edges":{"t":["1","2"],"u":[]}})");

  Data back;
  ASSERT_TRUE(DecodeData(text, &back).ok());
  // The index is not in the text, so the decoded record has none; it has to go before the two can
  // be compared.
  data.file_path_index.clear();
  EXPECT_EQ(back, data);

  EXPECT_EQ(EncodeData(Data{}), R"({"version":0,"files":{},"edges":{}})");
}

TEST(DataJsonTest, TextIsEscapedAndBadBytesReplaced) {
  Data data;
  // The first path mixes characters that need escapes with 0x7f and é, which are written as they
  // are. The second holds two bytes that cannot occur in UTF-8, and each becomes its own U+FFFD.
  data.files = {{"1", {"q\"b\\s/n\nt\tc\x01\x1f\x7f é", "h"}}, {"2", {"bad\xff\xfe.go", "h"}}};
  data.edges = {{"atom \"x\"", {"1"}}};
  const std::string text = EncodeData(data);
  EXPECT_EQ(text,
            "{\"version\":0,\"files\":{\"1\":{\"path\":\"q\\\"b\\\\s/n\\nt\\tc\\u0001\\u001f"
            "\x7f é\",\"hash\":\"h\"},\"2\":{\"path\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD.go\","
            "\"hash\":\"h\"}},\"edges\":{\"atom \\\"x\\\"\":[\"1\"]}}");
  Data back;
  // The backslashes in this text make the quick reader give up, so it is the streamed reader that
  // undoes the escapes.
  ASSERT_TRUE(DecodeData(text, &back).ok());
  EXPECT_EQ(back.files.at("1").path, "q\"b\\s/n\nt\tc\x01\x1f\x7f é");
  // The original bytes are lost in writing, so this path comes back with the replacement
  // characters and not as it was.
  EXPECT_EQ(back.files.at("2").path, "bad\uFFFD\uFFFD.go");
  EXPECT_EQ(back.edges.at("atom \"x\""), std::vector<std::string>{"1"});
}

TEST(DataJsonTest, Decode) {
  struct Case {
    const char* name;
    std::string json;
    int64_t version;
    Files files;
    Edges edges;
  };
  // Plain rows, such as the one with duplicates, are handled by the quick reader. Rows with null,
  // unknown keys or escapes make it give up, so the table exercises both readers.
  const Case kCases[] = {
      {"absent keys keep what was there", "{}", 1, {}, {}},
      {"null keeps what was there", R"({"version":null,"files":null,"edges":null})", 1, {}, {}},
      {"null document", "null", 1, {}, {}},
      {"older records without paths",
       R"({"version":2,"files":{"a.go":{"hash":"h"}}})",
       2,
       {{"a.go", {"", "h"}}},
       {}},
      {"unknown keys are skipped, nested or not",
       R"({"extra":{"a":[1,{"b":null,"c":[[]]}],"d":"x"},"version":4,"more":[{}],)"
       R"("files":{"1":{"size":5,"path":"a.go","meta":{"x":[1]},"hash":"h"}},"z":true})",
       4,
       {{"1", {"a.go", "h"}}},
       {}},
      {"null members",
       R"({"files":{"1":null,"2":{"path":null,"hash":"h"}},"edges":{"t":null}})",
       1,
       {{"1", {}}, {"2", {"", "h"}}},
       {{"t", {}}}},
      {"a later duplicate wins",
       R"({"version":2,"version":5,"files":{"1":{"path":"a","hash":"x"},"1":{"hash":"y"}},)"
       R"("edges":{"t":["1"],"t":["2","3"]}})",
       5,
       {{"1", {"", "y"}}},
       {{"t", {"2", "3"}}}},
      {"one value is read; what follows is not",
       R"({"version":7}  {"version":8} garbage)",
       7,
       {},
       {}},
      {"negative and large versions", R"({"version":-3})", -3, {}, {}},
      {"largest version", R"({"version":9223372036854775807})", INT64_MAX, {}, {}},
      {"escapes",
       R"({"files":{"1":{"path":"\u00e9\ud83d\ude00\n","hash":"h"}}})",
       1,
       {{"1", {"é😀\n", "h"}}},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Data data;
    // A default record has version 0, so starting at 1 shows whether a text without a usable
    // version really left the field alone.
    data.version = 1;
    base::Error err = DecodeData(c.json, &data);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(data.version, c.version);
    EXPECT_EQ(data.files, c.files);
    EXPECT_EQ(data.edges, c.edges);
  }
}

TEST(DataJsonTest, DecodeErrors) {
  struct Case {
    std::string json;
    std::string err;
  };
  // In every row the quick reader fails first, so these messages come from the streamed reader.
  // Columns count from 1: in {"version":1,} the brace that should have been a key is the 14th
  // character. Messages about a wrong type name the place in the data instead of a column.
  const Case kCases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"   \n",
       "parse error at line 2, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {R"({"version":1,"files":{"1":{"path":"a.go")",
       "parse error at line 1, column 41: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
      {R"({"version":1,})",
       "parse error at line 1, column 14: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      {"{\"files\":{\"1\":{\"path\":\"bad\xff\"}}}",
       "parse error at line 1, column 27: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: '\"bad\xff'"},
      {R"({"version":1e999})", "number overflow parsing '1e999'"},
      {"[]", "impact data: expected an object, found an array"},
      {R"("text")", "impact data: expected an object, found a string"},
      {"42", "impact data: expected an object, found 42"},
      {R"({"version":"1"})", R"("version": expected an integer, found a string)"},
      {R"({"version":1.5})", R"("version": expected an integer, found 1.5)"},
      {R"({"version":1.0})", R"("version": expected an integer, found 1.0)"},
      {R"({"version":18446744073709551615})",
       R"("version": expected an integer, found 18446744073709551615)"},
      {R"({"version":true})", R"("version": expected an integer, found true)"},
      {R"({"version":{}})", R"("version": expected an integer, found an object)"},
      {R"({"files":[]})", R"("files": expected an object, found an array)"},
      {R"({"files":{"1":"a.go"}})", R"(file "1": expected an object, found a string)"},
      {R"({"files":{"1":{"hash":5}}})", R"("hash" of file "1": expected a string, found 5)"},
      {R"({"files":{"1":{"path":false}}})",
       R"("path" of file "1": expected a string, found false)"},
      {R"({"files":{"1":{"path":["a"]}}})",
       R"("path" of file "1": expected a string, found an array)"},
      {R"({"edges":[]})", R"("edges": expected an object, found an array)"},
      {R"({"edges":{"t":"1"}})", R"(edges of test atom "t": expected an array, found a string)"},
      {R"({"edges":{"t":[1]}})",
       R"(edges of test atom "t": expected file identifiers as strings, found 1)"},
      {R"({"edges":{"t":["1",["2"]]}})",
       R"(edges of test atom "t": expected file identifiers as strings, found an array)"},
      {R"({"edges":{"t":[null]}})",
       R"(edges of test atom "t": expected file identifiers as strings, found null)"},
      {R"({"edges":{"t":[{}]}})",
       R"(edges of test atom "t": expected file identifiers as strings, found an object)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Data data;
    // The whole message is compared, so a row that unexpectedly decodes fails too, as its message
    // is empty.
    EXPECT_EQ(DecodeData(c.json, &data).Message(), c.err);
  }
}

// The name option words only the message about the whole value; what is read, and every other
// message, stays the same.
TEST(DataJsonTest, DecodeOptionsNameTheWholeValue) {
  struct Case {
    std::string json;
    std::string err;  // with the default name; "" when the text decodes
  };
  const Case kCases[] = {
      {"[]", "impact data: expected an object, found an array"},
      {"42", "impact data: expected an object, found 42"},
      {R"({"version":1} [])", ""},
      {R"({"files":[]})", R"("files": expected an object, found an array)"},
      {R"({"version":1)",
       "parse error at line 1, column 13: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
  };
  // Differs from the default name in the words before the colon, so a message that ignored the
  // option would show.
  const DecodeOptions kService{.name = "impact analysis data"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Data plain;
    Data named;
    EXPECT_EQ(DecodeData(c.json, &plain).Message(), c.err);
    std::string want = c.err;
    // The 11 characters replaced are "impact data"; the colon and the rest of the message stay.
    // Rows whose error names a key are expected unchanged.
    if (want.starts_with("impact data:")) want.replace(0, 11, "impact analysis data");
    EXPECT_EQ(DecodeData(c.json, &named, kService).Message(), want);
    // Holds for failed rows as well: whatever was read before the error must not depend on the
    // name.
    EXPECT_EQ(named, plain);
  }
}

TEST(DataJsonTest, DeepNestingInSkippedValuesIsNoProblem) {
  // The reader counts open containers instead of recursing, so this depth costs no stack: skip_
  // climbs from 1 to 200001 and back. The version that follows shows that skipping ended at the
  // right bracket.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  Data data;
  base::Error err = DecodeData(R"({"x":)" + deep + R"(,"version":3})", &data);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(data.version, 3);
}

// Decoding takes a quick path for plain JSON like the encoder's and falls back to the streamed
// reader for anything else. Both must read every document alike: the fallback is forced here by
// decoding into data that already holds a file (the quick path only fills empty data), which is
// taken out again before comparing.
TEST(DataJsonTest, QuickAndStreamedReadersAgree) {
  // Each entry is raw JSON text with its quotes. Some are plain, some carry escapes, which just
  // the streamed reader takes, and some are errors for both: a bad UTF-8 byte, raw control
  // characters and a string without its closing quote. The one made of brackets and commas checks
  // that punctuation inside a string is not taken for structure.
  const std::vector<std::string> kStrings = {
      "\"1\"",       "\"2\"", "\"10\"",      "\"a.go\"",    "\"src/p/x.go\"", "\"\"", "\"h\\\"q\"",
      "\"\\u0041\"", "\"é\"", "\"bad\xff\"", "\"ctl\x01\"", "\"t\tab\"",      "\"ab", "\"[]{}:,\""};
  // "01" and "-" are not JSON numbers, 1.5 and 1e3 are not integers, and the last entry is one
  // above the int64_t maximum.
  const std::vector<std::string> kNumbers = {
      "0", "7", "-3", "01", "1.5", "1e3", "-", "-0", "9223372036854775807", "9223372036854775808"};
  // Three of the six entries are empty, so about half of the picks add no space.
  const std::vector<std::string> kSpaces = {"", "", "", " ", "\n\t", "\r\n "};
  // A fixed seed makes a failure repeat on the next run. It must not be 0, because the shifts and
  // xors below would then yield nothing but 0.
  uint64_t x = 0x2545F4914F6CDD1DULL;
  // Returns an index from 0 to n - 1, so n must not be 0.
  auto pick = [&x](size_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<size_t>(x % n);
  };
  auto str = [&] { return kStrings[pick(kStrings.size())]; };
  auto ws = [&] { return kSpaces[pick(kSpaces.size())]; };
  auto value = [&](int kind) -> std::string {
    // The kinds are 0 for a number, 1 for a string, 2 for null and 3 for a list. One time in
    // twelve the requested kind is dropped for a random one, which puts values of the wrong type
    // where a reader must object.
    switch (pick(12) == 0 ? pick(4) : kind) {
      case 0:
        return kNumbers[pick(kNumbers.size())];
      case 1:
        return str();
      case 2:
        return "null";
      default:
        return "[" + str() + "]";
    }
  };
  auto file = [&] {
    std::string out = "{" + ws();
    const size_t n = pick(3);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ",";
      // One member in eight has a key that neither reader knows. The rest split between path and
      // hash, and with two members the same key can occur twice.
      const char* key = pick(8) == 0 ? "\"size\"" : pick(2) == 0 ? "\"path\"" : "\"hash\"";
      out += key + ws() + ":" + ws() + value(1);
    }
    return out + ws() + "}";
  };
  auto document = [&] {
    std::string out = ws() + "{";
    const size_t n = pick(5);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += "," + ws();
      // Files and edges have two cases each, so they come up twice as often as the others. Cases
      // repeat freely within a document, which tests that later duplicates are treated alike.
      switch (pick(7)) {
        case 0:
          out += "\"version\":" + ws() + value(0);
          break;
        case 1:
        case 2: {
          out += "\"files\":{";
          const size_t m = pick(4);
          for (size_t j = 0; j < m; ++j) out += (j ? "," : "") + str() + ":" + file();
          out += "}";
          break;
        }
        case 3:
        case 4: {
          out += "\"edges\":{";
          const size_t m = pick(4);
          for (size_t j = 0; j < m; ++j) {
            out += (j ? "," : "") + str() + ":[";
            const size_t k = pick(4);
            // Items are mostly strings; the occasional number, null or list must give the same
            // error from both readers.
            for (size_t l = 0; l < k; ++l) out += (l ? "," + ws() : "") + value(1);
            out += "]";
          }
          out += "}";
          break;
        }
        case 5:
          out += "\"extra\":" + value(3);
          break;
        default:
          // None of the strings in the table is a known top-level key, so a readable one leads to
          // a skipped value of any kind.
          out += str() + ":" + value(pick(4));
      }
    }
    // One document in four has text after the closing brace, which both readers must leave unread.
    out += ws() + "}" + (pick(4) == 0 ? "xyz" : "");
    // Now and then a damaged document: cut short.
    if (pick(6) == 0) out.resize(pick(out.size() + 1));
    return out;
  };

  // The generated strings do not include this key, so no document can overwrite the entry.
  const std::string kSentinel = "\x01sentinel";
  // Counts the documents that decode into empty data by either route, not just those the quick
  // reader managed alone.
  int quick_successes = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string doc = document();
    SCOPED_TRACE(doc);
    Data quick;
    quick.version = 1;
    const base::Error quick_err = DecodeData(doc, &quick);
    Data streamed;
    streamed.version = 1;
    streamed.files[kSentinel] = File{"s", "s"};
    const base::Error streamed_err = DecodeData(doc, &streamed);
    ASSERT_EQ(quick_err.Message(), streamed_err.Message());
    // A failed decode may leave part of the data behind, so for failures the messages are compared
    // and the records are not.
    if (quick_err.ok()) {
      ++quick_successes;
      auto sentinel = streamed.files.find(kSentinel);
      // The entry must still be there, as the streamed reader adds to the record it is given and
      // does not replace it.
      ASSERT_NE(sentinel, streamed.files.end());
      streamed.files.erase(sentinel);
      ASSERT_EQ(quick, streamed);
    }
  }
  // Plenty of documents must be readable (plain ones go the quick way), and plenty not.
  EXPECT_GT(quick_successes, 2000);
  // The two bounds keep between a tenth and nine tenths of the 20000 documents readable. A change
  // to the generator that made nearly all of them good or bad would leave one side hardly tested.
  EXPECT_LT(quick_successes, 18000);
}

TEST(SelectionDataJsonTest, EncodeAndDecode) {
  SelectionData data;
  data.version = 7;
  // Listed out of order on purpose: the map sorts the quoted name first, and the expected text
  // follows the map.
  data.files = {{"go.mod", {"", "3c"}}, {"a\"b", {"", "1"}}};
  data.test_atoms = {{"t1", {"success"}}, {"t2", {"failure"}}, {"t3", {""}}};
  const std::string text = EncodeSelectionData(data);
  EXPECT_EQ(text, R"({"version":7,"files":{"a\"b":{"hash":"1"},"go.mod":{"hash":"3c"}},)"
                  R"("test_atoms":{"t1":{"result":"success"},"t2":{"result":"failure"},)"
                  R"("t3":{"result":""}}})");
  SelectionData back;
  ASSERT_TRUE(DecodeSelectionData(text, &back).ok());
  EXPECT_EQ(back, data);
  EXPECT_EQ(EncodeSelectionData(SelectionData{}), R"({"version":0,"files":{},"test_atoms":{}})");

  // Loose input: unknown keys at each level, a null file, an atom without a result and trailing
  // text. The null file and the bare atom still get entries with empty fields, and the absent
  // version stays 0.
  SelectionData loose;
  ASSERT_TRUE(DecodeSelectionData(
                  R"({"files":{"p":{"path":"p","hash":"h","x":1},"q":null},)"
                  R"("test_atoms":{"a":{"result":"skipped","other":[]},"b":{}},"extra":{}} tail)",
                  &loose)
                  .ok());
  EXPECT_EQ(loose.version, 0);
  EXPECT_EQ(loose.files, (Files{{"p", {"p", "h"}}, {"q", {}}}));
  EXPECT_EQ(loose.test_atoms, (std::map<std::string, TestAtom>{{"a", {"skipped"}}, {"b", {""}}}));
}

TEST(SelectionDataJsonTest, DecodeErrors) {
  struct Case {
    std::string json;
    std::string err;
  };
  // These pass through a parsed document, not the streamed reader, yet syntax errors and type
  // errors must read the same as for impact data.
  const Case kCases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {R"({"version":)",
       "parse error at line 1, column 12: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"[1]", "selection data: expected an object, found an array"},
      {R"({"version":"7"})", R"("version": expected an integer, found a string)"},
      {R"({"version":7.5})", R"("version": expected an integer, found 7.5)"},
      {R"({"files":["go.mod"]})", R"("files": expected an object, found an array)"},
      {R"({"files":{"go.mod":"h"}})", R"(file "go.mod": expected an object, found a string)"},
      {R"({"files":{"go.mod":{"hash":1}}})",
       R"("hash" of file "go.mod": expected a string, found 1)"},
      {R"({"test_atoms":{"t":"success"}})", R"(test atom "t": expected an object, found a string)"},
      {R"({"test_atoms":{"t":{"result":false}}})",
       R"("result" of test atom "t": expected a string, found false)"},
      {R"({"test_atoms":{"t":{"result":1}}})",
       R"("result" of test atom "t": expected a string, found 1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    SelectionData data;
    EXPECT_EQ(DecodeSelectionData(c.json, &data).Message(), c.err);
  }
}

TEST(PatchJsonTest, EncodeAndDecode) {
  PatchImpactAnalysis empty;
  empty.key = "impact.json";
  empty.version = 2;
  // An unset list is written as null, whereas the edge for "u" further down, which is present but
  // has no files, gets [].
  EXPECT_EQ(EncodePatch(empty),
            R"({"key":"impact.json","version":2,"change_files":null,"remove_files":null,)"
            R"("replace_edges":null})");

  PatchImpactAnalysis p = empty;
  // One call adds both the changed file and the edge from "t" to it, as the expected text shows.
  p.PatchTestAtom("t", {{"a.go", "ha"}});
  p.remove_files = {"b.go"};
  p.replace_edges.push_back({"u", {}});
  const std::string text = EncodePatch(p);
  EXPECT_EQ(text,
            R"({"key":"impact.json","version":2,"change_files":[{"path":"a.go","hash":"ha"}],)"
            R"("remove_files":["b.go"],"replace_edges":[{"test_atom":"t","files":["a.go"]},)"
            R"({"test_atom":"u","files":[]}]})");

  base::Result<PatchImpactAnalysis> back = DecodePatch(text);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->key, "impact.json");
  EXPECT_EQ(back->version, 2);
  EXPECT_EQ(back->change_files, p.change_files);
  EXPECT_THAT(back->remove_files, ElementsAre("b.go"));
  EXPECT_EQ(back->replace_edges, p.replace_edges);
  EXPECT_EQ(back->file_count, 0);

  // The three nulls must come back as empty lists. The key and version are set here, so Empty()
  // does not count them as content.
  base::Result<PatchImpactAnalysis> nulls = DecodePatch(EncodePatch(empty));
  ASSERT_TRUE(nulls.ok());
  EXPECT_TRUE(nulls->Empty());
}

TEST(PatchJsonTest, DecodeErrors) {
  struct Case {
    std::string json;
    std::string err;
  };
  // Paths in the messages are built level by level, as in "change_files"[0].hash. In ["a",null,3]
  // the null is accepted as an empty string, so the error names index 2 and not 1.
  const Case kCases[] = {
      {"{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected end "
       "of input; expected string literal"},
      {"true", "patch: expected an object, found true"},
      {R"("patch")", "patch: expected an object, found a string"},
      {R"({"key":1})", R"("key": expected a string, found 1)"},
      {R"({"change_files":{}})", R"("change_files": expected an array, found an object)"},
      {R"({"change_files":[{"path":"a","hash":2}]})",
       R"("change_files"[0].hash: expected a string, found 2)"},
      {R"({"change_files":[{"path":[]}]})",
       R"("change_files"[0].path: expected a string, found an array)"},
      {R"({"remove_files":["a",3]})", R"("remove_files"[1]: expected a string, found 3)"},
      {R"({"remove_files":["a",null,3]})", R"("remove_files"[2]: expected a string, found 3)"},
      {R"({"replace_edges":[{"test_atom":"t","files":"a"}]})",
       R"("replace_edges"[0].files: expected an array, found a string)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    base::Result<PatchImpactAnalysis> p = DecodePatch(c.json);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace impact
