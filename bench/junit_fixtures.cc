/*
 * Streams two synthetic XML reports to disk and counts the start elements of a document with
 * expat. Each fixture function hands Generate a lambda, which runs only when the target is missing
 * or empty; it draws numbers from its own seeded Rng and sends text through Out, which batches it
 * into large writes. Generate then checks Out's result, closes the file and renames it into place.
 * The counter is independent of this path and accepts any XML file.
 */
#include "junit_fixtures.h"

#include <expat.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace bench {
namespace {

// splitmix64: fixed seed, so every machine generates the same fixtures.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // Each call advances the state, so adding, removing or moving a draw changes all random values
  // after it in that fixture.
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Yields 0 to n - 1; n must be positive, since 0 would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t s_;
};

// Buffers text for a FILE it does not own. Finish must be called before the file is closed,
// because there is no destructor to write the remainder.
class Out {
 public:
  // The extra 4096 bytes let a short piece carry the buffer past kChunk without a reallocation.
  explicit Out(std::FILE* f) : f_(f) { buf_.reserve(kChunk + 4096); }
  void Put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) Drain();
  }
  template <typename... Args>
  void Putf(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(buf_), format, std::forward<Args>(args)...);
    if (buf_.size() >= kChunk) Drain();
  }
  bool Finish() {
    Drain();
    return ok_;
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  void Drain() {
    // A short write clears ok_ for good, so callers can ignore errors until Finish. The buffer is
    // emptied even then, which keeps memory bounded.
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
    buf_.clear();
  }
  std::FILE* f_;
  std::string buf_;
  bool ok_ = true;
};

// Both tables are indexed with Below(10), so their length and that bound must change together.
constexpr const char* kVerbs[] = {"Creates", "Rejects", "Updates", "Parses", "Loads",
                                  "Handles", "Returns", "Sorts",   "Merges", "Retries"};
constexpr const char* kNouns[] = {"Order",   "Invoice", "User",   "Session", "Payload",
                                  "Request", "Config",  "Report", "Token",   "Batch"};

// Writes path via a temporary file unless path already exists.
base::Result<std::string> Generate(const std::string& dir, const std::string& name,
                                   const std::function<void(Out&)>& write) {
  const std::string path = dir + "/" + name;
  struct stat st;
  // Only existence and size are checked, so after a change to a generator the old file must be
  // deleted to take effect.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  ::mkdir(dir.c_str(), 0755);
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return base::ErrnoError("create " + tmp, errno);
  Out out(f);
  write(out);
  const bool ok = out.Finish();
  // fclose comes first in the condition so the file is closed even after a failed write. It also
  // flushes stdio's own buffer, so a late write error is caught before the rename.
  if (std::fclose(f) != 0 || !ok) return base::ErrnoError("write " + tmp, errno);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return base::ErrnoError("rename " + tmp, errno);
  return path;
}

// Writes one message line and 3 to 6 stack frames. The angle brackets are entities because the
// text lands inside an element.
void WriteFailureText(Out& out, Rng& rng, int module, int cls) {
  out.Putf("java.lang.AssertionError: expected:&lt;{}&gt; but was:&lt;{}&gt;\n", rng.Below(1000),
           rng.Below(1000));
  const int frames = 3 + rng.Below(4);
  for (int f = 0; f < frames; ++f) {
    out.Putf("\tat com.example.module{}.Service{}Test.test(Service{}Test.java:{})\n", module, cls,
             cls, 10 + rng.Below(400));
  }
}

}  // namespace

base::Result<std::string> JunitLargeFixture(const std::string& dir) {
  return Generate(dir, "junit-large.xml", [](Out& out) {
    Rng rng(1);
    out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"all\">\n");
    // 1,000,000 / 2,000 gives 500; the division must stay exact or the file holds fewer cases than
    // kJunitLargeCases.
    const long per_suite = kJunitLargeCases / kJunitLargeSuites;
    for (long s = 0; s < kJunitLargeSuites; ++s) {
      const int module = static_cast<int>(s % 97);
      out.Putf(
          "  <testsuite name=\"com.example.module{}.Suite{}\" tests=\"{}\" failures=\"0\" "
          "time=\"{}.{:03}\" timestamp=\"2024-05-01T12:00:00\">\n",
          module, s, per_suite, rng.Below(100), rng.Below(1000));
      for (long c = 0; c < per_suite; ++c) {
        // 25 consecutive cases share a class: c = 0 to 24 gives 0, and c = 499 gives 19.
        const int cls = static_cast<int>(c / 25);
        const int roll = rng.Below(100);
        out.Putf(
            "    <testcase classname=\"com.example.module{}.Service{}Test\" "
            "name=\"test{}{}_{}\" file=\"src/test/java/com/example/module{}/Service{}Test.java\" "
            "time=\"{}.{:03}\"",
            module, cls, kVerbs[rng.Below(10)], kNouns[rng.Below(10)], c, module, cls, rng.Below(3),
            rng.Below(1000));
        // Rolls 0 to 4 fail (5%), 5 to 12 carry output (8%), and the rest close the element at
        // once.
        if (roll < 5) {
          out.Put(
              ">\n      <failure message=\"expected condition was not met\" "
              "type=\"java.lang.AssertionError\">");
          WriteFailureText(out, rng, module, cls);
          out.Put("</failure>\n    </testcase>\n");
        } else if (roll < 13) {
          out.Putf(
              ">\n      <system-out>[main] INFO com.example.Service - started request {} "
              "&amp; waiting for reply\n[main] DEBUG payload size={} bytes</system-out>\n"
              "    </testcase>\n",
              rng.Below(100000), rng.Below(100000));
        } else {
          out.Put("/>\n");
        }
      }
      out.Put("  </testsuite>\n");
    }
    out.Put("</testsuites>\n");
  });
}

base::Result<std::string> JunitHugeTextFixture(const std::string& dir) {
  return Generate(dir, "junit-huge-text.xml", [](Out& out) {
    Rng rng(2);
    constexpr long kMiB = 1 << 20;
    struct Run {
      long bytes;
      bool cdata;
    };
    // The sizes add up to 300 MiB; the runs are used in this order.
    const Run kRuns[] = {
        {60 * kMiB, true}, {90 * kMiB, false}, {70 * kMiB, true}, {80 * kMiB, false}};
    out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n");
    constexpr int kCases = 20000;
    constexpr int kSuites = 20;
    int run = 0;
    for (int s = 0; s < kSuites; ++s) {
      out.Putf("  <testsuite name=\"integration.Suite{}\" tests=\"{}\">\n", s, kCases / kSuites);
      for (int c = 0; c < kCases / kSuites; ++c) {
        out.Putf(
            "    <testcase classname=\"integration.Suite{}\" name=\"case_{}\" time=\"0.{:03}\"", s,
            c, rng.Below(1000));
        // Only case 100 of suites 0, 5, 10 and 15 gets a run, which spreads the four through the
        // file; run >= 4 guards the array index.
        if (c != 100 || s % 5 != 0 || run >= 4) {
          out.Put("/>\n");
          continue;
        }
        // One of the four huge outputs.
        const Run& r = kRuns[run++];
        out.Put(">\n      <system-out>");
        if (r.cdata) out.Put("<![CDATA[");
        long written = 0;
        long line = 0;
        // Counts bytes as written, entities included, and stops after a whole line, so a run
        // exceeds its size by less than one line.
        while (written < r.bytes) {
          std::string text;
          if (r.cdata) {
            // Raw markup is legal inside CDATA as long as no line contains the closing "]]>";
            // "[ok]" followed by a newline does not.
            text = fmt::format(
                "{:08} 12:00:{:02} INFO worker-{} processed <item id=\"{}\"> in {} ms [ok]\n", line,
                line % 60, rng.Below(16), rng.Below(1000000), rng.Below(500));
          } else {
            text = fmt::format(
                "{:08} 12:00:{:02} INFO request &lt;GET /api/items?id={}&amp;page={}&gt; "
                "&quot;ok&quot; took {} ms\r\n",
                line, line % 60, rng.Below(1000000), rng.Below(50), rng.Below(500));
          }
          out.Put(text);
          written += static_cast<long>(text.size());
          ++line;
        }
        if (r.cdata) out.Put("]]>");
        out.Put("</system-out>\n    </testcase>\n");
      }
      out.Put("  </testsuite>\n");
    }
    out.Put("</testsuites>\n");
  });
}

namespace {
// The user pointer must be the long registered with XML_SetUserData.
void CountStartElement(void* user, const XML_Char*, const XML_Char**) {
  ++*static_cast<long*>(user);
}
}  // namespace

long ExpatStartElements(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  XML_Parser parser = XML_ParserCreate(nullptr);
  long count = 0;
  XML_SetUserData(parser, &count);
  XML_SetStartElementHandler(parser, CountStartElement);
  bool ok = true;
  constexpr int kChunk = 64 * 1024;
  for (;;) {
    // Reading straight into expat's own buffer saves a copy.
    void* buf = XML_GetBuffer(parser, kChunk);
    const ssize_t n = ::read(fd, buf, kChunk);
    // A read of 0 bytes is still passed on, as the final call: only then does expat report a
    // document that is empty or ends with open elements, so the end-of-file break has to come
    // after it.
    if (n < 0 || XML_ParseBuffer(parser, static_cast<int>(n), n == 0) == XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  XML_ParserFree(parser);
  ::close(fd);
  return ok ? count : -1;
}

}  // namespace bench
