/*
 * Turns the argument list into an Options value in one pass from left to right; an argument it
 * cannot use ends the pass through fatalexit. The number readers take the whole text or refuse it.
 * Checks that span several arguments wait until the pass is over, and the output path comes last
 * because it may be derived from the model's.
 */
#include "meshimport/options.hpp"

#include <charconv>
#include <cmath>

#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"

namespace meshimport {

using objfile::fatalexit;

// The text repeats values kept elsewhere: the default scale in Options and the .3DO ending in
// default_output. Change them together.
const char* const help_text =
    "Usage: meshimport [-o OUTPUT] [options] MODEL.obj|MODEL.glb|MODEL.gltf\n"
    "Builds a new object file from a Wavefront OBJ model and its MTL materials, or from\n"
    "a glTF 2.0 model: a vertex entry for every distinct vertex, a polygon record for\n"
    "every face, a placement record for every placement node.\n"
    "\n"
    "  -o OUTPUT            write to OUTPUT; without it the object file goes beside MODEL:\n"
    "                       the name up to its first '.' with .3DO appended\n"
    "  --force              replace OUTPUT when it exists (never while meshplace edits it)\n"
    "  --scale FACTOR       object-file units per model unit (default 100000)\n"
    "  --srgb               the model's Kd colours are sRGB values (default: linear)\n"
    "  --triangles          glTF: every triangle a face of its own, not merged into\n"
    "                       flat convex polygons (faces listed in extras.corners aside)\n"
    "  --tmap T             textured materials of other names get texture map T ...\n"
    "  --texture-size W H   ... and their texture coordinates (0 to 1) become texels\n"
    "                       of a W x H texture\n"
    "  --help               show this text\n"
    "  --version            show the version of meshtools\n"
    "\n"
    "Materials named colour_<N> or tmap_<T>_colour_<N> (as meshconv's exports name them)\n"
    "give colour N and texture map T; any other material gets the nearest entry of the\n"
    "colour table, and a line on standard output says which.\n"
    "\n"
    "A failure prints one message line and \"Abnormal program termination\" on standard\n"
    "error and ends with status 3; nothing is written.\n";

namespace {

// Same wording as the first line of help_text; shown when the number of models is not exactly one.
constexpr const char* usage_line = "Usage: meshimport [-o OUTPUT] [options] MODEL.obj|MODEL.glb|MODEL.gltf\n";

// Reads `text` independently of the locale, exponents included: "1e5" gives 100000.
double positive_number(const std::string& option, const std::string& text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer catches trailing characters, as in "2x", where the parse itself succeeds
    // with 2. from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        fatalexit("Option " + option + " needs a positive number, not " + text + "\n");
    return value;
}

// `least` sets the lower bound and also picks the wording of the message. With the smallest 32-bit
// value as `least` only the range of the type limits the number; 2147483648 is refused through
// `ec`.
std::int32_t integer(const std::string& option, const std::string& text, std::int32_t least) {
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < least)
        fatalexit("Option " + option + " needs " + (least > 0 ? "a positive" : "a 32-bit") + " integer, not " + text + "\n");
    return value;
}

}  // namespace

std::string default_output(const std::string& model) {
    std::size_t start = objfile::file_name_start(model);
    std::string dir = model.substr(0, start);
    std::string name = model.substr(start);
    // Only the file name is searched, so a dot in a directory does not count: `v1.2/car.low.obj`
    // gives `v1.2/car.3DO`.
    auto dot = name.find('.');
    // A name that begins with a dot has nothing before it to keep, so `.obj` becomes `OBJECT.3DO`;
    // a name without a dot is kept whole.
    if (dot == std::string::npos || dot == 0) return dir + (dot == 0 ? "OBJECT" : name) + ".3DO";
    return dir + name.substr(0, dot) + ".3DO";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> models;
    std::optional<std::string> output;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` on to the value, and the loop's own step then passes it. The value is taken
        // whatever it looks like, so `--tmap -5` gives -5 and is not read as an option.
        auto value = [&](const std::string& option) {
            if (i + 1 >= args.size()) fatalexit("Option " + option + " needs a value\n");
            return args[++i];
        };
        // A lone "-" counts as a model, and so does everything after "--". The size test comes
        // before the look at the first character.
        if (options_end || a.size() < 2 || a[0] != '-') models.push_back(a);
        else if (a == "--") options_end = true;
        else if (a == "-o") output = value(a);
        else if (a == "--force") o.force = true;
        else if (a == "--scale") o.scale = positive_number(a, value(a));
        else if (a == "--srgb") o.srgb_kd = true;
        else if (a == "--triangles") o.triangles = true;
        else if (a == "--tmap") o.tmap = integer(a, value(a), std::numeric_limits<std::int32_t>::min());
        else if (a == "--texture-size") {
            // Each call of `value` uses up one argument, so the width has to be read before the
            // height.
            std::int32_t w = integer(a, value(a), 1);
            std::int32_t h = integer(a, value(a), 1);
            o.texture_size = {w, h};
        } else if (a == "--help") o.action = Options::Action::help;
        else if (a == "--version") o.action = Options::Action::version;
        else fatalexit("Unknown option " + a + "\n");
    }
    // Help and version need no model, so they leave before the checks below, with `model` and
    // `output` unset. The loop has still run to its end: a bad option beside --help is an error,
    // and the later of --help and --version wins.
    if (o.action != Options::Action::import) return o;
    if (models.size() != 1) fatalexit(usage_line);
    // Both or neither: the comparison is true when exactly one of the two was given.
    if (o.tmap.has_value() != o.texture_size.has_value()) fatalexit("--tmap and --texture-size go together\n");
    o.model = models[0];
    o.output = output ? *output : default_output(o.model);
    return o;
}

}  // namespace meshimport
