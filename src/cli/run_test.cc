#include "cli/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/client.h"
#include "cli/remote.h"
#include "console/test_util.h"
#include "service/service.h"
#include "suiterunner/trivial.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"
#include "workspace/test_util.h"

namespace cli {
namespace {

// A client that is never called: nothing here reaches the service.
std::shared_ptr<service::TarnwickClient> UnusedClient() {
  return service::TarnwickClient::New(base::Context::Background(), "http://127.0.0.1:9", "token",
                                      base::Uuid());
}

TEST(NewSuiteRunnerTest, MakesTheRemoteClientOnlyForImpactDataAtTheService) {
  struct Case {
    const char* name;
    bool impact_analysis;
    bool local;
    int want_made;
  };
  const Case kCases[] = {
      {"without test impact analysis", false, false, 0},
      {"without test impact analysis, --local", false, true, 0},
      {"--local", true, true, 0},
      {"impact data at the service", true, false, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    workspace::testing::TempTree tree;
    auto fs = workspace::NewFS(tree.path(), tree.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    console::testing::Console console;
    testsuite::Testsuite suite;
    suite.name = "unit";
    suite.options.test_impact_analysis = c.impact_analysis;
    suite.options.impact_key = "default";
    CliConfig cfg;
    cfg.suite_name = "unit";
    cfg.local = c.local;

    int made = 0;
    base::Result<suiterunner::SuiteRunner> runner =
        NewSuiteRunner(cfg, suite, console.logger, fs->get(),
                       std::make_shared<analytics::DisabledClient>(), [&made] {
                         ++made;
                         return UnusedClient();
                       });
    ASSERT_TRUE(runner.ok()) << runner.error().Message();
    EXPECT_EQ(made, c.want_made);
    EXPECT_EQ(dynamic_cast<suiterunner::DisabledStore*>(runner->store.get()) != nullptr,
              !c.impact_analysis);
  }
}

TEST(LazyRemoteTest, MakesOneClientOnFirstUse) {
  int made = 0;
  {
    LazyRemote remote([&made] {
      ++made;
      return UnusedClient();
    });
    EXPECT_EQ(made, 0);
  }
  EXPECT_EQ(made, 0) << "never used, never made";

  LazyRemote remote([&made] {
    ++made;
    return UnusedClient();
  });
  const RemoteFactory factory = remote.Factory();
  std::shared_ptr<service::RemoteService> first = factory();
  std::shared_ptr<service::RemoteService> second = remote.Get();
  EXPECT_EQ(made, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Going away stops the gauge reporter thread it started; the test would hang otherwise.
}

}  // namespace
}  // namespace cli
