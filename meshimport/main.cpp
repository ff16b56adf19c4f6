/*
 * Sets up the process, then runs the import on descriptors 1 and 2, its result the exit status.
 */
#include <string>
#include <vector>

#include "objfile/file_access.hpp"

#include "meshimport/importer.hpp"

int main(int argc, char** argv) {
    objfile::guard_new_files();
    objfile::share_one_heap_between_threads();
    objfile::FdSink out(1);
    objfile::FdSink err(2);
    return meshimport::run(objfile::program_arguments(argc, argv), out, err);
}
