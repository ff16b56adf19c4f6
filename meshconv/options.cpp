/*
 * Turns the command line into an Options value and derives the output names. parse_options settles
 * the action first, then the input, the format and last the output, since a default output name
 * depends on the format. Formats come from --format or the output's extension, both looked up
 * through format_named, so letter case does not matter in either. Errors end the tool through
 * fatalexit.
 */
#include "meshconv/options.hpp"

#include <string_view>

#include "meshconv/outfiles.hpp"
#include "objfile/command_line.hpp"
#include "objfile/fatal.hpp"

namespace meshconv {

using objfile::fatalexit;

const char* const help_text =
    "Usage: meshconv [-o OUTPUT] [--format 3dv|obj|glb] [--scene] FILE\n"
    "Converts the object file FILE into a 3DV text mesh, a Wavefront OBJ file with its\n"
    "MTL material library, or a glTF 2.0 binary file (.glb).\n"
    "\n"
    "  -o OUTPUT        write to OUTPUT; without it the output goes beside FILE: the name\n"
    "                   up to its first '.' with .3DV, .obj (and .mtl) or .glb appended;\n"
    "                   '-' is standard output (3DV or glb)\n"
    "  --format FORMAT  3dv, obj or glb; without it taken from OUTPUT's extension\n"
    "                   (.3dv, .obj, .glb in any letter case), else 3dv\n"
    "  --scene          glb only (the format without --format or an extension of\n"
    "                   OUTPUT): every placed object file, found beside FILE, is\n"
    "                   converted and shown at its placement\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version of meshtools\n"
    "\n"
    "Options may follow FILE; \"--\" ends them. A single argument is always FILE,\n"
    "unless it is -h, --help, -V or --version.\n"
    "\n"
    "A failure prints one message line and \"Abnormal program termination\" on standard\n"
    "error and ends with status 3; nothing is left behind.\n";

namespace {

constexpr const char* files_usage = "meshconv objefile.3do\n";

std::string lower(std::string_view s) {
    std::string l(s);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return l;
}

// Returns nullopt for an unknown name, and the callers word their own error.
std::optional<Format> format_named(std::string_view name) {
    std::string n = lower(name);
    if (n == "3dv") return Format::threedv;
    if (n == "obj") return Format::obj;
    if (n == "glb") return Format::glb;
    return std::nullopt;
}

// The extension of the file-name part of `path`, without its '.'; nullopt
// when the name holds no '.'.
std::optional<std::string> extension_of(const std::string& path) {
    // The directory part is cut off first, so the '.' in "out.d/mesh" is not taken for the start
    // of an extension.
    std::string name = path.substr(directory_part(path).size());
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return name.substr(dot + 1);
}

// The format OUTPUT's extension names; `unnamed` when it has none.
Format format_of_output(const std::string& output, Format unnamed) {
    auto extension = extension_of(output);
    // "-" holds no '.', so standard output gets `unnamed` as well. A name ending in '.' has an
    // empty extension, which is refused below as unknown.
    if (!extension) return unnamed;
    auto format = format_named(*extension);
    if (!format) fatalexit("Unknown output extension in " + output + ": use .3dv, .obj or .glb, or --format\n");
    return *format;
}

// The names must match the strings parse_options asks for: -o and --format are read back by value,
// --scene is only counted.
constexpr objfile::OptionName converter_options[] = {{"-o", 1}, {"--format", 1}, {"--scene"}};

}  // namespace

std::string default_output(const std::string& input, Format format) {
    std::string name = output_name(input);  // ends in ".3DV"
    switch (format) {
    case Format::threedv: return name;
    // Cuts the four characters of ".3DV", so "ship.3DV" becomes "ship.obj".
    case Format::obj: return name.substr(0, name.size() - 4) + ".obj";
    case Format::glb: return name.substr(0, name.size() - 4) + ".glb";
    }
    return name;
}

std::string material_library_path(const std::string& obj_path) {
    auto extension = extension_of(obj_path);
    // Only an obj extension is replaced: "ship.OBJ" gives "ship.mtl", while "ship.v2" gives
    // "ship.v2.mtl". The 4 is the '.' and three letters.
    if (extension && lower(*extension) == "obj") return obj_path.substr(0, obj_path.size() - 4) + ".mtl";
    return obj_path + ".mtl";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    objfile::CommandLine line = objfile::read_command_line(args, converter_options);
    if (line.help) o.action = Options::Action::help;
    else if (line.version) o.action = Options::Action::version;
    // Help and version return before faults and operands are looked at, so neither needs a FILE.
    if (o.action != Options::Action::convert) return o;
    // args[0] is not an operand, so size 2 means a single argument. It is taken as FILE even if it
    // looks like an option, which is why this comes before the fault check.
    if (args.size() == 2) {
        o.input = args[1];
        o.output = default_output(o.input, o.format);
        return o;
    }
    if (line.fault) fatalexit(*line.fault);
    if (line.operands.size() != 1) fatalexit(files_usage);

    o.input = line.operands[0];
    o.scene = line.count("--scene") > 0;
    // A scene is only ever glb: --scene alone asks for it.
    Format unnamed = o.scene ? Format::glb : Format::threedv;
    auto output = line.last_value("-o");
    // --format wins over the extension, which is then not examined: "-o mesh.dat --format obj" is
    // accepted, while "-o mesh.dat" alone is refused.
    if (auto format_name = line.last_value("--format")) {
        auto format = format_named(*format_name);
        if (!format) fatalexit("Unknown format " + *format_name + ": use 3dv, obj or glb\n");
        o.format = *format;
    } else {
        o.format = output ? format_of_output(*output, unnamed) : unnamed;
    }
    // Checked once the format is settled, so it catches both "--scene --format obj" and "--scene
    // -o ship.obj".
    if (o.scene && o.format != Format::glb) fatalexit("--scene needs the glb format\n");
    o.output = output ? *output : default_output(o.input, o.format);
    return o;
}

}  // namespace meshconv
