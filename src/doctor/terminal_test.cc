/*
 * Exercises the pure half of the terminal layer, so no terminal is opened: key decoding, colour
 * blending, the bar and its animation, and the composed live line. Expectations are exact strings,
 * escape sequences included. Two helpers turn output into something comparable: DecodeAll runs the
 * decoder over a whole input, and ParseBar splits a styled bar into coloured and empty cells.
 * Layout is checked in display columns on text passed through StripStyles, because bytes,
 * characters and columns differ here.
 */
#include "doctor/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"

namespace doctor {
namespace {

// Feeds the decoder what is left of the input after each key, the way a reader of raw bytes would.
// An incomplete sequence has size 0, so the loop must stop there or it would never advance; the
// marker it leaves lets a case expect that outcome.
std::vector<std::string> DecodeAll(std::string_view input, bool more_may_follow = false) {
  std::vector<std::string> keys;
  while (!input.empty()) {
    const DecodedKey k = DecodeKey(input, more_may_follow);
    if (k.incomplete) {
      keys.push_back("<incomplete>");
      break;
    }
    keys.push_back(k.name);
    input.remove_prefix(k.size);
  }
  return keys;
}

TEST(DecodeKeyTest, NamesKeysAndTellsEscapeSequencesFromEsc) {
  struct Case {
    std::string input;
    bool more_may_follow;
    std::vector<std::string> keys;
  };
  // The same bytes can appear with both values of more_may_follow, since only that flag tells a
  // finished ESC from one still waiting for its sequence. Inputs holding several keys also check
  // that each reported size ends exactly where the next key begins.
  const Case kCases[] = {
      {"q", false, {"q"}},
      {"\x03", false, {"ctrl+c"}},
      {"\x1b", false, {"esc"}},
      // A lone ESC at the end of a read may be the start of a sequence still on its way.
      {"\x1b", true, {"<incomplete>"}},
      {"\x1b[A", false, {"up"}},
      {"\x1b[B\x1b[C\x1b[D", false, {"down", "right", "left"}},
      {"\x1bOA", false, {"up"}},
      {"\x1b[1;5C", false, {"ctrl+right"}},
      {"\x1b[3~", false, {"delete"}},
      // An arrow key cut between two reads is neither esc nor "[" and "A".
      {"\x1b[", true, {"<incomplete>"}},
      {"\x1b[1;", true, {"<incomplete>"}},
      {"\x1b\x1b[A", false, {"esc", "up"}},
      {"\x1bq", false, {"alt+q"}},
      {"qq\x03", false, {"q", "q", "ctrl+c"}},
      {"\r\t\x7f\x01", false, {"enter", "tab", "backspace", "ctrl+a"}},
      {"é✓", false, {"é", "✓"}},
      {"\xe2\x9c", true, {"<incomplete>"}},
      {"\xff", false, {"\xEF\xBF\xBD"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(DecodeAll(c.input, c.more_may_follow), c.keys);
  }
}

TEST(BlendTest, BarColoursRunFromTheFirstToTheSecond) {
  EXPECT_EQ(HexText(Blend(kBarFrom, kBarTo, 0)), "#1C273A");
  // Half way per channel: 28 to 0 gives 14 (0E), 39 to 219 gives 129 (81), 58 to 116 gives 87
  // (57).
  EXPECT_EQ(HexText(Blend(kBarFrom, kBarTo, 0.5)), "#0E8157");
  EXPECT_EQ(HexText(Blend(kBarFrom, kBarTo, 1)), "#00DB74");
  EXPECT_EQ(HexText(BarCellColour(0)), "#1C273A");
  // The last cell must hit the end colour exactly, so the blend divides by kBarWidth - 1: cell 39
  // is at 39/39.
  EXPECT_EQ(HexText(BarCellColour(kBarWidth - 1)), "#00DB74");
}

// The colour sequences of a bar, one per filled cell, and the count of empty cells.
struct BarCells {
  std::vector<std::string> filled;
  int empty = 0;
};

BarCells ParseBar(std::string_view bar) {
  BarCells cells;
  const std::string full = "█", empty = "░";
  // Holds the latest escape sequence, resets included, so a filled cell drawn after a reset
  // without a new colour would be recorded with the reset and fail the comparison.
  std::string sgr;
  for (size_t i = 0; i < bar.size();) {
    if (bar[i] == '\x1b') {
      const size_t m = bar.find('m', i);
      sgr = std::string(bar.substr(i, m + 1 - i));
      i = m + 1;
    } else if (bar.substr(i, full.size()) == full) {
      cells.filled.push_back(sgr);
      i += full.size();
    } else if (bar.substr(i, empty.size()) == empty) {
      ++cells.empty;
      i += empty.size();
    } else {
      ADD_FAILURE() << "unexpected byte in the bar at " << i;
      break;
    }
  }
  return cells;
}

TEST(ProgressBarTest, FillsWithTheBlendAcrossTheWholeBar) {
  struct Case {
    double percent;
    size_t filled;
    std::string last_filled_sgr;
  };
  // At 19/39 the channels are 28 - 13.6 = 14, 39 + 87.7 = 127 and 58 + 28.3 = 86. A blend
  // stretched over only the filled cells would already show the end colour there.
  const Case kCases[] = {
      {0, 0, ""},
      // Half way: 20 cells, the last one at 19/39 of the blend.
      {0.5, 20, "\x1b[38;2;14;127;86m"},
      {1, 40, "\x1b[38;2;0;219;116m"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.percent);
    const std::string bar = ProgressBar(c.percent);
    EXPECT_EQ(base::DisplayWidth(StripStyles(bar)), size_t(kBarWidth));
    const BarCells cells = ParseBar(bar);
    ASSERT_EQ(cells.filled.size(), c.filled);
    EXPECT_EQ(cells.empty, kBarWidth - int(c.filled));
    if (c.filled > 0) {
      EXPECT_EQ(cells.filled.front(), "\x1b[38;2;28;39;58m");
      EXPECT_EQ(cells.filled.back(), c.last_filled_sgr);
    }
  }
  EXPECT_NE(ProgressBar(0).find("\x1b[38;2;96;96;96m░"), std::string::npos);
}

TEST(BarAnimationTest, SlidesTowardItsTargetAndStops) {
  BarAnimation bar;
  EXPECT_FALSE(bar.Animating());
  bar.SetTarget(3.0 / 7);
  double previous = bar.shown();
  int frames = 0;
  // While Step returns true the position must rise strictly and stay below the target; the step
  // that arrives returns false, so it is checked after the loop.
  while (bar.Step()) {
    EXPECT_GT(bar.shown(), previous);
    EXPECT_LT(bar.shown(), 3.0 / 7);
    previous = bar.shown();
    // Bounds the loop, so an animation that only creeps closer fails instead of hanging the test.
    ASSERT_LT(++frames, 100);
  }
  // Exact equality on doubles is intended: Animating compares with !=, so the last step has to
  // land on the target itself and not merely near it.
  EXPECT_EQ(bar.shown(), 3.0 / 7);
  EXPECT_FALSE(bar.Animating());
  EXPECT_GT(frames, 3);
}

TEST(LiveLineTest, FillsTheWidthExactly) {
  const std::string bar0 = StripStyles(ProgressBar(0));
  struct Case {
    int width;
    size_t index, total;
    std::string description;
    std::string want;  // without styles
  };
  // The gaps are written as width minus text, bar and counter. "| Checking detect test runner" is
  // 2 + 9 + 18 = 29 columns, the dash with its blanks and "runs tests" add 13 to make 42, and the
  // bar takes 40. At width 60 that leaves 60 - 44 = 16 columns of text. The cut bar at width 20 is
  // 18 cells of 3 bytes each.
  const Case kCases[] = {
      {100, 2, 7, "",
       "| Checking detect test runner" + std::string(100 - 29 - 40 - 4, ' ') + bar0 + " 2/7"},
      // The counter's numbers share the width of the total.
      {100, 3, 12, "",
       "| Checking detect test runner" + std::string(100 - 29 - 40 - 6, ' ') + bar0 + "  3/12"},
      {120, 0, 7, "runs tests",
       "| Checking detect test runner — runs tests" + std::string(120 - 42 - 40 - 4, ' ') + bar0 +
           " 0/7"},
      // Too narrow for the text: it is cut, no gap is left.
      {60, 2, 7, "runs tests", "| Checking detec" + bar0 + " 2/7"},
      // Exactly the fixed parts: no text at all.
      {46, 2, 7, "", "| " + bar0 + " 2/7"},
      // Narrower than the fixed parts: the line is cut so that it never wraps.
      {20, 2, 7, "", ("| " + bar0).substr(0, 2 + 18 * 3)},
      {0, 2, 7, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    const std::string line = ComposeLiveLine(LiveLine{
        .width = c.width,
        .index = c.index,
        .total = c.total,
        .spinner_frame = "|",
        .bar_percent = 0,
        .name = "detect test runner",
        .description = c.description,
    });
    EXPECT_EQ(StripStyles(line), c.want);
    // Repeats the width check in columns, as the dash and the bar cells take three bytes but one
    // column each.
    EXPECT_EQ(base::DisplayWidth(StripStyles(line)), size_t(c.width));
  }
}

TEST(LiveLineTest, StylesTheSpinnerAndTheCurrentName) {
  const std::string line = ComposeLiveLine(LiveLine{
      .width = 80,
      .index = 0,
      .total = 7,
      .spinner_frame = "/",
      .bar_percent = 0,
      .name = "detect test runner",
      .description = "",
  });
  // At 0 percent the bar opens with the empty-cell colour, whose red is 96, so searching for it
  // finds where the gap ends. The name's own colour starts with 236 and cannot match. The gap is
  // 80 - 29 - 44 = 7 blanks.
  EXPECT_EQ(line.substr(0, line.find("\x1b[38;2;96")),
            "\x1b[38;5;63m/\x1b[0m Checking \x1b[38;2;236;219;255mdetect test runner\x1b[0m" +
                std::string(80 - 29 - 44, ' '));
}

TEST(LiveLineTest, CutsTheTextBetweenCharactersNotBytes) {
  // "Checking " and two-column characters: the cut never splits one.
  const std::string line = ComposeLiveLine(LiveLine{
      .width = 46 + 9 + 3,
      .index = 1,
      .total = 7,
      .spinner_frame = "-",
      .bar_percent = 0.5,
      .name = "テスト",
      .description = "",
  });
  const std::string plain = StripStyles(line);
  EXPECT_TRUE(base::ValidUtf8(plain));
  // The text may take 58 - 44 = 14 columns and "- Checking " uses 11. One two-column character
  // fits in the remaining 3, a second does not, and the odd column becomes a blank.
  EXPECT_EQ(plain.substr(0, plain.find("█")), "- Checking テ ");
  EXPECT_EQ(base::DisplayWidth(plain), size_t(58));
}

TEST(StylesTest, ColourSequences) {
  EXPECT_EQ(Foreground("✓", Hex(0x00DB74)), "\x1b[38;2;0;219;116m✓\x1b[0m");
  EXPECT_EQ(Foreground256("|", 63), "\x1b[38;5;63m|\x1b[0m");
  EXPECT_EQ(Bold("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(Foreground("", Hex(0)), "");
  // Only sequences ending in m are styles; the cursor movement at the end has to survive.
  EXPECT_EQ(StripStyles("\x1b[38;5;63m|\x1b[0m a\x1b[1A"), "| a\x1b[1A");
}

}  // namespace
}  // namespace doctor
