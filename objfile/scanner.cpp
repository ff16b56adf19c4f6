#include "objfile/scanner.hpp"

#include "objfile/fatal.hpp"

namespace objfile {

namespace {

bool accepted(const unsigned char* w, int maxtype) {
    return w[0] >= 1 && w[0] <= maxtype && w[1] == 0 && w[2] == 0 && w[3] == marker_byte;
}

}  // namespace

bool findrecord(BufferedFile& fd, int maxtype) {
    while (!fd.at_eof()) {
        // Scan the whole words that lie in the cached block in place; a word
        // that crosses the block's end is read on its own below.
        auto w = fd.window(fd.tell());
        std::size_t k = 0;
        for (; k + 4 <= w.size(); k += 4) {
            if (accepted(w.data() + k, maxtype)) {
                fd.skip(static_cast<std::int64_t>(k));
                return true;
            }
        }
        if (k > 0) {
            fd.skip(static_cast<std::int64_t>(k));
            continue;
        }
        unsigned char word[4];
        if (fd.read(word, 4) < 4) fatalexit("Couldn't read value\n");
        if (accepted(word, maxtype)) {
            if (!fd.skip(-4)) fatalexit("Couldn't skip back\n");
            return true;
        }
    }
    return false;
}

RecordWord readrecword(BufferedFile& fd) {
    RecordWord rw;
    // A whole word in the cached block is taken at once; near the end of the
    // file the three parts are read one by one, so a word cut short fails at
    // the part that is missing.
    auto w = fd.window(fd.tell());
    if (w.size() >= 4) {
        rw.otype = w[0];
        rw.mtype = static_cast<std::int16_t>(w[1] | w[2] << 8);
        rw.rtype = w[3];
        fd.skip(4);
        return rw;
    }
    unsigned char b[2];
    if (fd.read(b, 1) < 1) fatalexit("Couldn't read object type value\n");
    rw.otype = b[0];
    if (fd.read(b, 2) < 2) fatalexit("Couldn't read mid type\n");
    rw.mtype = static_cast<std::int16_t>(b[0] | b[1] << 8);
    if (fd.read(b, 1) < 1) fatalexit("Couldn't read object type rest\n");
    rw.rtype = b[0];
    return rw;
}

}  // namespace objfile
