/*
 * Gives materials their names and finds their numbers by key. A textured key hashes to a slot
 * holding its number + 1, and a collision steps on to the next slot, wrapping at the end. The keys
 * themselves stay in packed_, so the table can be rebuilt from them at another size.
 */
#include "meshconv/mesh_model.hpp"

namespace meshconv {

const std::string too_many_vertices_error = "Too many vertices for one mesh\n";

std::string MaterialKey::name() const {
    std::string colour_name = "colour_" + std::to_string(colour);
    return textured ? "tmap_" + std::to_string(tmap) + "_" + colour_name : colour_name;
}

std::size_t Materials::home_slot(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask;
}

std::size_t Materials::slot_of(std::uint64_t key) const {
    std::size_t mask = textured_.size() - 1;
    // The search ends because a free slot is left: the table is at most half full after an
    // insertion, three quarters after shrinking.
    std::size_t i = home_slot(key, mask);
    while (textured_[i] != 0 && packed_[textured_[i] - 1] != key) i = (i + 1) & mask;
    return i;
}

std::uint32_t Materials::textured_id(const MaterialKey& key) {
    std::uint32_t& slot = textured_[slot_of(packed(key))];
    if (slot != 0) return slot - 1;
    std::uint32_t id = add(key);
    slot = id + 1;
    // With 64 slots, the 33rd textured material makes 66 > 64 and doubles them; `slot` dangles
    // after that, so it is written before.
    if (2 * ++textured_count_ > textured_.size()) rebuild(2 * textured_.size());
    return id;
}

std::optional<std::uint32_t> Materials::find(const MaterialKey& key) const {
    std::uint32_t slot = key.textured ? textured_[slot_of(packed(key))] : plain_[key.colour];
    if (slot == 0) return std::nullopt;
    return slot - 1;
}

void Materials::rebuild(std::size_t slots) {
    textured_.assign(slots, 0);
    textured_.shrink_to_fit();
    // The keys in the order of their numbers, read straight through; only
    // the slots they go to lie anywhere, and they start loading a few keys
    // ahead.
    constexpr std::size_t ahead = 8;
    std::size_t mask = slots - 1;
    for (std::size_t id = 0; id < packed_.size(); ++id) {
        if (id + ahead < packed_.size()) __builtin_prefetch(&textured_[home_slot(packed_[id + ahead], mask)], 1);
        if ((packed_[id] & textured_bit) != 0) textured_[slot_of(packed_[id])] = static_cast<std::uint32_t>(id + 1);
    }
}

void Materials::shrink_to_fit() {
    packed_.shrink_to_fit();
    // 48 textured materials still fit 64 slots (192 against 192); 49 take 128.
    std::size_t slots = 64;
    while (4 * textured_count_ > 3 * slots) slots *= 2;
    if (slots < textured_.size()) rebuild(slots);
}

}  // namespace meshconv
