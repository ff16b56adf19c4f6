// The backend without a terminal: nothing is drawn, and keys are bytes read
// from a file descriptor (standard input) or from a given script. A byte is
// its character code, except that a line feed counts as Enter (13) and a 0
// byte followed by a second byte is the key without a character whose scan
// code is that second byte.
#pragma once

#include <string>

#include "meshplace/backend.hpp"

namespace meshplace {

class HeadlessBackend : public Backend {
public:
    explicit HeadlessBackend(int fd) : fd_(fd) {}
    static HeadlessBackend script(std::string keys);

    void show(const Console&) override {}
    std::optional<std::uint16_t> wait_key() override;
    void restore() override {}

private:
    std::optional<unsigned char> next_byte();

    int fd_;
    std::string pending_;
    std::size_t next_ = 0;
};

}  // namespace meshplace
