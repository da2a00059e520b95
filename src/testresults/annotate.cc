#include "testresults/annotate.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/eintr.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "testresults/normalize.h"
#include "workspace/atomic_file.h"
#include "workspace/beneath.h"
#include "xml/decoder.h"

namespace testresults {
namespace {

constexpr size_t kMaxTextBytes = 1 << 20;
constexpr size_t kReadBufferBytes = 64 * 1024;
constexpr size_t kWriterBufferBytes = 4096;

// Buffers the output and keeps its last bytes at hand, so that an element that turned out to be
// empty can be closed with "/>" after its end tag was written.
class TailSink : public xml::Sink {
 public:
  explicit TailSink(xml::Sink* out) : out_(out) { buf_.reserve(kChunk + kWriterBufferBytes); }

  base::Error Write(std::string_view data) override {
    if (err_) return err_;
    buf_.append(data);
    if (buf_.size() >= kChunk) {
      const size_t hand_on = buf_.size() - kKeep;
      err_ = out_->Write(std::string_view(buf_).substr(0, hand_on));
      buf_.erase(0, hand_on);
    }
    return err_;
  }

  // Turns the trailing "></" + name + ">" into "/>".
  void SelfClose(std::string_view name) {
    const size_t n = name.size() + 4;
    if (buf_.size() < n) return;
    const std::string_view tail = std::string_view(buf_).substr(buf_.size() - n);
    if (tail.substr(0, 3) != "></" || tail.substr(3, name.size()) != name || tail.back() != '>') {
      return;
    }
    buf_.resize(buf_.size() - n);
    buf_ += "/>";
  }

  bool EndsWithNewline() const { return !buf_.empty() && buf_.back() == '\n'; }

  base::Error Finish() {
    if (err_) return err_;
    if (!buf_.empty()) err_ = out_->Write(buf_);
    buf_.clear();
    return err_;
  }

 private:
  static constexpr size_t kChunk = 256 * 1024;
  static constexpr size_t kKeep = 64;  // more than any tail SelfClose looks at
  xml::Sink* out_;
  std::string buf_;
  base::Error err_;
};

class Rewriter {
 public:
  Rewriter(xml::Sink* out, const workspace::DirFS* dir, const std::vector<std::string>& atoms,
           int64_t attempt)
      : sink_(out),
        writer_(&sink_, "", "    ", kWriterBufferBytes),
        names_(dir),
        atoms_(atoms.begin(), atoms.end()),
        attempt_(attempt > 0 ? fmt::format("{}", attempt) : std::string()) {}

  base::Error Run(xml::Source* in);

 private:
  enum class Kind { kTestcase, kProperty, kOther };

  void Match(const xml::Token& t);
  base::Error Start(const xml::Name& name, std::span<const xml::Attr> attr);
  base::Error End(const xml::Name& name);
  base::Error Other(const xml::Token& t);
  base::Error WriteProperties();
  base::Error WritePropertiesElement();

  TailSink sink_;
  xml::Writer writer_;
  NameNormalizer names_;
  std::unordered_set<std::string, base::StringHash, std::equal_to<>> atoms_;
  std::string attempt_;
  // Properties waiting to be written into the current test case: the atom, and whether the
  // attempt goes with it.
  std::string pending_atom_;
  bool pending_ = false;
  bool inside_case_ = false;
  // The last thing written is the start tag of an unprefixed testcase or property element.
  bool just_opened_ = false;
};

const xml::Name kPropertiesName{"", "properties"};
const xml::Name kPropertyName{"", "property"};

bool IsPlain(const xml::Name& name, std::string_view local) {
  return name.space.empty() && name.local == local;
}

void Rewriter::Match(const xml::Token& t) {
  pending_ = false;
  if (atoms_.empty()) return;
  std::string_view file, classname, name;
  for (const xml::Attr& a : t.attr) {
    if (a.name.local == "file") {
      file = a.value;
    } else if (a.name.local == "classname") {
      classname = a.value;
    } else if (a.name.local == "name") {
      name = a.value;
    }
  }
  const std::pair<std::string_view, NameNormalizer::Field> fields[] = {
      {file, NameNormalizer::kFile},
      {classname, NameNormalizer::kClassname},
      {name, NameNormalizer::kTestName},
  };
  for (const auto& [value, field] : fields) {
    const std::string_view normal = names_.Normalize(value, field);
    if (atoms_.find(normal) != atoms_.end()) {
      pending_atom_.assign(normal);
      pending_ = true;
      return;
    }
  }
}

base::Error Rewriter::Start(const xml::Name& name, std::span<const xml::Attr> attr) {
  base::Error err = writer_.StartElement(name, attr);
  just_opened_ = IsPlain(name, "testcase") || IsPlain(name, "property");
  return err;
}

base::Error Rewriter::End(const xml::Name& name) {
  const bool empty = just_opened_;
  just_opened_ = false;
  TT_RETURN_IF_ERROR(writer_.EndElement(name));
  if (empty) {
    // The writer accepted the end tag, so it closes the element just opened: "<x ...></x>".
    TT_RETURN_IF_ERROR(writer_.Flush());
    sink_.SelfClose(name.local);
  }
  return nullptr;
}

base::Error Rewriter::Other(const xml::Token& t) {
  just_opened_ = false;
  return writer_.WriteToken(t);
}

base::Error Rewriter::WriteProperties() {
  const std::array<std::pair<std::string_view, std::string_view>, 2> props = {{
      {kTestAtomProperty, pending_atom_},
      {kRerunAttemptProperty, attempt_},
  }};
  for (size_t i = 0; i < props.size(); ++i) {
    if (i == 1 && attempt_.empty()) break;
    const xml::Attr attr[] = {{{"", "name"}, props[i].first}, {{"", "value"}, props[i].second}};
    if (base::Error err = Start(kPropertyName, attr)) {
      return base::Errorf("encoding property start: {}", err);
    }
    if (base::Error err = End(kPropertyName)) return base::Errorf("encoding property end: {}", err);
  }
  pending_ = false;
  return nullptr;
}

base::Error Rewriter::WritePropertiesElement() {
  if (base::Error err = Start(kPropertiesName, {})) {
    return base::Errorf("encoding properties start: {}", err);
  }
  TT_RETURN_IF_ERROR(WriteProperties());
  if (base::Error err = End(kPropertiesName)) {
    return base::Errorf("encoding properties end: {}", err);
  }
  return nullptr;
}

base::Error Rewriter::Run(xml::Source* in) {
  xml::Decoder decoder(in, kMaxTextBytes, kReadBufferBytes);
  for (;;) {
    base::Result<const xml::Token*> raw = decoder.RawToken();
    if (!raw.ok()) {
      if (raw.error() == xml::kEOF) break;
      return base::Errorf("decoding xml token: {}", raw.error());
    }
    const xml::Token& t = **raw;
    base::Error err;
    switch (t.kind) {
      case xml::TokenKind::kCharData:
        // The writer indents anew, so white space between elements goes.
        if (base::TrimSpace(t.data).empty()) continue;
        err = Other(t);
        break;
      case xml::TokenKind::kStartElement:
        if (t.name.local == "testcase") {
          Match(t);
          inside_case_ = true;
        } else if (inside_case_ && pending_) {
          if (t.name.local == "properties") {
            // Ours go first among the case's own properties.
            if ((err = Start(t.name, t.attr))) break;
            TT_RETURN_IF_ERROR(WriteProperties());
            continue;
          }
          TT_RETURN_IF_ERROR(WritePropertiesElement());
        }
        err = Start(t.name, t.attr);
        break;
      case xml::TokenKind::kEndElement:
        if (t.name.local == "testcase") {
          if (pending_) TT_RETURN_IF_ERROR(WritePropertiesElement());
          pending_ = false;
          inside_case_ = false;
        }
        err = End(t.name);
        break;
      case xml::TokenKind::kProcInst:
        if ((err = Other(t))) break;
        // The declaration stands on its own line.
        if (base::Error flush = writer_.Flush()) {
          return base::Errorf("flushing xml encoder: {}", flush);
        }
        err = sink_.Write("\n");
        break;
      default:
        err = Other(t);
        break;
    }
    if (err) return base::Errorf("encoding xml token: {}", err);
  }
  if (base::Error err = writer_.Flush()) return base::Errorf("flushing xml encoder: {}", err);
  if (!sink_.EndsWithNewline()) TT_RETURN_IF_ERROR(sink_.Write("\n"));
  return sink_.Finish();
}

// Remembers the first failure of the file underneath, so that it can be told from a problem
// of the document.
class RecordingSource : public xml::Source {
 public:
  explicit RecordingSource(xml::Source* in) : in_(in) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    base::Result<size_t> got = in_->Read(buf, n);
    if (!got.ok() && !err_) err_ = got.error();
    return got;
  }
  const base::Error& err() const { return err_; }

 private:
  xml::Source* in_;
  base::Error err_;
};

class RecordingSink : public xml::Sink {
 public:
  explicit RecordingSink(xml::Sink* out) : out_(out) {}
  base::Error Write(std::string_view data) override {
    base::Error err = out_->Write(data);
    if (err && !err_) err_ = err;
    return err;
  }
  const base::Error& err() const { return err_; }

 private:
  xml::Sink* out_;
  base::Error err_;
};

// True when err says that the report's directory takes no new files.
bool DirectoryRefuses(const base::Error& err) {
  if (base::Is(err, base::kErrPermission)) return true;
  auto errno_node = base::As<base::ErrnoNode>(err);
  return errno_node && errno_node->errnum() == EROFS;
}

// A file in the system's temporary directory, removed from it at once: it lives while open and
// is gone whatever happens to the process.
base::Result<workspace::UniqueFd> CreateHiddenTempFile(std::string* name) {
  const char* tmp = std::getenv("TMPDIR");
  *name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/junit-annotate-XXXXXX";
  const int fd = ::mkostemp(name->data(), O_CLOEXEC);
  if (fd < 0) return base::ErrnoError("create " + *name, errno);
  workspace::UniqueFd file(fd);
  if (::unlink(name->c_str()) != 0) return base::ErrnoError("remove " + *name, errno);
  return file;
}

// Copies everything from `from` (read from its start) over the content of the report open as
// `to`. Space for the new content is reserved first, where the file system can, so that a full
// disk fails before the report is changed. The old content is written over rather than
// truncated first, so a failure of the first write still leaves it whole.
base::Error CopyOver(int from, const std::string& from_name, int to, const std::string& report) {
  struct stat st;
  if (::fstat(from, &st) != 0) return base::ErrnoError("stat " + from_name, errno);
  const off_t size = st.st_size;
  if (size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return base::ErrnoError("allocate " + report, errno);
  }
  if (::lseek(from, 0, SEEK_SET) != 0) return base::ErrnoError("seek " + from_name, errno);
  xml::FdSource in(from, from_name);
  xml::FdSink out(to, report);
  std::string buf(256 * 1024, '\0');
  for (;;) {
    TT_ASSIGN_OR_RETURN(const size_t n, in.Read(buf.data(), buf.size()));
    if (n == 0) break;
    TT_RETURN_IF_ERROR(out.Write(std::string_view(buf.data(), n)));
  }
  if (::ftruncate(to, size) != 0) return base::ErrnoError("truncate " + report, errno);
  if (base::RetryOnEintr([&] { return ::fsync(to); }) != 0) {
    return base::ErrnoError("fsync " + report, errno);
  }
  return nullptr;
}

// The errors of one annotation run, sorted by where they came from.
base::Error Annotate(xml::Source* in, xml::Sink* out, const workspace::DirFS* dir,
                     const std::vector<std::string>& atoms, int64_t attempt) {
  RecordingSource source(in);
  RecordingSink sink(out);
  if (base::Error err = AnnotateReport(&source, &sink, dir, atoms, attempt)) {
    if (source.err()) return base::Errorf("reading junit file for annotation: {}", source.err());
    if (sink.err()) return base::Errorf("writing annotated junit file: {}", sink.err());
    return base::Errorf("annotating junit file: {}", err);
  }
  return nullptr;
}

// The report's directory takes no new files, but the report itself may be writable: the result
// goes to a temporary file elsewhere and is then copied over the report. A crash during the
// copy can leave the report partly written, which the rename never does; still, a read-only
// directory does not fail a run that the plain rewrite would have passed.
base::Error AnnotateOverReport(const std::string& report, xml::Source* in,
                               const workspace::DirFS* dir, const std::vector<std::string>& atoms,
                               int64_t attempt, const base::Error& create_err) {
  const int report_fd =
      base::RetryOnEintr([&] { return ::open(report.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); });
  if (report_fd < 0) return base::Errorf("writing annotated junit file: {}", create_err);
  workspace::UniqueFd out(report_fd);
  std::string tmp_name;
  auto tmp = CreateHiddenTempFile(&tmp_name);
  if (!tmp.ok()) return base::Errorf("writing annotated junit file: {}", tmp.error());
  xml::FdSink tmp_sink(tmp->get(), tmp_name);
  TT_RETURN_IF_ERROR(Annotate(in, &tmp_sink, dir, atoms, attempt));
  if (base::Error err = CopyOver(tmp->get(), tmp_name, out.get(), report)) {
    return base::Errorf("writing annotated junit file: {}", err);
  }
  if (const int err = out.Reset(); err != 0) {
    return base::Errorf("writing annotated junit file: {}",
                        base::ErrnoError("close " + report, err));
  }
  return nullptr;
}

}  // namespace

base::Error AnnotateReport(xml::Source* in, xml::Sink* out, const workspace::DirFS* dir,
                           const std::vector<std::string>& atoms, int64_t attempt) {
  Rewriter rewriter(out, dir, atoms, attempt);
  return rewriter.Run(in);
}

base::Error AnnotateTestRun(std::string_view path, workspace::FS& fs,
                            const std::vector<std::string>& atoms, int64_t attempt) {
  const std::string report(path);
  const int in_fd = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) {
    return base::Errorf("reading junit file for annotation: {}",
                        base::ErrnoError("open " + report, errno));
  }
  xml::FdSource in(in_fd, report, /*owns=*/true);
  struct stat st;
  if (::fstat(in_fd, &st) != 0) {
    return base::Errorf("reading junit file for annotation: {}",
                        base::ErrnoError("stat " + report, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    return base::Errorf("reading junit file for annotation: {}",
                        base::ErrnoError("read " + report, EISDIR));
  }

  const workspace::DirFS working = fs.Working();
  // A link is followed: the file it names gets the new content and the link stays.
  auto out = workspace::AtomicFile::Create(report);
  if (!out.ok()) {
    if (DirectoryRefuses(out.error())) {
      return AnnotateOverReport(report, &in, &working, atoms, attempt, out.error());
    }
    return base::Errorf("writing annotated junit file: {}", out.error());
  }
  xml::WriterSink<workspace::AtomicFile> sink(&*out);
  // Without the commit, out removes the temporary file and the report stays as it was.
  TT_RETURN_IF_ERROR(Annotate(&in, &sink, &working, atoms, attempt));
  if (base::Error err = out->Commit()) return base::Errorf("writing annotated junit file: {}", err);
  return nullptr;
}

}  // namespace testresults
