#include <vector>

#include "meshplace/program.hpp"

int main(int argc, char** argv) {
    objfile::FdSink out(1), err(2);
    return meshplace::run(std::vector<std::string>(argv, argv + argc), out, err);
}
