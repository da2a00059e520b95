// Helpers for tests that run suite commands.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "replacer/parser.h"
#include "testsuite/suite.h"

namespace testsuite::testing {

// A command run by "/bin/sh -c" with the template parsed.
inline Command ShellCommand(const std::string& text, std::map<std::string, std::string> env = {}) {
  Command c;
  c.command = text;
  c.environment = std::move(env);
  c.shell = {"/bin/sh", "-c"};
  base::Result<replacer::Blocks> blocks = replacer::Parse(text);
  EXPECT_TRUE(blocks.ok()) << blocks.error().Message();
  if (blocks.ok()) c.blocks = std::move(blocks).value();
  return c;
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsuite::testing
