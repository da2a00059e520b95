// Annotation of a JUnit report: every test case that belongs to one of the atoms of the run gets
// the properties com.tarnwick.test-atom (the atom) and, for reruns, com.tarnwick.rerun-attempt.
//
// The report is re-serialised in the process: elements indented by four spaces per level, texts
// that are only white space dropped, values escaped, empty testcase and property elements
// written self-closing, a line feed after each processing instruction and at the end. A text run
// over 1 MiB is cut to 1 MiB and followed by a truncation notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "junit/scanner.h"
#include "workspace/fs.h"
#include "xml/source.h"
#include "xml/writer.h"

namespace testresults {

using junit::kRerunAttemptProperty;
using junit::kTestAtomProperty;

// Rewrites the report at path (relative to the process's working directory) in place. A case's
// atom is the first of its file, classname and name attributes (each normalised through the
// working directory of fs) that is one of atoms; attempt 0 writes no rerun-attempt property.
//
// The new content goes through workspace::AtomicFile: it replaces the report (a link's target,
// the link kept) only when the whole rewrite succeeded, keeping the report's permissions; on any
// failure the report is untouched and no temporary file is left. When the report's directory
// takes no new files but the report itself is writable, the result is written to a temporary file
// in the system's temporary directory and then copied over the report's content instead (a crash
// during that copy can leave the report partly written). Fails with "reading junit file for
// annotation: ...", "annotating junit file: ..." or "writing annotated junit file: ...".
base::Error AnnotateTestRun(std::string_view path, workspace::FS& fs,
                            const std::vector<std::string>& atoms, int64_t attempt);

// The rewrite itself, from in to out. Names are normalised through dir when it is not null.
// Fails with "decoding xml token: ...", "encoding xml token: ...", "encoding properties start:
// ..." (and the other "encoding property..." texts) or "flushing xml encoder: ...". out receives
// the annotated document in pieces (it must not be used for anything else meanwhile).
base::Error AnnotateReport(xml::Source* in, xml::Sink* out, const workspace::DirFS* dir,
                           const std::vector<std::string>& atoms, int64_t attempt);

}  // namespace testresults
