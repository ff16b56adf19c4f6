#include "objfile/object_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace objfile {

namespace fs = std::filesystem;

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

namespace {

bool exists_as_file(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::optional<std::string> find_object_file(std::string_view typed) {
    std::string text(typed);
    auto slash = text.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (upper(name).find(".3DO") == std::string::npos) name += ".3DO";

    for (const std::string& candidate : {name, upper(name)})
        if (exists_as_file(dir + candidate)) return dir + candidate;

    std::error_code ec;
    std::vector<std::string> matches;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (upper(entry) == upper(name)) matches.push_back(entry);
    }
    if (matches.empty()) return std::nullopt;
    return dir + *std::min_element(matches.begin(), matches.end());
}

}  // namespace objfile
