#include "meshconv/options.hpp"

#include <string_view>

#include "meshconv/outfiles.hpp"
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
    "  --scene          glb only: every placed object file, found beside FILE, is\n"
    "                   converted and shown at its placement\n"
    "  --help           show this text\n"
    "  --version        show the version of meshtools\n"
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
    std::string name = path.substr(directory_part(path).size());
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return name.substr(dot + 1);
}

Format format_of_output(const std::string& output) {
    auto extension = extension_of(output);
    if (!extension) return Format::threedv;
    auto format = format_named(*extension);
    if (!format) fatalexit("Unknown output extension in " + output + ": use .3dv, .obj or .glb, or --format\n");
    return *format;
}

struct Parsed {
    std::vector<std::string> files;
    std::optional<std::string> output;
    std::optional<std::string> format;
    bool scene = false;
    bool help = false;
    bool version = false;
};

Parsed parse_arguments(const std::vector<std::string>& args) {
    Parsed p;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const std::string& option) {
            if (i + 1 >= args.size()) fatalexit("Option " + option + " needs a value\n");
            return args[++i];
        };
        if (options_end || a.size() < 2 || a[0] != '-') p.files.push_back(a);
        else if (a == "--") options_end = true;
        else if (a == "-o") p.output = value(a);
        else if (a == "--format") p.format = value(a);
        else if (a.starts_with("--format=")) p.format = a.substr(9);
        else if (a == "--scene") p.scene = true;
        else if (a == "--help") p.help = true;
        else if (a == "--version") p.version = true;
        else fatalexit("Unknown option " + a + "\n");
    }
    return p;
}

}  // namespace

std::string default_output(const std::string& input, Format format) {
    std::string name = output_name(input);  // ends in ".3DV"
    switch (format) {
    case Format::threedv: return name;
    case Format::obj: return name.substr(0, name.size() - 4) + ".obj";
    case Format::glb: return name.substr(0, name.size() - 4) + ".glb";
    }
    return name;
}

std::string material_library_path(const std::string& obj_path) {
    auto extension = extension_of(obj_path);
    if (extension && lower(*extension) == "obj") return obj_path.substr(0, obj_path.size() - 4) + ".mtl";
    return obj_path + ".mtl";
}

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    if (args.size() == 2 && args[1] == "--help") o.action = Options::Action::help;
    else if (args.size() == 2 && args[1] == "--version") o.action = Options::Action::version;
    if (args.size() == 2) {
        o.input = args[1];
        o.output = default_output(o.input, o.format);
        return o;
    }
    Parsed p = parse_arguments(args);
    if (p.help) o.action = Options::Action::help;
    else if (p.version) o.action = Options::Action::version;
    if (o.action != Options::Action::convert) return o;
    if (p.files.size() != 1) fatalexit(files_usage);

    o.input = p.files[0];
    if (p.format) {
        auto format = format_named(*p.format);
        if (!format) fatalexit("Unknown format " + *p.format + ": use 3dv, obj or glb\n");
        o.format = *format;
    } else if (p.output) {
        o.format = format_of_output(*p.output);
    }
    o.scene = p.scene;
    if (o.scene && o.format != Format::glb) fatalexit("--scene needs the glb format\n");
    o.output = p.output ? *p.output : default_output(o.input, o.format);
    return o;
}

}  // namespace meshconv
