/*
 * Cleans, joins, splits and relates paths purely as text. CleanPath is the base of the rest:
 * JoinPath and DirPath pass their result through it, and RelPath cleans both inputs first so that
 * it can compare them element by element. BasePath alone works on the path as written.
 */
#include "workspace/path.h"

#include <algorithm>

namespace workspace {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be removed by ".."
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Cuts the last element with its separator, but never below dotdot: "a/b" becomes "a", "/a"
      // becomes "/", and "../a" becomes "..".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // The kept ".." is now out of reach, so another one is added to it ("../..") instead of
        // removing it.
        dotdot = out.size();
      }
    } else {
      // A rooted output of just "/" already ends in a separator.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Empty elements are handled before joining, because "" and "a" would otherwise give the absolute
// "/a". An absolute b does not replace a.
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string DirPath(std::string_view path) {
  size_t end = path.rfind('/');
  return CleanPath(end == std::string_view::npos ? std::string_view() : path.substr(0, end + 1));
}

std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

base::Result<std::string> RelPath(std::string_view basepath, std::string_view targpath) {
  std::string base = CleanPath(basepath);
  const std::string targ = CleanPath(targpath);
  // Equal paths must leave here: the loop below ends only at a difference.
  if (targ == base) return std::string(".");
  // As an element, "." would be climbed out of, giving "../a" instead of "a".
  if (base == ".") base.clear();
  auto cannot = [&] {
    return base::Error::New(fmt::format("Rel: can't make {} relative to {}", targpath, basepath));
  };
  if (IsAbsPath(base) != IsAbsPath(targ)) return cannot();

  // Advance to the first element where the two paths differ.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // In a clean relative path every ".." is at the front, so checking the first differing element
  // covers the rest of base.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Elements of base are left: climb out of them before descending into target.
    const auto seps = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/');
    std::string out = "..";
    for (std::ptrdiff_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  // All of base matched, so the rest of target is the answer: "/repo" and "/repo/sub/dir" give
  // "sub/dir".
  return targ.substr(t0);
}

}  // namespace workspace
