#include "meshconv/mesh_model.hpp"

namespace meshconv {

const std::string too_many_vertices_error = "Too many vertices for one mesh\n";

std::string MaterialKey::name() const {
    std::string colour_name = "colour_" + std::to_string(colour);
    return textured ? "tmap_" + std::to_string(tmap) + "_" + colour_name : colour_name;
}

std::uint32_t Materials::id(const MaterialKey& key) {
    auto [it, added] = ids_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
    if (added) keys_.push_back(key);
    return it->second;
}

void EntryTable::cover(std::int64_t start, std::int64_t end) {
    if (end <= start) return;
    std::uint64_t entries = static_cast<std::uint64_t>(end - start) / objfile::vertex_entry_size;
    // Zero-filled memory from calloc: pages nobody writes cost nothing.
    table_.reset(static_cast<EntryUses*>(std::calloc(entries, sizeof(EntryUses))));
    if (!table_) return;  // every entry goes into the map instead
    table_start_ = start;
    table_bytes_ = entries * objfile::vertex_entry_size;
}

}  // namespace meshconv
