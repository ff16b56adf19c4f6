// The text listing of a large data area split into pieces that worker
// threads list side by side, each piece into a text of its own, written out
// in the order of the file. The thread that reads the data area walks each
// piece once more without listing anything (`RecordsOnly`), which is cheap,
// to learn where the walk stands where the next piece begins. The pieces
// and the vertex entries the workers look up are read in the file's
// mapping, so a split needs one.
//
// The output is the plain listing's byte for byte, a fault's included: the
// text of a piece whose walk fails ends where the fault came, the fault is
// raised once that text is written, and the pieces after it are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshlist/tables.hpp"
#include "meshlist/text_listing.hpp"
#include "meshlist/walk.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/ordered_work.hpp"
#include "objfile/output.hpp"

namespace meshlist {

// A listing that lists nothing: the walk alone, with its checks. It is not
// told the values that no check of the walk needs.
struct RecordsOnly {
    static constexpr bool lists_values = false;
    void record(std::int64_t, std::uint8_t) {}
    void colour(std::int32_t) {}
    void tmap(std::int32_t) {}
    void size(std::int32_t) {}
    void prefetch(std::int32_t) {}
    void corner(std::int32_t, bool) {}
    void name(Reference, std::int32_t, std::string_view) {}
    void position(std::int64_t, std::int32_t) {}
    void value(std::int32_t) {}
    void bracketed(std::int32_t) {}
};

struct SplitSettings {
    unsigned threads = 0;         // 0: the listing is not split
    std::size_t piece_bytes = 0;  // a multiple of 4
};

// How to list a data area of `length` bytes on this machine: split where it
// is long enough to gain from it and there are processors to share it.
SplitSettings split_settings(std::int64_t length);

class SplitTextListing {
public:
    // `file` must be mapped (BufferedFile::is_mapped).
    SplitTextListing(const ObjectTables& tables, objfile::BufferedFile& file, objfile::OutBuffer& out,
                     SplitSettings settings, NameBytes names);
    ~SplitTextListing();

    // As RecordWalk::pass, on bytes of the file's mapping, which the
    // workers read until `finish`; may write the texts of earlier pieces.
    void pass(const unsigned char* buf, std::size_t bytes);
    // Lists what is left and writes every text out in order; raises the
    // fault of the first piece that has one. After a fault has been raised,
    // nothing more is written.
    void finish();

private:
    struct Piece {
        const unsigned char* bytes;
        std::size_t size;
        WalkPosition start;
        std::string storage;  // for the text, from one written before
    };
    struct Text {
        std::string text;
        std::optional<objfile::Fatal> fault;
    };
    class Worker;

    void dispatch(const unsigned char* bytes, std::size_t size);
    void write_out(Text text);
    void hand_over_batch();

    RecordWalk<RecordsOnly> walk_;
    const objfile::BufferedFile& file_;
    objfile::OutBuffer& out_;
    std::size_t piece_bytes_;
    std::size_t max_pending_;
    bool failed_ = false;
    std::uint64_t dispatched_ = 0;
    std::vector<std::string> batch_;          // texts to be handed over together
    std::size_t batch_bytes_ = 0;
    std::vector<std::string> written_texts_;  // whose storage the next pieces take
    std::unique_ptr<objfile::OrderedWork<Worker, Piece, Text>> work_;
};

}  // namespace meshlist
