#include "meshimport/obj_import.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interchange/obj_reader.hpp"
#include "objfile/fatal.hpp"
#include "objfile/ordered_work.hpp"

namespace meshimport {

namespace {

using objfile::fatalexit;

// The material chosen for each name met so far. Runs of faces change
// their material often, so every `usemtl` is a lookup: a table of open
// addressing, at most half full, whose slots of a cache line each hold a
// name's hash, its choice and the name itself when it is short, as most
// are (longer ones are kept one after the other in one string), padded
// with zeros to words that are compared without reading past the slot.
class ChosenMaterials {
public:
    // `hash` is the std::hash of `name`.
    std::optional<MaterialChoice> find(std::string_view name, std::uint64_t hash) const {
        const Slot& slot = slots_[slot_of(name, ShortName(name), hash)];
        if (!slot.used) return std::nullopt;
        return slot.choice;
    }
    // Fetches the slot where a name of this hash is looked up first.
    void expect(std::uint64_t hash) const {
        __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
    }
    void add(std::string_view name, std::uint64_t h, const MaterialChoice& choice) {
        ShortName short_name(name);
        Slot& slot = slots_[slot_of(name, short_name, h)];
        slot = Slot{h, choice, static_cast<std::uint32_t>(name.size()), true, 0, ShortName()};
        if (name.size() <= sizeof slot.short_name) {
            slot.short_name = short_name;
        } else {
            slot.long_name_at = long_names_.size();
            long_names_.append(name);
        }
        if (2 * ++count_ > slots_.size()) grow();
    }

private:
    // A short name's bytes, then zeros (none for a long name).
    struct ShortName {
        std::uint64_t words[3] = {};
        ShortName() = default;
        explicit ShortName(std::string_view name) {
            if (name.size() <= sizeof words) std::memcpy(words, name.data(), name.size());
        }
        bool operator==(const ShortName&) const = default;
    };
    struct alignas(64) Slot {
        std::uint64_t hash = 0;
        MaterialChoice choice;
        std::uint32_t name_length = 0;  // a line's length is less
        bool used = false;
        std::size_t long_name_at = 0;
        ShortName short_name;
    };
    bool same_name(const Slot& slot, std::string_view name, const ShortName& short_name) const {
        if (slot.name_length != name.size()) return false;
        if (name.size() <= sizeof slot.short_name) return slot.short_name == short_name;
        return std::string_view(long_names_).substr(slot.long_name_at, slot.name_length) == name;
    }
    std::size_t slot_of(std::string_view name, const ShortName& short_name, std::uint64_t h) const {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (slots_[i].used && !(slots_[i].hash == h && same_name(slots_[i], name, short_name))) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        std::swap(old, slots_);
        std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.used) continue;
            std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
            while (slots_[i].used) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::string long_names_;
    std::size_t count_ = 0;
};

// A corner of a face as the entry pass takes it: its numbers of vertex and
// texture coordinates and its texture word (0 where it has none).
struct EntryCorner {
    std::int64_t position;
    std::int64_t texcoord;
    std::int32_t word;
};

struct EntryFace {
    PolygonMaterial polygon;
    MaterialChoice::Texture texture;
    std::uint32_t corners;
};

// Faces handed on to the entry pass together, their corners one after the
// other, and the values of the vertices read with them (a face names only
// vertices read before it).
struct FaceBatch {
    std::vector<std::array<std::int32_t, 3>> positions;
    std::vector<EntryFace> faces;
    std::vector<EntryCorner> corners;
};

// What depends on the order of the corners and not on the text: the
// vertex entries of the corners and the polygon records. It runs on a
// thread of its own beside the reading, batch after batch.
//
// The export writes a `v` line for each vertex entry, shared by its
// untextured and textured corners, whose texture coordinates give its
// texture word: so all corners of one line are one entry as long as its
// textured corners (of materials whose texture coordinates are the halves
// of texture words) agree. An untextured corner takes the entry its line
// has; the line's first textured corner gives an entry an untextured
// corner made its word, unless another line uses that entry too or another
// entry has the values with that word. The entries last found for a line
// and for texture coordinates with the line they were used with are kept
// by number: most corners of a model repeat one of these.
// The polygon records of a batch's faces, made on a thread of their own
// from the faces' materials and the offsets of their corners' entries.
struct RecordJob {
    std::vector<EntryFace> faces;
    std::vector<std::int32_t> offsets;
};

class RecordEncoder {
public:
    MeshRecords::Polygons run(RecordJob& job) {
        MeshRecords::Polygons polygons;
        const std::int32_t* offset = job.offsets.data();
        for (const EntryFace& face : job.faces) {
            polygons.polygon(face.polygon, std::span<const std::int32_t>(offset, face.corners));
            offset += face.corners;
        }
        return polygons;
    }
};

// Batches whose records are being made besides the one being added.
constexpr std::size_t record_jobs_waiting = 3;

class EntryPass {
public:
    explicit EntryPass(MeshRecords& records) : records_(records) {}

    // The faces of `batch`, whose records are then made on a thread of
    // their own and added in order, after those of the batches before.
    void add(const FaceBatch& batch) {
        positions_.insert(positions_.end(), batch.positions.begin(), batch.positions.end());
        if (!encoder_)
            encoder_ = std::make_unique<objfile::OrderedWork<RecordEncoder, RecordJob, MeshRecords::Polygons>>(
                1, [] { return std::make_unique<RecordEncoder>(); });
        RecordJob job;
        job.faces = batch.faces;
        job.offsets.reserve(batch.corners.size());
        const EntryCorner* corner = batch.corners.data();
        for (const EntryFace& face : batch.faces) {
            std::span<const EntryCorner> corners(corner, face.corners);
            for (const auto& c : corners) expect_entry(c, face.texture);
            for (const auto& c : corners) job.offsets.push_back(entry_of(c, face.texture));
            corner += face.corners;
        }
        while (encoder_->pending() >= record_jobs_waiting) records_.add_polygons(encoder_->next());
        encoder_->submit(std::move(job));
    }

    // Adds the records of the batches added.
    void finish() {
        while (encoder_ && encoder_->pending() > 0) records_.add_polygons(encoder_->next());
    }

    // The values of the next vertex, for the faces that are not batched.
    void add_position(const std::array<std::int32_t, 3>& xyz) { positions_.push_back(xyz); }

    // A face corner by corner, for the faces that are not batched: each
    // corner's word is judged just before its entry is found.
    void begin_face() { offsets_.clear(); }
    void add_corner(const EntryCorner& corner, MaterialChoice::Texture texture) {
        offsets_.push_back(entry_of(corner, texture));
    }
    void end_face(const PolygonMaterial& polygon) { records_.polygon(polygon, offsets_); }

    // Whether the entry of this corner is kept for its texture coordinates,
    // so that its word need not be judged.
    bool kept(std::int64_t position, std::int64_t texcoord, MaterialChoice::Texture texture) const {
        auto t = static_cast<std::size_t>(texcoord);
        return t < textured_entries_.size() && textured_entries_[t].position == position &&
               textured_entries_[t].mode == static_cast<int>(texture);
    }

private:
    static bool is_textured(const EntryCorner& corner, MaterialChoice::Texture texture) {
        return corner.texcoord >= 0 && texture != MaterialChoice::Texture::none;
    }

    std::int32_t entry_of(const EntryCorner& corner, MaterialChoice::Texture texture) {
        auto v = static_cast<std::size_t>(corner.position);
        if (line_entries_.size() <= v) line_entries_.resize(v + 1, -1);
        std::int32_t& line_entry = line_entries_[v];
        if (!is_textured(corner, texture)) {
            if (line_entry < 0) line_entry = found_or_added(positions_[v], 0, true);
            return line_entry;
        }
        auto t = static_cast<std::size_t>(corner.texcoord);
        if (textured_entries_.size() <= t) textured_entries_.resize(t + 1, {-1, -1, -1});
        TexturedEntry& kept = textured_entries_[t];
        int mode = static_cast<int>(texture);
        if (kept.position == corner.position && kept.mode == mode) return kept.offset;
        std::int32_t word = corner.word;
        std::int32_t offset = -1;
        if (texture != MaterialChoice::Texture::halves) {
            offset = found_or_added(positions_[v], word, false);
        } else if (line_entry < 0) {
            offset = line_entry = found_or_added(positions_[v], word, false);
        } else if (records_.texture_of(line_entry) == word) {
            offset = line_entry;
            wordless_[entry_number(offset)] = false;
        } else if (given_word(line_entry, word)) {
            offset = line_entry;
        } else {
            offset = found_or_added(positions_[v], word, false);
        }
        kept = {corner.position, mode, offset};
        return offset;
    }

    // The entry of these values, added when new: one an untextured corner
    // adds may still take its line's texture word.
    std::int32_t found_or_added(const std::array<std::int32_t, 3>& xyz, std::int32_t word, bool untextured) {
        std::int64_t before = records_.file().vertices();
        std::int32_t offset = records_.entry(xyz[0], xyz[1], xyz[2], word);
        if (records_.file().vertices() > before) wordless_.push_back(untextured);
        else wordless_[entry_number(offset)] = false;
        return offset;
    }

    // Gives the entry at `offset`, made by an untextured corner and used by
    // its line alone, the texture word `word`; false where it cannot.
    bool given_word(std::int32_t offset, std::int32_t word) {
        std::size_t number = entry_number(offset);
        if (!wordless_[number] || !records_.retexture(offset, word)) return false;
        wordless_[number] = false;
        return true;
    }

    static std::size_t entry_number(std::int32_t offset) {
        return static_cast<std::size_t>(offset / objfile::vertex_entry_size);
    }

    // The lookup of a corner's entry that `entry_of` makes, announced.
    void expect_entry(const EntryCorner& corner, MaterialChoice::Texture texture) const {
        auto v = static_cast<std::size_t>(corner.position);
        const auto& xyz = positions_[v];
        if (!is_textured(corner, texture)) {
            if (v >= line_entries_.size() || line_entries_[v] < 0) records_.expect(xyz[0], xyz[1], xyz[2], 0);
            return;
        }
        if (!kept(corner.position, corner.texcoord, texture)) records_.expect(xyz[0], xyz[1], xyz[2], corner.word);
    }

    MeshRecords& records_;
    std::unique_ptr<objfile::OrderedWork<RecordEncoder, RecordJob, MeshRecords::Polygons>> encoder_;
    std::vector<std::array<std::int32_t, 3>> positions_;
    std::vector<std::int32_t> offsets_;
    struct TexturedEntry {
        std::int64_t position;
        int mode;
        std::int32_t offset;
    };
    std::vector<std::int32_t> line_entries_;        // by vertex, -1 for none
    std::vector<TexturedEntry> textured_entries_;  // by texture coordinates
    // By entry: made by an untextured corner, used by its line alone and
    // by no textured corner, so that it may still take a texture word.
    std::vector<bool> wordless_;
};

// The entry pass as the worker of its thread.
class EntryWorker {
public:
    explicit EntryWorker(EntryPass& pass) : pass_(pass) {}
    bool run(FaceBatch& batch) {
        pass_.add(batch);
        return true;
    }

private:
    EntryPass& pass_;
};

// Faces of a batch, and batches waiting for the entry pass besides the one
// it works on.
constexpr std::size_t faces_per_batch = 4096;
constexpr std::size_t corners_per_batch = 8 * faces_per_batch;
constexpr std::size_t positions_per_batch = 16384;
constexpr std::size_t batches_waiting = 4;

class ObjImport : public interchange::ObjConsumer {
public:
    ObjImport(const Options& options, MaterialChooser& chooser, MeshRecords& records, bool batched)
        : options_(options), chooser_(chooser), records_(records), pass_(records) {
        if (batched)
            work_ = std::make_unique<objfile::OrderedWork<EntryWorker, FaceBatch, bool>>(
                1, [this] { return std::make_unique<EntryWorker>(pass_); });
        room_ = records_.file().data_length();
    }

    // Waits for the faces handed on to have their records.
    void finish() {
        hand_on_batch();
        while (work_ && work_->pending() > 0) work_->next();
        pass_.finish();
    }

    void materials(std::vector<interchange::MtlMaterial> library) override {
        for (auto& m : library) {
            ModelMaterial material{m.name, std::nullopt, m.textured};
            if (m.kd) {
                LinearColour c = *m.kd;
                if (options_.srgb_kd)
                    for (double& component : c) component = srgb_to_linear(component);
                material.colour = c;
            }
            library_[m.name] = std::move(material);
        }
    }

    void position(const std::array<double, 3>& xyz, std::int64_t line) override {
        std::array<std::int32_t, 3> values{};
        for (int axis = 0; axis < 3; ++axis) values[axis] = stored(xyz[axis], axis, line);
        ++positions_;
        if (work_) {
            batch_.positions.push_back(values);
            if (batch_.positions.size() >= positions_per_batch) hand_on_batch();
        } else {
            pass_.add_position(values);
        }
    }

    void texcoord(const std::array<double, 2>& uv, std::int64_t) override { texcoords_.push_back(uv); }

    void expect_material(std::size_t hash) override { chosen_.expect(hash); }

    void use_material(std::string_view name, std::size_t hash, std::int64_t) override {
        // Runs of faces change their material often: each name is looked up
        // once, without a copy of it.
        if (auto known = chosen_.find(name, hash)) {
            current_ = known;
            return;
        }
        auto found = library_.find(std::string(name));
        current_ = chooser_.choose(found != library_.end() ? found->second : ModelMaterial{std::string(name), std::nullopt, false});
        chosen_.add(name, hash, *current_);
    }

    void face(std::span<const interchange::ObjCorner> corners, std::int64_t line) override {
        if (static_cast<std::int64_t>(corners.size()) > max_corners)
            fail(line, "face of " + std::to_string(corners.size()) + " corners: an object file's faces have at most " +
                           std::to_string(max_corners));
        // Faces before the first `usemtl` have no material.
        if (!current_) current_ = chooser_.choose(ModelMaterial{});
        if (work_ && may_batch(corners.size())) return batch_face(corners, line);
        // Near the size limit a face's faults come in the order of its
        // corners: each corner's word is judged before the entry of the
        // one before it may pass the limit.
        finish();
        work_.reset();
        pass_.begin_face();
        for (const auto& corner : corners) {
            std::int32_t word = 0;
            if (!pass_.kept(corner.position, corner.texcoord, current_->texture)) word = texture_of(corner, line);
            pass_.add_corner(entry_corner(corner, word), current_->texture);
        }
        pass_.end_face(current_->polygon);
    }

private:
    [[noreturn]] void fail(std::int64_t line, const std::string& what) const {
        fatalexit(options_.model + ":" + std::to_string(line) + ": " + what + "\n");
    }

    // Whether a face of this many corners can have its records made on the
    // entry pass's thread: when the file cannot pass its size limit by
    // the faces so far, even were each of their corners a new entry, so
    // that the entry pass cannot fail.
    bool may_batch(std::size_t corners) {
        auto n = static_cast<std::int64_t>(corners);
        std::int64_t fixed = current_->polygon.tmap ? objfile::T02_HEADER::size : objfile::T01_HEADER::size;
        room_ += objfile::record_word_size + fixed + n * (objfile::record_word_size + objfile::vertex_entry_size);
        return room_ <= objfile::ObjectFileBuilder::max_data_length;
    }

    void batch_face(std::span<const interchange::ObjCorner> corners, std::int64_t line) {
        for (const auto& corner : corners) batch_.corners.push_back(entry_corner(corner, known_texture_of(corner, line)));
        batch_.faces.push_back({current_->polygon, current_->texture, static_cast<std::uint32_t>(corners.size())});
        if (batch_.faces.size() >= faces_per_batch) hand_on_batch();
    }

    void hand_on_batch() {
        if (!work_ || (batch_.faces.empty() && batch_.positions.empty())) return;
        if (work_->pending() >= batches_waiting) work_->next();
        work_->submit(std::move(batch_));
        batch_ = FaceBatch();
        batch_.faces.reserve(faces_per_batch);
        batch_.corners.reserve(corners_per_batch);
    }

    EntryCorner entry_corner(const interchange::ObjCorner& corner, std::int32_t word) const {
        return {corner.position, corner.texcoord, word};
    }

    std::int32_t stored(double value, int axis, std::int64_t line) const {
        Coordinate c = coordinate(value, options_.scale);
        if (c.fit == Coordinate::Fit::exact || c.fit == Coordinate::Fit::clamped) return c.value;
        std::string what = "vertex " + std::to_string(positions_ + 1) + ": " + "xyz"[axis] + " ";
        char number[32];
        auto end = std::to_chars(number, number + sizeof number, value).ptr;
        what += std::string(number, end);
        if (c.fit == Coordinate::Fit::beyond) fail(line, what + " is beyond the 32-bit values of an object file");
        fail(line, what + " cannot be stored: its value " + std::to_string(c.value) +
                       " would end the vertex table (values below " + std::to_string(lowest_vertex_value) +
                       " cannot be stored)");
    }

    // The texture coordinates of a textured corner as the halves of its
    // texture word.
    std::array<double, 2> texture_uv(const interchange::ObjCorner& corner) const {
        auto uv = texcoords_[static_cast<std::size_t>(corner.texcoord)];
        if (current_->texture == MaterialChoice::Texture::texels) {
            uv[0] = std::round(uv[0] * options_.texture_size->first);
            uv[1] = std::round((1.0 - uv[1]) * options_.texture_size->second);
        }
        return uv;
    }

    // The texture word of a corner, kept by texture coordinates with the
    // way they are read: most corners repeat one.
    std::int32_t known_texture_of(const interchange::ObjCorner& corner, std::int64_t line) {
        if (corner.texcoord < 0 || current_->texture == MaterialChoice::Texture::none) return 0;
        auto t = static_cast<std::size_t>(corner.texcoord);
        if (words_.size() <= t) words_.resize(texcoords_.size(), {MaterialChoice::Texture::none, 0});
        auto& [texture, word] = words_[t];
        if (texture != current_->texture) {
            word = texture_of(corner, line);
            texture = current_->texture;
        }
        return word;
    }

    std::int32_t texture_of(const interchange::ObjCorner& corner, std::int64_t line) const {
        if (corner.texcoord < 0 || current_->texture == MaterialChoice::Texture::none) return 0;
        auto uv = texture_uv(corner);
        std::string why;
        auto word = texture_word(uv[0], uv[1], why);
        if (!word) {
            char u[32], v[32];
            auto ue = std::to_chars(u, u + sizeof u, uv[0]).ptr;
            auto ve = std::to_chars(v, v + sizeof v, uv[1]).ptr;
            fail(line, "texture coordinates " + std::to_string(corner.texcoord + 1) + " (" + std::string(u, ue) + " " +
                           std::string(v, ve) + ") " + why);
        }
        return *word;
    }

    const Options& options_;
    MaterialChooser& chooser_;
    MeshRecords& records_;
    // The material of the faces from here on, a copy of its choice, which
    // is read at every corner.
    std::optional<MaterialChoice> current_;
    std::unordered_map<std::string, ModelMaterial> library_;
    ChosenMaterials chosen_;
    std::int64_t positions_ = 0;
    std::vector<std::array<double, 2>> texcoords_;
    std::vector<std::pair<MaterialChoice::Texture, std::int32_t>> words_;  // by texture coordinates
    // The data the file would have were every corner so far a new entry.
    std::int64_t room_ = 0;
    EntryPass pass_;
    FaceBatch batch_;
    // The entry pass's thread, which ends before the pass goes; none once
    // the faces are no longer batched.
    std::unique_ptr<objfile::OrderedWork<EntryWorker, FaceBatch, bool>> work_;
};

}  // namespace

void import_obj(const Options& options, MaterialChooser& chooser, MeshRecords& records, bool batched) {
    ObjImport import(options, chooser, records, batched);
    interchange::read_obj(options.model, import);
    import.finish();
}

}  // namespace meshimport
