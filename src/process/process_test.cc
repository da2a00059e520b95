/*
 * Checks the program search against a real directory tree, and the texts of ExitError. The fixture
 * builds the tree before the test and removes it afterwards. The table passes explicit search
 * lists to LookPathIn, so the caller's PATH plays no part; a row expects either a path or the
 * sentinel that the returned ExecError must wrap.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "process/errors.h"
#include "process/lookpath.h"

namespace process {
namespace {

namespace fs = std::filesystem;

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's trees.
    dir_ = fs::temp_directory_path() / ("lookpath-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "rel");
    Touch(dir_ / "bin" / "tool", true);
    Touch(dir_ / "bin" / "plain", false);
    Touch(dir_ / "rel" / "reltool", true);
    // A new directory normally has its execute bit set, so this entry exercises the directory
    // check, not the permission check.
    fs::create_directories(dir_ / "bin" / "adir");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Touch(const fs::path& p, bool exec) {
    std::ofstream(p) << "#!/bin/sh\n";
    // Replaces the whole mode, so the umask has no say in whether the file is executable.
    fs::permissions(p,
                    exec ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path dir_;
};

TEST_F(LookPathTest, Table) {
  const std::string bin = (dir_ / "bin").string();
  const std::string old_cwd = fs::current_path().string();
  // The entry "rel" and the name "./rel/reltool" resolve only from inside the tree.
  fs::current_path(dir_);
  struct Case {
    std::string name, path;
    std::string want;       // found path, or empty
    const base::Error* is;  // expected sentinel on failure
    std::string message;
  };
  const Case cases[] = {
      {"tool", "/nonexistent:" + bin, bin + "/tool", nullptr, ""},
      {"plain", bin, "", &kErrNotFound, "exec: \"plain\": executable file not found in $PATH"},
      {"adir", bin, "", &kErrNotFound, ""},
      {"missing", bin, "", &kErrNotFound, ""},
      {"reltool", "rel:" + bin, "", &kErrDot,
       "exec: \"reltool\": cannot run executable found relative to current directory"},
      {bin + "/tool", "", bin + "/tool", nullptr, ""},
      {"./rel/reltool", "", "./rel/reltool", nullptr, ""},  // explicit relative paths are fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path);
    auto got = LookPathIn(c.name, c.path);
    if (c.is == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::Is(got.error(), *c.is));
      EXPECT_NE(base::As<ExecError>(got.error()), nullptr);
      // An empty message in a row means that only the error's type and sentinel are checked.
      if (!c.message.empty()) {
        EXPECT_EQ(got.error().Message(), c.message);
      }
    }
  }
  fs::current_path(old_cwd);
}

TEST(ExitErrorTest, Messages) {
  EXPECT_EQ(ExitError(2, 0).Message(), "exit status 2");
  EXPECT_EQ(ExitError(-1, SIGKILL).Message(), "signal: killed");
}

}  // namespace
}  // namespace process
