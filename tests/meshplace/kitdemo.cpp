// A small program on the screen kit, for tests that run it with keys piped on
// standard input or in a real terminal:
//
//   kitdemo box [MESSAGE]            a message box; prints the key that closed it
//   kitdemo field [OPTIONS] [TEXT]   an input field of 12 cells at column 35, row 3;
//                                    prints the text and the ending key. OPTIONS:
//                                    -d digits only, -c clear on first key, -D date mode
//   kitdemo fail [MESSAGE]           shows a line, then ends through prgerror
//   kitdemo keys                     reads keys up to Enter; prints their key codes
//
// What it prints goes to standard output after the terminal is given back.
#include <cstdio>
#include <string>
#include <vector>

#include "objfile/file_access.hpp"
#include "meshplace/field.hpp"
#include "meshplace/kit.hpp"
#include "objfile/fatal.hpp"

namespace {

using meshplace::Kit;

constexpr std::string_view usage = "Usage: kitdemo box|field|fail|keys [options] [text]\n";

// The text with bytes outside printable ASCII as \xNN.
std::string visible(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

void start(Kit& kit, const std::string& title) {
    kit.initscrmode();
    kit.sv_cursor();
    kit.putxyoutstr(1, 1, "Kit demo: " + title);
    kit.putxyoutstr(1, 2, std::string_view("Gr\x81\xE1" "e: \x84\x94\x81 \x8E\x99\x9A"));
}

void finish(Kit& kit) {
    kit.rs_cursor();
    kit.normal();
    kit.set_background_black();
    kit.clear_screen();
}

struct FieldOptions {
    int digits = 0, clear = 0, date = 0;
    std::string text = "         100";
};

FieldOptions field_options(const std::vector<std::string>& args) {
    FieldOptions options;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "-d") options.digits = 1;
        else if (args[i] == "-c") options.clear = 1;
        else if (args[i] == "-D") options.date = 1;
        else options.text = args[i];
    }
    return options;
}

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    std::string mode = args.size() > 1 ? args[1] : "";
    std::string argument = args.size() > 2 ? args[2] : "";
    std::string report;
    int status = 0;
    if (mode == "box") {
        status = meshplace::run_on_screen(out, err, [&](Kit& kit) {
            start(kit, "message box");
            kit.meldbox(argument.empty() ? "Hello from the screen kit" : argument);
            finish(kit);
            report = "key " + std::to_string(kit.LAST_KEY) + "\n";
        });
    } else if (mode == "field") {
        FieldOptions options = field_options(args);
        status = meshplace::run_on_screen(out, err, [&](Kit& kit) {
            start(kit, "input field");
            kit.putxyoutstr(30, 3, "new: ");
            kit.NUR_ZAHLEN = options.digits;
            kit.CLR_INP = options.clear;
            kit.DATE = options.date;
            std::string text = options.text;
            meshplace::getxyinpstr(kit, 35, 3, 12, text);
            finish(kit);
            report = "text [" + visible(text) + "] key " + std::to_string(kit.LAST_KEY) + "\n";
        });
    } else if (mode == "keys") {
        status = meshplace::run_on_screen(out, err, [&](Kit& kit) {
            start(kit, "keys up to Enter");
            report = "keys";
            int key = 0;
            while (key != meshplace::keys::enter) {
                key = kit.getkey();
                report += ' ';
                report += std::to_string(key);
            }
            finish(kit);
            report += "\n";
        });
    } else if (mode == "fail") {
        status = meshplace::run_on_screen(out, err, [&](Kit& kit) {
            start(kit, "failure");
            kit.prgerror(argument.empty() ? std::string() : argument + "\n");
        });
    } else {
        return objfile::abnormal_end(objfile::Fatal(std::string(usage)), err);
    }
    if (status == 0 && !out.write(report.data(), report.size())) status = objfile::exit_abnormal;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    objfile::FdSink out(1);
    objfile::FdSink err(2);
    return run(objfile::program_arguments(argc, argv), out, err);
}
