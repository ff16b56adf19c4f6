// Builds object files from a compact description, for tests, examples and
// benchmark inputs:
//
//   auto bytes = ObjBuilder().tdo("CAR").vertex(0, 0, 0).vertex(100, 0, 0)
//                    .record(1, {5, 1, 0, 20}).bytes();
//
// The counts in the header follow the name tables and `length1` follows the
// data area unless they are set by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace objbuild {

class ObjBuilder {
public:
    ObjBuilder& mip(const std::string& name);
    ObjBuilder& pmp(const std::string& name);
    ObjBuilder& tdo(const std::string& name);

    // Header fields written as given instead of derived.
    ObjBuilder& length1(std::int32_t v);
    ObjBuilder& length2(std::int32_t v);
    ObjBuilder& counts(std::int32_t mipcnt, std::int32_t pmpcnt, std::int32_t f3docnt);

    // A vertex entry (zero value, x, y, z, texture word) in the data area.
    ObjBuilder& vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture = 0,
                       std::int32_t zero = 0);
    // A record word of `type` (0x80000000 + type) followed by its values.
    ObjBuilder& record(int type, std::initializer_list<std::int32_t> values = {});
    ObjBuilder& record(int type, const std::vector<std::int32_t>& values);
    // Raw little-endian words or bytes in the data area.
    ObjBuilder& word(std::uint32_t w);
    ObjBuilder& words(std::initializer_list<std::uint32_t> ws);
    ObjBuilder& raw(std::initializer_list<std::uint8_t> bs);

    std::size_t data_size() const { return data_.size(); }
    std::vector<std::uint8_t> bytes() const;
    // Writes the file; throws std::runtime_error on failure.
    void write(const std::string& path) const;

private:
    std::vector<std::string> mips_, pmps_, tdos_;
    std::optional<std::int32_t> length1_;
    std::int32_t length2_ = 0;
    std::optional<std::int32_t> counts_[3];
    std::vector<std::uint8_t> data_;
};

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace objbuild
