// Impact data as CI leaves it behind: file names that are not UTF-8, generated files that come
// and go, and data written in the older form. Each case runs the program several times on one
// repository of shell tests whose analysis writes LCOV from a table of covered files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "testserver/testserver.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kProject = "7d0c3b52-1e4f-4a8b-9c6d-2e3f4a5b6c7d";
constexpr const char* kToken = "tok-impact-data";
constexpr const char* kSuiteFile = ".tarnwick/test-suites.yml";

// Runs each test script named on standard input and writes a JUnit report to $1.
constexpr const char* kRunTests = R"sh(out="$1"
mkdir -p "${out%/*}"
echo '<testsuite name="shell">' > "$out"
while read -r t || [ -n "$t" ]; do
  sh "$t" < /dev/null
  echo "<testcase classname=\"shell\" name=\"$t\" file=\"$t\" time=\"0.010\"/>" >> "$out"
done
echo '</testsuite>' >> "$out"
)sh";

// Analyses the one atom on standard input: runs hooks/<name>.sh when there is one (a generator),
// then writes an LCOV record for each file listed in covers/<name>.
constexpr const char* kAnalyse = R"sh(out="$1"
read -r t || true
name=${t##*/}; name=${name%.sh}
[ -f "hooks/$name.sh" ] && sh "hooks/$name.sh"
mkdir -p "${out%/*}"
: > "$out"
for f in $(cat "covers/$name"); do
  [ -f "$f" ] && printf 'SF:%s/%s\nDA:1,1\nend_of_record\n' "$PWD" "$f" >> "$out"
done
exit 0
)sh";

constexpr const char* kSuite =
    "name: unit\n"
    "discover: ls tests/*.sh\n"
    "run: sh ./run-tests.sh << outputs.junit >>\n"
    "analysis: sh ./analyse.sh << outputs.lcov >>\n"
    "outputs:\n"
    "  junit: reports/junit.xml\n"
    "options:\n"
    "  test-impact-analysis: true\n";

// A repository with one shell test per entry of covers (test name → files its analysis covers).
void ShellRepo(const TempRepo& repo, const std::map<std::string, std::string>& covers) {
  repo.WriteFile("run-tests.sh", kRunTests);
  repo.WriteFile("analyse.sh", kAnalyse);
  repo.WriteFile(kSuiteFile, kSuite);
  for (const auto& [name, files] : covers) {
    repo.WriteFile("tests/" + name + ".sh", "exit 0\n");
    repo.WriteFile("covers/" + name, files + "\n");
  }
}

// The single impact data file the local store wrote.
std::string ImpactFile(const TempRepo& repo) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(repo.Path(".tarnwick"))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("impact") && name.ends_with(".json")) found.push_back(name);
  }
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? "" : ".tarnwick/" + found[0];
}

// atom → the paths of its files.
std::map<std::string, std::set<std::string>> CoveredPaths(const nlohmann::json& data) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [atom, ids] : data["edges"].items()) {
    for (const auto& id : ids) {
      const nlohmann::json& file = data["files"][id.get<std::string>()];
      out[atom].insert(file.contains("path") ? file["path"].get<std::string>() : "<no record>");
    }
  }
  return out;
}

std::map<std::string, std::set<std::string>> CoveredPaths(const impact::Data& data) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [atom, ids] : data.edges) {
    for (const std::string& id : ids) {
      auto file = data.files.find(id);
      out[atom].insert(file == data.files.end() ? "<no record>" : file->second.path);
    }
  }
  return out;
}

// The program's data in the older form: each record keyed by its path, without "path".
nlohmann::json ToOldForm(const nlohmann::json& data) {
  nlohmann::json out = {{"version", data["version"]},
                        {"files", nlohmann::json::object()},
                        {"edges", nlohmann::json::object()}};
  for (const auto& [id, file] : data["files"].items()) {
    out["files"][file["path"].get<std::string>()] = {{"hash", file["hash"]}};
  }
  for (const auto& [atom, ids] : data["edges"].items()) {
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& id : ids) paths.push_back(data["files"][id.get<std::string>()]["path"]);
    out["edges"][atom] = paths;
  }
  return out;
}

// A covered file whose name is Latin-1 (legal on Linux) travels to the service as the local store
// writes it, with U+FFFD for the bad byte, and the whole flush arrives.
TEST(ImpactDataTest, AFileNameThatIsNotUtf8IsStoredRemotelyAsLocally) {
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  const auto env = RemoteEnv(server->url(), kToken, kProject);
  const std::string latin1 = "src/caf\351.txt";
  TempRepo remote;
  TempRepo local;
  for (const TempRepo* repo : {&remote, &local}) {
    ShellRepo(*repo, {{"a", latin1}, {"b", "src/b.txt"}});
    repo->WriteFile(latin1, "latin-1\n");
    repo->WriteFile("src/b.txt", "b\n");
  }

  const std::vector<std::string> args = {"unit", "--run-tests=all", "--analyze-tests=all"};
  RunResult first = RunProgram(args, remote.path(), env);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out + first.err, Not(HasSubstr("could not json encode")));
  std::optional<impact::Data> stored = server->Stored(kProject, "default");
  ASSERT_TRUE(stored.has_value());

  std::vector<std::string> local_args = args;
  local_args.push_back("--local");
  RunResult first_local = RunProgram(local_args, local.path());
  ASSERT_EQ(first_local.exit_code, 0) << first_local.out << first_local.err;
  const nlohmann::json local_data = nlohmann::json::parse(local.ReadFile(ImpactFile(local)));

  const std::map<std::string, std::set<std::string>> want = {
      {"tests/a.sh", {"src/caf\uFFFD.txt", "tests/a.sh"}},
      {"tests/b.sh", {"src/b.txt", "tests/b.sh"}}};
  EXPECT_EQ(CoveredPaths(*stored), want);
  EXPECT_EQ(CoveredPaths(local_data), want);

  // The next run finds the data and runs as it should.
  RunResult second = RunProgram({"unit"}, remote.path(), env);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("Found test impact version: 1"));
}

// A generated file is missing when the analysis starts (a fresh checkout) and the analysis of its
// atom creates it again. Its identifier must stay its own: a file first recorded later in the same
// run may not take it, or a later change to the generated file selects nothing.
TEST(ImpactDataTest, AGeneratedFileRecordedAgainKeepsItsIdentifier) {
  TempRepo repo;
  ShellRepo(
      repo,
      {{"a", "gen/g.txt"}, {"b", "src/b.txt"}, {"c", "src/c.txt"}, {"d", "src/d.txt src/x.txt"}});
  repo.WriteFile("hooks/a.sh", "mkdir -p gen && cp src/gen.in gen/g.txt\n");
  for (const char* f : {"src/gen.in", "src/b.txt", "src/c.txt", "src/d.txt"}) {
    repo.WriteFile(f, std::string(f) + " v1\n");
  }
  const std::vector<std::string> learn = {"unit", "--local", "--run-tests=all",
                                          "--analyze-tests=all"};
  RunResult first = RunProgram(learn, repo.path());
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;

  // The next checkout has no generated file; a new source file appears. The local store flushes
  // every 5 files: a, b and c go in the first flush, d (with the new file) in the last.
  std::filesystem::remove(repo.Path("gen/g.txt"));
  repo.WriteFile("src/x.txt", "new\n");
  RunResult second = RunProgram(learn, repo.path());
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  const nlohmann::json data = nlohmann::json::parse(repo.ReadFile(ImpactFile(repo)));
  EXPECT_EQ(CoveredPaths(data)["tests/a.sh"], (std::set<std::string>{"gen/g.txt", "tests/a.sh"}))
      << data.dump();
  EXPECT_EQ(CoveredPaths(data)["tests/d.sh"],
            (std::set<std::string>{"src/d.txt", "src/x.txt", "tests/d.sh"}))
      << data.dump();

  // The generator's output changes: the atom that covered it runs.
  repo.WriteFile("gen/g.txt", "generated v2\n");
  RunResult third = RunProgram({"unit", "--local"}, repo.path());
  EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_THAT(third.out, HasSubstr("- 1 test atoms impacted by modified files"));
  EXPECT_THAT(third.out, HasSubstr("Selected 1 test atoms, Skipped 3 test atoms"));
}

// Impact data written in the older form (records keyed by their path, no "path") selects as the
// same data in the current form: the suite file is a full-test-run path, so changing it and then
// restoring it runs everything both times.
TEST(ImpactDataTest, OldFormDataSelectsAsTheCurrentForm) {
  struct Case {
    const char* name;
    // Turns the data the first run wrote into what a run finds.
    std::function<nlohmann::json(const nlohmann::json&)> stored;
    bool change_then_restore;  // else the suite file stays as it is
  };
  const Case kCases[] = {
      {"old form, changed then restored", [](const nlohmann::json& d) { return ToOldForm(d); },
       true},
      // What an apply that did not know the old form left: the old record with the hash the run
      // recorded, and a numbered twin with a newer hash.
      {"old record with a newer numbered twin",
       [](const nlohmann::json& d) {
         nlohmann::json out = ToOldForm(d);
         out["files"]["99"] = {{"path", kSuiteFile}, {"hash", "a newer hash"}};
         return out;
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    ShellRepo(repo, {{"a", "src/a.txt"}, {"b", "src/b.txt"}});
    repo.WriteFile("src/a.txt", "a\n");
    repo.WriteFile("src/b.txt", "b\n");
    RunResult first =
        RunProgram({"unit", "--local", "--run-tests=all", "--analyze-tests=all"}, repo.path());
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string file = ImpactFile(repo);
    const nlohmann::json written = nlohmann::json::parse(repo.ReadFile(file));
    ASSERT_TRUE(written["files"].size() > 0) << written.dump();
    repo.WriteFile(file, c.stored(written).dump());

    const std::string full =
        "Selecting all test atoms, 'full-test-run-paths' detected modified file: "
        ".tarnwick/test-suites.yml";
    const std::vector<std::string> args = {"unit", "--local", "--analyze-tests=impacted"};
    if (c.change_then_restore) {
      repo.WriteFile(kSuiteFile, std::string(kSuite) + "# changed\n");
      RunResult changed = RunProgram(args, repo.path());
      EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
      EXPECT_THAT(changed.out, HasSubstr(full));
      EXPECT_THAT(changed.out, HasSubstr("Selected 2 test atoms, Skipped 0 test atoms"));
      repo.WriteFile(kSuiteFile, kSuite);
    } else {
      // No selection state: only the impact data tells whether the suite file changed.
      std::filesystem::remove(repo.Path(".tarnwick/state.json"));
    }
    RunResult again = RunProgram(args, repo.path());
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr(full));
    EXPECT_THAT(again.out, HasSubstr("Selected 2 test atoms, Skipped 0 test atoms"));
  }
}

// The same through the remote service, which applies patches itself and may hold an old record
// next to the numbered twin it added.
TEST(ImpactDataTest, OldRecordsAtTheServiceSelectAsTheCurrentForm) {
  auto server = testserver::Server::Start(kToken);
  ASSERT_NE(server, nullptr);
  const auto env = RemoteEnv(server->url(), kToken, kProject);
  TempRepo repo;
  ShellRepo(repo, {{"a", "src/a.txt"}, {"b", "src/b.txt"}});
  repo.WriteFile("src/a.txt", "a\n");
  repo.WriteFile("src/b.txt", "b\n");
  RunResult first =
      RunProgram({"unit", "--run-tests=all", "--analyze-tests=all"}, repo.path(), env);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::optional<impact::Data> stored = server->Stored(kProject, "default");
  ASSERT_TRUE(stored.has_value());

  impact::Data old;
  old.version = stored->version;
  for (const auto& [id, file] : stored->files) old.files[file.path] = {"", file.hash};
  for (const auto& [atom, ids] : stored->edges) {
    for (const std::string& id : ids) old.edges[atom].push_back(stored->files.at(id).path);
  }
  old.files["99"] = {kSuiteFile, "a newer hash"};
  server->Store(kProject, "default", old);
  std::filesystem::remove(repo.Path(".tarnwick/state.json"));

  RunResult again = RunProgram({"unit"}, repo.path(), env);
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("Selecting all test atoms, 'full-test-run-paths' detected "
                                   "modified file: .tarnwick/test-suites.yml"));
  EXPECT_THAT(again.out, HasSubstr("Selected 2 test atoms, Skipped 0 test atoms"));
}

}  // namespace
}  // namespace e2e
