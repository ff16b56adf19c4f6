#include <vector>

#include "meshplace/program.hpp"
#include "objfile/file_access.hpp"

int main(int argc, char** argv) {
    objfile::FdSink out(1), err(2);
    return meshplace::run(objfile::program_arguments(argc, argv), out, err);
}
