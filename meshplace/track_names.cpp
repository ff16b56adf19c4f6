#include "meshplace/track_names.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace meshplace {

namespace fs = std::filesystem;

std::string& noext(std::string& fname) {
    auto dot = fname.find('.');
    if (dot != std::string::npos) fname.erase(dot);
    return fname;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string object_name(std::string_view argument) {
    std::string name = upper(argument);
    if (name.find(".3DO") != std::string::npos) noext(name);
    return name;
}

bool names_match(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < 8; ++i) {
        char ca = i < a.size() ? a[i] : '\0';
        char cb = i < b.size() ? b[i] : '\0';
        if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
        if (ca != cb) return false;
        if (ca == '\0') return true;
    }
    return true;
}

namespace {

bool exists_as_file(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::optional<std::string> find_track(std::string_view typed) {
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

std::int32_t field_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    constexpr std::int64_t limit = std::int64_t{1} << 31;  // |INT32_MIN|
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    std::int64_t value = negative ? -magnitude : std::min(magnitude, limit - 1);
    return static_cast<std::int32_t>(value);
}

}  // namespace meshplace
