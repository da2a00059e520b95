/*
 * These tests run AtomicFile, WriteFileAtomic and MakeDirs against a real temporary directory tree
 * and then inspect what is on disk. Besides the content they check the permission bits, the inode,
 * the links and the full directory listing, because a forgotten temporary file shows up only
 * there. Failures are provoked for real: by abandoning a write, by a file size limit, by odd file
 * types and by a read-only directory. The cases that change process-wide limits or need to give up
 * root run in a child process, which hands its findings back as one string.
 */
#include "workspace/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "workspace/errors.h"
#include "workspace/test_util.h"

namespace workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// Helpers that look at the tree through the standard library and plain system calls, not through
// the code under test. Paths given to them are relative to the tree.
class AtomicFileTest : public ::testing::Test {
 protected:
  // A file that cannot be opened reads as an empty string, so tests compare with non-empty
  // content.
  std::string Read(const std::string& rel) const {
    std::ifstream in(tree_.Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Sorted because directory iteration has no fixed order. Names starting with a dot are included,
  // which is what makes a leftover ".r.xml.tmp-..." visible.
  std::vector<std::string> Entries(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tree_.Path(rel))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Follows links, so for a link this gives the bits of its target. A missing file gives 0.
  uint32_t Mode(const std::string& rel) const {
    struct stat st;
    if (stat(tree_.Path(rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  ino_t Inode(const std::string& rel) const {
    struct stat st;
    if (stat(tree_.Path(rel).c_str(), &st) != 0) return 0;
    return st.st_ino;
  }

  testing::TempTree tree_;
};

// The mask can only be read by setting it, so 022 is in force for a moment and then the old value
// is put back. The mask belongs to the whole process: a file made by another thread in between
// would get the wrong bits.
mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

TEST_F(AtomicFileTest, ReplacesContentAndKeepsPermissions) {
  struct Case {
    const char* name;
    uint32_t existing_mode;  // 0: no file yet
    uint32_t new_mode;
    uint32_t want_mode;
  };
  const mode_t mask = CurrentUmask();
  // Only new files are subject to the umask: with a umask of 077, 0644 becomes 0600, while an
  // existing 0640 stays 0640. A 0555 file can be replaced although it is not writable, because a
  // rename needs write permission on the directory, not on the file.
  const Case kCases[] = {
      {"new file gets the mode less the umask", 0, kNewFileMode, kNewFileMode & ~mask},
      {"new private file", 0, 0600, 0600 & ~mask},
      {"existing file keeps its bits", 0640, kNewFileMode, 0640},
      {"even read-only and executable ones", 0555, kNewFileMode, 0555},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One directory per case, d0 to d3, so the listing at the end shows only that case's files.
    const std::string dir = std::string("d") + std::to_string(&c - kCases);
    tree_.Mkdir(dir);
    const std::string rel = dir + "/f.txt";
    // Stays 0 for a new file. As Inode returns 0 for a missing file, the comparison below then
    // checks that the file exists.
    ino_t old_inode = 0;
    if (c.existing_mode != 0) {
      // Longer than "new", so writing over it without truncation would leave a visible tail.
      tree_.Write(rel, "old content that is longer than the new one");
      ASSERT_EQ(chmod(tree_.Path(rel).c_str(), c.existing_mode), 0);
      old_inode = Inode(rel);
    }
    base::Error err = WriteFileAtomic(tree_.Path(rel), "new", c.new_mode);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(Read(rel), "new");
    EXPECT_EQ(Mode(rel), c.want_mode);
    // Replaced by a new file, not written over.
    EXPECT_NE(Inode(rel), old_inode);
    EXPECT_THAT(Entries(dir), ElementsAre("f.txt"));
  }
}

TEST_F(AtomicFileTest, LinksAreFollowedAndKept) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> target text
    const char* want_file;                                   // where the content lands
  };
  tree_.Mkdir("real");
  // A relative target is resolved from the directory of the link that holds it: "c2.xml" in
  // out/c.xml means out/c2.xml, whose "../real/c.xml" then leads to real/c.xml.
  const Case kCases[] = {
      {"relative link to another directory", {{"out/a.xml", "../real/a.xml"}}, "real/a.xml"},
      {"absolute link", {{"out/b.xml", tree_.Path("real/b.xml")}}, "real/b.xml"},
      {"chain of links", {{"out/c.xml", "c2.xml"}, {"out/c2.xml", "../real/c.xml"}}, "real/c.xml"},
      {"dangling link creates its target", {{"out/d.xml", "../real/new.xml"}}, "real/new.xml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).find("dangling") == std::string::npos) {
      tree_.Write(c.want_file, "old");
      // Differs from the default 0644, so the check after Commit shows that the bits came from the
      // link's target.
      ASSERT_EQ(chmod(tree_.Path(c.want_file).c_str(), 0600), 0);
    }
    for (const auto& [link, target] : c.links) tree_.Symlink(target, link);
    const std::string& first = c.links.front().first;
    auto file = AtomicFile::Create(tree_.Path(first));
    ASSERT_TRUE(file.ok()) << file.error().Message();
    // The path is built by joining text, as in out/../real/a.xml, so it must be normalized before
    // comparing. The weak form is needed because the dangling link's target does not exist yet.
    EXPECT_EQ(std::filesystem::weakly_canonical(file->path()),
              std::filesystem::path(tree_.Path(c.want_file)));
    ASSERT_TRUE(file->Write("new").ok());
    ASSERT_TRUE(file->Commit().ok());
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(tree_.Path(link))) << link;
      // The stored text must be unchanged, not merely lead to the same file.
      EXPECT_EQ(std::filesystem::read_symlink(tree_.Path(link)).string(), target);
    }
    EXPECT_EQ(Read(c.want_file), "new");
    if (std::string(c.name).find("dangling") == std::string::npos) {
      EXPECT_EQ(Mode(c.want_file), 0600u);
    }
  }
  // Nothing but the links and their targets is left behind.
  EXPECT_THAT(Entries("out"), ElementsAre("a.xml", "b.xml", "c.xml", "c2.xml", "d.xml"));
  EXPECT_THAT(Entries("real"), ElementsAre("a.xml", "b.xml", "c.xml", "new.xml"));
}

TEST_F(AtomicFileTest, StreamedPiecesAndAbandonedWrites) {
  tree_.Write("out/r.xml", "old");
  {
    // Leaving this block without Commit runs the destructor, which has to remove the temporary
    // file.
    auto file = AtomicFile::Create(tree_.Path("out/r.xml"));
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_TRUE(file->Write(std::string(300000, 'a')).ok());
    EXPECT_THAT(Entries("out"), ::testing::SizeIs(2));  // the temporary file is beside it
    // The producer fails midway and never commits.
  }
  EXPECT_EQ(Read("out/r.xml"), "old");
  EXPECT_THAT(Entries("out"), ElementsAre("r.xml"));

  auto file = AtomicFile::Create(tree_.Path("out/r.xml"));
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_THAT(file->temp_path(), MatchesRegex(tree_.Path("out/") + "\\.r\\.xml\\.tmp-[a-z0-9]{8}"));
  // Moving hands the temporary file on instead of removing it.
  AtomicFile moved = std::move(*file);
  // The empty piece must succeed and add nothing.
  for (const char* piece : {"<a>", "", "b", "</a>\n"}) ASSERT_TRUE(moved.Write(piece).ok());
  // Until Commit, readers of the path still see the old content.
  EXPECT_EQ(Read("out/r.xml"), "old");
  ASSERT_TRUE(moved.Commit().ok());
  EXPECT_EQ(Read("out/r.xml"), "<a>b</a>\n");
  EXPECT_THAT(Entries("out"), ElementsAre("r.xml"));

  const std::string p = tree_.Path("out/r.xml");
  // temp_path() keeps its value after Commit, so the message can still name the file that was
  // renamed away.
  EXPECT_EQ(moved.Write("more").Message(), "write " + moved.temp_path() + ": file already closed");
  EXPECT_EQ(moved.Commit().Message(), "commit " + p + ": file already closed");
  EXPECT_TRUE(base::Is(moved.Commit(), kErrClosed));
  EXPECT_EQ(Read("out/r.xml"), "<a>b</a>\n");
}

// A full file system, simulated with a file size limit in a child process: the write fails,
// the file keeps its old content and the temporary file is gone.
TEST_F(AtomicFileTest, FullFileSystemLeavesTheFileUntouched) {
  // Longer than the limit set below, so the old content could not be written again in the child if
  // it were lost.
  const std::string old(10000, 'o');
  tree_.Write("out/r.xml", old);
  const std::string path = tree_.Path("out/r.xml");
  std::string skip;
  // The size limit and the ignored signal stay in the child and cannot disturb later tests.
  auto got = testing::RunInChild(
      [&] {
        // By default the signal would kill the child before it could report anything.
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        // The first write call can store only the 4096 bytes up to the limit; the loop in Write
        // then tries the rest and gets the error.
        std::string out = WriteFileAtomic(path, std::string(64 * 1024, 'n')).Message() + "\n";
        auto file = AtomicFile::Create(path);
        if (!file.ok()) return out + file.error().Message();
        out += file->Write(std::string(3000, 'n')).Message() + "\n";
        // The first 3000 bytes fit, but 6000 exceed 4096, so this second piece fails partway.
        base::Error full = file->Write(std::string(3000, 'n'));
        out += full.Message() + "\n";
        // One byte more returns the remembered error without trying to write again.
        out += file->Write("x").Message() + "\n";
        out += std::string(file->Commit() == full ? "same" : "other") + "\n";
        return out;
      },
      /*drop_root=*/false, &skip);
  ASSERT_TRUE(got.has_value()) << skip;
  const std::string temp = tree_.Path("out/") + "\\.r\\.xml\\.tmp-[a-z0-9]{8}";
  std::vector<std::string> lines;
  std::stringstream ss(*got);
  // The successful 3000-byte write left an empty message, which arrives here as an empty line and
  // is expected as the second element.
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre(MatchesRegex("write " + temp + ": file too large"), "",
                                 MatchesRegex("write " + temp + ": file too large"),
                                 MatchesRegex("write " + temp + ": file too large"), "same"));
  EXPECT_EQ(Read("out/r.xml"), old);
  EXPECT_THAT(Entries("out"), ElementsAre("r.xml"));
}

TEST_F(AtomicFileTest, Errors) {
  tree_.Mkdir("out/dir");
  ASSERT_EQ(mkfifo(tree_.Path("out/fifo").c_str(), 0644), 0);
  tree_.Symlink("loop2", "out/loop1");
  tree_.Symlink("loop1", "out/loop2");
  tree_.Write("out/file", "x");
  struct Case {
    std::string path;
    std::string want;
  };
  // The word before the path tells which step refused. A missing parent is no error while links
  // are followed, since a new file is allowed, so "none/x.xml" fails only when its directory is
  // opened. "out/missing/" also passes that step, but has no name after the last slash and is
  // reported as a directory. The fifo is refused by its type before anything opens it, so the test
  // cannot block on it.
  const Case kCases[] = {
      {tree_.Path("out/dir"), "replace " + tree_.Path("out/dir") + ": not a regular file"},
      {tree_.Path("out/fifo"), "replace " + tree_.Path("out/fifo") + ": not a regular file"},
      {tree_.Path("out/dir/"), "replace " + tree_.Path("out/dir/") + ": not a regular file"},
      {tree_.Path("out/missing/"), "replace " + tree_.Path("out/missing/") + ": is a directory"},
      {tree_.Path("out/loop1"),
       "stat " + tree_.Path("out/loop1") + ": too many levels of symbolic links"},
      {tree_.Path("out/file/x"), "stat " + tree_.Path("out/file/x") + ": not a directory"},
      {tree_.Path("none/x.xml"), "open " + tree_.Path("none") + ": no such file or directory"},
      {"", "open : no such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    base::Error err = WriteFileAtomic(c.path, "new");
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(base::As<PathError>(err) != nullptr);
  }
  EXPECT_TRUE(base::Is(WriteFileAtomic(tree_.Path("none/x.xml"), ""), base::kErrNotExist));
  EXPECT_THAT(Entries("out"), ElementsAre("dir", "fifo", "file", "loop1", "loop2"));
  // Naming a directory as the file must not leave a temporary file inside it either.
  EXPECT_TRUE(Entries("out/dir").empty());
}

// Permission bits stop root only through a child that gives up root.
TEST_F(AtomicFileTest, UnwritableDirectory) {
  tree_.OpenToAll();
  tree_.Write("ro/r.xml", "old");
  // The file itself is writable by everyone, so the refusal can only come from the directory.
  ASSERT_EQ(chmod(tree_.Path("ro/r.xml").c_str(), 0666), 0);
  // Readable but not writable: opening the directory works, and creating the temporary file is the
  // first step to fail.
  ASSERT_EQ(chmod(tree_.Path("ro").c_str(), 0555), 0);
  const std::string path = tree_.Path("ro/r.xml");
  std::string skip;
  auto got = testing::RunInChild(
      [&] {
        base::Error err = WriteFileAtomic(path, "new");
        return err.Message() + (base::Is(err, base::kErrPermission) ? " (permission)" : "");
      },
      /*drop_root=*/true, &skip);
  // Without a result from the child there is nothing to check, so the test is skipped with the
  // reason given.
  if (!got) GTEST_SKIP() << skip;
  EXPECT_THAT(*got,
              MatchesRegex("create " + tree_.Path("ro/") +
                           "\\.r\\.xml\\.tmp-[a-z0-9]{8}: permission denied \\(permission\\)"));
  EXPECT_EQ(Read("ro/r.xml"), "old");
  EXPECT_THAT(Entries("ro"), ElementsAre("r.xml"));
}

TEST_F(AtomicFileTest, MakeDirsMakesMissingParentsOnly) {
  ASSERT_EQ(MakeDirs(tree_.Path("a/b/c"), 0750), nullptr);
  struct stat st;
  ASSERT_EQ(::stat(tree_.Path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(MakeDirs(tree_.Path("a/b"), 0750), nullptr);  // already there
  tree_.Write("a/file", "x");
  // MakeDirs goes up to the parent before making "d", so the error names a/file, the element in
  // the way, and not the full path asked for.
  const base::Error err = MakeDirs(tree_.Path("a/file/d"), 0750);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err.Message(), "mkdir " + tree_.Path("a/file") + ": not a directory");
}

TEST_F(AtomicFileTest, LongNames) {
  // 254 characters, just under the usual limit of 255. The temporary name adds 14 characters and
  // would reach 268, so it uses only the first 200 of the name and comes to 214.
  const std::string name = std::string(250, 'r') + ".xml";
  tree_.Write("out/" + name, "old");
  base::Error err = WriteFileAtomic(tree_.Path("out/" + name), "new");
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(Read("out/" + name), "new");
  EXPECT_THAT(Entries("out"), ElementsAreArray({name}));
}

}  // namespace
}  // namespace workspace
