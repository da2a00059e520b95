#include "testresults/normalize.h"

#include <gtest/gtest.h>

#include <string>

#include "workspace/test_util.h"

namespace testresults {
namespace {

TEST(NameNormalizerTest, ManyNamesAndFields) {
  workspace::testing::TempTree tree;
  tree.Write("repo/pkg/a.go", "");
  tree.Write("repo/pkg/b.go", "");
  auto fs = workspace::NewFS(tree.Path("repo"), tree.Path("repo"));
  ASSERT_TRUE(fs.ok()) << fs.error().Message();
  const workspace::DirFS working = (*fs)->Working();
  NameNormalizer names(&working);

  struct TestCase {
    std::string name;
    std::string want;
  };
  std::vector<TestCase> cases = {
      {"./pkg/a.go", "pkg/a.go"},
      {tree.Path("repo/pkg/b.go"), "pkg/b.go"},
      {"pkg/../pkg/a.go", "pkg/a.go"},
      {"nowhere/../pkg/a.go", "pkg/a.go"},
      {"pkg//a.go", "pkg/a.go"},
      {"pkg/", "pkg"},
      {"pkg/a.go", "pkg/a.go"},
      {"missing.go", "missing.go"},
      {"", ""},
      {std::string(20000, 'x'), std::string(20000, 'x')},  // longer than a file name may be
  };
  // Enough distinct names to make the table grow several times, long ones among them.
  for (int i = 0; i < 3000; ++i) {
    // Names under an existing directory are looked up; the others cannot name a file.
    std::string name = (i % 2 == 0 ? "pkg/test_" : "test_") + std::to_string(i);
    if (i % 500 == 0) name += std::string(17000, 'y');
    cases.push_back({name, name});
  }
  for (int round = 0; round < 2; ++round) {
    for (const TestCase& c : cases) {
      for (NameNormalizer::Field field :
           {NameNormalizer::kClassname, NameNormalizer::kFile, NameNormalizer::kTestName}) {
        ASSERT_EQ(names.Normalize(c.name, field), c.want) << c.name.substr(0, 40);
      }
    }
  }
}

TEST(NameNormalizerTest, WithoutWorkspaceNothingChanges) {
  NameNormalizer names(nullptr);
  EXPECT_EQ(names.Normalize("./a/../b"), "./a/../b");
}

}  // namespace
}  // namespace testresults
