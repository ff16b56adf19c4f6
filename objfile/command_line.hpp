// The command line as the tools read it, one convention for all of them:
// options stand before or after the files, "--" ends the options, an
// argument that begins with '-' (other than "-" itself) before "--" is an
// option, and --help (-h) and --version (-V) win over everything else.
// Each tool decides what its options mean and which command lines that
// worked before this convention keep their old meaning.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace objfile {

// An option a tool knows. An option with values takes as many of the next
// arguments (whatever they look like); a long option with one value also
// takes it as `--name=value`.
struct OptionName {
    std::string_view name;
    std::size_t values = 0;
};

struct CommandLine {
    struct Given {
        std::string name;
        std::vector<std::string> values;
    };
    bool help = false;
    bool version = false;
    std::vector<Given> options;  // in the order given
    std::vector<std::string> operands;
    // The first argument that is no option of the tool, or an option whose
    // value is missing, as the message that says so; nullopt when none.
    std::optional<std::string> fault;

    std::size_t count(std::string_view name) const;
    // The (first) value given last to the option, or nullopt when it is not
    // given.
    std::optional<std::string> last_value(std::string_view name) const;
};

// Reads `args` (args[0] is the name the tool was started under).
CommandLine read_command_line(const std::vector<std::string>& args, std::span<const OptionName> known);

}  // namespace objfile
