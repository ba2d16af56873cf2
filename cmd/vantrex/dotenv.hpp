// The ".env" file: a pure parser of the dotenv format and the loader that puts the parsed
// variables into the process environment without overriding any variable already present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// The assignments of a dotenv text in file order (a repeated key appears once per assignment,
// and text without a separator at the very end gives a pair with an empty key). nullopt when
// the text is malformed: nothing of it may be applied then.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseDotenv(
    std::string_view content);

// Reads ".env" in the working directory and sets every parsed variable that is not in the
// environment yet. Silent: a missing, unreadable or malformed file changes nothing. Only a
// regular file of at most 1 MiB is read; anything else is refused with one line on standard
// error that says why.
void LoadDotenv();

}  // namespace cli
