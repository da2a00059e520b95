#include "gotest/follower.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/writer.h"

namespace gotest {
namespace {

using ::testing::HasSubstr;

// The events go where the run command writes them, in a directory that need not exist yet; the
// report goes to its own, made too.
TEST(FollowerTest, ShowsTheEventsAndWritesTheirReport) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("follower-" + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string events = (root / "events/go-1.json").string();
  const std::string report = (root / "reports/junit-1.xml").string();
  console::BufferWriter out;
  Follower follower(events, out);
  ASSERT_TRUE(fs::is_directory(root / "events"));
  std::ofstream(events) << R"({"Action":"run","Package":"p","Test":"TestA"}
{"Action":"pass","Package":"p","Test":"TestA","Elapsed":0.5}
{"Action":"output","Package":"p","Output":"ok  \tp\t0.5s\n"}
{"Action":"pass","Package":"p","Elapsed":0.5})";
  ASSERT_TRUE(follower.Finish(report).ok());
  EXPECT_EQ(out.Contents(), "ok  \tp\t0.5s\n");
  std::stringstream written;
  written << std::ifstream(report).rdbuf();
  EXPECT_THAT(written.str(), HasSubstr(R"(<testcase classname="p" name="TestA" time="0.500">)"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace gotest
