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

// An option a tool knows. An option with a value takes the next argument
// (whatever it looks like), or, for a long option, `--name=value`.
struct OptionName {
    std::string_view name;
    bool takes_value = false;
};

struct CommandLine {
    struct Given {
        std::string name;
        std::string value;  // empty for an option without a value
    };
    bool help = false;
    bool version = false;
    std::vector<Given> options;  // in the order given
    std::vector<std::string> operands;
    // The first argument that is no option of the tool, or an option whose
    // value is missing, as the message that says so; nullopt when none.
    std::optional<std::string> fault;

    std::size_t count(std::string_view name) const;
    // The value given last to the option, or nullopt when it is not given.
    std::optional<std::string> last_value(std::string_view name) const;
};

// Reads `args` (args[0] is the name the tool was started under).
CommandLine read_command_line(const std::vector<std::string>& args, std::span<const OptionName> known);

}  // namespace objfile
