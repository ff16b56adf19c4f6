/*
 * Sorts an argument list into a CommandLine in one pass, then answers queries about the options
 * found. An argument is tried as an operand, the end mark, help or version, an exact option name
 * and last a joined name and value. Faults are recorded, not thrown, so the caller must look at
 * `fault`.
 */
#include "objfile/command_line.hpp"

#include <algorithm>

namespace objfile {

namespace {

bool looks_like_option(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-'; }

const OptionName* known_option(std::string_view name, std::span<const OptionName> known) {
    auto it = std::find_if(known.begin(), known.end(), [&](const OptionName& o) { return o.name == name; });
    return it == known.end() ? nullptr : &*it;
}

// `--name=value` for a known long option with a value: its name's length.
std::optional<std::size_t> joined_value_at(const std::string& arg, std::span<const OptionName> known) {
    auto equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string::npos) return std::nullopt;
    const OptionName* option = known_option(std::string_view(arg).substr(0, equals), known);
    // A flag or an option with several values cannot be joined, so `--flag=x` finds no match here.
    if (option == nullptr || option->values != 1) return std::nullopt;
    return equals;
}

}  // namespace

std::size_t CommandLine::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(options.begin(), options.end(), [&](const Given& g) { return g.name == name; }));
}

std::optional<std::string> CommandLine::last_value(std::string_view name) const {
    // Searched from the back, so the last use wins. A flag without values gives an empty string,
    // which keeps "given" apart from nullopt.
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->name == name) return it->values.empty() ? std::string() : it->values[0];
    return std::nullopt;
}

CommandLine read_command_line(const std::vector<std::string>& args, std::span<const OptionName> known) {
    CommandLine line;
    auto fault = [&](std::string message) {
        if (!line.fault) line.fault = std::move(message);
    };
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_end || !looks_like_option(a)) {
            line.operands.push_back(a);
        } else if (a == "--") {
            options_end = true;
        } else if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--version" || a == "-V") {
            line.version = true;
        } else if (const OptionName* option = known_option(a, known)) {
            // With two values wanted at i = 3 of 5 arguments, 5 - 1 - 3 leaves 1, a fault. The
            // subtraction cannot wrap, because i is below the size.
            if (args.size() - 1 - i < option->values) {
                fault("Option " + a + " needs a value\n");
                break;
            }
            line.options.push_back({a, {args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        args.begin() + static_cast<std::ptrdiff_t>(i + option->values) + 1}});
            i += option->values;
        } else if (auto equals = joined_value_at(a, known)) {
            line.options.push_back({a.substr(0, *equals), {a.substr(*equals + 1)}});
        } else {
            // Reading goes on here, so a later help flag is still noticed.
            fault("Unknown option " + a + "\n");
        }
    }
    return line;
}

}  // namespace objfile
