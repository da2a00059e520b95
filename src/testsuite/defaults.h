// Ready-made suites for known test runners, and shell selection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testsuite/suite.h"

namespace testsuite {

// The suite a `runner:` key stands for (its commands parsed), an all-empty suite for "", and
// nullopt for an unknown runner.
std::optional<Testsuite> RunnerDefaults(std::string_view runner);

// The runner names, for messages and tests.
std::vector<std::string> RunnerNames();

// The shell words for a `shell:` text: the words followed by "/C" for cmd.exe, "-Command" for
// powershell.exe, "-c" otherwise; the default shell for an empty text.
std::vector<std::string> SelectShell(std::string_view shell);

// The first of /bin/bash, /bin/sh, bash, sh that the program search finds (as found), else "sh",
// followed by "-eo", "pipefail", "-c". Looked up once per process.
const std::vector<std::string>& DefaultShell();

}  // namespace testsuite
