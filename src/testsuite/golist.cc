#include "testsuite/golist.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <istream>
#include <nlohmann/json.hpp>
#include <set>
#include <streambuf>

#include "base/eintr.h"
#include "base/json.h"
#include "workspace/errors.h"
#include "workspace/fs.h"
#include "workspace/path.h"

namespace testsuite::golist {
namespace {

using json = nlohmann::json;

// A read-only stream buffer that knows how far it has been read, so that a decoding error can
// say where in the listing it is.
class CountingBuf : public std::streambuf {
 public:
  uint64_t consumed() const { return refilled_ + static_cast<uint64_t>(gptr() - eback()); }
  // Why reading stopped early (null at the end of the input).
  const base::Error& error() const { return err_; }

 protected:
  uint64_t refilled_ = 0;  // bytes of the buffers before the current one
  base::Error err_;
};

// Over a file; a read error is told apart from the end of the listing.
class FileBuf : public CountingBuf {
 public:
  explicit FileBuf(workspace::File& file) : file_(file) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (err_) return traits_type::eof();
    base::Result<size_t> n = file_.Read(buf_, sizeof(buf_));
    if (!n.ok()) {
      err_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    refilled_ += static_cast<uint64_t>(egptr() - eback());
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  workspace::File& file_;
  char buf_[64 * 1024];
};

// A stream buffer over text in memory (no copy).
class ViewBuf : public CountingBuf {
 public:
  explicit ViewBuf(std::string_view text) {
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

// The lists of file names that make a package's tests, and those that make the package itself
// (a new or changed one changes what its tests run).
constexpr const char* kTestLists[] = {"TestGoFiles", "XTestGoFiles", "TestEmbedFiles",
                                      "XTestEmbedFiles"};
constexpr const char* kSourceLists[] = {"GoFiles",   "CgoFiles",     "CFiles",    "CXXFiles",
                                        "MFiles",    "HFiles",       "FFiles",    "SFiles",
                                        "SwigFiles", "SwigCXXFiles", "SysoFiles", "EmbedFiles"};

// One package of the listing; the keys we do not use are ignored.
struct Package {
  std::string dir;
  std::string import_path;
  std::vector<std::string> tests;    // names, in the order of kTestLists
  std::vector<std::string> sources;  // names, in the order of kSourceLists
};

// A string member; null or absent leaves it empty, as go list's own decoder does.
base::Error DecodeString(const json& object, const char* key, std::string* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_string()) {
    return base::Error::New(fmt::format("\"{}\" is {}, not a string", key, base::JsonKindName(it->type())));
  }
  *out = it->get<std::string>();
  return nullptr;
}

base::Error DecodeNames(const json& object, const char* key, std::vector<std::string>* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) {
    return base::Error::New(
        fmt::format("\"{}\" is {}, not a list of file names", key, base::JsonKindName(it->type())));
  }
  for (const json& name : *it) {
    if (!name.is_string()) {
      return base::Error::New(fmt::format("\"{}\" holds {}, not a file name", key, base::JsonKindName(name.type())));
    }
    out->push_back(name.get<std::string>());
  }
  return nullptr;
}

base::Result<Package> DecodePackage(const json& j) {
  if (!j.is_object()) {
    return base::Error::New(fmt::format("a package is {}, not an object", base::JsonKindName(j.type())));
  }
  Package p;
  TT_RETURN_IF_ERROR(DecodeString(j, "Dir", &p.dir));
  TT_RETURN_IF_ERROR(DecodeString(j, "ImportPath", &p.import_path));
  for (const char* key : kTestLists) TT_RETURN_IF_ERROR(DecodeNames(j, key, &p.tests));
  for (const char* key : kSourceLists) TT_RETURN_IF_ERROR(DecodeNames(j, key, &p.sources));
  return p;
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 5: "; the position is that within one package, so ours replaces it.
std::string ExceptionText(const std::exception& e) {
  std::string text = base::JsonErrorText(e.what());
  if (text.starts_with("parse error")) {
    if (size_t end = text.find(": "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Reads the stream of concatenated package objects up to its end, or up to a stray closing
// brace or bracket.
base::Result<FileMap> ParseStream(CountingBuf& buf) {
  std::istream in(&buf);
  std::vector<Package> packages;
  for (size_t index = 1;; ++index) {
    int next;
    while ((next = in.peek()) != std::char_traits<char>::eof() &&
           (next == ' ' || next == '\t' || next == '\n' || next == '\r')) {
      in.get();
    }
    if (buf.error()) break;
    if (next == std::char_traits<char>::eof() || next == '}' || next == ']') break;
    const uint64_t start = buf.consumed();
    json j;
    try {
      in >> j;
    } catch (const json::parse_error& e) {
      if (buf.error()) break;
      return base::Error::New(fmt::format("unable to decode go list package {} at byte {}: {}",
                                          index, start + e.byte, ExceptionText(e)));
    } catch (const json::exception& e) {
      if (buf.error()) break;
      return base::Error::New(
          fmt::format("unable to decode go list package {}: {}", index, ExceptionText(e)));
    }
    base::Result<Package> p = DecodePackage(j);
    if (!p.ok()) return base::Errorf("unable to decode go list package {}: {}", index, p.error());
    packages.push_back(std::move(p).value());
  }
  if (buf.error()) return base::Errorf("unable to read go list output: {}", buf.error());

  FileMap files;
  for (const Package& p : packages) {
    // A file both the package and its tests embed is listed once.
    std::set<std::string> seen;
    auto add = [&](const std::vector<std::string>& names, std::vector<std::string>* out) {
      out->reserve(names.size());
      for (const std::string& name : names) {
        std::string file = workspace::JoinPath(p.dir, name);
        if (seen.insert(file).second) out->push_back(std::move(file));
      }
    };
    AtomFiles package;
    add(p.tests, &package.tests);
    add(p.sources, &package.sources);
    files[p.import_path] = std::move(package);
  }
  return files;
}

}  // namespace

base::Result<FileMap> Parse(std::string_view path) {
  const std::string p(path);
  const int fd = base::RetryOnEintr([&] { return open(p.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return workspace::MakePathError("open", p, errno);
  workspace::File file{workspace::UniqueFd(fd), p};
  FileBuf buf(file);
  return ParseStream(buf);
}

base::Result<FileMap> ParseContent(std::string_view content) {
  ViewBuf buf(content);
  return ParseStream(buf);
}

}  // namespace testsuite::golist
