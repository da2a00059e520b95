#include "gotest/follower.h"

#include <filesystem>
#include <system_error>

#include "workspace/atomic_file.h"

namespace gotest {

Follower::Follower(std::string events_path, console::Writer& out)
    : out_(out), tail_(std::move(events_path), [this](std::string_view line) {
        if (std::string shown = events_.Feed(line); !shown.empty()) out_.Write(shown);
      }) {}

base::Error Follower::Finish(const std::string& junit_path) {
  tail_.Stop();
  if (std::string shown = events_.Finish(); !shown.empty()) out_.Write(shown);
  // As a runner writing its own report would, make the report's directory.
  if (const auto dir = std::filesystem::path(junit_path).parent_path(); !dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::ErrnoError("mkdir " + dir.string(), ec.value());
  }
  TT_ASSIGN_OR_RETURN(workspace::AtomicFile file, workspace::AtomicFile::Create(junit_path));
  xml::WriterSink<workspace::AtomicFile> sink(&file);
  TT_RETURN_IF_ERROR(events_.WriteJUnit(sink));
  return file.Commit();
}

}  // namespace gotest
