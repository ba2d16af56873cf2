// The terminal colour codes (ANSI SGR sequences) that the tool's lines use.
#pragma once

namespace base::colour {

inline constexpr char kReset[] = "\033[0m";
inline constexpr char kRed[] = "\033[31m";
inline constexpr char kGreen[] = "\033[32m";
inline constexpr char kYellow[] = "\033[33m";
inline constexpr char kMagenta[] = "\033[35m";
inline constexpr char kRedBold[] = "\033[31;1m";
inline constexpr char kBlueBold[] = "\033[34;1m";
inline constexpr char kMagentaBold[] = "\033[35;1m";

}  // namespace base::colour
