#include "gotest/tail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace gotest {
namespace {

using ::testing::ElementsAre;

class TailTest : public ::testing::Test {
 protected:
  void Append(const std::string& text) {
    std::ofstream(path_, std::ios::app | std::ios::binary) << text;
  }
  void OnLine(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    seen_.notify_all();
  }
  bool WaitForLines(size_t n) {
    std::unique_lock lock(mu_);
    return seen_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
  }

  std::string path_ = ::testing::TempDir() + "tail-" + std::to_string(getpid()) + ".json";
  std::mutex mu_;
  std::condition_variable seen_;
  std::vector<std::string> lines_;
};

// Lines come while the file grows; the file may appear late, a line may be written in pieces,
// and the last line may have no line end.
TEST_F(TailTest, HandsOverEachLineAsItIsCompleted) {
  std::remove(path_.c_str());
  Tail tail(path_, [this](std::string_view line) { OnLine(line); }, std::chrono::milliseconds(1));
  Append("first\nsec");
  ASSERT_TRUE(WaitForLines(1));
  Append("ond\n\nlast");
  tail.Stop();
  EXPECT_THAT(lines_, ElementsAre("first", "second", "", "last"));
  tail.Stop();  // again: nothing more
  EXPECT_EQ(lines_.size(), 4u);
  std::remove(path_.c_str());
}

TEST_F(TailTest, AFileThatNeverAppearsGivesNothing) {
  std::remove(path_.c_str());
  Tail tail(path_, [this](std::string_view line) { OnLine(line); });
  tail.Stop();
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace gotest
