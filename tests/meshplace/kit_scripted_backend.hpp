// A backend for tests: keys from a script (bytes as the headless backend reads
// them from standard input), and every screen the kit showed before waiting
// for a key kept for inspection.
#pragma once

#include <string>
#include <vector>

#include "meshplace/headless.hpp"

namespace kittest {

// Keys without a character: a 0 byte and the scan code.
inline const std::string home("\0G", 2);
inline const std::string left("\0K", 2);
inline const std::string right("\0M", 2);
inline const std::string end("\0O", 2);
inline const std::string page_down("\0Q", 2);
inline const std::string insert("\0R", 2);
inline const std::string del("\0S", 2);
inline const std::string backspace("\b");
inline const std::string escape("\x1b");
inline const std::string enter("\r");

class ScriptedBackend : public meshplace::Backend {
public:
    explicit ScriptedBackend(std::string keys) : keys_(meshplace::HeadlessBackend::script(std::move(keys))) {}

    void show(const meshplace::Console& console) override { shown.push_back(console); }
    std::optional<std::uint16_t> wait_key() override { return keys_.wait_key(); }
    void restore() override { ++restored; }

    std::vector<meshplace::Console> shown;  // the screen at each wait for a key
    int restored = 0;

private:
    meshplace::HeadlessBackend keys_;
};

}  // namespace kittest
