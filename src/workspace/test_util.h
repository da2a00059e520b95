// Helpers for the workspace tests: a temporary directory tree removed at the end of the test,
// and code run in a child process (with limits or without root's privileges).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/eintr.h"

namespace workspace::testing {

class TempTree {
 public:
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/workspace_test.XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // Resolve links in the temporary directory itself so that expected paths compare equal.
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~TempTree() {
    std::error_code ec;
    // Restore permissions that tests removed so that everything can be deleted.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }
  // Lets other users into the tree (mkdtemp makes it private to its owner).
  void OpenToAll() const { ASSERT_EQ(chmod(path_.c_str(), 0755), 0); }

  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream out(Path(rel), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << rel;
  }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
  void Symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
  }
  // Sets the modification time (and access time) of rel.
  void SetMtime(const std::string& rel, int64_t sec, int64_t nsec) const {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, 0), 0) << rel;
  }

 private:
  std::string path_;
};

// The user a child gives up root for.
inline constexpr uid_t kNobody = 65534;

// Runs fn in a forked child process and returns the text it returned. With drop_root, a child
// running as root first becomes the user and group kNobody, so that permission bits stop it as
// they stop any user (the tree must be OpenToAll). Returns nullopt with *skip set when the child
// cannot give up root, and nullopt after a test failure when it did not end normally.
inline std::optional<std::string> RunInChild(const std::function<std::string()>& fn, bool drop_root,
                                             std::string* skip) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    int status = 0;
    if (drop_root && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      out = std::string("cannot give up root: ") + std::strerror(errno);
      status = 3;
    } else {
      out = fn();
    }
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(status);  // no destructors or leak checks of the parent's state in the child
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = base::RetryOnEintr([&] { return read(fds[0], buf, sizeof(buf)); });
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  base::RetryOnEintr([&] { return waitpid(pid, &status, 0); });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    *skip = out;
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "child ended with status " << status << ": " << out;
    return std::nullopt;
  }
  return out;
}

// A Python that can import every module named (space-separated), the system's first: a version
// manager's python3 on PATH may lack them, and every start of it pays for the manager's own. The
// probe only looks the modules up; importing pytest alone costs a third of a second. Empty when
// none can.
inline std::string PythonWith(const std::string& modules) {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string probe =
        std::string(python) +
        " -c 'import importlib.util as u, sys; sys.exit(any(u.find_spec(m) is None for m in "
        "sys.argv[1:]))' " + modules + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return "";
}

}  // namespace workspace::testing
