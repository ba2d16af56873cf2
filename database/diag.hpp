// The wire client's own diagnostic lines on standard error:
//   "[mysql] 2006/01/02 15:04:05 conn.cpp:123: text"
#pragma once

#include <source_location>
#include <string_view>

namespace database {

void MysqlLog(std::string_view text, std::source_location where = std::source_location::current());

}  // namespace database
