// Zero-filled record buffers: allocate or end the tool with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace objfile {

using Block = std::unique_ptr<unsigned char[]>;

// A block of `msize` zero bytes; when memory runs out the tool ends with
// "Couldn't allocate <estr>".
Block memalloc(std::uint16_t msize, std::string_view estr);
void memfree(Block& block);

}  // namespace objfile
