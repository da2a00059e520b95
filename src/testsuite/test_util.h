// Helpers for tests that run suite commands.
#pragma once

#include <gtest/gtest.h>

#include <map>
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

}  // namespace testsuite::testing
