// Collation names to the ids of the handshake.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace database {

inline constexpr std::uint8_t kDefaultCollationID = 45;  // utf8mb4_general_ci

// The id of a collation name, or nullopt for a name the client does not know.
std::optional<std::uint8_t> CollationID(std::string_view name);

}  // namespace database
