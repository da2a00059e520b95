#include "testsuite/glob.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/utf8.h"

namespace testsuite {

const base::Error kErrBadPattern = base::Error::New("syntax error in pattern");

namespace {

struct Chunk {
  bool star = false;      // the chunk follows one or more stars
  std::string_view text;  // literal text and classes up to the next star
};

// Splits the next chunk off *pattern: leading stars, then literal text up to the next star
// outside a class.
Chunk ScanChunk(std::string_view* pattern) {
  Chunk chunk;
  while (!pattern->empty() && (*pattern)[0] == '*') {
    pattern->remove_prefix(1);
    chunk.star = true;
  }
  bool in_range = false;
  size_t i = 0;
  for (; i < pattern->size(); ++i) {
    char c = (*pattern)[i];
    if (c == '\\') {
      if (i + 1 < pattern->size()) ++i;  // a dangling escape is reported by MatchChunk
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  chunk.text = pattern->substr(0, i);
  pattern->remove_prefix(i);
  return chunk;
}

// Takes one (possibly escaped) character of a class off the front of *chunk.
base::Result<char32_t> GetEsc(std::string_view* chunk) {
  if (chunk->empty() || (*chunk)[0] == '-' || (*chunk)[0] == ']') return kErrBadPattern;
  if ((*chunk)[0] == '\\') {
    chunk->remove_prefix(1);
    if (chunk->empty()) return kErrBadPattern;
  }
  const base::DecodedRune r = base::DecodeRune(*chunk);
  if (r.rune == base::kRuneError && r.size == 1) return kErrBadPattern;
  chunk->remove_prefix(r.size);
  if (chunk->empty()) return kErrBadPattern;
  return r.rune;
}

// Matches chunk against the start of s: what follows the match in s, or nullopt when it does
// not match. Once the match has failed the rest of the chunk is still parsed, so that malformed
// patterns are reported.
base::Result<std::optional<std::string_view>> MatchChunk(std::string_view chunk,
                                                         std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const base::DecodedRune d = base::DecodeRune(s);
          r = d.rune;
          s.remove_prefix(d.size);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int ranges = 0;
        while (true) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          TT_ASSIGN_OR_RETURN(const char32_t lo, GetEsc(&chunk));
          char32_t hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            TT_ASSIGN_OR_RETURN(hi, GetEsc(&chunk));
          }
          if (lo <= r && r <= hi) match = true;
          ++ranges;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(base::DecodeRune(s).size);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return kErrBadPattern;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return std::optional<std::string_view>();
  return std::optional<std::string_view>(s);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The names in dir that match pattern, joined to dir, in lexical order.
base::Result<std::vector<std::string>> GlobDir(const GlobTree& tree, const std::string& dir,
                                               std::string_view pattern) {
  std::vector<std::string> matches;
  auto names = tree.list(dir);
  if (!names.ok()) return matches;  // unreadable or not a directory: no matches
  std::vector<std::string> sorted = std::move(names).value();
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    TT_ASSIGN_OR_RETURN(const bool matched, MatchPattern(pattern, name));
    if (matched) matches.push_back(JoinPath(dir, name));
  }
  return matches;
}

base::Result<std::vector<std::string>> GlobLimited(const GlobTree& tree, std::string_view pattern,
                                                   int depth) {
  if (depth > 10000) return kErrBadPattern;
  if (auto valid = MatchPattern(pattern, ""); !valid.ok()) return valid.error();
  std::vector<std::string> matches;
  if (!HasMeta(pattern)) {
    std::string path(pattern);
    if (tree.exists(path)) matches.push_back(path);
    return matches;
  }
  size_t slash = pattern.rfind('/');
  std::string dir =
      slash == std::string_view::npos ? "" : std::string(pattern.substr(0, slash + 1));
  std::string_view file = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  // Clean the directory part like a path: "" is ".", a trailing slash goes (but "/" stays).
  if (dir.empty()) {
    dir = ".";
  } else if (dir.size() > 1) {
    dir.pop_back();
  }
  if (!HasMeta(dir)) return GlobDir(tree, dir, file);
  if (dir == pattern) return kErrBadPattern;
  TT_ASSIGN_OR_RETURN(const std::vector<std::string> dirs, GlobLimited(tree, dir, depth + 1));
  for (const std::string& d : dirs) {
    TT_ASSIGN_OR_RETURN(std::vector<std::string> found, GlobDir(tree, d, file));
    matches.insert(matches.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }
  return matches;
}

}  // namespace

bool HasMeta(std::string_view path) {
  return path.find_first_of("*?[\\") != std::string_view::npos;
}

base::Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk chunk = ScanChunk(&pattern);
    if (chunk.star && chunk.text.empty()) {
      // A trailing star matches the rest of the element.
      return name.find('/') == std::string_view::npos;
    }
    TT_ASSIGN_OR_RETURN(std::optional<std::string_view> rest, MatchChunk(chunk.text, name));
    // The last chunk must consume the whole name, else a star may still match more.
    if (rest && (rest->empty() || !pattern.empty())) {
      name = *rest;
      continue;
    }
    bool advanced = false;
    if (chunk.star) {
      // Let the star swallow more characters, but never a separator.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        TT_ASSIGN_OR_RETURN(rest, MatchChunk(chunk.text, name.substr(i + 1)));
        if (rest) {
          if (pattern.empty() && !rest->empty()) continue;
          name = *rest;
          advanced = true;
          break;
        }
      }
    }
    if (advanced) continue;
    // No match; still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      TT_RETURN_IF_ERROR(MatchChunk(ScanChunk(&pattern).text, "").error());
    }
    return false;
  }
  return name.empty();
}

base::Result<std::vector<std::string>> Glob(const GlobTree& tree, std::string_view pattern) {
  return GlobLimited(tree, pattern, 0);
}

}  // namespace testsuite
