// JSON text for glTF, written as it goes: objects and arrays whose commas
// it places itself, strings escaped, numbers locale-free.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "objfile/output.hpp"

namespace interchange {

class JsonWriter {
public:
    explicit JsonWriter(objfile::OutBuffer& out) : out_(out) {}

    // Members of an object are a key, then one value.
    JsonWriter& key(std::string_view name);
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // Goes on inside an array that another writer began (and ends), whose
    // members before are `members_before`: for a long list written in
    // pieces by writers of their own, one after the other.
    JsonWriter& within_array(bool members_before);
    JsonWriter& string(std::string_view utf8);
    JsonWriter& number(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& number(double value);
    // An object-file coordinate divided by 100000, exactly.
    JsonWriter& scaled(std::int32_t value);

private:
    void value_start();
    void put_string(std::string_view utf8);

    objfile::OutBuffer& out_;
    // For each open object or array: whether it has a member yet.
    std::vector<bool> has_member_;
    bool after_key_ = false;
};

}  // namespace interchange
