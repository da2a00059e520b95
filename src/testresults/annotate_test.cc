/*
 * Checks the annotation on two levels. The first tests run the rewrite on strings in memory, where
 * the exact output and error texts can be compared. The later ones rewrite real files in a
 * temporary tree and also look at what surrounds the content: the mode, the inode, links, and
 * whether a temporary file was left in the directory. Tests that need a file size limit or fewer
 * rights do the rewrite in a child process, so the limit, the environment and the user of the test
 * process stay as they were.
 */
#include "testresults/annotate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testresults/canonical_test_util.h"
#include "workspace/test_util.h"
#include "xml/source.h"
#include "xml/writer.h"

namespace testresults {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Runs the rewrite with a null directory, so no workspace is needed. Output written before a
// failure is dropped: the caller gets either the whole document or the error.
base::Result<std::string> Annotate(std::string_view doc, const std::vector<std::string>& atoms,
                                   int64_t attempt = 0) {
  xml::StringSource in(doc);
  std::string out;
  xml::StringSink sink(&out);
  TT_RETURN_IF_ERROR(AnnotateReport(&in, &sink, nullptr, atoms, attempt));
  return out;
}

// For documents that must succeed. The ASSERT macros need a function returning void, so a failure
// is recorded with ADD_FAILURE and the empty string is returned, which also fails a comparison
// with expected output.
std::string MustAnnotate(std::string_view doc, const std::vector<std::string>& atoms,
                         int64_t attempt = 0) {
  base::Result<std::string> got = Annotate(doc, atoms, attempt);
  if (!got.ok()) {
    ADD_FAILURE() << got.error().Message();
    return "";
  }
  return *got;
}

// The five cases cover the places where properties can go. In a, the added property comes before
// the existing one. Cases b and c have no properties element and get one. Case d matches neither
// by classname nor by name. In e another element comes first, so a new properties element is
// written ahead of it and the later one is kept as a second element, because nothing is pending
// any more when it is reached.
TEST(AnnotateReportTest, PropertyPlacement) {
  const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites>
  <testsuite name="S">
    <testcase classname="C" name="a"><properties><property name="own" value="1"/></properties></testcase>
    <testcase classname="C" name="b"><failure message="m">trace</failure></testcase>
    <testcase classname="C" name="c"/>
    <testcase classname="X" name="d"></testcase>
    <testcase classname="C" name="e"><system-out>o</system-out><properties><property name="p" value="v"></property></properties></testcase>
  </testsuite>
</testsuites>
)";
  EXPECT_EQ(MustAnnotate(doc, {"C"}), R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites>
    <testsuite name="S">
        <testcase classname="C" name="a">
            <properties>
                <property name="com.tarnwick.test-atom" value="C"/>
                <property name="own" value="1"/>
            </properties>
        </testcase>
        <testcase classname="C" name="b">
            <properties>
                <property name="com.tarnwick.test-atom" value="C"/>
            </properties>
            <failure message="m">trace</failure>
        </testcase>
        <testcase classname="C" name="c">
            <properties>
                <property name="com.tarnwick.test-atom" value="C"/>
            </properties>
        </testcase>
        <testcase classname="X" name="d"/>
        <testcase classname="C" name="e">
            <properties>
                <property name="com.tarnwick.test-atom" value="C"/>
            </properties>
            <system-out>o</system-out>
            <properties>
                <property name="p" value="v"/>
            </properties>
        </testcase>
    </testsuite>
</testsuites>
)");
}

// Attempt 0 is kept as an empty string, which ends the property loop after the atom; attempt 2
// becomes "2" and adds the second property.
TEST(AnnotateReportTest, RerunAttempt) {
  const std::string doc = R"(<testcase classname="C" name="c"/>)";
  EXPECT_EQ(MustAnnotate(doc, {"C"}, 0), R"(<testcase classname="C" name="c">
    <properties>
        <property name="com.tarnwick.test-atom" value="C"/>
    </properties>
</testcase>
)");
  EXPECT_EQ(MustAnnotate(doc, {"C"}, 2), R"(<testcase classname="C" name="c">
    <properties>
        <property name="com.tarnwick.test-atom" value="C"/>
        <property name="com.tarnwick.rerun-attempt" value="2"/>
    </properties>
</testcase>
)");
}

// The order of the attributes' precedence decides, not the order of the atoms: "n" is listed first
// in the first case, yet the file attribute wins. The prefix in x:classname does not matter, since
// attributes are compared by local name.
TEST(AnnotateReportTest, AtomOrderIsFileClassnameName) {
  struct TestCase {
    std::vector<std::string> atoms;
    const char* want;
  };
  const TestCase kCases[] = {
      {{"n", "f.go", "C"}, "f.go"},
      {{"n", "C"}, "C"},
      {{"n"}, "n"},
      {{"x"}, nullptr},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.atoms.front());
    std::vector<std::string> added;
    testing::Canonical(MustAnnotate(R"(<testcase file="f.go" x:classname="C" name="n"/>)", c.atoms),
                       &added);
    // With no matching atom nothing may be added; otherwise exactly one atom is expected, even
    // where several attributes match.
    if (c.want == nullptr) {
      EXPECT_TRUE(added.empty());
    } else {
      EXPECT_THAT(added, ElementsAre(c.want));
    }
  }
}

TEST(AnnotateReportTest, Reserialisation) {
  struct TestCase {
    const char* name;
    const char* doc;
    const char* want;
  };
  // Some results follow from the state kept during the rewrite. Empty input yields no token, so
  // only the final line feed is written. An element closes itself only if nothing was written
  // since its start tag; a comment, instruction, directive or text in between clears that mark.
  // The name must also be unprefixed, which is why p:testcase keeps its end tag.
  const TestCase kCases[] = {
      {"empty input", "", "\n"},
      {"declaration gets exactly one line feed", "<?xml version=\"1.0\"?>\n\n\n<!--c-->\n<a/>",
       "<?xml version=\"1.0\"?>\n<!--c--><a></a>\n"},
      {"output ending in a line feed gets no second one", "<a/><?pi x?>", "<a></a><?pi x?>\n"},
      {"escaping",
       "<r a=\"x&amp;y&#9;&#10;&#13;'&quot;&lt;&gt;\">a &lt; b &amp; c\n\"'&#9;&gt;</r>",
       "<r a=\"x&amp;y&#x9;&#xA;&#xD;&#39;&#34;&lt;&gt;\">a &lt; b &amp; "
       "c\n&#34;&#39;&#x9;&gt;</r>\n"},
      {"CDATA becomes text", "<a><![CDATA[<b> & ]]></a>", "<a>&lt;b&gt; &amp; </a>\n"},
      {"only empty testcase and property elements close themselves",
       "<r><testcase/><property/><properties/><p:testcase></p:testcase><x></x></r>",
       "<r>\n    <testcase/>\n    <property/>\n    <properties></properties>\n"
       "    <p:testcase></p:testcase>\n    <x></x>\n</r>\n"},
      {"markup before an end tag is not mistaken for an empty element",
       "<r><testcase><!--c--></testcase><property><?pi?></property><testcase>t&gt;</testcase>"
       "<testcase><!DOCTYPE x></testcase></r>",
       "<r>\n    <testcase><!--c--></testcase>\n    <property><?pi?>\n</property>\n"
       "    <testcase>t&gt;</testcase>\n    <testcase><!DOCTYPE x></testcase>\n</r>\n"},
      {"bare and unquoted attributes get quotes", "<a b c=d></a>", "<a b=\"b\" c=\"d\"></a>\n"},
      {"white space only text goes, other text stays as it is", "<a>\n  <b>  x  </b>\n</a>",
       "<a>\n    <b>  x  </b>\n</a>\n"},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The atom matches no test case, so the differences come from the serialisation alone. The
    // list is not empty, so matching still runs.
    EXPECT_EQ(MustAnnotate(c.doc, {"unused"}), c.want);
  }
}

// The input text is 3 x 1048576 bytes; the first 1048576 are kept and the notice follows inside
// the same element.
TEST(AnnotateReportTest, LongTextIsTruncated) {
  const std::string doc = "<a>" + std::string(3 << 20, 'x') + "</a>";
  const std::string got = MustAnnotate(doc, {});
  EXPECT_EQ(got, "<a>" + std::string(1 << 20, 'x') +
                     "\n\n...(snip)...\n\nMessage truncated to 1Mb max</a>\n");
}

TEST(AnnotateReportTest, Errors) {
  struct TestCase {
    const char* doc;
    const char* want;
  };
  // The prefix tells which side refused the document. The decoder hands out raw tokens without
  // pairing tags, so the first two cases fail in the writer; the others fail while a token is
  // being read.
  const TestCase kCases[] = {
      {"<a></b>", "encoding xml token: xml: end tag </b> does not match start tag <a>"},
      {"</a>", "encoding xml token: xml: end tag </a> without start tag"},
      {"<testsuite><testcase name=\"x\"",
       "decoding xml token: XML syntax error on line 1: unexpected EOF"},
      {"<a>\n<b x=\"1></a>",
       "decoding xml token: XML syntax error on line 2: unescaped < inside quoted string"},
      {"<?xml version=\"1.1\"?><a/>",
       "decoding xml token: xml: unsupported version \"1.1\"; only version 1.0 is supported"},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.doc);
    base::Result<std::string> got = Annotate(c.doc, {"x"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// A sink that fails after a number of bytes.
class FullSink : public xml::Sink {
 public:
  explicit FullSink(size_t room) : room_(room) {}
  base::Error Write(std::string_view data) override {
    // A write that does not fit is refused whole and uses up no room.
    if (data.size() > room_) return base::Error::New("disk full");
    room_ -= data.size();
    return nullptr;
  }

 private:
  size_t room_;
};

// The output is about 144,000 bytes, below the 256 KiB at which the rewrite starts handing on its
// buffer. The sink therefore gets its first write at the very end, and this checks that the error
// of that last write is returned.
TEST(AnnotateReportTest, SinkFailure) {
  std::string doc = "<testsuite>";
  for (int i = 0; i < 5000; ++i) doc += fmt::format(R"(<testcase name="n{}"/>)", i);
  doc += "</testsuite>";
  xml::StringSource in(doc);
  FullSink sink(1000);
  base::Error err = AnnotateReport(&in, &sink, nullptr, {"n1"}, 0);
  EXPECT_THAT(err.Message(), HasSubstr("disk full"));
}

// Reports are placed in out, beside the workspace repo; the workspace serves to normalise names,
// not to find the report.
class AnnotateTestRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("repo/pkg/a_test.go", "package pkg\n");
    auto fs = workspace::NewFS(tree_.Path("repo"), tree_.Path("repo"));
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(*fs);
  }

  // Gives the bytes unchanged. A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& rel) const {
    std::ifstream in(tree_.Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Hidden names are listed too, so a leftover temporary file shows up. Sorting is needed because
  // the iteration order is unspecified.
  std::vector<std::string> DirEntries(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tree_.Path(rel))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before fs_, so the tree is destroyed after the workspace that was opened on it.
  workspace::testing::TempTree tree_;
  std::unique_ptr<workspace::FS> fs_;
};

// The file attribute matches the atom only once "./" is removed. The report keeps the attribute as
// it was written; the property carries the atom's form.
TEST_F(AnnotateTestRunTest, RewritesInPlaceWithNormalisedNames) {
  tree_.Write("out/report.xml",
              "<testsuite><testcase file=\"./pkg/a_test.go\" name=\"t\"/>"
              "<testcase classname=\"other\" name=\"u\"/></testsuite>");
  ASSERT_EQ(::chmod(tree_.Path("out/report.xml").c_str(), 0640), 0);
  base::Error err = AnnotateTestRun(tree_.Path("out/report.xml"), *fs_, {"pkg/a_test.go"}, 1);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(Read("out/report.xml"), R"(<testsuite>
    <testcase file="./pkg/a_test.go" name="t">
        <properties>
            <property name="com.tarnwick.test-atom" value="pkg/a_test.go"/>
            <property name="com.tarnwick.rerun-attempt" value="1"/>
        </properties>
    </testcase>
    <testcase classname="other" name="u"/>
</testsuite>
)");
  struct stat st;
  ASSERT_EQ(::stat(tree_.Path("out/report.xml").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_THAT(DirEntries("out"), ElementsAre("report.xml"));
}

TEST_F(AnnotateTestRunTest, FailureLeavesTheReportUntouched) {
  // The long one fails after much of the new content was written to the temporary file.
  std::string long_doc = "<testsuite>";
  // The text alone is 5000 x 100 = 500,000 bytes, more than the 256 KiB after which the rewrite
  // passes output on, so the temporary file has content when the error comes.
  for (int i = 0; i < 5000; ++i) {
    long_doc += fmt::format(R"(<testcase name="n{}"><system-out>{}</system-out></testcase>)", i,
                            std::string(100, 'o'));
  }
  // The end tags are swapped, so the writer meets </testsuite> while the testcase is still open.
  long_doc += "<testcase name=\"t\"></testsuite></testcase>";
  for (const std::string& bad :
       {std::string("<testsuite><testcase name=\"t\"></testsuite></testcase>"), long_doc}) {
    SCOPED_TRACE(bad.size());
    tree_.Write("out/report.xml", bad);
    base::Error err = AnnotateTestRun(tree_.Path("out/report.xml"), *fs_, {"t", "n1"}, 0);
    // Neither reading nor writing failed here, so the error is put down to the document.
    EXPECT_EQ(err.Message(),
              "annotating junit file: encoding xml token: xml: end tag </testsuite> does not "
              "match start tag <testcase>");
    EXPECT_EQ(Read("out/report.xml"), bad);
    EXPECT_THAT(DirEntries("out"), ElementsAre("report.xml"));
  }
}

// A full disk, simulated with a file size limit in a child process.
TEST_F(AnnotateTestRunTest, FullDiskLeavesTheReportUntouched) {
  // The rewritten document is about 144,000 bytes, well over the 64 KiB limit set below. The
  // report itself is written by the parent, which has no such limit from this test.
  std::string doc = "<testsuite>";
  for (int i = 0; i < 5000; ++i) doc += fmt::format(R"(<testcase name="n{}"/>)", i);
  doc += "</testsuite>";
  tree_.Write("out/report.xml", doc);
  std::string skip;
  auto got = workspace::testing::RunInChild(
      [&] {
        // By default this signal ends the process; when it is ignored, the write fails with an
        // error instead.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        // An empty message stands for success, so the child can pass its outcome back as a string.
        return AnnotateTestRun(tree_.Path("out/report.xml"), *fs_, {"n1"}, 0).Message();
      },
      /*drop_root=*/false, &skip);
  ASSERT_TRUE(got.has_value()) << skip;
  // The path in the message shows that the write to the temporary file failed, not one to the
  // report.
  EXPECT_THAT(*got, MatchesRegex("writing annotated junit file: write " + tree_.Path("out/") +
                                 "\\.report\\.xml\\.tmp-[a-z0-9]{8}: file too large"));
  EXPECT_EQ(Read("out/report.xml"), doc);
  EXPECT_THAT(DirEntries("out"), ElementsAre("report.xml"));
}

TEST_F(AnnotateTestRunTest, UnreadableReports) {
  const std::string missing = tree_.Path("out/missing.xml");
  tree_.Mkdir("out/dir.xml");
  EXPECT_EQ(AnnotateTestRun(missing, *fs_, {"t"}, 0).Message(),
            "reading junit file for annotation: open " + missing + ": no such file or directory");
  // The added prefix must leave the cause recognisable to callers that test for it.
  EXPECT_TRUE(base::Is(AnnotateTestRun(missing, *fs_, {"t"}, 0), base::kErrNotExist));
  // Opening a directory for reading succeeds, so this error comes from the check of the file type
  // after the open.
  EXPECT_EQ(
      AnnotateTestRun(tree_.Path("out/dir.xml"), *fs_, {"t"}, 0).Message(),
      "reading junit file for annotation: read " + tree_.Path("out/dir.xml") + ": is a directory");
  // Neither call may leave a temporary file or create the missing report.
  EXPECT_THAT(DirEntries("out"), ElementsAre("dir.xml"));
}

// A directory that takes no new files: a writable report is rewritten through a temporary file
// elsewhere, an unwritable one is left as it was. Permission bits stop root only through a child
// that gives up root.
TEST_F(AnnotateTestRunTest, UnwritableDirectory) {
  struct Case {
    const char* name;
    mode_t report_mode;
    std::string doc;
    const char* want_error;  // a regular expression; "" for success
    const char* want;        // the report afterwards; null: unchanged
  };
  const char* annotated = R"(<testcase name="t">
    <properties>
        <property name="com.tarnwick.test-atom" value="t"/>
    </properties>
</testcase>
)";
  // In the second case the white space is dropped, so 21 bytes are written over a report of 1030
  // bytes; without the final truncation the old tail would remain. In the third the report cannot
  // be opened for writing either, and the error of the first attempt, creating the temporary file
  // beside it, is the one returned.
  const Case kCases[] = {
      {"writable report", 0666, R"(<testcase name="t"/>)", "", annotated},
      {"writable report that gets shorter", 0666,
       "<testcase name=\"u\">" + std::string(1000, ' ') + "</testcase>", "",
       "<testcase name=\"u\"/>\n"},
      {"read-only report", 0444, R"(<testcase name="t"/>)",
       "writing annotated junit file: create {dir}/\\.report\\.xml\\.tmp-[a-z0-9]{8}: "
       "permission denied",
       nullptr},
  };
  tree_.OpenToAll();
  tree_.Mkdir("tmp");
  // The child may run as another user and must be able to create its temporary file here.
  ASSERT_EQ(::chmod(tree_.Path("tmp").c_str(), 0777), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The index of the case gives ro0, ro1 and ro2. Each case needs its own directory, as the
    // directory takes no new files once it is set up.
    const std::string dir_rel = fmt::format("ro{}", &c - kCases);
    const std::string dir = tree_.Path(dir_rel);
    const std::string report = dir + "/report.xml";
    tree_.Write(dir_rel + "/report.xml", c.doc);
    ASSERT_EQ(::chmod(report.c_str(), c.report_mode), 0);
    // Must come after the report is written. Mode 0555 stops new files in the directory, while an
    // existing file can still be opened for writing if its own mode allows it.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    struct stat before;
    ASSERT_EQ(::stat(report.c_str(), &before), 0);

    std::string skip;
    auto got = workspace::testing::RunInChild(
        [&] {
          ::setenv("TMPDIR", tree_.Path("tmp").c_str(), 1);
          return AnnotateTestRun(report, *fs_, {"t"}, 0).Message();
        },
        /*drop_root=*/true, &skip);
    // Skipping returns from the test, so the remaining cases are not run either.
    if (!got) GTEST_SKIP() << skip;

    std::string want_error = c.want_error;
    if (size_t at = want_error.find("{dir}"); at != std::string::npos) {
      want_error.replace(at, 5, dir);
    }
    // The whole message must match, so an empty expression accepts only success.
    EXPECT_THAT(*got, MatchesRegex(want_error));
    struct stat after;
    ASSERT_EQ(::stat(report.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // written over, not replaced
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Read(dir_rel + "/report.xml"), c.want != nullptr ? c.want : c.doc);
    EXPECT_THAT(DirEntries(dir_rel), ElementsAre("report.xml"));
    // The temporary file is unlinked as soon as it is created, so its directory is empty even
    // after a successful copy.
    EXPECT_THAT(DirEntries("tmp"), ElementsAre());
  }
}

TEST_F(AnnotateTestRunTest, LongFileName) {
  // The name has 254 bytes, one below the usual Linux limit of 255. With the leading dot, ".tmp-"
  // and eight characters seen in the other tests it would need 268, so the temporary name cannot
  // carry all of it.
  const std::string name = std::string(250, 'r') + ".xml";
  tree_.Write("out/" + name, "<testcase name=\"t\"/>");
  base::Error err = AnnotateTestRun(tree_.Path("out/" + name), *fs_, {"t"}, 0);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_THAT(Read("out/" + name), HasSubstr("com.tarnwick.test-atom"));
  EXPECT_THAT(DirEntries("out"), ElementsAre(name));
}

TEST_F(AnnotateTestRunTest, LinkIsFollowed) {
  tree_.Write("real/report.xml", "<testcase name=\"t\"/>");
  // The target is relative to the directory of the link, out.
  tree_.Symlink("../real/report.xml", "out/link.xml");
  base::Error err = AnnotateTestRun(tree_.Path("out/link.xml"), *fs_, {"t"}, 0);
  ASSERT_TRUE(err.ok()) << err.Message();
  // Looks at the link itself. Had the rename replaced the link, this would fail and the file in
  // real would lack the property.
  EXPECT_TRUE(std::filesystem::is_symlink(tree_.Path("out/link.xml")));
  EXPECT_THAT(Read("real/report.xml"), HasSubstr("com.tarnwick.test-atom"));
  EXPECT_THAT(DirEntries("real"), ElementsAre("report.xml"));
  EXPECT_THAT(DirEntries("out"), ElementsAre("link.xml"));
}

}  // namespace
}  // namespace testresults
