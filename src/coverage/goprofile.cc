/*
 * Turns a Go coverage profile into line counts for the files of the local module. ParseReport
 * finds go.mod by walking up from a start directory, takes the module path from it and then reads
 * the profile. ProfileReader collects blocks per file in one pass, merges those with equal ranges,
 * and only then spreads them over lines, a step that relies on the sorted order the merge leaves.
 * Paths lose the module prefix on the way out, and blocks of other modules are dropped.
 * ParseReport wraps each failure in a ParseError carrying the profile's path.
 */
#include "coverage/goprofile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "coverage/reader.h"
#include "workspace/errors.h"
#include "workspace/fs.h"
#include "workspace/path.h"

namespace coverage::goprofile {

namespace {

using internal::LineReader;

// ---- go.mod ------------------------------------------------------------------------------------

struct Token {
  std::string text;  // unquoted
  // Keeps quoted text from acting as syntax: a quoted "(" or "module" is an ordinary value to Is.
  bool quoted = false;
};

// Splits go.mod content into lines of tokens: white space separates, "//" starts a comment,
// "(" and ")" stand alone, and "..." and `...` are quoted strings.
base::Error TokenizeLine(std::string_view line, size_t number, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
    } else if (line.substr(i, 2) == "//") {
      // Quoted strings are consumed whole in the branches below, so a "//" inside quotes never
      // gets here.
      break;
    } else if (c == '(' || c == ')') {
      tokens->push_back({std::string(1, c), false});
      ++i;
    } else if (c == '`') {
      // No escapes apply between backquotes, and the string must close on the same line because
      // only one line is seen at a time.
      const size_t end = line.find('`', i + 1);
      if (end == std::string_view::npos) {
        return base::Errorf("line {}: unterminated quoted string", number);
      }
      tokens->push_back({std::string(line.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else if (c == '"') {
      std::string text;
      size_t j = i + 1;
      // An escape steps j onto the character after the backslash, so an escaped quote does not end
      // the string: "a\"b" becomes a"b.
      for (;; ++j) {
        if (j >= line.size()) return base::Errorf("line {}: unterminated quoted string", number);
        if (line[j] == '"') break;
        if (line[j] != '\\') {
          text += line[j];
          continue;
        }
        if (++j >= line.size()) return base::Errorf("line {}: unterminated quoted string", number);
        switch (line[j]) {
          case '\\':
            text += '\\';
            break;
          case '"':
            text += '"';
            break;
          case 'n':
            text += '\n';
            break;
          case 't':
            text += '\t';
            break;
          default:
            return base::Errorf("line {}: invalid escape \\{} in quoted string", number, line[j]);
        }
      }
      tokens->push_back({std::move(text), true});
      i = j + 1;
    } else {
      // The first character is known to belong to the word, so i always advances. A word also ends
      // at a parenthesis, which makes "module(" two tokens, the same as "module (".
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
             line[j] != '\v' && line[j] != '\f' && line[j] != '(' && line[j] != ')' &&
             line[j] != '"' && line[j] != '`' && line.substr(j, 2) != "//") {
        ++j;
      }
      tokens->push_back({std::string(line.substr(i, j - i)), false});
      i = j;
    }
  }
  return nullptr;
}

bool Is(const Token& t, std::string_view word) { return !t.quoted && t.text == word; }

// ---- profile -----------------------------------------------------------------------------------

// One block of a profile. Go positions fit in 32 bits; the count is a sum of counters.
struct Block {
  int32_t start_line;
  int32_t start_col;
  int32_t end_line;
  int32_t end_col;
  int32_t num_stmt;
  int64_t count;

  // The statement count is left out on purpose: two blocks with one range but different statement
  // counts must meet in Normalise, which reports them.
  bool SameRange(const Block& o) const {
    return start_line == o.start_line && start_col == o.start_col && end_line == o.end_line &&
           end_col == o.end_col;
  }
};

// Compares the same four fields as SameRange, so after sorting, blocks of one range are neighbours
// and a single pass can merge them.
bool BlockLess(const Block& a, const Block& b) {
  if (a.start_line != b.start_line) return a.start_line < b.start_line;
  if (a.start_col != b.start_col) return a.start_col < b.start_col;
  if (a.end_line != b.end_line) return a.end_line < b.end_line;
  return a.end_col < b.end_col;
}

// Spans of the blocks read may add up to this many lines plus kLinesPerByte for every byte read:
// real profiles stay far below, and a broken one cannot make the reader expand billions of lines.
constexpr int64_t kBaseLines = int64_t{1} << 22;
// With 1000 bytes read the budget is 4194304 + 64000 = 4258304 lines.
constexpr int64_t kLinesPerByte = 64;

struct FileBlocks {
  std::vector<Block> blocks;
  bool repeated = false;  // its lines came in more than one run
};

// Use it once: Read must succeed before TakeCoverage, which needs each file's blocks sorted and
// empties the map as it goes.
class ProfileReader {
 public:
  // The trailing slash keeps module "a/b" from claiming files of "a/bc".
  explicit ProfileReader(std::string_view module) : prefix_(std::string(module) + "/") {}

  base::Error Read(LineReader* reader);
  Coverage TakeCoverage();

 private:
  base::Error ReadBlock(std::string_view line, size_t number);
  base::Error Normalise(std::string_view file, FileBlocks* blocks);

  std::string prefix_;
  bool set_mode_ = false;
  // Elements of an unordered_map keep their address when it grows; last_file_ and current_ depend
  // on that.
  std::unordered_map<std::string, FileBlocks, base::StringHash, std::equal_to<>> files_;
  std::string_view last_file_;     // the key of current_
  FileBlocks* current_ = nullptr;  // the file of the previous block line
  uint64_t bytes_ = 0;
  int64_t spans_ = 0;
};

// s is digits only.
base::Error ParseNumber(std::string_view s, std::string_view what, int64_t max, int64_t* out) {
  int64_t v = 0;
  // The caller has already checked for digits, so a failure here means a value too large, the same
  // case as v > max.
  if (base::Error err = internal::ParseInt(s, &v); err || v > max) {
    return base::Errorf("{} {} out of range", what, s);
  }
  *out = v;
  return nullptr;
}

base::Error ProfileReader::ReadBlock(std::string_view line, size_t number) {
  auto bad = [&](const std::string& why) {
    return base::Errorf("line {}: bad block line {}: {}", number, base::Quote(line), why);
  };
  const std::string_view kWant =
      "want \"<file>:<line>.<column>,<line>.<column> <statements> <count>\"";
  // From the right: the file name is everything before the last ':' and may hold anything.
  const size_t count_sp = line.rfind(' ');
  if (count_sp == std::string_view::npos) return bad(std::string(kWant));
  // For a space at position 0, count_sp - 1 would wrap round. Searching from 0 finds that same
  // space again, and the equality check below rejects the line.
  const size_t stmt_sp = line.rfind(' ', count_sp == 0 ? 0 : count_sp - 1);
  if (stmt_sp == std::string_view::npos || stmt_sp == count_sp) return bad(std::string(kWant));
  const std::string_view head = line.substr(0, stmt_sp);
  const size_t colon = head.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return bad(std::string(kWant));
  const std::string_view file = head.substr(0, colon);
  const std::string_view range = head.substr(colon + 1);
  const size_t comma = range.find(',');
  if (comma == std::string_view::npos) return bad(std::string(kWant));
  const std::string_view start = range.substr(0, comma);
  const std::string_view end = range.substr(comma + 1);
  const size_t start_dot = start.find('.');
  const size_t end_dot = end.find('.');
  if (start_dot == std::string_view::npos || end_dot == std::string_view::npos) {
    return bad(std::string(kWant));
  }
  const std::string_view fields[] = {start.substr(0, start_dot),
                                     start.substr(start_dot + 1),
                                     end.substr(0, end_dot),
                                     end.substr(end_dot + 1),
                                     line.substr(stmt_sp + 1, count_sp - stmt_sp - 1),
                                     line.substr(count_sp + 1)};
  constexpr std::string_view kNames[] = {"start line", "start column",    "end line",
                                         "end column", "statement count", "count"};
  int64_t values[6];
  for (int i = 0; i < 6; ++i) {
    // Only the count may use 64 bits; the other five are held to 32 so that the casts into Block
    // lose nothing.
    const int64_t max =
        i == 5 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
    // Anything but digits means the line is not a block at all.
    if (fields[i].empty() || !std::all_of(fields[i].begin(), fields[i].end(),
                                          [](char c) { return c >= '0' && c <= '9'; })) {
      return bad(std::string(kWant));
    }
    if (base::Error err = ParseNumber(fields[i], kNames[i], max, &values[i])) {
      return bad(err.Message());
    }
  }
  const Block block{static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
                    static_cast<int32_t>(values[2]), static_cast<int32_t>(values[3]),
                    static_cast<int32_t>(values[4]), values[5]};
  // Blocks of other modules are never used: keep nothing of them.
  if (!file.starts_with(prefix_)) return nullptr;
  if (block.end_line >= block.start_line) {
    spans_ += int64_t{block.end_line} - block.start_line + 1;
    if (spans_ > kBaseLines + kLinesPerByte * static_cast<int64_t>(bytes_)) {
      return bad("its blocks span more lines than a profile of this size can");
    }
  }
  // Consecutive lines of one file skip the map lookup.
  if (current_ == nullptr || file != last_file_) {
    if (current_ != nullptr && current_->repeated) {
      // The previous file came back after other files: merge its blocks now, so that a
      // profile that lists every file once per test binary keeps one copy of each block.
      if (base::Error err = Normalise(last_file_, current_)) return err;
    }
    auto it = files_.find(file);
    if (it == files_.end()) {
      it = files_.emplace(std::string(file), FileBlocks()).first;
    } else {
      // The flag is never cleared, so from the second run on, each run of this file ends in a
      // merge when the next file begins.
      it->second.repeated = true;
    }
    current_ = &it->second;
    // Refers to the map's own key, not to file, which is a view into the current line and need not
    // outlast it.
    last_file_ = it->first;
  }
  current_->blocks.push_back(block);
  return nullptr;
}

// Sorts the blocks by start (then end) and merges blocks of the same range: counts are summed,
// or combined by bitwise or in set mode.
base::Error ProfileReader::Normalise(std::string_view file, FileBlocks* fb) {
  std::vector<Block>& blocks = fb->blocks;
  // Blocks already in order skip the sort.
  if (!std::is_sorted(blocks.begin(), blocks.end(), BlockLess)) {
    std::stable_sort(blocks.begin(), blocks.end(), BlockLess);
  }
  // The first out blocks are merged and final; since out never passes i, the pass can write over
  // the vector it reads.
  size_t out = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (out > 0 && blocks[out - 1].SameRange(blocks[i])) {
      Block& last = blocks[out - 1];
      // A block seen twice must agree on its statements; otherwise the profile fails as a whole
      // rather than one number being picked.
      if (last.num_stmt != blocks[i].num_stmt) {
        return base::Errorf(
            "{}: block {}.{},{}.{} has {} statements in one place and {} in another", file,
            last.start_line, last.start_col, last.end_line, last.end_col, last.num_stmt,
            blocks[i].num_stmt);
      }
      // In set mode 1 and 1 stay 1, where the other modes would give 2. On overflow the builtin
      // has already stored the wrapped sum, so it is replaced; counts are never negative, so only
      // the upper limit can be passed.
      if (set_mode_) {
        last.count |= blocks[i].count;
      } else if (__builtin_add_overflow(last.count, blocks[i].count, &last.count)) {
        last.count = std::numeric_limits<int64_t>::max();
      }
    } else {
      blocks[out++] = blocks[i];
    }
  }
  blocks.resize(out);
  // Shrinking may copy the blocks, so spare room of up to a quarter is tolerated: 100 blocks may
  // keep capacity for 125.
  if (blocks.capacity() > blocks.size() + blocks.size() / 4) blocks.shrink_to_fit();
  return nullptr;
}

base::Error ProfileReader::Read(LineReader* reader) {
  std::string_view line;
  bool have_mode = false;
  while (reader->Next(&line)) {
    // The extra 1 stands for the line break. This runs before ReadBlock, so a line's own bytes
    // already count towards its span budget.
    bytes_ += line.size() + 1;
    // The very first line must give the mode, so even a blank one fails. A second mode line is
    // passed to ReadBlock and rejected there for having a single space.
    if (!have_mode) {
      constexpr std::string_view kMode = "mode: ";
      const std::string_view mode =
          line.starts_with(kMode) ? line.substr(kMode.size()) : std::string_view();
      if (mode != "set" && mode != "count" && mode != "atomic") {
        return base::Errorf("bad mode line: {}", line);
      }
      set_mode_ = mode == "set";
      have_mode = true;
      continue;
    }
    // Tools that join profiles may leave blank lines between them.
    if (line.empty()) continue;
    if (base::Error err = ReadBlock(line, reader->line_number())) return err;
  }
  // Next also ends the loop when reading fails, so a broken read must be told apart from the end
  // before the blocks are used.
  if (reader->error()) return reader->error();
  // Files merged earlier go through again harmlessly: without equal ranges left, their counts do
  // not change.
  for (auto& [file, blocks] : files_) {
    if (base::Error err = Normalise(file, &blocks)) return err;
  }
  return nullptr;
}

// The lines of each file from its blocks, in order: a block with a count above 0 gives each of
// its lines its count, replacing what an earlier block gave.
Coverage ProfileReader::TakeCoverage() {
  Coverage coverage;
  std::vector<LineCount> lines;
  for (auto& [file, fb] : files_) {
    lines.clear();
    for (const Block& b : fb.blocks) {
      // Blocks with count 0 are skipped instead of written, so they cannot clear a line that
      // another block covered.
      if (b.count <= 0 || b.end_line < b.start_line) continue;
      // The blocks are sorted by start, so the lines at or after this start that earlier blocks
      // gave run without a gap from the start to the end of the list.
      size_t at = lines.size();
      if (!lines.empty() && lines.back().line >= b.start_line) {
        at -= static_cast<size_t>(lines.back().line - b.start_line + 1);
      }
      // l is 64 bits wide, so stepping past the largest 32-bit end line cannot overflow.
      for (int64_t l = b.start_line; l <= b.end_line; ++l, ++at) {
        if (at < lines.size()) {
          lines[at].count = b.count;
        } else {
          lines.push_back({l, b.count});
        }
      }
    }
    // The blocks are not needed any more: give their memory back before the next file's lines.
    std::vector<Block>().swap(fb.blocks);
    // lines is copied, not moved, so its buffer serves the next file. A file whose blocks were all
    // skipped still gets a record, just without lines.
    coverage.Insert(Record{file.substr(prefix_.size()), LineData::FromEntries(lines)});
  }
  files_.clear();
  return coverage;
}

base::Result<Coverage> ReadProfile(LineReader* reader, std::string_view module) {
  ProfileReader profile(module);
  // An error discards everything read so far; no partial coverage is returned.
  if (base::Error err = profile.Read(reader)) return err;
  return profile.TakeCoverage();
}

// ---- finding go.mod ----------------------------------------------------------------------------

base::Result<std::string> FindGoMod(std::string_view start_dir) {
  std::string dir;
  // A relative start is joined to the working directory, because "." by itself has no parents to
  // climb.
  if (workspace::IsAbsPath(start_dir)) {
    dir = workspace::CleanPath(start_dir);
  } else {
    TT_ASSIGN_OR_RETURN(const std::string cwd, workspace::WorkingDirectory());
    dir = workspace::JoinPath(cwd, start_dir);
  }
  for (;;) {
    // The nearest file wins: from /a/b the candidates are /a/b/go.mod, /a/go.mod and /go.mod.
    const std::string candidate = workspace::JoinPath(dir, "go.mod");
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    const std::string parent = workspace::DirPath(dir);
    // The root is its own parent, which ends the climb.
    if (parent == dir) return base::Error::New("failed finding go.mod");
    dir = parent;
  }
}

base::Result<std::string> ReadModulePath(const std::string& gomod) {
  base::Result<std::unique_ptr<internal::ReportFile>> file = internal::ReportFile::Open(gomod);
  if (!file.ok()) return base::Errorf("unable to open go.mod: {}", file.error());
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    base::Result<size_t> got = (*file)->Read(buf, sizeof(buf));
    if (!got.ok()) return base::Errorf("unable to read go.mod: {}", got.error());
    // A read of 0 bytes marks the end of the file.
    if (*got == 0) break;
    content.append(buf, *got);
  }
  if (base::Error err = (*file)->Close()) return base::Errorf("unable to read go.mod: {}", err);
  base::Result<std::string> module = ModulePath(content);
  if (!module.ok()) return base::Errorf("unable to parse go.mod: {}", module.error());
  return module;
}

// path is the profile's, even when go.mod is at fault. The error's text is only its cause's, so
// callers put the failed step into the cause.
base::Error Failure(std::string_view path, base::Error cause) {
  return base::MakeError<ParseError>(std::string(path), std::string(kTypeGoCoverage),
                                     std::move(cause));
}

}  // namespace

base::Result<std::string> ModulePath(std::string_view gomod) {
  LineReader reader(gomod);
  std::string_view line;
  std::vector<Token> tokens;
  std::optional<std::string> module;
  bool in_block = false;
  bool module_block = false;
  // Remembered so that the error for an unclosed block can name the line that opened it.
  size_t block_start = 0;
  // Serves both forms, "module x" and x inside a module block, so a second module statement is
  // refused across the two.
  auto set_module = [&](const std::vector<Token>& args, size_t number) -> base::Error {
    if (args.size() != 1) return base::Errorf("line {}: usage: module module/path", number);
    if (module) return base::Errorf("line {}: repeated module statement", number);
    if (args[0].text.empty()) return base::Errorf("line {}: empty module path", number);
    module = args[0].text;
    return nullptr;
  };
  while (reader.Next(&line)) {
    const size_t number = reader.line_number();
    tokens.clear();
    TT_RETURN_IF_ERROR(TokenizeLine(line, number, &tokens));
    if (tokens.empty()) continue;
    if (in_block) {
      // Only a ")" alone on its line closes a block; other parentheses inside are errors.
      if (tokens.size() == 1 && Is(tokens[0], ")")) {
        in_block = false;
        continue;
      }
      if (std::any_of(tokens.begin(), tokens.end(),
                      [](const Token& t) { return Is(t, "(") || Is(t, ")"); })) {
        return base::Errorf("line {}: unexpected parenthesis in block", number);
      }
      // Entries of other blocks, such as require, are tokenized but otherwise ignored.
      if (module_block) TT_RETURN_IF_ERROR(set_module(tokens, number));
      continue;
    }
    // A block opens only with exactly one word and "(".
    if (tokens.size() == 2 && Is(tokens[1], "(")) {
      in_block = true;
      module_block = Is(tokens[0], "module");
      block_start = number;
      continue;
    }
    if (std::any_of(tokens.begin(), tokens.end(),
                    [](const Token& t) { return Is(t, "(") || Is(t, ")"); })) {
      return base::Errorf("line {}: unexpected parenthesis", number);
    }
    if (Is(tokens[0], "module")) {
      TT_RETURN_IF_ERROR(set_module(std::vector<Token>(tokens.begin() + 1, tokens.end()), number));
    }
  }
  // The scan runs to the end even after the module is found, so a malformed later line still fails
  // the file.
  if (reader.error()) return reader.error();
  if (in_block) return base::Errorf("line {}: block is not closed", block_start);
  if (!module) return base::Error::New("no module statement");
  return *std::move(module);
}

base::Result<Coverage> ParseProfile(std::string_view content, std::string_view module) {
  // Errors from this in-memory form come back as they are, without a ParseError, since there is no
  // path to name.
  LineReader reader(content);
  return ReadProfile(&reader, module);
}

base::Result<Coverage> ParseReport(std::string_view path) { return ParseReport(path, "."); }

base::Result<Coverage> ParseReport(std::string_view path, std::string_view start_dir) {
  // go.mod comes first: without the module path no profile line can be matched, so the profile is
  // not even opened.
  base::Result<std::string> gomod = FindGoMod(start_dir);
  if (!gomod.ok()) return Failure(path, base::Errorf("unable to locate go.mod: {}", gomod.error()));
  base::Result<std::string> module = ReadModulePath(*gomod);
  if (!module.ok()) {
    return Failure(path, base::Errorf("unable to determine local module name: {}", module.error()));
  }
  base::Result<std::unique_ptr<internal::ReportFile>> file =
      internal::ReportFile::Open(std::string(path));
  if (!file.ok()) {
    return Failure(path, base::Errorf("unable to parse Go coverage profile: {}", file.error()));
  }
  // The reader borrows the file, which must stay open until ReadProfile returns. The coverage owns
  // its strings and counts, so closing the file afterwards does not affect it.
  LineReader reader(file->get());
  base::Result<Coverage> coverage = ReadProfile(&reader, *module);
  // The file is closed whether or not parsing worked. A parse error is reported ahead of a close
  // error, but a failed close alone still rejects the coverage.
  base::Error close_err = (*file)->Close();
  if (!coverage.ok()) {
    return Failure(path, base::Errorf("unable to parse Go coverage profile: {}", coverage.error()));
  }
  if (close_err) return Failure(path, close_err);
  return coverage;
}

}  // namespace coverage::goprofile
