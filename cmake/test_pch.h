// Compiled once and reused by every test executable: the test framework and the library headers
// most tests include. A test still includes what it uses; this only saves parsing. Kept small on
// purpose: a large header (the JSON library) made loading the precompiled form cost more than it
// saved.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
