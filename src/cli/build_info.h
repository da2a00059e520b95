// Constants fixed when the program is built (CMake cache settings TT_VERSION, TT_BUILD_TIME,
// TT_DEFAULT_URL).
#pragma once

namespace cli {

inline constexpr const char* kVersion = TT_VERSION;
inline constexpr const char* kBuildTime = TT_BUILD_TIME;
inline constexpr const char* kDefaultTarnwickUrl = TT_DEFAULT_URL;

}  // namespace cli
