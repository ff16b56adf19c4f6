// The text listing that a JSON listing stands for, rebuilt from the parsed
// document alone: the tests and the fuzz target compare it with the text
// listing of the same file, record for record. It reads only what the
// document says, so a record that lacks a value, has one too many or has a
// wrong one shows up as a difference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "objfile/cp437.hpp"

namespace testsupport {

// The code page 437 bytes of a UTF-8 name; throws on a character outside
// the code page.
inline std::string cp437_bytes(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t ch = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k) ch = ch << 6 | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
        i += length;
        if (ch < 0x80) {
            bytes += static_cast<char>(ch);
            continue;
        }
        auto code = objfile::unicode_to_cp437(ch);
        if (!code) throw std::runtime_error("a name character outside code page 437");
        bytes += static_cast<char>(*code);
    }
    return bytes;
}

inline std::string json_record_as_text(const nlohmann::json& r) {
    char head[40];
    std::snprintf(head, sizeof head, "\n[%6lu] Type %2d", r.at("offset").get<unsigned long>(), r.at("type").get<int>());
    std::string text = head;
    auto number = [](const nlohmann::json& v) { return std::to_string(v.get<std::int32_t>()); };
    // Appends the pieces one by one.
    auto add = [&](std::initializer_list<std::string_view> pieces) {
        for (auto piece : pieces) text.append(piece);
    };
    auto colour = [&] {
        if (r.contains("colour")) add({" colour=", number(r["colour"])});
    };
    auto corners = [&](bool textured) {
        if (!r.contains("corners")) return;
        for (const auto& c : r["corners"]) {
            add({" (", number(c.at("x")), ",", number(c.at("y")), ",", number(c.at("z"))});
            if (textured) add({" {", number(c.at("texture").at(0)), ",", number(c.at("texture").at(1)), "}"});
            text += ")";
        }
    };
    auto name = [&](const char* key) {
        if (r.contains(key)) add({" ", cp437_bytes(r[key].at("name").get<std::string>())});
    };
    // The values of "values", the first `plain` of them unbracketed.
    auto values = [&](std::size_t plain) {
        if (!r.contains("values")) return;
        std::size_t k = 0;
        for (const auto& v : r["values"]) {
            bool bracketed = k++ >= plain;
            text += bracketed ? " [" : " ";
            text += number(v);
            if (bracketed) text += ']';
        }
    };
    auto triple = [&](const char* key) {
        if (!r.contains(key)) return;
        add({" ", key, "=("});
        std::size_t k = 0;
        for (const auto& v : r[key]) {
            if (k++) text += ',';
            text += number(v);
        }
        if (k == 3) text += ")";
    };
    constexpr std::size_t all = SIZE_MAX;
    switch (r.at("type").get<int>()) {
    case 1: colour(); corners(false); break;
    case 2:
        if (r.contains("tmap")) add({" tmap=", number(r["tmap"])});
        colour();
        corners(true);
        break;
    case 3:
        name("pmp");
        if (r.contains("size")) add({" size=", number(r["size"])});
        values(all);
        break;
    case 4: name("mip"); colour(); values(0); break;
    case 5: case 6: case 8: case 10: values(5); break;
    case 7: case 9: case 13: values(6); break;
    case 11: case 16: values(0); break;
    case 15: triple("position"); triple("orientation"); name("object"); break;
    default: values(all); break;
    }
    return text;
}

inline std::string json_as_text(const nlohmann::json& document) {
    std::string text;
    if (!document.contains("records")) return text;
    for (const auto& r : document["records"]) text += json_record_as_text(r);
    return text;
}

}  // namespace testsupport
