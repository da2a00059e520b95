/*
 * Exercises OpenBeneath against a real directory tree, running every test body once per Resolver
 * so that the openat2 route and the element-by-element walk must give the same answers. SetUp
 * builds files and links on both sides of root and opens root as root_fd_, which the tests pass as
 * the confining directory. One test checks a table of paths against an expected errno or content;
 * the other checks opens that end on a directory.
 */
#include "workspace/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "workspace/test_util.h"

namespace workspace {
namespace {

// tree/
//   outside.txt
//   root/            <- the confining directory
class BeneathTest : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    // Without openat2, kAuto would fall back to the walk and merely repeat the kWalk run.
    if (GetParam() == Resolver::kAuto && !Openat2Available()) {
      GTEST_SKIP() << "openat2 is not available here; the walk covers this kernel";
    }
    tree_.Write("outside.txt", "secret");
    tree_.Mkdir("outside-dir");
    tree_.Write("root/file.txt", "file");
    tree_.Write("root/sub/inner.txt", "inner");
    tree_.Symlink("../file.txt", "root/sub/up");
    tree_.Symlink("chain2", "root/chain1");
    tree_.Symlink("sub/up", "root/chain2");
    tree_.Symlink("sub", "root/dirlink");
    tree_.Symlink(".", "root/dotlink");
    tree_.Symlink("../sub/../file.txt", "root/sub/deep");
    tree_.Symlink("../outside.txt", "root/escape_rel");
    tree_.Symlink(tree_.Path("outside.txt"), "root/escape_abs");
    tree_.Symlink(tree_.Path("root/file.txt"), "root/abs_inside");
    tree_.Symlink("..", "root/escape_dir");
    // The link must fail with EXDEV at its "..", before the missing name is looked up; ENOENT here
    // would reveal what exists outside.
    tree_.Symlink("../does-not-exist", "root/escape_missing");
    tree_.Symlink("missing.txt", "root/dangling");
    tree_.Symlink("loop2", "root/loop1");
    tree_.Symlink("loop1", "root/loop2");
    // long0 -> long1 -> ... -> longN -> file.txt: N+1 links.
    for (int i = 0; i <= 40; ++i) {
      // Entering at long1 follows long1 to long40, exactly kMaxSymlinkHops links; long0 adds one
      // more, so the count reaches 41 and exceeds the limit.
      tree_.Symlink(i == 40 ? "file.txt" : "long" + std::to_string(i + 1),
                    "root/long" + std::to_string(i));
    }
    root_fd_ = open(tree_.Path("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd_, 0);
  }
  void TearDown() override {
    // After a skip in SetUp the descriptor is still -1.
    if (root_fd_ >= 0) close(root_fd_);
  }

  testing::TempTree tree_;
  int root_fd_ = -1;
};

// Reads from the current offset and leaves fd open for the caller to close. A failed read ends the
// loop like end of file, so it shows up as short content.
std::string ReadAllFd(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST_P(BeneathTest, ResolvesInsideAndRefusesEscapes) {
  struct Case {
    const char* path;
    int want_errno;       // 0: opens
    const char* content;  // for files that open
  };
  const Case kCases[] = {
      {"file.txt", 0, "file"},
      {"sub/inner.txt", 0, "inner"},
      {"sub/../file.txt", 0, "file"},
      {"sub/up", 0, "file"},              // link that stays inside, with ".."
      {"chain1", 0, "file"},              // chain of links
      {"dirlink/inner.txt", 0, "inner"},  // link to a directory on the way
      {"dotlink/dotlink/file.txt", 0, "file"},
      {"sub/deep", 0, "file"},
      {"long1", 0, "file"},       // 40 links: the limit
      {"long0", ELOOP, nullptr},  // 41 links
      {"loop1", ELOOP, nullptr},
      {"dangling", ENOENT, nullptr},
      {"missing.txt", ENOENT, nullptr},
      {"sub/missing/x", ENOENT, nullptr},
      {"file.txt/x", ENOTDIR, nullptr},
      {"", ENOENT, nullptr},
      {"../outside.txt", EXDEV, nullptr},
      {"sub/../../outside.txt", EXDEV, nullptr},
      {"..", EXDEV, nullptr},
      {"/etc/passwd", EXDEV, nullptr},
      {"escape_rel", EXDEV, nullptr},
      {"escape_abs", EXDEV, nullptr},
      {"abs_inside", EXDEV, nullptr},  // absolute targets never resolve, even inside
      {"escape_dir/outside.txt", EXDEV, nullptr},
      {"escape_dir/root/file.txt", EXDEV, nullptr},  // leaving and coming back still escapes
      {"escape_missing", EXDEV, nullptr},            // no hint whether the outside target exists
      {"dirlink/../../outside.txt", EXDEV, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // The walk finishes differently for each: with O_PATH it returns the descriptor it used for
    // the lookup, otherwise it opens the last element a second time by name.
    for (int flags : {O_RDONLY, O_PATH}) {
      SCOPED_TRACE(flags == O_PATH ? "O_PATH" : "O_RDONLY");
      int fd = OpenBeneath(root_fd_, c.path, flags, GetParam());
      if (c.want_errno != 0) {
        EXPECT_EQ(fd, -c.want_errno) << "got " << (fd < 0 ? std::strerror(-fd) : "a descriptor");
        // EXPECT_EQ does not stop the test, so a descriptor opened by mistake is closed before the
        // next case.
        if (fd >= 0) close(fd);
        continue;
      }
      ASSERT_GE(fd, 0) << std::strerror(-fd);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      if (flags == O_RDONLY) {
        EXPECT_EQ(ReadAllFd(fd), c.content);
      } else {
        // An O_PATH descriptor of the final file itself, not of a link.
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // An O_PATH descriptor cannot be read, so the size identifies the file: 4 bytes for
        // "file", 5 for "inner", 6 for the "secret" outside root.
        EXPECT_EQ(st.st_size, static_cast<off_t>(std::strlen(c.content)));
      }
      close(fd);
    }
  }
}

TEST_P(BeneathTest, OpensDirectories) {
  // For ".", "sub/.." and "dotlink" the walk runs out of elements without a last name to open, and
  // so opens "." in the directory it has reached.
  for (const char* path : {".", "sub", "dirlink", "sub/..", "dotlink"}) {
    SCOPED_TRACE(path);
    int fd = OpenBeneath(root_fd_, path, O_RDONLY | O_DIRECTORY, GetParam());
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    close(fd);
  }
  EXPECT_EQ(OpenBeneath(root_fd_, "file.txt", O_RDONLY | O_DIRECTORY, GetParam()), -ENOTDIR);
  // The target, root's parent, is an existing directory, so only confinement can make this fail.
  EXPECT_EQ(OpenBeneath(root_fd_, "escape_dir", O_RDONLY | O_DIRECTORY, GetParam()), -EXDEV);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathTest,
                         ::testing::Values(Resolver::kAuto, Resolver::kWalk), [](const auto& info) {
                           return info.param == Resolver::kAuto ? "Openat2" : "Walk";
                         });

}  // namespace
}  // namespace workspace
