/*
 * Resolves placements in two steps: name_placements turns segment numbers into indices into
 * `names`, reading the name table through the input's file, and find_placed_file looks up one such
 * name in the object file's directory. utf8_name converts raw name bytes separately, so lookups
 * can use them unchanged.
 */
#include "meshconv/placed_objects.hpp"

#include "meshconv/outfiles.hpp"
#include "objfile/cp437.hpp"
#include "objfile/object_files.hpp"

namespace meshconv {

std::int64_t name_placements(ObjectInput& input, Placements& placements, std::vector<std::string>& names) {
    const objfile::F3DO_HEADER& h = input.header;
    // The 3DO names follow the header and the mipcnt + pmpcnt entries before them; the sum is
    // taken in 64 bits.
    std::int64_t table = objfile::header_size + std::int64_t{objfile::name_entry_length} * (std::int64_t{h.mipcnt} + h.pmpcnt);
    std::map<std::int64_t, std::int32_t> name_of_entry;  // Placement::no_name for an entry beyond the file
    std::map<std::string, std::int32_t> known_names;     // entries may repeat a name
    std::int64_t unnamed = 0;
    for (Placement& p : placements) {
        auto k = objfile::tdo_index(p.segment.number, h.f3docnt);
        if (!k) {
            ++unnamed;
            continue;
        }
        // Caches failures too: an entry is tried once, and later placements selecting it get the
        // same result.
        auto [known, added] = name_of_entry.try_emplace(*k, Placement::no_name);
        unsigned char entry[objfile::name_entry_length];
        std::int64_t at = table + std::int64_t{objfile::name_entry_length} * *k;
        // An offset inside the header or a short read leaves the entry at no_name.
        if (added && at >= objfile::header_size && input.fd->read_at(at, entry, sizeof entry) == sizeof entry) {
            // The current size is the index a new name will get; entries A, B, A yield 0, 1, 0.
            auto [name, new_name] =
                known_names.try_emplace(objfile::entry_name(entry), static_cast<std::int32_t>(names.size()));
            if (new_name) names.push_back(name->first);
            known->second = name->second;
        }
        p.name = known->second;
        if (p.name == Placement::no_name) ++unnamed;
    }
    return unnamed;
}

std::optional<std::string> find_placed_file(const std::string& object_path, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    return objfile::find_object_file(directory_part(object_path) + std::string(name));
}

namespace {

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // stray continuation byte such as 0x81 gives 0.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // Also keeps the loop below inside the string when the last sequence is cut short.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t j = 1; j < n; ++j)
            if ((static_cast<unsigned char>(s[i + j]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string utf8_name(std::string_view bytes) {
    return is_utf8(bytes) ? std::string(bytes) : objfile::cp437_to_utf8(bytes);
}

}  // namespace meshconv
