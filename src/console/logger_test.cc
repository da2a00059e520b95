/*
 * Checks the Logger front end together with the real Handler and writers: formatting, level
 * filtering, choice of stream, the NO_COLOR rule and the process-wide default. Streams supplies a
 * pair of buffers and builds loggers on them; verbose output carries the current time, so
 * StripTimestamps checks and removes it before a comparison. Two tests use threads, one for whole
 * lines on a shared pipe and one for replacing the default during logging. Tests that call
 * SetDefault put the initial logger back, because the default outlives a single test.
 */
#include "console/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>

namespace console {
namespace {

// A std::string rather than a character array, so that expected lines can be built with + from
// literals.
const std::string kBlue = "\x1b[0;34m";
const std::string kRed = "\x1b[0;31m";
const std::string kReset = "\x1b[0m";

// Counts how often it is formatted.
struct Probe {
  // Points to the test's own counter, because the formatter sees a const Probe and could not
  // change a count stored inside it.
  int* formatted;
};

}  // namespace
}  // namespace console

// A specialisation has to be declared in a namespace enclosing fmt's template, so the console
// namespaces are closed above and reopened below. Deriving from the string_view formatter supplies
// the parsing of the placeholder.
template <>
struct fmt::formatter<console::Probe> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const console::Probe& p, Ctx& ctx) const {
    ++*p.formatted;
    return fmt::formatter<std::string_view>::format("probe", ctx);
  }
};

namespace console {
namespace {

TEST(ColourTest, AnyNonEmptyNoColorTurnsColourOff) {
  struct Case {
    const char* no_color;  // nullptr: not set
    bool colour;
  };
  // The value is not interpreted: "0", "false" and a single space turn colour off just as "1"
  // does.
  const Case kCases[] = {
      {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"false", false}, {" ", false},
  };
  for (const Case& c : kCases) {
    // Tests the pointer first, since building a string from nullptr is undefined.
    SCOPED_TRACE(c.no_color ? std::string("NO_COLOR=\"") + c.no_color + "\"" : "unset");
    EXPECT_EQ(c.colour, ColourWanted(c.no_color));
  }
}

TEST(ColourTest, LoggerWithoutColour) {
  auto out = std::make_shared<BufferWriter>();
  auto err = std::make_shared<BufferWriter>();
  Logger logger = NewLogger(out, err, /*verbose=*/false, /*colour=*/false);
  logger.Infof("Running test suite '{}'", "unit");
  logger.Warnf("w");
  logger.Errorf("e");
  EXPECT_EQ("==> Running test suite 'unit'\n--> w\n", out->Contents());
  EXPECT_EQ("==> e\n", err->Contents());
  // The default stays on: CI log viewers show colour.
  auto coloured = std::make_shared<BufferWriter>();
  NewLogger(coloured, coloured, false).Infof("i");
  EXPECT_EQ(kBlue + "==>" + kReset + " i\n", coloured->Contents());
}

struct Streams {
  std::shared_ptr<BufferWriter> out = std::make_shared<BufferWriter>();
  std::shared_ptr<BufferWriter> err = std::make_shared<BufferWriter>();
  // Loggers made by repeated calls share the same two buffers, so their output adds up.
  Logger Make(bool verbose) const { return NewLogger(out, err, verbose); }
};

// Removes a leading "HH:MM:SS.mmm " from every non-empty line; fails when one has none.
std::string StripTimestamps(const std::string& text) {
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line)) {
    // A message that ends in a newline leaves an empty second line, which has no prefix and so no
    // timestamp.
    if (line.empty()) {
      result += "\n";
      continue;
    }
    // "HH:MM:SS.mmm " is 13 characters: colons at index 2 and 5, a dot at 8, a space at 12 and
    // digits elsewhere. The loop stops at the first mismatch.
    bool stamped = line.size() >= 13;
    for (size_t i = 0; stamped && i < 13; ++i) {
      const char c = line[i];
      switch (i) {
        case 2:
        case 5:
          stamped = c == ':';
          break;
        case 8:
          stamped = c == '.';
          break;
        case 12:
          stamped = c == ' ';
          break;
        default:
          stamped = c >= '0' && c <= '9';
      }
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(stamped) << "no timestamp: " << line;
    // getline removed the newline, so it is put back. A line without a timestamp is kept whole and
    // appears in the caller's comparison too.
    result += (stamped ? line.substr(13) : line) + "\n";
  }
  return result;
}

TEST(LoggerTest, OperationsByMode) {
  struct Case {
    std::string name;
    std::function<void(const Logger&)> log;
    std::string quiet_out, quiet_err;      // without verbose
    std::string verbose_out, verbose_err;  // with verbose, timestamps removed
  };
  auto counter = std::make_shared<const uint64_t>(7);
  // Each operation runs on a quiet and on a verbose logger. Debug rows expect nothing from the
  // quiet one; the other printed lines differ between the modes just by the timestamp.
  const Case kCases[] = {
      {"Infof", [](const Logger& l) { l.Infof("Running test suite '{}'", "unit"); },
       kBlue + "==>" + kReset + " Running test suite 'unit'\n", "",
       kBlue + "==>" + kReset + " Running test suite 'unit'\n", ""},
      {"Warnf goes to stdout", [](const Logger& l) { l.Warnf("careful {}", 1); },
       kRed + "-->" + kReset + " careful 1\n", "", kRed + "-->" + kReset + " careful 1\n", ""},
      {"Errorf goes to stderr", [](const Logger& l) { l.Errorf("failed: {}", "x"); }, "",
       kRed + "==>" + kReset + " failed: x\n", "", kRed + "==>" + kReset + " failed: x\n"},
      {"Debugf only when verbose", [](const Logger& l) { l.Debugf("detail {}", 2); }, "", "",
       kBlue + "-->" + kReset + " detail 2\n", ""},
      {"Infoaf shows the counter",
       [counter](const Logger& l) { l.Infoaf(Attr{counter}, "   {}", "go test ./..."); },
       kBlue + "[7]==>" + kReset + "    go test ./...\n", "",
       kBlue + "[7]==>" + kReset + "    go test ./...\n", ""},
      {"Debugaf only when verbose",
       [counter](const Logger& l) { l.Debugaf(Attr{counter}, "ran {} test atoms", 3); }, "", "",
       kBlue + "[7]-->" + kReset + " ran 3 test atoms\n", ""},
      {"trailing newline prints an empty line",
       [](const Logger& l) { l.Infof("Discovered {} test atoms in {}\n", 2, "1s"); },
       kBlue + "==>" + kReset + " Discovered 2 test atoms in 1s\n\n", "",
       kBlue + "==>" + kReset + " Discovered 2 test atoms in 1s\n\n", ""},
      {"Log with attributes",
       [](const Logger& l) {
         l.Log(Level::kInfo, "msg", {{"k", 1}, {"j", "x"}});
       },
       kBlue + "==>" + kReset + " msg: k=1 j=x\n", "", kBlue + "==>" + kReset + " msg: k=1 j=x\n",
       ""},
      {"Log below the level", [](const Logger& l) { l.Log(static_cast<Level>(-2), "hidden"); }, "",
       "", "", ""},
      {"derived loggers drop attributes and groups",
       [](const Logger& l) {
         l.With({{"k", 1}}).Infof("a");
         // Goes through two derivations and still appears in verbose mode alone, so the level is
         // carried over while group and attribute are dropped.
         l.WithGroup("g").With({{"j", "x"}}).Debugf("b");
       },
       kBlue + "==>" + kReset + " a\n", "",
       kBlue + "==>" + kReset + " a\n" + kBlue + "-->" + kReset + " b\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Streams quiet, verbose;
    c.log(quiet.Make(false));
    c.log(verbose.Make(true));
    EXPECT_EQ(c.quiet_out, quiet.out->Contents());
    EXPECT_EQ(c.quiet_err, quiet.err->Contents());
    EXPECT_EQ(c.verbose_out, StripTimestamps(verbose.out->Contents()));
    EXPECT_EQ(c.verbose_err, StripTimestamps(verbose.err->Contents()));
  }
}

TEST(LoggerTest, DisabledDebugIsNotFormatted) {
  Streams s;
  int formatted = 0;
  s.Make(false).Debugf("{}", Probe{&formatted});
  // The empty Attr does not matter here: Logf checks the level before it builds the attribute list
  // or formats the message.
  s.Make(false).Debugaf(Attr{}, "{}", Probe{&formatted});
  EXPECT_EQ(0, formatted);
  // The counterpart with debug enabled shows that Probe does count, so the zero above is not an
  // accident of the formatter.
  s.Make(true).Debugf("{}", Probe{&formatted});
  EXPECT_EQ(1, formatted);
}

TEST(LoggerTest, RawStreamsAreTheGivenWriters) {
  Streams s;
  Logger l = s.Make(false);
  // Written straight to the writer, so no prefix, colour or newline is added.
  l.Out()->Write("child stdout\n");
  l.Err()->Write("child stderr\n");
  EXPECT_EQ("child stdout\n", s.out->Contents());
  EXPECT_EQ("child stderr\n", s.err->Contents());
  // Compares pointers: a derived logger shares the writer itself, not a copy with equal contents.
  EXPECT_EQ(s.out, l.With({{"k", 1}}).Out());
}

TEST(LoggerTest, ConcurrentLinesStayWhole) {
  // Lines longer than a pipe's atomic write size, from several threads, through one descriptor.
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  std::string received;
  // Has to read while the loggers write: the 200 lines come to about 2 MB, and the writers would
  // block for good once the pipe was full.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  auto out = std::make_shared<FdWriter>(fds[1]);
  // The same writer serves as both streams, so info and error lines compete for one descriptor.
  Logger logger = NewLogger(out, out, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      // Each thread repeats a letter of its own, 'a' to 'd', so bytes of another thread inside a
      // line can be recognised.
      const std::string body(10000, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) {
        if (t % 2) {
          logger.Infof("{}", body);
        } else {
          logger.Errorf("{}", body);
        }
      }
    });
  }
  // All writers must finish before the write end is closed; the reader in turn sees the end of the
  // data only after that close, so it is joined last.
  for (auto& t : threads) t.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::istringstream in(received);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    const bool error = line.rfind(kRed, 0) == 0;
    const std::string prefix = (error ? kRed : kBlue) + "==>" + kReset + " ";
    // Both colour sequences have the same length, so a whole line is 15 bytes of prefix and 10000
    // of body; a torn or merged line fails here.
    ASSERT_EQ(prefix.size() + 10000, line.size()) << "line " << lines;
    ASSERT_EQ(prefix, line.substr(0, prefix.size()));
    const char c = line[prefix.size()];
    EXPECT_EQ(std::string(10000, c), line.substr(prefix.size()));
  }
  // Four threads with 50 lines each; a lost line would pass the checks above but not this one.
  EXPECT_EQ(200, lines);
}

TEST(LoggerTest, ProcessWideDefault) {
  // Before SetDefault: info level on descriptors 1 and 2.
  Logger initial = Default();
  // Out returns the Writer base type, so the cast is needed to reach the descriptor number. This
  // relies on earlier tests leaving the initial default in place.
  auto* fd_out = dynamic_cast<FdWriter*>(initial.Out().get());
  auto* fd_err = dynamic_cast<FdWriter*>(initial.Err().get());
  ASSERT_NE(nullptr, fd_out);
  ASSERT_NE(nullptr, fd_err);
  EXPECT_EQ(1, fd_out->fd());
  EXPECT_EQ(2, fd_err->fd());
  EXPECT_TRUE(initial.Enabled(Level::kInfo));
  EXPECT_FALSE(initial.Enabled(Level::kDebug));

  Streams s;
  SetDefault(s.Make(true));
  Default().Debugf("from the default");
  Logger copy;  // a default-constructed logger is a copy of the default
  copy.Warnf("from a copy");
  SetDefault(initial);
  Logger after;
  // The same writer pointer shows that the initial logger is back, which later tests depend on.
  EXPECT_EQ(initial.Out(), after.Out());

  EXPECT_EQ(
      kBlue + "-->" + kReset + " from the default\n" + kRed + "-->" + kReset + " from a copy\n",
      StripTimestamps(s.out->Contents()));
}

TEST(LoggerTest, DefaultIsSafeToUseConcurrently) {
  Logger initial = Default();
  Streams a, b;
  // Done before the thread starts, so that none of the lines below can reach the real standard
  // output.
  SetDefault(a.Make(false));
  std::thread setter([&] {
    // Odd rounds install a logger on a, even rounds one on b.
    for (int i = 0; i < 200; ++i) SetDefault((i % 2 ? a : b).Make(false));
  });
  for (int i = 0; i < 200; ++i) Default().Infof("x");
  setter.join();
  // Must follow the join, or the setter could replace the restored logger again.
  SetDefault(initial);
  const std::string line = kBlue + "==>" + kReset + " x\n";
  // How the lines split between a and b depends on timing, so just the sum is checked: 200 lines
  // of 17 bytes, 3400 in all.
  EXPECT_EQ(200 * line.size(), a.out->Contents().size() + b.out->Contents().size());
}

}  // namespace
}  // namespace console
