/*
 * Hands the command line, standard output and standard error to the program and returns its exit
 * status.
 */
#include <vector>

#include "meshplace/program.hpp"
#include "objfile/file_access.hpp"

int main(int argc, char** argv) {
    objfile::let_writes_beyond_the_size_limit_fail();
    objfile::FdSink out(1), err(2);
    return meshplace::run(objfile::program_arguments(argc, argv), out, err);
}
