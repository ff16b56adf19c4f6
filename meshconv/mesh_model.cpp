#include "meshconv/mesh_model.hpp"

namespace meshconv {

const std::string too_many_vertices_error = "Too many vertices for one mesh\n";

std::string MaterialKey::name() const {
    std::string colour_name = "colour_" + std::to_string(colour);
    return textured ? "tmap_" + std::to_string(tmap) + "_" + colour_name : colour_name;
}

std::uint32_t Materials::textured_id(const MaterialKey& key) {
    std::uint64_t packed = (std::uint64_t{static_cast<std::uint32_t>(key.tmap)} << 8 | key.colour) + 1;
    std::size_t mask = textured_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>((packed * 0x9E3779B97F4A7C15u) >> 32) & mask;; i = (i + 1) & mask) {
        if (textured_[i].key == packed) return textured_[i].id;
        if (textured_[i].key != 0) continue;
        textured_[i] = {packed, add(key)};
        if (2 * ++textured_count_ > textured_.size()) grow();
        return static_cast<std::uint32_t>(keys_.size() - 1);
    }
}

void Materials::grow() {
    std::vector<Slot> old(2 * textured_.size());
    std::swap(old, textured_);
    std::size_t mask = textured_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.key == 0) continue;
        std::size_t i = static_cast<std::size_t>((slot.key * 0x9E3779B97F4A7C15u) >> 32) & mask;
        while (textured_[i].key != 0) i = (i + 1) & mask;
        textured_[i] = slot;
    }
}

}  // namespace meshconv
