#include "gotest/follower.h"

#include <filesystem>
#include <system_error>

#include "workspace/atomic_file.h"

namespace gotest {

namespace {

// The directory of path, made if it is missing.
base::Error MakeParent(const std::string& path) {
  const auto dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::ErrnoError("mkdir " + dir.string(), ec.value());
  return nullptr;
}

}  // namespace

Follower::Follower(std::string events_path, console::Writer& out)
    : out_(out), tail_(events_path, [this](std::string_view line) {
        if (std::string shown = events_.Feed(line); !shown.empty()) out_.Write(shown);
      }) {
  // The shell's redirection to the events file does not make its directory, as a runner makes
  // the directory of its own report. A failure here shows when the command cannot write there.
  (void)MakeParent(events_path);
}

base::Error Follower::Finish(const std::string& junit_path) {
  tail_.Stop();
  if (std::string shown = events_.Finish(); !shown.empty()) out_.Write(shown);
  TT_RETURN_IF_ERROR(MakeParent(junit_path));
  TT_ASSIGN_OR_RETURN(workspace::AtomicFile file, workspace::AtomicFile::Create(junit_path));
  xml::WriterSink<workspace::AtomicFile> sink(&file);
  TT_RETURN_IF_ERROR(events_.WriteJUnit(sink));
  return file.Commit();
}

}  // namespace gotest
