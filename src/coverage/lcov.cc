#include "coverage/lcov.h"

#include <string>
#include <utility>
#include <vector>

#include "coverage/reader.h"
#include "workspace/path.h"

namespace coverage::lcov {

namespace {

using internal::LineReader;

// The record being read: its source file and the lines with a count above 0, in report order.
struct OpenRecord {
  std::string source_file;
  std::vector<LineCount> lines;  // reused from record to record: no allocation per record

  void CloseInto(Coverage* coverage) {
    if (!source_file.empty() || !lines.empty()) {
      // The copy is exactly as large as the record; the scratch keeps its capacity.
      coverage->Insert(Record{std::move(source_file), LineData::FromEntries(lines)});
    }
    source_file.clear();
    lines.clear();
  }
};

// Adds a line of the record: a line given again right after itself replaces its count in place,
// which keeps the common report in order and spares a sort.
inline void AddLine(OpenRecord* record, int64_t line, int64_t count) {
  if (count <= 0) return;
  if (!record->lines.empty() && record->lines.back().line == line) {
    record->lines.back().count = count;
  } else {
    record->lines.push_back({line, count});
  }
}

// The usual "DA:<line>,<count>" with small unsigned numbers, read without the general checks;
// false sends the line to the general path.
inline bool FastDA(std::string_view rest, OpenRecord* record) {
  const char* p = rest.data();
  const char* end = p + rest.size();
  auto digits = [&p, end](int64_t* out) {
    const char* start = p;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - start < 18) v = v * 10 + (*p++ - '0');
    *out = v;
    return p > start && p - start < 18;
  };
  int64_t line = 0;
  int64_t count = 0;
  if (!digits(&line) || p == end || *p++ != ',' || !digits(&count) || p != end) return false;
  AddLine(record, line, count);
  return true;
}

base::Error ParseDA(std::string_view rest, OpenRecord* record) {
  if (FastDA(rest, record)) return nullptr;
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return base::Error::New("invalid DA line format");
  const std::string_view line_text = rest.substr(0, comma);
  std::string_view count_text = rest.substr(comma + 1);
  const size_t second = count_text.find(',');
  if (second != std::string_view::npos) {
    // A third field (a checksum) is allowed, a fourth is not.
    if (count_text.find(',', second + 1) != std::string_view::npos) {
      return base::Error::New("invalid DA line format");
    }
    count_text = count_text.substr(0, second);
  }
  int64_t line = 0;
  if (base::Error err = internal::ParseInt(line_text, &line)) {
    return base::Errorf("invalid line number in DA: {}", err);
  }
  int64_t count = 0;
  if (base::Error err = internal::ParseInt(count_text, &count)) {
    return base::Errorf("invalid execution count in DA: {}", err);
  }
  AddLine(record, line, count);
  return nullptr;
}

// Reads every line into coverage; the error is the one that the outer message wraps.
base::Error ParseLines(LineReader* reader, Coverage* coverage) {
  OpenRecord record;
  std::string_view raw;
  while (reader->Next(&raw)) {
    const std::string_view line = internal::TrimSpace(raw);
    if (line.empty()) continue;
    if (line == "end_of_record") {
      record.CloseInto(coverage);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view type = line.substr(0, colon);
    const std::string_view rest = line.substr(colon + 1);
    if (type == "DA") {
      if (base::Error err = ParseDA(rest, &record)) {
        return base::Errorf("error parsing line '{}': {}", line, err);
      }
    } else if (type == "SF") {
      record.source_file.assign(rest);
    }
  }
  if (reader->error()) return base::Errorf("error reading lcov file: {}", reader->error());
  record.CloseInto(coverage);
  return nullptr;
}

base::Error Failure(const std::string& cleaned, base::Error cause) {
  return base::MakeError<ParseError>(
      cleaned, std::string(kTypeLcov),
      base::Errorf("unable to parse coverage profile: {}", std::move(cause)));
}

}  // namespace

base::Result<Coverage> ParseReport(std::string_view path) {
  const std::string cleaned = workspace::CleanPath(path);
  base::Result<std::unique_ptr<internal::ReportFile>> file = internal::ReportFile::Open(cleaned);
  if (!file.ok()) {
    return Failure(cleaned, base::Errorf("could not open lcov file {}: {}", path, file.error()));
  }
  Coverage coverage;
  LineReader reader(file->get());
  base::Error err = ParseLines(&reader, &coverage);
  base::Error close_err = (*file)->Close();
  if (err) return Failure(cleaned, std::move(err));
  if (close_err) return base::MakeError<ParseError>(cleaned, std::string(kTypeLcov), close_err);
  return coverage;
}

base::Result<Coverage> ParseContent(std::string_view content, std::string_view path) {
  Coverage coverage;
  LineReader reader(content);
  if (base::Error err = ParseLines(&reader, &coverage)) {
    return Failure(workspace::CleanPath(path), std::move(err));
  }
  return coverage;
}

}  // namespace coverage::lcov
