#include "meshconv/mesh_model.hpp"

namespace meshconv {

const std::string too_many_vertices_error = "Too many vertices for one mesh\n";

std::string MaterialKey::name() const {
    std::string colour_name = "colour_" + std::to_string(colour);
    return textured ? "tmap_" + std::to_string(tmap) + "_" + colour_name : colour_name;
}

std::size_t Materials::slot_of(std::uint64_t packed_key) const {
    std::size_t mask = textured_.size() - 1;
    std::size_t i = static_cast<std::size_t>((packed_key * 0x9E3779B97F4A7C15u) >> 32) & mask;
    while (textured_[i].key != packed_key && textured_[i].key != 0) i = (i + 1) & mask;
    return i;
}

std::uint32_t Materials::textured_id(const MaterialKey& key) {
    std::uint64_t packed_key = packed(key);
    Slot& slot = textured_[slot_of(packed_key)];
    if (slot.key == packed_key) return slot.id;
    slot = {packed_key, add(key)};
    std::uint32_t id = slot.id;
    if (2 * ++textured_count_ > textured_.size()) grow();
    return id;
}

std::optional<std::uint32_t> Materials::find(const MaterialKey& key) const {
    if (!key.textured) {
        std::uint32_t slot = plain_[key.colour];
        if (slot == 0) return std::nullopt;
        return slot - 1;
    }
    const Slot& slot = textured_[slot_of(packed(key))];
    if (slot.key == 0) return std::nullopt;
    return slot.id;
}

void Materials::grow() {
    std::vector<Slot> old(2 * textured_.size());
    std::swap(old, textured_);
    for (const Slot& slot : old)
        if (slot.key != 0) textured_[slot_of(slot.key)] = slot;
}

}  // namespace meshconv
