#include "meshconv/glb_export.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "interchange/glb.hpp"
#include "interchange/gltf.hpp"
#include "interchange/gltf_json.hpp"
#include "meshconv/blocks.hpp"
#include "meshconv/export_files.hpp"
#include "meshconv/mesh_model.hpp"
#include "meshconv/object_input.hpp"
#include "meshconv/placed_objects.hpp"
#include "meshconv/threedv.hpp"
#include "meshconv/vertex_lines.hpp"
#include "objfile/cp437.hpp"
#include "objfile/decimal.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "objfile/ordered_work.hpp"
#include "objfile/version.hpp"

namespace meshconv {

namespace {

using namespace interchange;  // the glb frame, glTF's numbers and its JSON writer

// 16-bit indices while no vertex needs 65535, which means "restart".
constexpr std::uint32_t short_index_vertices = 65535;

constexpr std::size_t vertex_buffer_size = 32 * 1024;
// The regions of all materials (their indices, and the corner counts in
// their primitives' extras) share a buffer of this much and a few bytes
// more for each vertex, each region a part as large as its share of the
// bytes (within these bounds, and never larger than the region): a mesh of
// many materials and few vertices writes them in smaller pieces, and its
// memory stays within bounds.
constexpr std::size_t region_buffers_base = 64 * 1024;
constexpr std::size_t region_buffer_per_vertex = 8;
constexpr std::size_t min_region_buffer = 40;
constexpr std::size_t max_region_buffer = 64 * 1024;
// Text of one face's corner count in the extras: the count and a comma.
constexpr std::size_t max_corner_text = 11;
// The most bytes read back between the last pieces of two regions to write
// both at once.
constexpr std::uint32_t max_read_gap = 4 * 1024;

constexpr int plain = 0, textured = 1;

float position_of(std::int32_t value) { return static_cast<float>(value / coordinate_scale); }

// put_float of the glb frame, inline: a mesh has many.
void put_float_inline(objfile::OutBuffer& out, float f) {
    objfile::put_le32(reinterpret_cast<unsigned char*>(out.reserve(4)), std::bit_cast<std::int32_t>(f));
    out.commit(4);
}

// glTF colours are linear; the colour table's are sRGB.
double linear_of(double srgb) { return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4); }

// What the first walk finds out about a mesh.
struct MeshCounts {
    std::uint32_t vertices[2] = {0, 0};
    std::array<float, 3> min[2], max[2];
    Materials materials;
    // Of each material: its triangles, and the length of the text of its
    // faces' corner counts in its primitive's extras ("3,5,4]" after the
    // "["), with which an import gets the faces back exactly. Both only
    // count up to the largest 32-bit number: a glb file that needs more is
    // too large anyway.
    std::vector<std::uint32_t> triangles;
    std::vector<std::uint32_t> corner_text;
    std::int64_t faces = 0;
    std::int64_t short_faces = 0;

    std::int64_t index_size(int kind) const { return vertices[kind] > short_index_vertices ? 4 : 2; }
};

// The first walk: the counts of a mesh with the vertices, materials and
// faces that the mesh model makes of the file (see mesh_model.hpp), found
// more cheaply. A corner of an entry of the vertex table needs no look at
// the entry: the table only marks which entries give vertices of which
// kind, and one sequential read of the table at the end finds their bounds.
// (Those entries lie before the first record, so reading them cannot fail.)
// A corner of another position reads its entry when it makes a vertex, as
// the model does, so that a bad position fails at the same corner.
class Measure {
public:
    Measure(MeshCounts& counts, Placements* placements) : counts_(counts), placements_(placements) {}

    void vertex_table(objfile::BufferedFile&, std::int64_t start, std::int64_t end) { entries_.cover(start, end); }
    void textured_face(std::int32_t reference) { next_kind_.textured_face(reference); }
    void face(std::int32_t colour, std::int64_t corners) {
        auto key = next_kind_.start(colour, corners, counts_.faces, counts_.short_faces);
        ++face_number_;
        keep_ = key.has_value();
        if (!keep_) return;
        kind_ = key->textured ? textured : plain;
        key_ = *key;
        // A face's corner count fits 32 bits: a record's count is a 32-bit field.
        corners_ = static_cast<std::uint32_t>(corners);
    }
    void corner() {}
    bool vertex_line_at(std::int64_t position) {
        if (!keep_) return false;
        bool in_table = entries_.in_table(position);
        EntryUses& uses = entries_.at(position);
        if (uses.has(kind_) && uses.face != face_stamp()) {
            uses.face = face_stamp();
            return true;
        }
        if (!in_table) return false;  // read, and measured in vertex_line
        uses.seen |= EntryUses::bit(kind_);
        use_vertex(uses);
        return true;
    }
    void vertex_line(std::int64_t position, const objfile::VertexEntry& entry) {
        if (!keep_) return;
        use_vertex(entries_.at(position));
        add_to_bounds(kind_, entry);
    }
    void face_end() {
        if (!keep_) return;
        pending_[pending_count_++] = {key_, corners_};
        materials_.prefetch_slot(key_);
        if (pending_count_ == pending_.size()) count_pending();
    }
    void placement(std::int64_t data_offset, const objfile::T0F_SEGMENT& segment) {
        if (placements_) placements_->push_back({data_offset, segment, Placement::no_name, std::nullopt});
    }

    // The walk is done: the bounds of the table's entries that gave
    // vertices, read from `fd`, and the counts that are kept.
    void finish(objfile::BufferedFile& fd) {
        count_pending();
        add_table_to_bounds(fd);
        counts_.vertices[plain] = kind_count_[plain];
        counts_.vertices[textured] = kind_count_[textured];
        materials_.shrink_to_fit();
        counts_.materials = std::move(materials_);
        // Kept to the end: no room for more.
        counts_.triangles.shrink_to_fit();
        counts_.corner_text.shrink_to_fit();
    }

private:
    // A face whose material is looked up a few faces later: a mesh may have
    // a material for nearly every face, and those lookups go all over the
    // table.
    struct PendingFace {
        MaterialKey key;
        std::uint32_t corners;
    };

    // A vertex entry's use: whether it has a vertex of each kind that
    // corners share (`has`), whether any vertex of each kind was made of it
    // (`seen`, kept for the table's entries), and the face that used it
    // last (its number's low 32 bits, as in the mesh model).
    struct EntryUses {
        std::uint32_t face = 0;
        std::uint8_t shared = 0;
        std::uint8_t seen = 0;

        static std::uint8_t bit(int kind) { return static_cast<std::uint8_t>(1u << kind); }
        bool has(int kind) const { return (shared & bit(kind)) != 0; }
    };

    // A new vertex of the entry for the current corner: one of its own
    // when the entry was used in this face already, else the one its
    // corners share from now on.
    void use_vertex(EntryUses& uses) {
        // Numbers + 1 are kept in 32 bits.
        if (vertices_ >= std::numeric_limits<std::uint32_t>::max() - 1) objfile::fatalexit(too_many_vertices_error);
        ++vertices_;
        ++kind_count_[kind_];
        if (uses.face == face_stamp()) return;
        uses.face = face_stamp();
        uses.shared |= EntryUses::bit(kind_);
    }

    void add_to_bounds(int kind, const objfile::VertexEntry& entry) {
        std::array<float, 3> p{position_of(entry.x), position_of(entry.y), position_of(entry.z)};
        if (!bounded_[kind]) {
            counts_.min[kind] = counts_.max[kind] = p;
            bounded_[kind] = true;
            return;
        }
        for (int i = 0; i < 3; ++i) {
            counts_.min[kind][i] = std::min(counts_.min[kind][i], p[i]);
            counts_.max[kind][i] = std::max(counts_.max[kind][i], p[i]);
        }
    }

    void add_table_to_bounds(objfile::BufferedFile& fd) {
        std::span<const EntryUses> table = entries_.table();
        std::int64_t start = entries_.table_start();
        std::size_t k = 0;
        bool whole = read_vertex_entries(fd, start, start + static_cast<std::int64_t>(table.size()) * objfile::vertex_entry_size,
                                         [&](const objfile::VertexEntry& entry) {
                                             std::uint8_t seen = table[k++].seen;
                                             if (seen & EntryUses::bit(plain)) add_to_bounds(plain, entry);
                                             if (seen & EntryUses::bit(textured)) add_to_bounds(textured, entry);
                                             // The pages read are given back as the walk gives back its own.
                                             if (k % table_pages_released == 0) fd.release_mapped_pages();
                                             return true;
                                         });
        fd.release_mapped_pages();
        if (!whole) objfile::fatalexit(changed_input_error);
    }

    std::uint32_t material_id(const MaterialKey& key) {
        // Faces of one material often follow each other.
        if (last_material_ != no_material && key == last_key_) return last_material_;
        last_key_ = key;
        return last_material_ = materials_.id(key);
    }

    // The faces read since the last call, each counted in its material.
    // Their materials are numbered in the order of the faces, as each is
    // found or added; the loads of the slots where their searches begin
    // started as the faces were read.
    void count_pending() {
        look_up_in_order(
            materials_, pending_count_, [&](std::size_t k) { return pending_[k].key; },
            [&](std::size_t k) { count_face(pending_[k]); });
        pending_count_ = 0;
    }
    void count_face(const PendingFace& face) {
        std::uint32_t material = material_id(face.key);
        if (material >= counts_.triangles.size()) {
            counts_.triangles.resize(material + 1);
            counts_.corner_text.resize(material + 1);
        }
        add_at_most_32_bits(counts_.triangles[material], face.corners - 2);
        add_at_most_32_bits(counts_.corner_text[material],
                            static_cast<std::uint32_t>(objfile::decimal_digits(face.corners) + 1));
    }

    std::uint32_t face_stamp() const { return static_cast<std::uint32_t>(face_number_); }

    static void add_at_most_32_bits(std::uint32_t& sum, std::uint32_t n) {
        sum = n > std::numeric_limits<std::uint32_t>::max() - sum ? std::numeric_limits<std::uint32_t>::max() : sum + n;
    }

    // Table entries read between two releases of the mapped pages: 256 KiB.
    static constexpr std::size_t table_pages_released = 256 * 1024 / objfile::vertex_entry_size;
    static constexpr std::uint32_t no_material = std::numeric_limits<std::uint32_t>::max();

    MeshCounts& counts_;
    Placements* placements_;
    EntryTable<EntryUses> entries_;
    Materials materials_;
    MaterialKey last_key_;
    std::uint32_t last_material_ = no_material;
    NextFaceKind next_kind_;
    std::uint32_t vertices_ = 0;
    std::uint32_t kind_count_[2] = {0, 0};
    bool bounded_[2] = {false, false};
    bool keep_ = false;
    int kind_ = plain;
    std::int64_t face_number_ = 0;
    MaterialKey key_;
    std::uint32_t corners_ = 0;
    // Kept faces whose material is looked up a few faces later.
    std::array<PendingFace, 16> pending_;
    std::size_t pending_count_ = 0;
};

MeshCounts measure(ObjectInput& input, Placements* placements) {
    MeshCounts counts;
    Measure measure(counts, placements);
    input.walk(measure);
    measure.finish(*input.fd);
    return counts;
}

// Where a mesh's data lies in the binary chunk, and the numbers of its
// accessors and buffer views.
struct MeshPlan {
    MeshCounts counts;
    std::string name;
    std::optional<std::string> path;  // to read it again; none for the object file itself

    std::int64_t positions[2] = {0, 0};
    std::int64_t texcoords = 0;
    std::int64_t indices = 0;  // the materials' index regions one after another
    std::int64_t end = 0;

    std::int64_t position_accessor[2] = {-1, -1};
    std::int64_t texcoord_accessor = -1;
    std::int64_t first_index_accessor = 0;
    std::int64_t position_view[2] = {-1, -1};
    std::int64_t texcoord_view = -1;
    std::int64_t index_view = 0;
    std::vector<std::int64_t> material_numbers;  // glTF material of each material

    std::size_t material_count() const { return counts.materials.size(); }
    int kind_of(std::size_t material) const {
        return counts.materials.textured(static_cast<std::uint32_t>(material)) ? textured : plain;
    }
    std::int64_t index_bytes(std::size_t material) const {
        return std::int64_t{counts.triangles[material]} * 3 * counts.index_size(kind_of(material));
    }
};

struct Numbering {
    std::int64_t bin = 0;
    std::int64_t accessors = 0;
    std::int64_t views = 0;
    // The materials of all meshes; those of the first mesh, which are all
    // of them in most files, are kept only there.
    const Materials* first_materials = nullptr;
    Materials others;
    std::int64_t number_of(const MaterialKey& key) {
        if (auto id = first_materials->find(key)) return *id;
        return static_cast<std::int64_t>(first_materials->size() + others.id(key));
    }
};

void plan(MeshPlan& mesh, Numbering& n) {
    const MeshCounts& c = mesh.counts;
    for (int kind : {plain, textured}) {
        if (c.vertices[kind] == 0) continue;
        mesh.positions[kind] = n.bin;
        n.bin += std::int64_t{c.vertices[kind]} * 12;
        mesh.position_accessor[kind] = n.accessors++;
        mesh.position_view[kind] = n.views++;
    }
    if (c.vertices[textured] > 0) {
        mesh.texcoords = n.bin;
        n.bin += std::int64_t{c.vertices[textured]} * 8;
        mesh.texcoord_accessor = n.accessors++;
        mesh.texcoord_view = n.views++;
    }
    mesh.indices = n.bin;
    mesh.first_index_accessor = n.accessors;
    mesh.index_view = n.views++;
    if (!n.first_materials) n.first_materials = &c.materials;
    if (n.first_materials != &c.materials) mesh.material_numbers.reserve(mesh.material_count());
    for (std::size_t m = 0; m < mesh.material_count(); ++m) {
        n.bin += padded(mesh.index_bytes(m));
        ++n.accessors;
        if (n.first_materials != &c.materials)
            mesh.material_numbers.push_back(n.number_of(c.materials.key(static_cast<std::uint32_t>(m))));
    }
    mesh.end = n.bin;
}

// The glTF document.
struct Document {
    std::string root_name;
    std::int32_t length1 = 0;  // of the object file's header
    std::optional<std::size_t> root_mesh;
    Placements placements;
    std::vector<std::string> names;  // the placements' 3DO names
    std::vector<MeshPlan> meshes;
    Numbering numbering;
};

// Batches of work handed to a thread of its own, which does them in order
// while the caller goes on, at most `max_pending` of them not yet done.
// A batch done comes back empty, to be filled again: its memory is not
// given back to the system and taken anew for every batch.
template <class Worker, class Batch>
class BatchesBehind {
public:
    explicit BatchesBehind(const std::function<std::unique_ptr<Worker>()>& make_worker)
        : work_(1, [&make_worker] { return std::make_unique<Done>(make_worker()); }) {}
    // Hands `batch` over (when it holds anything); it is left empty, with
    // the room of a batch done before where there is one.
    void send(Batch& batch) {
        if (batch.empty()) return;
        Batch done;
        if (work_.pending() >= max_pending) done = work_.next();
        work_.submit(std::move(batch));
        batch = std::move(done);
    }
    // Waits until every batch handed over is done.
    void wait() {
        while (work_.pending() > 0) work_.next();
    }

private:
    static constexpr std::size_t max_pending = 2;
    // The worker, giving each batch back once done with it.
    struct Done {
        explicit Done(std::unique_ptr<Worker> w) : worker(std::move(w)) {}
        Batch run(Batch& batch) {
            worker->run(batch);
            batch.clear();
            return std::move(batch);
        }
        std::unique_ptr<Worker> worker;
    };
    objfile::OrderedWork<Done, Batch, Batch> work_;
};

// Positional writes into a file, done by a thread of their own a batch at a
// time while the caller goes on: the regions of many materials are written
// in many small pieces. A failed write ends the tool with the message given,
// at a later write or at `finish`.
class WriteBehind {
public:
    WriteBehind(int fd, const std::string& error)
        : fd_(fd), error_(error), work_([fd, &error] { return std::make_unique<Writer>(fd, error); }) {
        batch_.reserve(batch_size);
    }
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

    // `bytes` at file position `at`.
    void write_at(std::int64_t at, std::string_view bytes) { add(at, bytes, 0); }
    // The same for bytes kept past the file's end a while (see
    // objfile::write_scratch_at).
    void write_scratch_at(std::int64_t at, std::string_view bytes) { add(at, bytes, scratch_bit); }
    // Waits until everything is written.
    void finish() {
        send();
        work_.wait();
    }

private:
    static constexpr std::size_t piece_header = 16;  // the position and the length
    static constexpr std::uint64_t scratch_bit = std::uint64_t{1} << 63;  // of the length
    static constexpr std::size_t batch_size = 128 * 1024;

    struct Writer {
        Writer(int file, const std::string& message) : fd(file), error(message) {}
        bool run(const std::vector<char>& batch) {
            for (std::size_t k = 0; k < batch.size();) {
                std::int64_t at;
                std::uint64_t n;
                std::memcpy(&at, batch.data() + k, sizeof at);
                std::memcpy(&n, batch.data() + k + sizeof at, sizeof n);
                k += piece_header;
                bool scratch = (n & scratch_bit) != 0;
                n &= ~scratch_bit;
                bool written = scratch ? objfile::write_scratch_at(fd, at, batch.data() + k, n)
                                       : write_all_at(fd, at, std::string_view(batch.data() + k, n));
                if (!written) objfile::fatalexit(error);
                k += n;
            }
            return true;
        }
        int fd;
        const std::string& error;
    };

    void add(std::int64_t at, std::string_view bytes, std::uint64_t kind) {
        if (bytes.empty()) return;
        if (batch_.size() + piece_header + bytes.size() > batch_size) send();
        char header[piece_header];
        std::memcpy(header, &at, sizeof at);
        auto n = static_cast<std::uint64_t>(bytes.size()) | kind;
        std::memcpy(header + sizeof at, &n, sizeof n);
        batch_.insert(batch_.end(), header, header + piece_header);
        batch_.insert(batch_.end(), bytes.begin(), bytes.end());
    }
    void send() {
        work_.send(batch_);
        batch_.reserve(batch_size);
    }

    int fd_;
    const std::string& error_;
    BatchesBehind<Writer, std::vector<char>> work_;
    std::vector<char> batch_;
};

// Where a mesh's pieces of regions are kept past the end of the file until
// they are sorted into their regions (see Regions): the next free place,
// and the furthest used. The file is cut to its length again at the end.
struct Scratch {
    std::int64_t next = 0;
    std::int64_t furthest = 0;
    std::int64_t planned = 0;  // the end of the room the regions may take
    // Plans `n` bytes more of room where the file may grow so far.
    bool plan(int fd, std::int64_t n) {
        if (!objfile::may_grow_to(fd, planned + n)) return false;
        planned += n;
        return true;
    }
    std::int64_t take(std::int64_t n) {
        std::int64_t at = next;
        next += n;
        furthest = std::max(furthest, next);
        return at;
    }
};

// Regions of the file, each filled in order from its start. Two ways, as
// `open` finds cheaper for their sizes:
// - Through its own part of one shared buffer, as large as the region's
//   share of the bytes of all (see region_buffers_base). The last pieces
//   of neighbouring regions go out together: a mesh of many small
//   materials would otherwise take a write for each.
// - Sorted through the scratch room past the file's end: the regions are
//   taken in groups of neighbours that span at most a buffer's bytes; the
//   pieces of each group's regions are kept in the order they come, each
//   marked with its region, in a buffer of the group that goes to the
//   scratch room in chunks when full; at `finish` each group's chunks are
//   read back and their pieces put in place in one buffer, which is written
//   in one piece. Many regions with small shares of the buffer would
//   otherwise take a write for every few bytes.
// File positions are kept in 32 bits, as a glb file has them; one beyond
// is kept as the largest, in a file too large to be written.
class Regions {
public:
    // The next region: `length` bytes at `at`.
    void add(std::int64_t at, std::int64_t length) {
        slots_.push_back({at_most_32_bits(at), at_most_32_bits(at + length), 0, 0});
    }
    std::size_t size() const { return slots_.size(); }
    // Room for `n` regions, and no more.
    void reserve(std::size_t n) { slots_.reserve(n); }
    std::int64_t bytes() const {
        std::int64_t all = 0;
        for (const Slot& slot : slots_) all += slot.end - slot.next;
        return all;
    }

    // The regions are then written through `writes`, within a buffer of
    // `budget` bytes while they are filled, and `whole` bytes (at least
    // `budget`) at `finish`; `scratch` gives the room past the file's end.
    void open(WriteBehind& writes, std::uint64_t budget, std::uint64_t whole, Scratch& scratch) {
        writes_ = &writes;
        if (worth_sorting(budget) && open_sorted(budget, whole, scratch)) return;
        std::uint64_t buffer_size = 0;
        std::uint64_t all_bytes = all_bytes_at_least_1();
        for (std::size_t r = 0; r < slots_.size(); ++r) {
            slots_[r].buffer_at = static_cast<std::uint32_t>(buffer_size);
            buffer_size += direct_buffer(r, budget, all_bytes);
        }
        buffer_size_ = buffer_size;
        buffer_ = std::make_unique<char[]>(buffer_size);
    }

    // Start loading region `r`'s place in the buffer, in two steps some
    // time apart: where that lies, then the place of its next bytes. A mesh
    // of many materials puts its pieces all over the buffer.
    void prefetch_slot(std::size_t r) const {
        if (!sorted_ && r < slots_.size()) __builtin_prefetch(&slots_[r]);
    }
    void prefetch_place(std::size_t r) const {
        if (!sorted_ && r < slots_.size()) __builtin_prefetch(buffer_.get() + slots_[r].buffer_at + slots_[r].used, 1);
    }

    // `n` bytes onto region `r`.
    void put(std::size_t r, const char* bytes, std::size_t n) {
        if (n <= max_short_piece) {
            put_short(r, bytes, n);
            return;
        }
        if (sorted_) {
            put_sorted(r, bytes, n);
            return;
        }
        while (n > 0) {
            std::size_t piece = std::min(n, buffer_size_of(r));
            if (piece == 0) objfile::fatalexit(changed_input_error);  // more than its region
            std::memcpy(room(r, piece), bytes, piece);
            bytes += piece;
            n -= piece;
        }
    }
    // The same for at most `max_short_piece` bytes, copied without a call:
    // as two pieces of fixed size that overlap.
    static constexpr std::size_t max_short_piece = 32;
    void put_short(std::size_t r, const char* bytes, std::size_t n) {
        if (sorted_) {
            put_sorted(r, bytes, n);
            return;
        }
        char* p = room(r, n);
        if (n >= 16) {
            std::memcpy(p, bytes, 16);
            std::memcpy(p + n - 16, bytes + n - 16, 16);
        } else if (n >= 8) {
            std::memcpy(p, bytes, 8);
            std::memcpy(p + n - 8, bytes + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(p, bytes, 4);
            std::memcpy(p + n - 4, bytes + n - 4, 4);
        } else {
            for (std::size_t i = 0; i < n; ++i) p[i] = bytes[i];
        }
    }

    // Sends the pieces of sorted regions still in the buffer on to the
    // scratch room, and frees the buffer; `finish` needs the memory.
    void stow_all() {
        if (!sorted_ || !buffer_) return;
        for (std::size_t g = 0; g < groups_.size(); ++g)
            if (groups_[g].filled > 0) stow(g);
        writes_->finish();
        buffer_.reset();
    }

    // Fills the rest of each region with zeros and checks that it is full;
    // with `last`, the last byte of each region becomes `last`.
    void finish(std::optional<char> last = std::nullopt) {
        if (sorted_) {
            finish_sorted(last);
        } else {
            for (std::size_t r = 0; r < slots_.size(); ++r) {
                Slot& slot = slots_[r];
                while (std::uint64_t{slot.next} + slot.used < slot.end) put(r, "\0", 1);
                if (std::uint64_t{slot.next} + slot.used != slot.end) objfile::fatalexit(changed_input_error);
                if (last) {
                    if (slot.used == 0) objfile::fatalexit(changed_input_error);
                    buffer_[slot.buffer_at + slot.used - 1] = *last;
                }
            }
            write_rests();
        }
        slots_ = {};
        buffer_.reset();
    }

private:
    // Of a region written through its part of the buffer: its next file
    // position, its part and what that holds. Of a sorted region: its
    // start, its group, then its next place in the group's buffer, and the
    // bytes put onto it.
    struct Slot {
        std::uint32_t next, end;  // file positions
        std::uint32_t buffer_at;
        std::uint32_t used;
    };
    // Sorted regions `first` up to the next group's first.
    struct Group {
        std::uint32_t first;
        std::uint32_t filled = 0;  // of its part of the buffer
        std::vector<std::int64_t> chunks;  // where its full parts went
    };

    // Below this many bytes a piece on average, regions are sorted.
    static constexpr std::uint64_t sort_below = 256;
    // The chunks of sorted pieces: at least this long, within the budget.
    static constexpr std::size_t min_chunk = 1024;
    static constexpr std::size_t max_chunk = 64 * 1024;
    // A sorted piece: its region's number in its group plus one, and its
    // length, each a number of 7 bits a byte; a chunk ends at its end or at
    // a 0.
    static constexpr std::size_t max_piece_header = 10;

    static std::uint32_t at_most_32_bits(std::int64_t n) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
    }

    // Region `r`'s part of a buffer of `budget` bytes.
    // `all_bytes` are those of all regions (at least 1).
    std::uint64_t direct_buffer(std::size_t r, std::uint64_t budget, std::uint64_t all_bytes) const {
        std::uint64_t length = slots_[r].end - slots_[r].next;
        std::uint64_t share =
            std::clamp<std::uint64_t>(budget * length / all_bytes, min_region_buffer, max_region_buffer);
        return std::min(share, length);
    }
    // Whether the regions written through parts of a buffer of `budget`
    // bytes would take writes of fewer than `sort_below` bytes on average:
    // regions of a mesh that lie in order, which sorting needs.
    bool worth_sorting(std::uint64_t budget) const {
        std::uint64_t pieces = 0;
        std::uint64_t all_bytes = all_bytes_at_least_1();
        for (std::size_t r = 0; r < slots_.size(); ++r) {
            if (r > 0 && slots_[r].next < slots_[r - 1].end) return false;
            std::uint64_t length = slots_[r].end - slots_[r].next;
            if (length == 0) continue;
            std::uint64_t part = direct_buffer(r, budget, all_bytes);
            pieces += (length + part - 1) / part;
        }
        return pieces > 0 && all_bytes / pieces < sort_below;
    }
    std::uint64_t all_bytes_at_least_1() const {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(1, bytes()));
    }

    // `n` bytes (at most `max_region_buffer`) onto region `r`.
    char* room(std::size_t r, std::size_t n) {
        Slot& slot = slots_[r];
        if (slot.used + n > buffer_size_of(r)) {
            flush(r);
            if (n > buffer_size_of(r)) objfile::fatalexit(changed_input_error);  // more than its region
        }
        char* p = buffer_.get() + slot.buffer_at + slot.used;
        slot.used += static_cast<std::uint32_t>(n);
        return p;
    }
    std::size_t buffer_size_of(std::size_t r) const {
        return (r + 1 < slots_.size() ? slots_[r + 1].buffer_at : buffer_size_) - slots_[r].buffer_at;
    }

    void flush(std::size_t r) {
        Slot& slot = slots_[r];
        if (slot.next + static_cast<std::uint64_t>(slot.used) > slot.end) objfile::fatalexit(changed_input_error);
        write_at(slot.next, std::string_view(buffer_.get() + slot.buffer_at, slot.used));
        slot.next += slot.used;
        slot.used = 0;
    }

    void write_at(std::int64_t at, std::string_view bytes) { writes_->write_at(at, bytes); }

    // The rests of the regions, each its last piece: those next to each
    // other go out in one write of at most max_region_buffer bytes, and so
    // do those near each other, with the file's bytes between them read
    // back first (regions that lie apart, such as the corner lists in the
    // document, would take a write each). Those are read and written here,
    // once all written before is in the file.
    void write_rests() {
        bool in_file = false;  // all that went to `writes_` so far
        std::string span;
        span.reserve(max_region_buffer);
        for (std::size_t r = 0; r < slots_.size();) {
            if (slots_[r].used == 0) {
                ++r;
                continue;
            }
            std::uint32_t start = slots_[r].next, end = slots_[r].end;
            bool apart = false;
            std::size_t e = r + 1;
            for (; e < slots_.size(); ++e) {
                const Slot& slot = slots_[e];
                if (slot.used == 0) continue;
                if (slot.next < end || slot.next - end > max_read_gap || slot.end - start > max_region_buffer) break;
                apart = apart || slot.next != end;
                end = slot.end;
            }
            span.resize(end - start);
            if (apart) {
                if (!in_file) writes_->finish();
                in_file = true;
                if (!objfile::read_all_at(writes_->fd(), start, span.data(), span.size())) {
                    for (; r < e; ++r) flush(r);
                    continue;
                }
            }
            for (; r < e; ++r) {
                Slot& slot = slots_[r];
                std::memcpy(span.data() + (slot.next - start), buffer_.get() + slot.buffer_at, slot.used);
                slot.next = slot.end;
                slot.used = 0;
            }
            if (apart) {
                if (!objfile::write_all_at(writes_->fd(), start, span.data(), span.size()))
                    objfile::fatalexit(writes_->error());
            } else {
                write_at(start, span);
            }
        }
    }

    // Sorts the regions, where the file may grow by the room that takes:
    // else they are written directly.
    bool open_sorted(std::uint64_t budget, std::uint64_t whole, Scratch& scratch) {
        whole_ = static_cast<std::size_t>(std::max(whole, budget));
        for (std::size_t r = 0; r < slots_.size(); ++r) {
            Slot& slot = slots_[r];
            bool begins_group = groups_.empty() || slot.end - slots_[groups_.back().first].next > whole_ ||
                                slot.next - slots_[r - 1].end > max_read_gap;
            if (begins_group) groups_.push_back({static_cast<std::uint32_t>(r), 0, {}});
            slot.buffer_at = static_cast<std::uint32_t>(groups_.size() - 1);
        }
        chunk_ = std::clamp<std::size_t>(static_cast<std::size_t>(budget / std::max<std::size_t>(1, groups_.size())),
                                         min_chunk, max_chunk);
        // The pieces with their marks take at most about three times the
        // bytes, and the last chunk of each group one more.
        std::int64_t room = 3 * bytes() + static_cast<std::int64_t>(groups_.size() * chunk_);
        if (!scratch.plan(writes_->fd(), room)) {
            groups_ = {};
            return false;
        }
        sorted_ = true;
        scratch_ = &scratch;
        buffer_ = std::make_unique<char[]>(groups_.size() * chunk_);
        return true;
    }

    void put_sorted(std::size_t r, const char* bytes, std::size_t n) {
        Slot& slot = slots_[r];
        if (n > slot.end - slot.next - slot.used) objfile::fatalexit(changed_input_error);  // more than its region
        slot.used += static_cast<std::uint32_t>(n);
        std::size_t g = slot.buffer_at;
        std::uint32_t number = static_cast<std::uint32_t>(r) - groups_[g].first + 1;
        while (n > 0) {
            std::size_t piece = std::min(n, chunk_ - max_piece_header);
            if (groups_[g].filled + max_piece_header + piece > chunk_) stow(g);
            char* part = buffer_.get() + g * chunk_;
            char* p = put_number(put_number(part + groups_[g].filled, number), piece);
            std::memcpy(p, bytes, piece);
            groups_[g].filled = static_cast<std::uint32_t>(p + piece - part);
            bytes += piece;
            n -= piece;
        }
    }

    // Group `g`'s part of the buffer into the scratch room.
    void stow(std::size_t g) {
        char* part = buffer_.get() + g * chunk_;
        if (groups_[g].filled < chunk_) part[groups_[g].filled] = 0;
        std::int64_t at = scratch_->take(static_cast<std::int64_t>(chunk_));
        groups_[g].chunks.push_back(at);
        writes_->write_scratch_at(at, std::string_view(part, chunk_));
        groups_[g].filled = 0;
    }

    void finish_sorted(std::optional<char> last) {
        stow_all();
        auto chunk = std::make_unique_for_overwrite<char[]>(chunk_);
        auto span = std::make_unique_for_overwrite<char[]>(whole_);
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            std::size_t first = groups_[g].first;
            std::size_t end = g + 1 < groups_.size() ? groups_[g + 1].first : slots_.size();
            if (slots_[end - 1].end - slots_[first].next > whole_)
                stream_region(first, groups_[g].chunks, chunk.get(), span.get(), last);
            else
                place_group(first, end, groups_[g].chunks, chunk.get(), span.get(), last);
        }
        groups_ = {};
    }

    // The pieces of the chunks at `chunks`, one by one to `take(region
    // number in the group, bytes, length)`.
    template <class Take>
    void read_pieces(const std::vector<std::int64_t>& chunks, char* chunk, Take take) {
        for (std::int64_t at : chunks) {
            if (!objfile::read_all_at(writes_->fd(), at, chunk, chunk_)) objfile::fatalexit(writes_->error());
            std::size_t k = 0;
            for (;;) {
                std::uint64_t number = get_number(chunk, k);
                if (number == 0) break;
                std::uint64_t n = get_number(chunk, k);
                if (n > chunk_ - k) objfile::fatalexit(writes_->error());
                take(number - 1, chunk + k, static_cast<std::size_t>(n));
                k += static_cast<std::size_t>(n);
            }
        }
    }

    // Regions `first` up to `end`, which span at most `whole_` bytes, from
    // their pieces in one buffer, then into the file in one write; the
    // file's bytes between them are read back first.
    void place_group(std::size_t first, std::size_t end, const std::vector<std::int64_t>& chunks, char* chunk,
                     char* span, std::optional<char> last) {
        std::uint32_t start = slots_[first].next;
        std::size_t length = slots_[end - 1].end - start;
        bool apart = false;
        for (std::size_t r = first + 1; r < end; ++r) apart = apart || slots_[r].next != slots_[r - 1].end;
        if (!apart)
            std::memset(span, 0, length);
        else if (!objfile::read_all_at(writes_->fd(), start, span, length))
            objfile::fatalexit(writes_->error());
        for (std::size_t r = first; r < end; ++r) slots_[r].buffer_at = slots_[r].next - start;
        read_pieces(chunks, chunk, [&](std::uint64_t number, const char* bytes, std::size_t n) {
            if (number >= end - first) objfile::fatalexit(writes_->error());
            Slot& slot = slots_[first + number];
            if (n > slot.end - start - slot.buffer_at) objfile::fatalexit(writes_->error());
            std::memcpy(span + slot.buffer_at, bytes, n);
            slot.buffer_at += static_cast<std::uint32_t>(n);
        });
        for (std::size_t r = first; r < end; ++r) {
            Slot& slot = slots_[r];
            std::memset(span + slot.buffer_at, 0, slot.end - start - slot.buffer_at);
            if (last && slot.end > slot.next) {
                if (slot.used == 0) objfile::fatalexit(changed_input_error);
                span[slot.end - start - 1] = *last;
            }
        }
        if (!objfile::write_all_at(writes_->fd(), start, span, length)) objfile::fatalexit(writes_->error());
    }

    // Region `r`, longer than `whole_` bytes, from its pieces in order,
    // written a buffer of `whole_` bytes at a time.
    void stream_region(std::size_t r, const std::vector<std::int64_t>& chunks, char* chunk, char* window,
                       std::optional<char> last) {
        Slot& slot = slots_[r];
        std::int64_t at = slot.next;
        std::size_t filled = 0;
        std::uint64_t placed = 0;
        auto emit = [&](const char* bytes, std::size_t n) {
            placed += n;
            if (placed > slot.end - slot.next) objfile::fatalexit(writes_->error());
            while (n > 0) {
                if (filled == whole_) {
                    if (!objfile::write_all_at(writes_->fd(), at, window, filled)) objfile::fatalexit(writes_->error());
                    at += static_cast<std::int64_t>(filled);
                    filled = 0;
                }
                std::size_t piece = std::min(n, whole_ - filled);
                if (bytes)
                    std::memcpy(window + filled, bytes, piece);
                else
                    std::memset(window + filled, 0, piece);
                filled += piece;
                if (bytes) bytes += piece;
                n -= piece;
            }
        };
        read_pieces(chunks, chunk, [&](std::uint64_t number, const char* bytes, std::size_t n) {
            if (number != 0) objfile::fatalexit(writes_->error());
            emit(bytes, n);
        });
        emit(nullptr, static_cast<std::size_t>(slot.end - slot.next - placed));  // zeros
        if (last) {
            if (slot.used == 0) objfile::fatalexit(changed_input_error);
            window[filled - 1] = *last;
        }
        if (!objfile::write_all_at(writes_->fd(), at, window, filled)) objfile::fatalexit(writes_->error());
    }

    static char* put_number(char* p, std::uint64_t n) {
        for (; n >= 0x80; n >>= 7) *p++ = static_cast<char>(n | 0x80);
        *p++ = static_cast<char>(n);
        return p;
    }
    // The number at `k` of a chunk, whose end counts as a 0; `k` moves past it.
    std::uint64_t get_number(const char* chunk, std::size_t& k) const {
        std::uint64_t n = 0;
        for (int shift = 0; k < chunk_ && shift < 64; shift += 7) {
            auto byte = static_cast<unsigned char>(chunk[k++]);
            n |= std::uint64_t{byte & 0x7fu} << shift;
            if (byte < 0x80) return n;
        }
        return 0;
    }

    WriteBehind* writes_ = nullptr;
    std::vector<Slot> slots_;
    std::size_t buffer_size_ = 0;
    std::unique_ptr<char[]> buffer_;
    // Of sorted regions.
    bool sorted_ = false;
    Scratch* scratch_ = nullptr;
    std::vector<Group> groups_;
    std::size_t chunk_ = 0;
    std::size_t whole_ = 0;
};

// The budget of the region buffers of a mesh.
std::uint64_t region_budget(const MeshCounts& c) {
    return region_buffers_base + region_buffer_per_vertex * (std::uint64_t{c.vertices[plain]} + c.vertices[textured]);
}

void write_floats(JsonWriter& json, const std::array<float, 3>& v) {
    json.begin_array();
    for (float f : v) json.number(static_cast<double>(f));
    json.end_array();
}

void write_integers(JsonWriter& json, const std::int32_t (&values)[3]) {
    json.begin_array();
    for (std::int32_t v : values) json.number(std::int64_t{v});
    json.end_array();
}

void write_nodes(JsonWriter& json, const Document& doc) {
    json.key("nodes").begin_array();
    json.begin_object().key("name").string(doc.root_name);
    if (doc.root_mesh) json.key("mesh").number(static_cast<std::int64_t>(*doc.root_mesh));
    if (!doc.placements.empty()) {
        json.key("children").begin_array();
        for (std::size_t k = 0; k < doc.placements.size(); ++k) json.number(static_cast<std::int64_t>(k + 1));
        json.end_array();
        // Which track the scene shows, for the apply of a scene to tell.
        json.key("extras").begin_object().key("track").begin_object();
        json.key("length1").number(std::int64_t{doc.length1});
        json.key("placements").number(static_cast<std::int64_t>(doc.placements.size()));
        json.end_object().end_object();
    }
    json.end_object();
    for (const Placement& p : doc.placements) {
        bool named = p.name != Placement::no_name;
        json.begin_object().key("name").string(named ? objfile::cp437_to_utf8(doc.names[p.name]) : std::string());
        json.key("translation").begin_array();
        for (std::int32_t v : p.segment.position) json.scaled(v);
        json.end_array();
        json.key("extras").begin_object().key("orientation");
        write_integers(json, p.segment.orientation);
        json.key("data_offset").number(p.data_offset);
        if (named) json.key("object").string(objfile::cp437_to_utf8(doc.names[p.name]));
        // The values at the export, for the apply of a scene to tell what
        // was moved and what changed in the track since.
        json.key("exported").begin_object().key("position");
        write_integers(json, p.segment.position);
        json.key("orientation");
        write_integers(json, p.segment.orientation);
        json.end_object().end_object();
        if (p.mesh) json.key("mesh").number(static_cast<std::int64_t>(*p.mesh));
        json.end_object();
    }
    json.end_array();
}

// The linear colour of each colour of the table: a mesh may have a
// material for nearly every face, but only 256 colours.
struct LinearColours {
    std::array<std::array<double, 3>, 256> of;
    LinearColours() {
        for (int colour = 0; colour < 256; ++colour) {
            Colour c = colour_of(colour);
            of[static_cast<std::size_t>(colour)] = {linear_of(c.red), linear_of(c.green), linear_of(c.blue)};
        }
    }
};

void write_material(JsonWriter& json, const MaterialKey& key) {
    static const LinearColours linear;
    const std::array<double, 3>& c = linear.of[key.colour];
    json.begin_object().key("name").string(key.name());
    json.key("pbrMetallicRoughness").begin_object().key("baseColorFactor").begin_array();
    json.number(c[0]).number(c[1]).number(c[2]).number(1.0);
    json.end_array().key("metallicFactor").number(0.0).key("roughnessFactor").number(1.0).end_object();
    // The objects mix both windings, so neither side of a face may be culled.
    json.key("doubleSided").boolean(true);
    json.end_object();
}

// The long lists of the document, a member for each material of a mesh or
// of all meshes, are written a piece of members at a time: a mesh may have
// hundreds of thousands of materials.
struct ListPiece {
    enum class List { primitives, materials, index_accessors };
    List list;
    const MeshPlan* mesh = nullptr;  // of the primitives and index accessors
    const Numbering* numbering = nullptr;  // of the materials
    std::size_t from = 0, to = 0;  // its members
    bool after_members = false;  // whether members of its list come before it
    std::int64_t offset = 0;  // of the first index accessor in its buffer view
};

// The text of a piece, less the corner counts of its primitives: where
// each one's place is left, in the order of the primitives.
struct PieceText {
    std::string text;
    std::vector<std::size_t> gaps;
};

// A primitive, up to the place of the corner counts in its extras, and
// after it.
void write_primitive(JsonWriter& json, const MeshPlan& mesh, std::size_t m) {
    int kind = mesh.kind_of(m);
    json.begin_object().key("attributes").begin_object();
    json.key("POSITION").number(mesh.position_accessor[kind]);
    if (kind == textured) json.key("TEXCOORD_0").number(mesh.texcoord_accessor);
    json.end_object();
    json.key("indices").number(mesh.first_index_accessor + static_cast<std::int64_t>(m));
    json.key("material").number(mesh.material_numbers.empty() ? static_cast<std::int64_t>(m)
                                                              : mesh.material_numbers[m]);
    json.key("mode").number(gl_triangles);
    json.key("extras").begin_object().key("corners").begin_array();
}
void end_primitive(JsonWriter& json) { json.end_array().end_object().end_object(); }

void write_index_accessor(JsonWriter& json, const MeshPlan& mesh, std::size_t m, std::int64_t offset) {
    json.begin_object().key("bufferView").number(mesh.index_view);
    json.key("byteOffset").number(offset);
    bool wide = mesh.counts.index_size(mesh.kind_of(m)) == 4;
    json.key("componentType").number(wide ? gl_unsigned_int : gl_unsigned_short);
    json.key("count").number(static_cast<std::int64_t>(mesh.counts.triangles[m] * 3));
    json.key("type").string("SCALAR").end_object();
}

MaterialKey material_key(const Numbering& n, std::size_t id) {
    std::size_t first = n.first_materials->size();
    return id < first ? n.first_materials->key(static_cast<std::uint32_t>(id))
                      : n.others.key(static_cast<std::uint32_t>(id - first));
}

// The document's text is put through a buffer of this size.
constexpr std::size_t document_buffer_size = 64 * 1024;

// Formats pieces, each into a text of its own, and writes texts into the
// file where the document places them.
class DocumentWorker {
public:
    // What a worker is given: a piece to format, or a text to write at a
    // file position (with the places of the corner counts of `piece`, as
    // spaces, where it has any).
    struct Job {
        ListPiece piece;
        std::optional<std::int64_t> write_at;
        PieceText text;
    };

    DocumentWorker(int fd, const std::string& error) : fd_(fd), error_(error) {}

    PieceText run(Job& job) {
        if (!job.write_at) return format(job.piece);
        write(*job.write_at, job.text, job.piece);
        return {};
    }

private:
    static constexpr std::size_t buffer_size = 64 * 1024;

    PieceText format(const ListPiece& piece) {
        PieceText result;
        JsonWriter json(out_);
        json.within_array(piece.after_members);
        std::int64_t offset = piece.offset;
        for (std::size_t m = piece.from; m < piece.to; ++m) {
            switch (piece.list) {
            case ListPiece::List::primitives:
                write_primitive(json, *piece.mesh, m);
                result.gaps.push_back(out_.bytes_written() - written_before_);
                end_primitive(json);
                break;
            case ListPiece::List::materials: write_material(json, material_key(*piece.numbering, m)); break;
            case ListPiece::List::index_accessors:
                write_index_accessor(json, *piece.mesh, m, offset);
                offset += padded(piece.mesh->index_bytes(m));
                break;
            }
        }
        out_.flush();
        written_before_ = out_.bytes_written();
        result.text = std::move(sink_.text);
        sink_.text = {};
        return result;
    }

    void write(std::int64_t at, const PieceText& text, const ListPiece& piece) {
        if (text.gaps.empty()) return write_at(at, text.text);
        // The text and its places of spaces, through a buffer.
        staged_at_ = at;
        std::string_view rest = text.text;
        std::size_t at_gap = 0;
        for (std::size_t k = 0; k < text.gaps.size(); ++k) {
            stage(rest.substr(0, text.gaps[k] - at_gap));
            rest.remove_prefix(text.gaps[k] - at_gap);
            at_gap = text.gaps[k];
            stage_spaces(piece.mesh->counts.corner_text[piece.from + k] - 1);
        }
        stage(rest);
        write_staged();
    }
    void stage(std::string_view bytes) {
        if (staged_.size() + bytes.size() > buffer_size) write_staged();
        if (bytes.size() > buffer_size) {
            write_at(staged_at_, bytes);
            staged_at_ += static_cast<std::int64_t>(bytes.size());
            return;
        }
        staged_.append(bytes);
    }
    void stage_spaces(std::uint64_t n) {
        while (n > 0) {
            if (staged_.size() == buffer_size) write_staged();
            auto room = std::min<std::uint64_t>(n, buffer_size - staged_.size());
            staged_.append(room, ' ');
            n -= room;
        }
    }
    void write_staged() {
        write_at(staged_at_, staged_);
        staged_at_ += static_cast<std::int64_t>(staged_.size());
        staged_.clear();
    }
    void write_at(std::int64_t at, std::string_view bytes) {
        if (!write_all_at(fd_, at, bytes)) objfile::fatalexit(error_);
    }

    int fd_;
    const std::string& error_;
    objfile::StringSink sink_;
    objfile::OutBuffer out_{sink_, std::string(), buffer_size, objfile::OutBuffer::Writing::by_caller};
    std::uint64_t written_before_ = 0;
    std::string staged_;
    std::int64_t staged_at_ = 0;
};

// The document's text, written into the file piece after piece where it
// goes: what an OutBuffer hands on as it fills, and the pieces of the long
// lists between, placed in order. Where a list has many pieces, threads of
// their own format them, a few ahead of the one placed, and one more
// writes the texts placed while the caller goes on. The places left for
// the corner counts of each mesh's primitives go into `corner_lists`, one
// set of regions per mesh.
class DocumentText : public objfile::Sink {
public:
    // The text begins at file position `at`; `threads` format at most.
    DocumentText(int fd, std::int64_t at, std::vector<Regions>& corner_lists, unsigned threads,
                 const std::string& error)
        : next_(at), corner_lists_(corner_lists), threads_(threads), here_(fd, error), fd_(fd), error_(error) {}

    // Text put by the caller, placed next.
    bool write(const char* data, std::size_t n) override {
        place(Job{{}, std::nullopt, PieceText{std::string(data, n), {}}});
        return true;
    }
    // The text so far; `out` puts what it has first.
    std::int64_t length(objfile::OutBuffer& out) {
        out.flush();
        return next_ - start_;
    }
    // Waits until all the text is written.
    void finish(objfile::OutBuffer& out) {
        out.flush();
        if (writer_)
            while (writer_->pending() > 0) writer_->next();
    }

    // The lists, after what `out` has put.
    void primitives(objfile::OutBuffer& out, const MeshPlan& mesh) {
        Regions& lists = corner_lists_.emplace_back();
        lists.reserve(mesh.material_count());
        write_list(out, mesh.material_count(), [&](std::size_t from, std::size_t to) {
            return ListPiece{ListPiece::List::primitives, &mesh, nullptr, from, to, from > 0, 0};
        });
    }
    void materials(objfile::OutBuffer& out, const Numbering& numbering) {
        std::size_t all = numbering.first_materials->size() + numbering.others.size();
        write_list(out, all, [&](std::size_t from, std::size_t to) {
            return ListPiece{ListPiece::List::materials, nullptr, &numbering, from, to, from > 0, 0};
        });
    }
    // After the other accessors of `mesh`.
    void index_accessors(objfile::OutBuffer& out, const MeshPlan& mesh) {
        std::int64_t offset = 0;
        write_list(out, mesh.material_count(), [&](std::size_t from, std::size_t to) {
            ListPiece piece{ListPiece::List::index_accessors, &mesh, nullptr, from, to, true, offset};
            for (std::size_t m = from; m < to; ++m) offset += padded(mesh.index_bytes(m));
            return piece;
        });
    }

private:
    using Job = DocumentWorker::Job;
    using Workers = objfile::OrderedWork<DocumentWorker, Job, PieceText>;
    // Members of a list in a piece.
    static constexpr std::size_t piece_members = 256;
    // Pieces given to be formatted and not yet placed, for each thread.
    static constexpr std::size_t pieces_ahead = 3;
    // Texts given to be written and not yet written.
    static constexpr std::size_t max_writes_pending = 8;

    // The `members` of a list, in pieces that `piece_of(from, to)` makes.
    template <class PieceOf>
    void write_list(objfile::OutBuffer& out, std::size_t members, const PieceOf& piece_of) {
        out.flush();
        std::size_t pieces = (members + piece_members - 1) / piece_members;
        if (pieces > 1 && threads_ > 1 && !formatters_) {
            auto make = [this] { return std::make_unique<DocumentWorker>(fd_, error_); };
            formatters_ = std::make_unique<Workers>(threads_, make);
            // One writer: the system writes into one file one write at a time.
            writer_ = std::make_unique<Workers>(1, make);
        }
        for (std::size_t k = 0; k < pieces; ++k) {
            ListPiece piece = piece_of(k * piece_members, std::min(members, (k + 1) * piece_members));
            if (!formatters_) {
                Job job{piece, std::nullopt, {}};
                place(Job{piece, std::nullopt, here_.run(job)});
                continue;
            }
            while (formatting_.size() >= pieces_ahead * threads_) place_formatted();
            formatting_.push_back(piece);
            formatters_->submit(Job{piece, std::nullopt, {}});
        }
        // The text after the list is placed after it.
        while (!formatting_.empty()) place_formatted();
    }

    // The oldest piece given to be formatted, placed.
    void place_formatted() {
        PieceText text = formatters_->next();
        ListPiece piece = formatting_.front();
        formatting_.pop_front();
        place(Job{piece, std::nullopt, std::move(text)});
    }

    // A text, formatted, placed next and written there.
    void place(Job job) {
        std::int64_t at = next_;
        std::int64_t spaces = 0;  // of the places before
        for (std::size_t k = 0; k < job.text.gaps.size(); ++k) {
            // The counts, each with a comma, the last comma then the "]".
            std::uint32_t counts = job.piece.mesh->counts.corner_text[job.piece.from + k];
            corner_lists_.back().add(at + static_cast<std::int64_t>(job.text.gaps[k]) + spaces, counts);
            spaces += counts - 1;
        }
        next_ += static_cast<std::int64_t>(job.text.text.size()) + spaces;
        job.write_at = at;
        if (!writer_) {
            here_.run(job);
            return;
        }
        if (writer_->pending() >= max_writes_pending) writer_->next();
        writer_->submit(std::move(job));
    }

    std::int64_t next_;
    std::int64_t start_ = next_;
    std::vector<Regions>& corner_lists_;
    unsigned threads_;
    DocumentWorker here_;
    int fd_;
    const std::string& error_;
    std::unique_ptr<Workers> formatters_;
    std::unique_ptr<Workers> writer_;
    std::deque<ListPiece> formatting_;  // the pieces given to be formatted, in order
};

void write_meshes(JsonWriter& json, objfile::OutBuffer& out, DocumentText& text, const Document& doc) {
    json.key("meshes").begin_array();
    for (const MeshPlan& mesh : doc.meshes) {
        json.begin_object().key("name").string(mesh.name).key("primitives").begin_array();
        text.primitives(out, mesh);
        json.end_array().end_object();
    }
    json.end_array();
}

void write_materials(JsonWriter& json, objfile::OutBuffer& out, DocumentText& text, const Document& doc) {
    json.key("materials").begin_array();
    text.materials(out, doc.numbering);
    json.end_array();
}

void write_accessors(JsonWriter& json, objfile::OutBuffer& out, DocumentText& text, const Document& doc) {
    json.key("accessors").begin_array();
    for (const MeshPlan& mesh : doc.meshes) {
        const MeshCounts& c = mesh.counts;
        for (int kind : {plain, textured}) {
            if (c.vertices[kind] == 0) continue;
            json.begin_object().key("bufferView").number(mesh.position_view[kind]);
            json.key("componentType").number(gl_float).key("count").number(std::int64_t{c.vertices[kind]});
            json.key("type").string("VEC3");
            json.key("min");
            write_floats(json, c.min[kind]);
            json.key("max");
            write_floats(json, c.max[kind]);
            json.end_object();
        }
        if (c.vertices[textured] > 0) {
            json.begin_object().key("bufferView").number(mesh.texcoord_view);
            json.key("componentType").number(gl_float).key("count").number(std::int64_t{c.vertices[textured]});
            json.key("type").string("VEC2").end_object();
        }
        text.index_accessors(out, mesh);
    }
    json.end_array();
}

void write_view(JsonWriter& json, std::int64_t offset, std::int64_t length, std::int64_t target) {
    json.begin_object().key("buffer").number(std::int64_t{0}).key("byteOffset").number(offset);
    json.key("byteLength").number(length).key("target").number(target).end_object();
}

void write_buffer_views(JsonWriter& json, const Document& doc) {
    json.key("bufferViews").begin_array();
    for (const MeshPlan& mesh : doc.meshes) {
        const MeshCounts& c = mesh.counts;
        for (int kind : {plain, textured})
            if (c.vertices[kind] > 0)
                write_view(json, mesh.positions[kind], std::int64_t{c.vertices[kind]} * 12, gl_array_buffer);
        if (c.vertices[textured] > 0)
            write_view(json, mesh.texcoords, std::int64_t{c.vertices[textured]} * 8, gl_array_buffer);
        write_view(json, mesh.indices, mesh.end - mesh.indices, gl_element_array_buffer);
    }
    json.end_array();
}

// The document through `out`, which puts it into `text`.
void write_document(objfile::OutBuffer& out, DocumentText& text, const Document& doc) {
    JsonWriter json(out);
    json.begin_object();
    json.key("asset").begin_object().key("version").string("2.0");
    json.key("generator").string(std::string("meshtools ") + objfile::meshtools_version).end_object();
    json.key("scene").number(std::int64_t{0});
    json.key("scenes").begin_array().begin_object().key("nodes").begin_array().number(std::int64_t{0});
    json.end_array().end_object().end_array();
    write_nodes(json, doc);
    if (!doc.meshes.empty()) {
        write_meshes(json, out, text, doc);
        write_materials(json, out, text, doc);
        write_accessors(json, out, text, doc);
        write_buffer_views(json, doc);
        json.key("buffers").begin_array().begin_object().key("byteLength").number(doc.numbering.bin);
        json.end_object().end_array();
    }
    json.end_object();
}

// One region of the binary chunk, filled in order through a buffer.
struct Region {
    Region(int fd, std::int64_t offset, std::int64_t length, const std::string& error, std::size_t buffer)
        : sink(fd, offset, length, changed_input_error),
          text(sink, error, buffer, objfile::OutBuffer::Writing::by_caller) {}
    // Checks that the region is full.
    void finish() {
        text.flush();
        if (!sink.full()) objfile::fatalexit(changed_input_error);
    }
    RegionSink sink;
    objfile::OutBuffer text;
};

// The faces of a mesh into its materials' regions: their triangles' indices
// and their corner counts. Fed the faces as words, a batch at a time, which
// may end anywhere in a face.
class FacePieces {
public:
    // A face of the material in the next word begins, untextured or
    // textured; a face ends. Other words are the vertices of the face's
    // corners (numbers of their kind, which never reach these three).
    static constexpr std::uint32_t face_word = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t face_end_word = face_word - 1;
    static constexpr std::uint32_t textured_face_word = face_word - 2;

    FacePieces(const MeshPlan& mesh, Regions& indices, Regions& corner_lists)
        : mesh_(mesh), indices_(indices), corner_lists_(corner_lists) {}

    // Puts the pieces of `words` onto the regions. After a failure, which
    // ends the tool, later batches are passed over.
    bool run(const std::vector<std::uint32_t>& words) {
        if (failed_) return true;
        try {
            // The face at hand stays in local hands through the batch: the
            // triangles' bytes written in between might otherwise be taken
            // to change it, and it would be read back for every corner.
            Face face = face_;
            for (std::size_t k = 0; k < words.size(); ++k) {
                if (k + 2 * ahead + 1 < words.size() && is_face_word(words[k + 2 * ahead])) {
                    indices_.prefetch_slot(words[k + 2 * ahead + 1]);
                    corner_lists_.prefetch_slot(words[k + 2 * ahead + 1]);
                }
                if (k + ahead + 1 < words.size() && is_face_word(words[k + ahead])) {
                    indices_.prefetch_place(words[k + ahead + 1]);
                    corner_lists_.prefetch_place(words[k + ahead + 1]);
                }
                take(face, words[k]);
            }
            face_ = face;
        } catch (...) {
            failed_ = true;
            throw;
        }
        return true;
    }

private:
    // Words ahead of the one taken where a face's material begins to load
    // the place of its pieces (and, twice as far, where that lies).
    static constexpr std::size_t ahead = 32;
    static bool is_face_word(std::uint32_t w) { return w == face_word || w == textured_face_word; }

    // The face being read, which a batch may end in.
    struct Face {
        bool material_next = false;
        int kind = plain;  // of the material in the next word
        std::size_t material = 0;
        std::int64_t index_size = 2;
        std::uint64_t corners = 0;
        std::uint32_t first = 0, previous = 0;
        std::size_t triangles_used = 0;  // bytes of `triangles_`
    };

    void take(Face& face, std::uint32_t w) {
        if (face.material_next) {
            face.material_next = false;
            begin(face, w);
        } else if (is_face_word(w)) {
            face.material_next = true;
            face.kind = w == face_word ? plain : textured;
        } else if (w == face_end_word) {
            end(face);
        } else {
            corner(face, w);
        }
    }
    void begin(Face& face, std::uint32_t material) {
        face.material = material;
        face.index_size = mesh_.counts.index_size(face.kind);
        face.corners = 0;
        face.triangles_used = 0;
    }
    void corner(Face& face, std::uint32_t vertex) {
        if (face.corners == 0) face.first = vertex;
        if (face.corners >= 2) {
            if (face.triangles_used + 12 > triangles_.size()) put_triangles(face);
            auto* triangle = reinterpret_cast<unsigned char*>(triangles_.data() + face.triangles_used);
            std::uint32_t corners[3] = {face.first, face.previous, vertex};
            if (face.index_size == 4) {
                for (int k = 0; k < 3; ++k) objfile::put_le32(triangle + 4 * k, static_cast<std::int32_t>(corners[k]));
            } else {
                for (int k = 0; k < 3; ++k) {
                    triangle[2 * k] = static_cast<unsigned char>(corners[k]);
                    triangle[2 * k + 1] = static_cast<unsigned char>(corners[k] >> 8);
                }
            }
            face.triangles_used += 3 * static_cast<std::size_t>(face.index_size);
        }
        face.previous = vertex;
        ++face.corners;
    }
    // The face's triangles so far, as one piece.
    void put_triangles(Face& face) {
        indices_.put(face.material, triangles_.data(), face.triangles_used);
        face.triangles_used = 0;
    }
    void end(Face& face) {
        put_triangles(face);
        // The count and a comma; a face's corner count fits 32 bits.
        char text[max_corner_text];
        auto corners = static_cast<std::uint32_t>(face.corners);
        int digits = objfile::decimal_digits(corners);
        objfile::put_digits(text + digits, corners);
        text[digits] = ',';
        corner_lists_.put_short(face.material, text, static_cast<std::size_t>(digits) + 1);
    }

    const MeshPlan& mesh_;
    Regions& indices_;
    Regions& corner_lists_;
    bool failed_ = false;
    Face face_;
    std::array<char, 4096> triangles_;
};

// The faces handed to a FacePieces of a thread of its own, a batch at a
// time, while the walk goes on: the pieces of the many materials go to
// places all over their regions, which the walk need not wait for. A failure
// there ends the tool at a later face or at `finish`.
class FacesBehind {
public:
    FacesBehind(const MeshPlan& mesh, Regions& indices, Regions& corner_lists)
        : materials_(mesh.counts.materials),
          work_([&mesh, &indices, &corner_lists] { return std::make_unique<FacePieces>(mesh, indices, corner_lists); }) {
        batch_.reserve(batch_words);
    }

    // The face's material is numbered when its batch is handed over.
    void face(const MaterialKey& key) {
        put(key.textured ? FacePieces::textured_face_word : FacePieces::face_word);
        faces_.push_back({batch_.size(), key});  // before a full batch goes
        put(0);
    }
    void corner(std::uint32_t vertex) { put(vertex); }
    void face_end() { put(FacePieces::face_end_word); }
    // Waits until every face handed over is in the regions (a face of a
    // material the first walk did not have fails first: it is the earlier
    // failure).
    void finish() {
        send();
        work_.wait();
    }

private:
    static constexpr std::size_t batch_words = 32 * 1024;

    // A face of the batch and where its material's number goes.
    struct Face {
        std::size_t word;
        MaterialKey key;
    };

    void put(std::uint32_t word) {
        batch_.push_back(word);
        if (batch_.size() == batch_words) send();
    }
    void send() {
        number_materials();
        work_.send(batch_);
        batch_.reserve(batch_words);
    }
    // The materials of a batch's faces, numbered in their order.
    // A failure leaves nothing to hand over.
    void number_materials() {
        try {
            look_up_in_order(
                materials_.known(), faces_.size(), [&](std::size_t k) { return faces_[k].key; },
                [&](std::size_t k) { batch_[faces_[k].word] = materials_.id(faces_[k].key); });
        } catch (...) {
            batch_.clear();
            faces_.clear();
            throw;
        }
        faces_.clear();
    }

    MaterialsMetAgain materials_;
    BatchesBehind<FacePieces, std::vector<std::uint32_t>> work_;
    std::vector<std::uint32_t> batch_;
    std::vector<Face> faces_;
};

// The second walk writes a mesh's vertices into their regions, and hands
// its faces on to be written into the regions of their materials.
class Write {
public:
    // The corner counts go into `corner_lists`, the places the document left
    // for them.
    // The room past the file's end from `scratch_at` on serves to sort
    // the pieces of regions.
    Write(int fd, std::int64_t bin_start, const MeshPlan& mesh, Regions& corner_lists, std::int64_t scratch_at,
          const std::string& error)
        : writes_(fd, error), corner_lists_(corner_lists), faces_(mesh, indices_, corner_lists) {
        scratch_.next = scratch_.furthest = scratch_.planned = scratch_at;
        const MeshCounts& c = mesh.counts;
        std::int64_t at = bin_start + mesh.indices;
        indices_.reserve(mesh.material_count());
        for (std::size_t m = 0; m < mesh.material_count(); ++m) {
            std::int64_t bytes = padded(mesh.index_bytes(m));
            indices_.add(at, bytes);
            at += bytes;
        }
        // The budget goes to both kinds of region by their share of the bytes.
        std::uint64_t budget = region_budget(c);
        auto index_bytes = static_cast<std::uint64_t>(indices_.bytes());
        auto list_bytes = static_cast<std::uint64_t>(corner_lists.bytes());
        std::uint64_t index_budget = budget * index_bytes / std::max<std::uint64_t>(1, index_bytes + list_bytes);
        indices_.open(writes_, index_budget, budget, scratch_);
        corner_lists_.open(writes_, budget - index_budget, budget, scratch_);
        for (int kind : {plain, textured})
            if (c.vertices[kind] > 0)
                positions_[kind] = std::make_unique<Region>(fd, bin_start + mesh.positions[kind],
                                                            std::int64_t{c.vertices[kind]} * 12, error,
                                                            vertex_buffer_size);
        if (c.vertices[textured] > 0)
            texcoords_ = std::make_unique<Region>(fd, bin_start + mesh.texcoords, std::int64_t{c.vertices[textured]} * 8,
                                                  error, vertex_buffer_size);
    }

    void face(const MaterialKey& key) { faces_.face(key); }
    void vertex(const Vertex& v, const objfile::VertexEntry& entry) {
        Region* positions = positions_[v.textured ? textured : plain].get();
        if (!positions) objfile::fatalexit(changed_input_error);
        for (std::int32_t value : {entry.x, entry.y, entry.z}) put_float_inline(positions->text, position_of(value));
        if (!v.textured) return;
        put_float_inline(texcoords_->text, static_cast<float>(texture_u(entry)));
        put_float_inline(texcoords_->text, static_cast<float>(texture_v(entry)));
    }
    void corner(const Vertex& v) { faces_.corner(v.kind_index); }
    void face_end() { faces_.face_end(); }

    // Waits until the faces handed on are written into their regions (a
    // failure there comes first: it is the earlier one).
    void settle() { faces_.finish(); }
    void finish() {
        for (auto& region : positions_)
            if (region) region->finish();
        if (texcoords_) texcoords_->finish();
        faces_.finish();
        indices_.stow_all();
        corner_lists_.stow_all();
        indices_.finish();
        corner_lists_.finish(']');
        writes_.finish();
    }
    // How far the room past the file's end was used.
    std::int64_t scratch_end() const { return scratch_.furthest; }

private:
    std::unique_ptr<Region> positions_[2];
    std::unique_ptr<Region> texcoords_;
    WriteBehind writes_;  // before the regions that write through it
    Scratch scratch_;
    Regions indices_;
    Regions& corner_lists_;
    FacesBehind faces_;  // after the regions it fills
};

// Gives how far the room past the file's end from `scratch_at` was used.
std::int64_t write_mesh(ObjectInput& input, int fd, std::int64_t bin_start, const MeshPlan& mesh, Regions& corner_lists,
                        std::int64_t scratch_at, const std::string& error) {
    Write write(fd, bin_start, mesh, corner_lists, scratch_at, error);
    MeshModel<Write> model(write);
    try {
        input.walk(model);
    } catch (const objfile::Fatal&) {
        write.settle();
        throw;
    }
    const MeshCounts& c = mesh.counts;
    if (model.faces() != c.faces || model.vertices_of_kind(false) != c.vertices[plain] ||
        model.vertices_of_kind(true) != c.vertices[textured])
        objfile::fatalexit(changed_input_error);
    write.finish();
    return write.scratch_end();
}

// The document and its padding, then the binary chunk's header, after the
// file's header and the document's chunk header; the document's length.
// The places it leaves for the corner counts of each mesh's primitives go
// into `corner_lists`.
std::int64_t write_json_chunk(int fd, const Document& doc, std::vector<Regions>& corner_lists, unsigned threads,
                              const std::string& error) {
    constexpr std::int64_t json_at = glb_header_size + chunk_header_size;
    DocumentText text(fd, json_at, corner_lists, threads, error);
    objfile::OutBuffer json(text, error, document_buffer_size, objfile::OutBuffer::Writing::by_caller);
    write_document(json, text, doc);
    std::int64_t json_length = text.length(json);
    for (; json_length % chunk_alignment != 0; ++json_length) json.put(json_padding);
    if (doc.numbering.bin > 0) put_chunk_header(json, doc.numbering.bin, bin_chunk_type);
    text.finish(json);
    return json_length;
}

// The mesh of the object file that `name` selects beside the object file,
// measured; none when it has no faces, or is missing or faulty (with a
// warning). `done` keeps the result for each file.
std::optional<std::size_t> placed_mesh(const std::string& object_path, const std::string& name, Document& doc,
                                       std::map<std::string, std::optional<std::size_t>>& done,
                                       std::vector<std::string>& warnings) {
    auto path = find_placed_file(object_path, name);
    if (!path) {
        warnings.push_back("Couldn't find " + objfile::cp437_to_utf8(name) + ".3DO beside " + object_path +
                           ": its placements stay empty\n");
        return std::nullopt;
    }
    if (auto it = done.find(*path); it != done.end()) return it->second;
    if (same_file(*path, object_path)) return done[*path] = doc.root_mesh;
    std::optional<std::size_t> mesh;
    try {
        ObjectInput input;
        input.open(*path);
        input.read_header();
        if (auto cut_short = cut_short_warning(input, *path)) warnings.push_back(*cut_short);
        MeshPlan plan;
        plan.counts = measure(input, nullptr);
        input.buffers.release();
        plan.name = objfile::cp437_to_utf8(name);
        plan.path = *path;
        if (plan.counts.short_faces > 0)
            warnings.push_back("Faces of fewer than 3 corners left out in " + *path + ": " +
                               std::to_string(plan.counts.short_faces) + "\n");
        if (plan.counts.faces > 0) {
            doc.meshes.push_back(std::move(plan));
            mesh = doc.meshes.size() - 1;
        }
    } catch (const objfile::Fatal& failure) {
        std::string message = failure.message();
        if (!message.empty() && message.back() == '\n') message.pop_back();
        warnings.push_back("Couldn't convert " + *path + " (" + message + "): its placements stay empty\n");
    }
    return done[*path] = mesh;
}

// Each placement's mesh, each distinct file converted once.
void add_placed_meshes(const std::string& object_path, Document& doc, std::vector<std::string>& warnings) {
    std::map<std::string, std::optional<std::size_t>> by_file;
    std::vector<std::optional<std::optional<std::size_t>>> by_name(doc.names.size());
    for (Placement& p : doc.placements) {
        if (p.name == Placement::no_name) continue;
        auto& known = by_name[p.name];
        if (!known) known = placed_mesh(object_path, doc.names[p.name], doc, by_file, warnings);
        if (*known) p.mesh = static_cast<std::uint32_t>(**known);
    }
}

// The binary chunk: every mesh's walk once more, writing.
// The corner counts go into `corner_lists`, those of each mesh.
// Pieces of regions are sorted past the end of the file, which is cut to
// its length again at the end.
void write_meshes_data(ObjectInput& input, int fd, std::int64_t bin_start, const Document& doc,
                       std::vector<Regions>& corner_lists, const std::string& error) {
    constexpr std::int64_t page = 4096;
    std::int64_t file_end = bin_start + doc.numbering.bin;
    std::int64_t scratch_at = (file_end + page - 1) / page * page;
    std::int64_t scratch_end = scratch_at;
    for (std::size_t k = 0; k < doc.meshes.size(); ++k) {
        const MeshPlan& mesh = doc.meshes[k];
        if (!mesh.path) {
            scratch_end = std::max(scratch_end, write_mesh(input, fd, bin_start, mesh, corner_lists[k], scratch_at, error));
            continue;
        }
        ObjectInput placed;
        try {
            placed.open(*mesh.path);
            placed.read_header();
        } catch (const objfile::Fatal&) {
            objfile::fatalexit(changed_input_error);
        }
        scratch_end = std::max(scratch_end, write_mesh(placed, fd, bin_start, mesh, corner_lists[k], scratch_at, error));
        placed.buffers.release();
    }
    if (scratch_end > scratch_at && !objfile::cut_file(fd, file_end)) objfile::fatalexit(error);
}

// Threads that format the document's long lists at most.
constexpr unsigned max_document_threads = 4;

}  // namespace

void export_glb(const Options& options, std::optional<WriteSplit> split, objfile::Sink& err) {
    unsigned threads = split ? split->threads
                             : std::max(1u, std::min(max_document_threads, std::thread::hardware_concurrency()));
    const std::string& path = options.output;
    ObjectInput input;
    input.open(options.input);
    refuse_unfit_output(options.input, path, Format::glb);
    auto file = create_export(path);
    input.read_header();

    Document doc;
    doc.root_name = utf8_name(options.input.substr(directory_part(options.input).size()));
    doc.length1 = input.header.length1;
    MeshPlan object;
    object.counts = measure(input, &doc.placements);
    object.name = doc.root_name;
    std::int64_t short_faces = object.counts.short_faces;
    if (object.counts.faces > 0) {
        doc.root_mesh = 0;
        doc.meshes.push_back(std::move(object));
    }
    std::vector<std::string> warnings;
    if (std::int64_t unnamed = name_placements(input, doc.placements, doc.names); unnamed > 0)
        warnings.push_back("Placements that select no 3DO name: " + std::to_string(unnamed) + "\n");
    if (options.scene) add_placed_meshes(options.input, doc, warnings);
    for (MeshPlan& mesh : doc.meshes) plan(mesh, doc.numbering);

    const std::string error = write_error(path);
    std::vector<Regions> corner_lists;
    std::int64_t json_length = write_json_chunk(file->fd(), doc, corner_lists, threads, error);
    // The nodes are written: the second walk gets the room of the
    // placements, which lies among other blocks of the heap, and of the
    // lengths of the corner counts' texts, which are in `corner_lists` now.
    doc.placements = {};
    doc.names = {};
    for (MeshPlan& mesh : doc.meshes) mesh.counts.corner_text = {};
    objfile::return_free_heap_memory();
    std::int64_t bin_length = doc.numbering.bin;
    std::int64_t bin_start = glb_header_size + chunk_header_size + json_length + chunk_header_size;
    std::int64_t total = bin_length > 0 ? bin_start + bin_length : bin_start - chunk_header_size;
    if (total > std::numeric_limits<std::uint32_t>::max()) objfile::fatalexit("Too large for a glb file: " + path + "\n");
    file->reserve(total);
    write_meshes_data(input, file->fd(), bin_start, doc, corner_lists, error);

    RegionSink header_sink(file->fd(), 0, glb_header_size + chunk_header_size, error);
    objfile::OutBuffer header(header_sink, error, 64, objfile::OutBuffer::Writing::by_caller);
    put_glb_header(header, total, json_length);
    header.flush();

    publish_export(*file, path);
    input.buffers.release();
    warn(err, cut_short_warning(input));
    warn_short_faces(err, short_faces);
    for (const std::string& w : warnings) warn(err, w);
}

}  // namespace meshconv
