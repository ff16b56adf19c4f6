#include "meshlist/split_listing.hpp"

#include <algorithm>
#include <thread>

#include "meshlist/text_listing.hpp"

namespace meshlist {

namespace {

// Small enough that the texts of the pieces in flight stay far below the
// memory a tool may take (a piece of corners lists some 7 times its size),
// large enough that handing a piece over costs little beside listing it.
constexpr std::size_t default_piece_bytes = 16 * 1024;
// Six workers, the reading thread and the writer: with more, the tables of
// vertex texts and the texts in flight take more memory than a tool may,
// and the reading thread cannot keep them busy on a file of small values.
constexpr unsigned max_threads = 6;
// Pieces handed over and not yet written: one being listed by each worker
// and two waiting, so that a worker done with its piece finds the next.
constexpr std::size_t pieces_waiting = 2;
// Texts handed over to be written together: the system takes a long write
// of a file in much less time than the same bytes in many short ones.
constexpr std::size_t batch_bytes = 512 * 1024;
// Pieces between two releases of the mapped pages: the pages of the
// vertex table come back with the next lookups, the passed ones stay out.
constexpr std::uint64_t release_interval = 16;

}  // namespace

SplitSettings split_settings(std::int64_t length) {
    unsigned processors = std::thread::hardware_concurrency();
    if (processors < 2 || length < 8 * static_cast<std::int64_t>(default_piece_bytes)) return {};
    return {std::min(max_threads, processors), default_piece_bytes};
}

// A thread's own text listing, kept from piece to piece with its table of
// vertex texts; each piece's text is collected in memory.
class SplitTextListing::Worker {
public:
    Worker(const ObjectTables& tables, objfile::BufferedFile& file, NameBytes names)
        : text_(sink_, "", 16 * 1024, objfile::OutBuffer::Writing::by_caller),
          walk_(tables, file, tables.vpos, text_, VertexReads::mapped, names) {}

    Text run(Piece& piece) {
        Text done;
        sink_.text = std::move(piece.storage);
        sink_.text.clear();
        walk_.resume(piece.start);
        try {
            walk_.pass(piece.bytes, piece.size);
        } catch (const objfile::Fatal& fault) {
            done.fault = fault;
        }
        text_.flush();
        done.text = std::move(sink_.text);
        return done;
    }

private:
    objfile::StringSink sink_;
    objfile::OutBuffer text_;
    RecordWalk<TextListing> walk_;
};

SplitTextListing::SplitTextListing(const ObjectTables& tables, objfile::BufferedFile& file, objfile::OutBuffer& out,
                                   SplitSettings settings, NameBytes names)
    : walk_(tables),
      file_(file),
      out_(out),
      piece_bytes_(settings.piece_bytes),
      max_pending_(settings.threads + pieces_waiting),
      work_(std::make_unique<objfile::OrderedWork<Worker, Piece, Text>>(
          settings.threads, [&] { return std::make_unique<Worker>(tables, file, names); })) {}

SplitTextListing::~SplitTextListing() = default;

void SplitTextListing::pass(const unsigned char* buf, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes; done += piece_bytes_)
        dispatch(buf + done, std::min(piece_bytes_, bytes - done));
}

// Hands a piece to the workers, and walks it to find where the next one
// starts. A fault of that walk is the worker's too: it is raised here once
// the piece is handed over, so that no later piece is.
void SplitTextListing::dispatch(const unsigned char* bytes, std::size_t size) {
    while (work_->pending() >= max_pending_) write_out(work_->next());
    // The mapped pages read count as the tool's memory until given back.
    if (++dispatched_ % release_interval == 0) file_.release_mapped_pages();
    Piece piece{bytes, size, walk_.position(), {}};
    if (!written_texts_.empty()) {
        piece.storage = std::move(written_texts_.back());
        written_texts_.pop_back();
    }
    try {
        walk_.pass(bytes, size);
    } catch (const objfile::Fatal&) {
        work_->submit(piece);
        throw;
    }
    work_->submit(std::move(piece));
}

void SplitTextListing::finish() {
    if (failed_) return;
    while (work_->pending() > 0) write_out(work_->next());
    failed_ = true;
    hand_over_batch();
    failed_ = false;
}

// The texts are written in batches by the output's writer thread, while this
// one goes on handing out pieces. A failed write ends the listing as a fault
// does.
void SplitTextListing::write_out(Text text) {
    failed_ = true;
    batch_bytes_ += text.text.size();
    batch_.push_back(std::move(text.text));
    if (text.fault || batch_bytes_ >= batch_bytes) hand_over_batch();
    if (text.fault) throw *text.fault;
    failed_ = false;
}

// The batch goes to be written; the texts of the one before have been.
void SplitTextListing::hand_over_batch() {
    out_.hand_over(batch_);
    for (std::string& text : batch_) written_texts_.push_back(std::move(text));
    batch_.clear();
    batch_bytes_ = 0;
}

}  // namespace meshlist
