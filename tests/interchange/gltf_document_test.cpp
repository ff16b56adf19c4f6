// The glTF document reader reads the plain lists of `corners` keys ahead
// of the JSON parser: the document it makes is the one the parser alone
// makes (the lists read ahead only in a text without the escape \u0000,
// which turns the reading ahead off), and a text parses with it exactly
// when it parses without it.
#include <gtest/gtest.h>

#include <string>

#include "interchange/gltf_document.hpp"

namespace {

using interchange::read_gltf_document;

// The document's kept tree and face sizes as text, or "no parse".
std::string shown(const std::string& text) {
    auto document = read_gltf_document(text);
    if (!document) return "no parse";
    std::string shown = document->tree.dump();
    for (const auto& [place, list] : document->corners) {
        shown.append(" | ").append(std::to_string(place.first)).append(".").append(std::to_string(place.second));
        shown.append(list.bad ? " bad:" : ":");
        for (std::uint32_t n : list.sizes) shown.append(" ").append(std::to_string(n));
    }
    return shown;
}

// A document of one mesh of two primitives with `extras` for the second,
// `more` after the meshes.
std::string model(const std::string& extras, const std::string& more = "") {
    return R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{"POSITION":0},"extras":{"corners":[3,4]}},)"
           R"({"attributes":{"POSITION":0},"extras":)" + extras + "}]}]" + more + "}";
}

TEST(GltfDocument, ListsReadAheadGiveWhatTheParserGives) {
    const std::string cases[] = {
        model(R"({"corners":[5,3,4]})"),
        model("{\"corners\" :\n [ 5 ,\t3 , 4 ] }"),
        model(R"({"corners":[0, 1, 2, 3, 1073741824, 1073741825, 999999999999999999]})"),
        model(R"({"corners":[9999999999999999999999]})"),
        model(R"({"corners":[-3, 4]})"),
        model(R"({"corners":[3.0, 4]})"),
        model(R"({"corners":[1e2]})"),
        model(R"({"corners":[]})"),
        model(R"({"corners":[[3], 4]})"),
        model(R"({"corners":[4], "corners":[3, 3]})"),
        model(R"({"corners":[4], "corners":"many"})"),
        model(R"({"corn\u0065rs":[4]})"),
        model(R"({"note":"\"corners\":[7]", "corners":[6]})"),
        model(R"({"corners":[4]})", R"(,"extensionsRequired":[{"corners":[3, 4]}, "corners"])"),
        model(R"({"corners":[4]})", R"(,"nodes":[{"extras":{"orientation":{"corners":[1,2,3]},"position":[1,2,3]}}])"),
        model(R"({"corners":[4]})", R"(,"meshes":[{"primitives":[{"extras":{"corners":[8]}}]}])"),
        // Texts that do not parse, nor without the reading ahead.
        model(R"({"corners":[03]})"),
        model(R"({"corners":[3,]})"),
        model(R"({"corners":[3 4]})"),
        model(R"({"corners":[3,4)"),
        model(R"({"corners":[3],})"),
        model(R"({"corners":[3]})", "]"),
        R"({"meshes":[{"primitives":[{"extras":{"corners":[3,4])",
        R"({"meshes":[{"primitives":[{"extras":{"corners":[3,4]}}]}]} [3])",
        R"({"name":"open, "corners":[3]})",
        R"(["corners":[3]])",
    };
    for (const std::string& text : cases) {
        // "\u0000" in the text turns the reading ahead off; the member it
        // is in is passed over.
        std::string plain;
        if (text[0] == '{') {
            plain.append(R"({"pad":"\u0000",)");
            plain.append(text, 1, std::string::npos);
        } else {
            plain.append(text).append(R"( "\u0000")");
        }
        EXPECT_EQ(shown(text), shown(plain)) << text;
    }
    // The lists do reach the document.
    EXPECT_EQ(shown(model(R"({"corners":[5,3,4]})")).substr(shown(model(R"({"corners":[5,3,4]})")).find(" | ")),
              " | 0.0: 3 4 | 0.1: 5 3 4");
}

}  // namespace
