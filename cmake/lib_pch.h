// Compiled once and reused by every library of the program: the standard and formatting headers
// that most library units include. A unit still includes what it uses; this only saves parsing,
// which was nearly half of a library unit's compile time. Only headers that never change with the
// project: editing one of ours would otherwise rebuild everything.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
