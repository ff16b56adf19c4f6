/*
 * Finds the file meant by a typed object name, preferring the name as typed, then in upper case,
 * then any directory entry that differs only in case.
 */
#include "objfile/object_files.hpp"

#include <algorithm>
#include <vector>

#include "objfile/file_access.hpp"

namespace objfile {

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::optional<std::string> find_object_file(std::string_view typed) {
    std::string text(typed);
    std::string dir = text.substr(0, file_name_start(text));
    std::string name = text.substr(dir.size());
    // Found anywhere in the name, the extension counts as given: "car.3do.bak" stays as it is.
    if (upper(name).find(".3DO") == std::string::npos) name += ".3DO";

    for (const std::string& candidate : {name, upper(name)})
        if (exists_as_named(dir + candidate)) return dir + candidate;

    std::vector<std::string> matches;
    for (const std::string& entry : directory_entries(dir))
        if (upper(entry) == upper(name)) matches.push_back(entry);
    if (matches.empty()) return std::nullopt;
    // The smallest match, so the directory's listing order does not matter.
    return dir + *std::min_element(matches.begin(), matches.end());
}

}  // namespace objfile
