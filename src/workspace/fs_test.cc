/*
 * Checks the workspace views, the hash cache, the name filter and the free functions against real
 * files in temporary trees. Each FsTest case starts from a fresh tree and a fresh FS, and runs
 * once per resolver with the same expected results, so both confinement mechanisms must agree down
 * to the error text. Messages are compared whole, because they show which step failed (stat, open
 * or read) and whether the path is given as the caller wrote it or as resolved from the root.
 * Tests that depend on the cache set modification times explicitly instead of relying on the
 * clock.
 */
#include "workspace/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "workspace/hash.h"
#include "workspace/test_util.h"

namespace workspace {
namespace {

// Relative, because FindAnchorDir looks for it below one candidate directory after another.
constexpr const char* kAnchor = ".tarnwick/test-suites.yml";

// tree/
//   outside.txt
//   repo/             <- root, holds the anchor
//     top.txt
//     sub/dir/a.txt   <- working directory sub/dir
class FsTest : public ::testing::TestWithParam<Resolver> {
 protected:
  // The tree must be complete up to repo before NewFS runs, since NewFS opens the root directory.
  // A failed ASSERT here keeps the test body from running with a null fs_.
  void SetUp() override {
    tree_.Write("outside.txt", "secret");
    tree_.Write("repo/.tarnwick/test-suites.yml", "name: x\n");
    tree_.Write("repo/top.txt", "top");
    tree_.Write("repo/sub/dir/a.txt", "hello");
    // Link targets count from the link's own directory, repo/sub/dir: two steps up is repo, so
    // this link stays inside the root.
    tree_.Symlink("../../top.txt", "repo/sub/dir/to_top");
    // Three steps up from repo/sub/dir is the parent of repo. The link's own path looks harmless,
    // so only resolving it can reveal the escape.
    tree_.Symlink("../../../outside.txt", "repo/sub/dir/to_outside");
    auto fs = NewFS(Root(), Working(), GetParam());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = std::move(*fs);
  }

  // An absolute path string for building expectations, not to be confused with fs_->Root(), which
  // is a view.
  std::string Root() const { return tree_.Path("repo"); }
  std::string Working() const { return tree_.Path("repo/sub/dir"); }

  // Declared before fs_ so that fs_ is destroyed first, while the tree it refers to still exists.
  testing::TempTree tree_;
  std::unique_ptr<FS> fs_;
};

// The generator turns the parameter into a readable suffix, as in FsTest.StatErrors/Walk. gtest
// requires these suffixes to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Resolvers, FsTest, ::testing::Values(Resolver::kAuto, Resolver::kWalk),
                         [](const auto& info) {
                           return info.param == Resolver::kAuto ? "Auto" : "Walk";
                         });

TEST_P(FsTest, ViewsAndAbsolutePaths) {
  EXPECT_EQ(fs_->root_dir(), Root());
  EXPECT_EQ(fs_->working_dir(), Working());
  EXPECT_EQ(fs_->rel_dir(), "sub/dir");
  EXPECT_EQ(fs_->Root().base_dir(), "");
  EXPECT_EQ(fs_->Working().base_dir(), "sub/dir");
  EXPECT_EQ(fs_->Working().Abs("a.txt"), Working() + "/a.txt");
  EXPECT_EQ(fs_->Working().Abs("../../top.txt"), Root() + "/top.txt");
  EXPECT_EQ(fs_->Root().Abs("sub/./dir/a.txt"), Working() + "/a.txt");

  // With equal directories the working view's base is "." rather than the root view's "". Joining
  // and cleaning must make both name the same files, so "./top.txt" resolves to top.txt.
  auto same = NewFS(Root(), Root(), GetParam());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)->rel_dir(), ".");
  EXPECT_EQ((*same)->Working().ReadFile("top.txt").value(), "top");
}

TEST(NewFsTest, Failures) {
  testing::TempTree tree;
  auto missing = NewFS(tree.Path("nope"), tree.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "failed to open root directory: open " + tree.Path("nope") +
                                           ": no such file or directory");
  // The system cause stays reachable through the added context, so callers can test for it instead
  // of matching text.
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));

  // The root exists here, so the only thing left to fail is relating a relative directory to an
  // absolute one.
  auto mixed = NewFS(tree.path(), "relative/dir");
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(
      mixed.error().Message(),
      "failed to find relative path: Rel: can't make relative/dir relative to " + tree.path());
}

TEST_P(FsTest, StatErrors) {
  DirFS working = fs_->Working();

  auto missing = working.Stat("missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "failed to Stat missing.txt: file does not exist in project directory");
  EXPECT_TRUE(base::Is(missing.error(), kErrFileNotExist));
  // The FileError keeps the path as the caller wrote it, whereas the PathErrors below carry the
  // resolved one.
  auto file_err = base::As<FileError>(missing.error());
  ASSERT_NE(file_err, nullptr);
  EXPECT_EQ(file_err->op(), "Stat");
  EXPECT_EQ(file_err->path(), "missing.txt");

  struct Case {
    DirFS view;
    const char* path;
    const char* want;
  };
  // In the first case sub/dir absorbs two of the three ".." and the third leaves the root, hence
  // "../outside.txt" in the message. The root view has an empty base, so "/etc/passwd" stays
  // absolute and is refused, while the working view turns it into sub/dir/etc/passwd, which is
  // merely missing.
  const Case kEscapes[] = {
      {working, "../../../outside.txt", "statat ../outside.txt: path escapes from parent"},
      {working, "to_outside", "statat sub/dir/to_outside: path escapes from parent"},
      {fs_->Root(), "/etc/passwd", "statat /etc/passwd: path escapes from parent"},
      {fs_->Root(), "..", "statat ..: path escapes from parent"},
  };
  for (const auto& c : kEscapes) {
    SCOPED_TRACE(c.path);
    auto got = c.view.Stat(c.path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(base::Is(got.error(), kErrPathEscapes));
    // An escape must not look like a missing file, because callers take kErrFileNotExist to mean
    // the file was deleted.
    EXPECT_FALSE(base::Is(got.error(), kErrFileNotExist));
    auto path_err = base::As<PathError>(got.error());
    ASSERT_NE(path_err, nullptr);
    EXPECT_EQ(path_err->op(), "statat");
  }

  // The working view joins absolute paths like relative ones: they name nothing below it.
  auto joined = working.Stat("/etc/passwd");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().Message(),
            "failed to Stat /etc/passwd: file does not exist in project directory");
}

TEST_P(FsTest, StatReportsTheFileWithoutReadingIt) {
  tree_.SetMtime("repo/sub/dir/a.txt", 1700000000, 123456789);
  auto info = fs_->Working().Stat("a.txt");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->name, "a.txt");
  EXPECT_EQ(info->size, 5);
  EXPECT_TRUE(info->is_regular);
  EXPECT_FALSE(info->is_dir);
  // The LL suffix forces 64-bit arithmetic; the product, 1.7e18, still fits in int64_t.
  EXPECT_EQ(info->mod_time_ns, 1700000000LL * 1000000000 + 123456789);

  // Size 3 is that of "top", the target's content, which shows that the link was followed.
  auto via_link = fs_->Working().Stat("to_top");
  ASSERT_TRUE(via_link.ok());
  EXPECT_EQ(via_link->size, 3);
  EXPECT_TRUE(via_link->is_regular);

  auto dir = fs_->Root().Stat("sub");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->is_dir);
  EXPECT_TRUE(S_ISDIR(dir->mode));

  // A FIFO would block an open for reading until a writer comes; Stat must not wait.
  ASSERT_EQ(mkfifo(tree_.Path("repo/fifo").c_str(), 0600), 0);
  auto fifo = fs_->Root().Stat("fifo");
  ASSERT_TRUE(fifo.ok());
  EXPECT_TRUE(S_ISFIFO(fifo->mode));
  EXPECT_FALSE(fs_->Root().IsFile("fifo"));

  // With all permission bits gone the file can't be opened for reading by an ordinary user, yet
  // IsFile must still say true: it needs only the metadata. Run as root, this check proves less,
  // since root may read the file anyway.
  chmod(tree_.Path("repo/top.txt").c_str(), 0);
  EXPECT_TRUE(fs_->Root().IsFile("top.txt"));
  EXPECT_TRUE(fs_->Working().IsFile("a.txt"));
  EXPECT_FALSE(fs_->Working().IsFile("."));
  EXPECT_FALSE(fs_->Working().IsFile("missing"));
  // IsFile folds every Stat failure into false, so an escaping link and a missing file look the
  // same to its callers.
  EXPECT_FALSE(fs_->Working().IsFile("to_outside"));
}

TEST_P(FsTest, ReadFileAndOpen) {
  DirFS working = fs_->Working();
  EXPECT_EQ(working.ReadFile("a.txt").value(), "hello");
  EXPECT_EQ(working.ReadFile("to_top").value(), "top");

  struct Case {
    const char* path;
    const char* want;
  };
  // Only the missing file is reported with the path as given. The last case gets past the open,
  // since a directory can be opened read-only, and fails at the first read.
  const Case kErrors[] = {
      {"missing.txt", "failed to ReadFile missing.txt: file does not exist in project directory"},
      {"../../../outside.txt",
       "failed to read file: openat ../outside.txt: path escapes from parent"},
      {".", "failed to read file: read sub/dir: is a directory"},
  };
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.path);
    auto got = working.ReadFile(c.path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_TRUE(base::Is(working.ReadFile("missing.txt").error(), kErrFileNotExist));

  // 786,449 bytes: three blocks of 256 KiB plus 17 bytes, so the content has to be put together
  // correctly across large reads and a short tail.
  std::string big(3 * 256 * 1024 + 17, 'x');
  tree_.Write("repo/big.bin", big);
  EXPECT_EQ(fs_->Root().ReadFile("big.bin").value(), big);

  auto file = working.Open("a.txt");
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->name(), "sub/dir/a.txt");
  char buf[3];
  EXPECT_EQ(file->Read(buf, sizeof(buf)).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  // ReadAll continues from the current offset: the 3 bytes already read are not returned again,
  // and the next Read reports the end with 0 instead of an error.
  EXPECT_EQ(file->ReadAll().value(), "lo");
  EXPECT_EQ(file->Read(buf, sizeof(buf)).value(), 0u);
  EXPECT_EQ(file->Stat().value().size, 5);
  EXPECT_TRUE(file->Close().ok());
  // Unlike FS::Close, a second File::Close is an error. The file keeps its name after closing, so
  // these messages can still say which file was meant.
  EXPECT_EQ(file->Close().Message(), "close sub/dir/a.txt: file already closed");
  EXPECT_EQ(file->Read(buf, 1).error().Message(), "read sub/dir/a.txt: file already closed");

  // Open differs from Stat and ReadFile: a missing file is a plain PathError with the resolved
  // path, to be tested with base::kErrNotExist.
  auto missing = working.Open("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "openat sub/dir/nope: no such file or directory");
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));
}

TEST_P(FsTest, ReadDirIsSortedAndConfined) {
  tree_.Write("repo/list/b.txt", "");
  tree_.Write("repo/list/A.txt", "");
  tree_.Write("repo/list/c/d.txt", "");
  tree_.Symlink("c", "repo/list/a-link");
  auto entries = fs_->Root().ReadDir("list");
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  ASSERT_EQ(entries->size(), 4u);
  // The order is by byte value, so upper-case "A.txt" comes before "a-link".
  EXPECT_EQ((*entries)[0].name, "A.txt");
  EXPECT_TRUE((*entries)[0].is_regular);
  // The link points at the directory c, yet is_dir stays false because listings don't follow
  // links.
  EXPECT_EQ((*entries)[1].name, "a-link");
  EXPECT_TRUE((*entries)[1].is_symlink);
  EXPECT_FALSE((*entries)[1].is_dir);
  EXPECT_EQ((*entries)[2].name, "b.txt");
  EXPECT_EQ((*entries)[3].name, "c");
  EXPECT_TRUE((*entries)[3].is_dir);

  EXPECT_EQ(fs_->Working().ReadDir("../../..").error().Message(),
            "openat ..: path escapes from parent");
  EXPECT_EQ(fs_->Root().ReadDir("missing").error().Message(),
            "openat missing: no such file or directory");
  // The file exists, so the refusal comes from opening it as a directory, before any listing
  // starts.
  EXPECT_EQ(fs_->Root().ReadDir("top.txt").error().Message(), "openat top.txt: not a directory");
}

TEST_P(FsTest, RelAndRelStat) {
  DirFS working = fs_->Working();
  EXPECT_EQ(working.Rel(Working() + "/a.txt").value(), "a.txt");
  EXPECT_EQ(working.Rel(Root() + "/top.txt").value(), "../../top.txt");
  // The view's directory is absolute, so a relative argument can't be related to it. RelStat, in
  // contrast, accepts both forms.
  EXPECT_FALSE(working.Rel("a.txt").ok());

  struct Case {
    std::string path;
    std::string want;  // the path, or the error message
    bool ok;
  };
  // There is no directory x, so "./x/../a.txt" succeeds only if the path is cleaned as text before
  // the file system is asked. "../../top.txt" leaves the view but not the root, and is therefore
  // allowed.
  const Case kCases[] = {
      {"", "path empty", false},
      {Working() + "/a.txt", "a.txt", true},
      {Working() + "/./x/../a.txt", "a.txt", true},
      {"a.txt", "a.txt", true},
      {"./x/../a.txt", "a.txt", true},
      {Root() + "/top.txt", "../../top.txt", true},
      {"missing.txt", "failed to Stat missing.txt: file does not exist in project directory",
       false},
      {tree_.Path("outside.txt"), "statat ../outside.txt: path escapes from parent", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto got = working.RelStat(c.path);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  // Compared with ==, not base::Is: the sentinel itself is returned, without context around it.
  EXPECT_EQ(working.RelStat("").error(), kErrPathEmpty);
}

TEST_P(FsTest, NameFilterRulesOutOnlyNamesThatCannotExist) {
  const DirFS working = fs_->Working();
  // The filter keeps a reference to the view, so the view must be a named object that lives as
  // long as the filter.
  NameFilter filter(working);
  // The entries are a.txt, to_top and to_outside, with sizes 5, 6 and 10. "tests.test_calc" shares
  // its first byte with an entry but has 15 bytes, so the size bit rules it out. "a.txx" passes
  // both bit tests and must be rejected by the set lookup. "a.txt/x" may exist because only the
  // first element is looked up.
  const struct {
    const char* name;
    bool may_exist;
  } cases[] = {
      {"a.txt", true},  {"a.txt/x", true},  {"to_top", true},   // entries, or under one
      {"b.txt", false}, {"pkg/a.txt", false}, {"tests.test_calc", false},
      {"./b.txt", true}, {"x/../a.txt", true}, {"x//a", true}, {"/abs", true},  // cleaning
      {"", true},
      // The first byte and the size of an entry, but not one.
      {"a.txx", false}, {"a.txx/a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.MayExist(c.name), c.may_exist) << c.name;
  // Listed once: a file made afterwards is not noticed.
  tree_.Write("repo/sub/dir/late.txt", "");
  EXPECT_FALSE(filter.MayExist("late.txt"));
  EXPECT_TRUE(NameFilter(working).MayExist("late.txt"));
}

TEST_P(FsTest, NameFilterWithoutAListingRulesOutNothing) {
  const DirFS working = fs_->Working();
  NameFilter filter(working);
  // The directory is listed at the first question, not in the constructor, so closing here makes
  // that listing fail. A successful listing would have ruled out "b.txt".
  ASSERT_EQ(fs_->Close(), nullptr);
  EXPECT_TRUE(filter.MayExist("b.txt"));
}

TEST_P(FsTest, HashFileContentsIsCachedByModificationTime) {
  DirFS working = fs_->Working();
  tree_.SetMtime("repo/sub/dir/a.txt", 1700000000, 1);
  auto first = working.HashFileContents("a.txt");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, FormatHash(Hash("hello")));

  // New content under the old modification time: the cached hash proves the file was not read.
  tree_.Write("repo/sub/dir/a.txt", "world");
  // This must follow the write, which changes the modification time. "world" is also as long as
  // "hello", so the size gives no hint of the change.
  tree_.SetMtime("repo/sub/dir/a.txt", 1700000000, 1);
  EXPECT_EQ(working.HashFileContents("a.txt").value(), FormatHash(Hash("hello")));
  // The same file seen from the root view shares the entry.
  EXPECT_EQ(fs_->Root().HashFileContents("sub/dir/a.txt").value(), FormatHash(Hash("hello")));

  // One nanosecond makes a different key, so the file is read again.
  tree_.SetMtime("repo/sub/dir/a.txt", 1700000000, 2);
  EXPECT_EQ(working.HashFileContents("a.txt").value(), FormatHash(Hash("world")));

  // Equal names in the two views are different files, even with equal modification times.
  tree_.Write("repo/a.txt", "root a");
  // The same time as sub/dir/a.txt has now; only the root-relative path in the key, "a.txt"
  // against "sub/dir/a.txt", keeps the two entries apart.
  tree_.SetMtime("repo/a.txt", 1700000000, 2);
  EXPECT_EQ(fs_->Root().HashFileContents("a.txt").value(), FormatHash(Hash("root a")));

  tree_.Write("repo/empty.txt", "");
  // A literal, where the other expectations call Hash and FormatHash themselves: a change to
  // either function's output for empty content shows up here.
  EXPECT_EQ(fs_->Root().HashFileContents("empty.txt").value(), "cbf29ce484222325");

  auto missing = working.HashFileContents("gone.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "failed to Stat gone.txt: file does not exist in project directory");
  EXPECT_TRUE(base::Is(missing.error(), kErrFileNotExist));
  EXPECT_EQ(working.HashFileContents("to_outside").error().Message(),
            "statat sub/dir/to_outside: path escapes from parent");
  // A directory passes Stat, so this error comes from the read, while the escaping link above is
  // already stopped by Stat.
  EXPECT_EQ(working.HashFileContents(".").error().Message(),
            "failed to read file: read sub/dir: is a directory");
}

TEST_P(FsTest, HashFileContentsFromSeveralThreads) {
  std::string content(300 * 1024, 'q');
  tree_.Write("repo/shared.bin", content);
  const std::string want = FormatHash(Hash(content));
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // i is captured by value because the loop goes on changing it. The vector has its full size
    // beforehand and each thread writes its own element, so no lock is needed.
    threads.emplace_back([&, i] { got[i] = fs_->Root().HashFileContents("shared.bin").value(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

// Threads hash different files at the same time; each hash must be that of its own file's
// content, whatever the others read meanwhile.
TEST_P(FsTest, HashesDifferentFilesFromSeveralThreads) {
  constexpr int kFiles = 8;
  constexpr int kThreads = 4;
  std::vector<std::string> want(kFiles);
  for (int f = 0; f < kFiles; ++f) {
    // Sizes around the read chunk, so that most files take several reads.
    std::string content(100 * 1024 * static_cast<size_t>(f + 1) + static_cast<size_t>(f), '\0');
    // Both size and bytes depend on f: file 0 has 102,400 bytes and starts with 0, file 7 has
    // 819,207 and starts with 7. A buffer mixed up between threads would thus give a wrong hash.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31) ^ f);
    tree_.Write("repo/many/f" + std::to_string(f), content);
    want[f] = FormatHash(Hash(content));
  }
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto fs = NewFS(Root(), Root(), GetParam());  // an empty cache each round
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(kFiles));
    std::vector<std::thread> threads;
    // Holds the threads back until all four have started; otherwise the first could fill the cache
    // before the others ask.
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Each thread starts at a different file, so that they read different files at once.
        for (int k = 0; k < kFiles; ++k) {
          // Threads start at files 0, 2, 4 and 6 and wrap around, so thread 3 goes 6, 7, 0, 1 and
          // so on. Each covers all eight files and can also meet entries cached by others.
          const int f = (k + 2 * t) % kFiles;
          auto hash = (*fs)->Root().HashFileContents("many/f" + std::to_string(f));
          // An error's text is stored in place of the hash, so a failure inside a thread surfaces
          // in the comparison after the join.
          got[t][f] = hash.ok() ? *hash : hash.error().Message();
        }
      });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
  }
}

TEST_P(FsTest, CloseEndsAccess) {
  // The view is taken before Close and stays usable as an object, because the FS still exists;
  // only its root handle is gone.
  DirFS working = fs_->Working();
  EXPECT_TRUE(fs_->Close().ok());
  EXPECT_TRUE(fs_->Close().ok());
  EXPECT_EQ(working.Stat("a.txt").error().Message(), "statat sub/dir/a.txt: file already closed");
  EXPECT_EQ(working.ReadFile("a.txt").error().Message(),
            "failed to read file: openat sub/dir/a.txt: file already closed");
}

TEST(FindAnchorDirTest, SearchesUpwards) {
  testing::TempTree tree;
  tree.Write("repo/.tarnwick/test-suites.yml", "");
  tree.Mkdir("repo/sub/dir");
  // A directory with the anchor's name is not the anchor.
  tree.Mkdir("repo/sub/.tarnwick/test-suites.yml");

  // The search passes repo/sub/dir, which has no such name, and repo/sub, where the name is a
  // directory, before it stops at repo.
  EXPECT_EQ(FindAnchorDir(tree.Path("repo/sub/dir"), kAnchor).value(), tree.Path("repo"));
  EXPECT_EQ(FindAnchorDir(tree.Path("repo"), "./.tarnwick//test-suites.yml").value(),
            tree.Path("repo"));

  // The search climbs past the temporary tree to the top of the file system, so the name has to be
  // one that no ancestor directory is likely to hold.
  const std::string rel = "no-such-anchor-7f3a/none.yml";
  auto none = FindAnchorDir(tree.Path("repo/sub/dir"), rel);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "failed to FindAnchorDir " + rel +
                ": failed to find file in current directory (or any parent directory)");
  EXPECT_TRUE(base::Is(none.error(), kErrAnchorNotFound));
  auto file_err = base::As<FileError>(none.error());
  ASSERT_NE(file_err, nullptr);
  EXPECT_EQ(file_err->op(), "FindAnchorDir");
  EXPECT_EQ(file_err->path(), rel);
}

TEST(FindAnchorDirTest, PermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  testing::TempTree tree;
  tree.Mkdir("repo/locked/sub");
  // Without search permission on locked, nothing below it can be checked. The search must stop
  // with an error there, since climbing on could settle on the wrong ancestor.
  ASSERT_EQ(chmod(tree.Path("repo/locked").c_str(), 0), 0);
  auto got = FindAnchorDir(tree.Path("repo/locked/sub"), kAnchor);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "failed to open '" + tree.Path("repo/locked/sub/") + kAnchor + "': permission denied");
}

TEST(HeadTest, ReadsFirstLines) {
  testing::TempTree tree;
  tree.Write("three.txt", "one\r\ntwo\nthree");
  tree.Write("empty.txt", "");
  // Exactly at the limit, and accepted below with "\r\n" after it, so the line ending doesn't
  // count. The following line is one byte longer and stops the reading before "last".
  const std::string max_line(kMaxHeadLineBytes, 'm');
  tree.Write("long.txt", "first\n" + max_line + "\r\n" + max_line + "x\nlast\n");

  struct Case {
    std::string path;
    int n;
    std::vector<std::string> want;
  };
  // A last line without a newline still counts, and an empty file gives no lines rather than one
  // empty line.
  const Case kCases[] = {
      {tree.Path("three.txt"), 5, {"one", "two", "three"}},
      {tree.Path("three.txt"), 2, {"one", "two"}},
      {tree.Path("./three.txt"), 0, {}},
      {tree.Path("empty.txt"), 5, {}},
      // A line over the limit ends the reading without an error.
      {tree.Path("long.txt"), 5, {"first", max_line}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.n));
    auto got = Head(c.path, c.n);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HeadTest, Failures) {
  testing::TempTree tree;
  // The directory a doesn't exist; the path is cleaned as text, so it doesn't appear in the
  // message.
  auto missing = Head(tree.Path("a/../missing.txt"), 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("missing.txt") + ": no such file or directory");
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));

  // Reading fails on a directory; that is reported, not taken for an empty file.
  auto dir = Head(tree.path(), 5);
  // Opening a directory read-only succeeds, which is why the operation named is "read" and not
  // "open".
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Message(), "read " + tree.path() + ": is a directory");
}

TEST(IsInternalTest, Classifies) {
  const base::Error plain = base::Error::New("boom");
  EXPECT_FALSE(IsInternal(nullptr));
  EXPECT_TRUE(IsInternal(plain));
  EXPECT_TRUE(IsInternal(base::Errorf("context: {}", plain)));
  EXPECT_FALSE(IsInternal(base::WrapWarning(plain)));
  EXPECT_FALSE(IsInternal(base::Errorf("context: {}", base::WrapWarning(plain))));
  EXPECT_FALSE(IsInternal(base::WithType(plain, "command")));
  EXPECT_FALSE(IsInternal(base::Errorf("run: {}", base::WithType(plain, "command"))));
  // Having a type doesn't by itself make an error external: "command" does, this one doesn't.
  // Added context changes neither the warning nor the "command" verdict.
  EXPECT_TRUE(IsInternal(base::WithType(plain, "no_timing_data")));
}

}  // namespace
}  // namespace workspace
