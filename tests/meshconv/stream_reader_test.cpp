#include "meshconv/stream_reader.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using meshconv::StreamReader;
using objfile::BufferedFile;

namespace {

// A file of a little more than three cache blocks, byte k holding k % 251.
struct NumberedFile {
    NumberedFile() {
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k % 251);
        objbuild::write_file(dir.file("f"), bytes);
        fd = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_only);
    }
    std::string part(std::int64_t from, std::size_t n) const {
        return std::string(bytes.begin() + from, bytes.begin() + from + static_cast<std::int64_t>(n));
    }

    testsupport::ScratchDir dir;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3 * BufferedFile::block_size + 1001);
    std::unique_ptr<BufferedFile> fd;
};

std::string text(std::span<const unsigned char> s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(MeshconvStreamReader, ReadsOnAcrossBlocksToTheEnd) {
    NumberedFile f;
    ASSERT_TRUE(f.fd->seek(5));
    StreamReader in(*f.fd);
    unsigned char spare[64];
    std::int64_t at = 5;
    // Steps of 64 bytes from 5 cross every block boundary inside a read.
    while (at + 64 <= static_cast<std::int64_t>(f.bytes.size())) {
        ASSERT_EQ(in.tell(), at);
        ASSERT_EQ(text(in.read(64, spare)), f.part(at, 64)) << at;
        at += 64;
    }
    std::size_t rest = f.bytes.size() - static_cast<std::size_t>(at);
    EXPECT_FALSE(in.at_eof());
    EXPECT_EQ(text(in.read(64, spare)), f.part(at, rest));  // cut short by the end
    EXPECT_TRUE(in.at_eof());
    EXPECT_EQ(in.read(4, spare).size(), 0u);
}

TEST(MeshconvStreamReader, SkipsPositionalReadsAndTheFileItself) {
    NumberedFile f;
    StreamReader in(*f.fd);
    unsigned char spare[32];
    EXPECT_EQ(text(in.read(10, spare)), f.part(0, 10));
    EXPECT_FALSE(in.skip(-11));  // before the start: refused, position kept
    EXPECT_TRUE(in.skip(-4));
    EXPECT_EQ(text(in.read(4, spare)), f.part(6, 4));

    // Far ahead, into another block; a positional read leaves the position.
    ASSERT_TRUE(in.skip(2 * BufferedFile::block_size));
    std::int64_t at = 10 + 2 * static_cast<std::int64_t>(BufferedFile::block_size);
    EXPECT_EQ(text(in.bytes_at(BufferedFile::block_size - 3, 8, spare)), f.part(BufferedFile::block_size - 3, 8));
    EXPECT_EQ(text(in.read(8, spare)), f.part(at, 8));

    // The file itself, at this position; reading goes on where it ends.
    in.use_file([&](BufferedFile& fd) {
        EXPECT_EQ(fd.tell(), at + 8);
        fd.skip(100);
    });
    EXPECT_EQ(in.tell(), at + 108);
    EXPECT_EQ(text(in.read(8, spare)), f.part(at + 108, 8));

    // Beyond the end: nothing to read.
    EXPECT_TRUE(in.skip(10 * BufferedFile::block_size));
    EXPECT_TRUE(in.at_eof());
    EXPECT_EQ(in.read(4, spare).size(), 0u);
}
