/*
 * Makes the process-wide settings first, then runs the listing on descriptors 1 and 2 and returns
 * its status.
 */
#include <string>
#include <vector>

#include "objfile/file_access.hpp"

#include "meshlist/meshlist.hpp"

int main(int argc, char** argv) {
    objfile::let_writes_beyond_the_size_limit_fail();
    objfile::share_one_heap_between_threads();
    objfile::FdSink out(1);
    objfile::FdSink err(2);
    return meshlist::run(objfile::program_arguments(argc, argv), out, err);
}
