// The front of an object file as the listing needs it: the header, the
// three name tables and the file position where the data area starts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"

namespace meshlist {

// The name table a record's reference selects an entry of.
enum class Reference { pmp, mip, object };

using NameTable = std::array<unsigned char, objfile::max_names * objfile::name_entry_length>;

struct ObjectTables {
    objfile::F3DO_HEADER header;
    NameTable mips{};
    NameTable pmps{};
    NameTable tdos{};
    std::int64_t vpos = 0;  // file position of data offset 0
};

// Reads and checks the header and the name tables from the start of `file`,
// leaving its position at the start of the data area.
ObjectTables read_tables(objfile::BufferedFile& file);

// Entry `index` (0 to 99, below the table's count) of a name table as text:
// at most 8 characters, ending at the first NUL.
std::string_view getname(const NameTable& table, std::int32_t index);

}  // namespace meshlist
