/*
 * Allocates with nothrow, so that failure shows as a null block and ends in `fatalexit`; size 0
 * still gets one byte.
 */
#include "objfile/memalloc.hpp"

#include <new>
#include <string>

#include "objfile/fatal.hpp"

namespace objfile {

Block memalloc(std::uint16_t msize, std::string_view estr) {
    Block block(new (std::nothrow) unsigned char[msize == 0 ? 1 : msize]());
    if (!block) fatalexit("Couldn't allocate " + std::string(estr) + "\n");
    return block;
}

void memfree(Block& block) { block.reset(); }

}  // namespace objfile
