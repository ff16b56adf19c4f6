// The frame of a binary glTF file (.glb): a 12-byte header (magic, version,
// total length), then chunks, each a length, a type and its data padded to
// 4 bytes: the JSON document first (padded with spaces), then the binary
// data (padded with zeros). Numbers are little-endian.
#pragma once

#include <cstdint>

#include "objfile/output.hpp"

namespace interchange {

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t glb_version = 2;
constexpr std::int64_t glb_header_size = 12;
constexpr std::int64_t chunk_header_size = 8;
constexpr std::uint32_t json_chunk_type = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t bin_chunk_type = 0x004E4942;   // "BIN\0"
constexpr char json_padding = ' ';
constexpr std::int64_t chunk_alignment = 4;

// `n` rounded up to the chunk alignment.
constexpr std::int64_t padded(std::int64_t n) { return (n + chunk_alignment - 1) / chunk_alignment * chunk_alignment; }

void put_le32(objfile::OutBuffer& out, std::uint32_t v);
void put_float(objfile::OutBuffer& out, float f);

// The file's header for a file of `total` bytes, and the header of the JSON
// chunk that follows it, of `json_length` bytes.
void put_glb_header(objfile::OutBuffer& out, std::int64_t total, std::int64_t json_length);
// The header of a chunk of `length` bytes of type `type`.
void put_chunk_header(objfile::OutBuffer& out, std::int64_t length, std::uint32_t type);

}  // namespace interchange
