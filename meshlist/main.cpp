#include <string>
#include <vector>
#include <unistd.h>

#include "meshlist/meshlist.hpp"

int main(int argc, char** argv) {
    objfile::FdSink out(STDOUT_FILENO);
    objfile::FdSink err(STDERR_FILENO);
    return meshlist::run(std::vector<std::string>(argv, argv + argc), out, err);
}
