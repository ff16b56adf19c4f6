// The message of the failure that `f` raises, or "no failure".
#pragma once

#include <functional>
#include <string>

#include "objfile/fatal.hpp"

namespace testsupport {

inline std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const objfile::Fatal& e) {
        return e.message();
    }
    return "no failure";
}

}  // namespace testsupport
