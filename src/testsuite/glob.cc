#include "testsuite/glob.h"

#include <algorithm>

#include "base/utf8.h"

namespace testsuite {

const base::Error kErrBadPattern = base::Error::New("syntax error in pattern");

namespace {

// One code point of s and its length in bytes; invalid input gives (U+FFFD, 1).
char32_t DecodeRune(std::string_view s, size_t* n) {
  base::DecodedRune r = base::DecodeRune(s);
  *n = r.size;
  return r.rune;
}

// Splits off the next chunk: leading stars, then literal text up to the next star outside a
// class.
void ScanChunk(std::string_view* pattern, bool* star, std::string_view* chunk) {
  *star = false;
  while (!pattern->empty() && (*pattern)[0] == '*') {
    pattern->remove_prefix(1);
    *star = true;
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
  *chunk = pattern->substr(0, i);
  pattern->remove_prefix(i);
}

// One (possibly escaped) character of a class.
base::Error GetEsc(std::string_view* chunk, char32_t* r) {
  if (chunk->empty() || (*chunk)[0] == '-' || (*chunk)[0] == ']') return kErrBadPattern;
  if ((*chunk)[0] == '\\') {
    chunk->remove_prefix(1);
    if (chunk->empty()) return kErrBadPattern;
  }
  size_t n;
  *r = DecodeRune(*chunk, &n);
  if (*r == base::kRuneError && n == 1) return kErrBadPattern;
  chunk->remove_prefix(n);
  if (chunk->empty()) return kErrBadPattern;
  return nullptr;
}

// Matches chunk against the start of s. On a match *rest is what follows in s. Once the match
// has failed the rest of the chunk is still parsed, so that malformed patterns are reported.
base::Error MatchChunk(std::string_view chunk, std::string_view s, std::string_view* rest,
                       bool* ok) {
  *ok = false;
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          size_t n;
          r = DecodeRune(s, &n);
          s.remove_prefix(n);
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
          char32_t lo = 0, hi = 0;
          if (base::Error err = GetEsc(&chunk, &lo)) return err;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (base::Error err = GetEsc(&chunk, &hi)) return err;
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
          size_t n;
          DecodeRune(s, &n);
          s.remove_prefix(n);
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
  *ok = !failed;
  *rest = failed ? std::string_view() : s;
  return nullptr;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

base::Error GlobDir(const GlobTree& tree, const std::string& dir, std::string_view pattern,
                    std::vector<std::string>* matches) {
  auto names = tree.list(dir);
  if (!names.ok()) return nullptr;  // unreadable or not a directory: no matches
  std::vector<std::string> sorted = std::move(names).value();
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    auto matched = MatchPattern(pattern, name);
    if (!matched.ok()) return matched.error();
    if (*matched) matches->push_back(JoinPath(dir, name));
  }
  return nullptr;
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
  if (!HasMeta(dir)) {
    if (base::Error err = GlobDir(tree, dir, file, &matches)) return err;
    return matches;
  }
  if (dir == pattern) return kErrBadPattern;
  auto dirs = GlobLimited(tree, dir, depth + 1);
  if (!dirs.ok()) return dirs.error();
  for (const std::string& d : *dirs) {
    if (base::Error err = GlobDir(tree, d, file, &matches)) return err;
  }
  return matches;
}

}  // namespace

bool HasMeta(std::string_view path) {
  return path.find_first_of("*?[\\") != std::string_view::npos;
}

base::Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star;
    std::string_view chunk;
    ScanChunk(&pattern, &star, &chunk);
    if (star && chunk.empty()) {
      // A trailing star matches the rest of the element.
      return name.find('/') == std::string_view::npos;
    }
    std::string_view rest;
    bool ok;
    base::Error err = MatchChunk(chunk, name, &rest, &ok);
    // The last chunk must consume the whole name, else a star may still match more.
    if (ok && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (err) return err;
    bool advanced = false;
    if (star) {
      // Let the star swallow more characters, but never a separator.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        err = MatchChunk(chunk, name.substr(i + 1), &rest, &ok);
        if (ok) {
          if (pattern.empty() && !rest.empty()) continue;
          name = rest;
          advanced = true;
          break;
        }
        if (err) return err;
      }
    }
    if (advanced) continue;
    // No match; still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      ScanChunk(&pattern, &star, &chunk);
      if (base::Error bad = MatchChunk(chunk, "", &rest, &ok)) return bad;
    }
    return false;
  }
  return name.empty();
}

base::Result<std::vector<std::string>> Glob(const GlobTree& tree, std::string_view pattern) {
  return GlobLimited(tree, pattern, 0);
}

}  // namespace testsuite
