// Object files found by name the way the editor finds a track: in the
// directory as typed, the file name with ".3DO" and its letter case ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace objfile {

// ASCII upper case: only a to z change.
std::string upper(std::string_view s);

// The object file for the typed path: the directory part as typed; the file
// name gets ".3DO" unless it holds ".3DO" in any letter case. The name as
// typed is taken when it exists, else its upper-case form, else the first
// entry of the directory (in name order) equal to it ignoring letter case.
// nullopt when no such file exists.
std::optional<std::string> find_object_file(std::string_view typed);

}  // namespace objfile
