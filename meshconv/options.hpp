// The command line of the converter:
//   meshconv [-o OUTPUT] [--format 3dv|obj|glb] [--scene] FILE
//   meshconv --help | --version
// Options stand before or after FILE, "--" ends them, --help and --version
// (-h, -V) win over everything else. A single argument is the object file,
// whatever it looks like, as it always was; only those four spellings alone
// mean something else.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace meshconv {

enum class Format { threedv, obj, glb };

struct Options {
    enum class Action { convert, help, version };
    Action action = Action::convert;
    std::string input;
    // The output's path: as given with -o, else beside the input under the
    // 3DV name rule with the format's extension.
    std::string output;
    Format format = Format::threedv;
    bool scene = false;
};

// The options of `args` (args[0] is the name the tool was started under).
// A usage error raises its message; a wrong count of object files gives the
// converter's usage line, as it always did.
Options parse_options(const std::vector<std::string>& args);

// The text of `meshconv --help`.
extern const char* const help_text;

// The output path beside `input` for `format`: `car.3do` gives `car.3DV`,
// `car.obj` and `car.glb`.
std::string default_output(const std::string& input, Format format);

// The path of the material library of the OBJ file `obj_path`: its `.obj`
// (any letter case) replaced by `.mtl`, or `.mtl` appended.
std::string material_library_path(const std::string& obj_path);

}  // namespace meshconv
