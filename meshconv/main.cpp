/*
 * Wraps standard output and error as sinks and returns the converter's result as exit status.
 */
#include <string>
#include <vector>
#include <unistd.h>

#include "meshconv/converter.hpp"

int main(int argc, char** argv) {
    objfile::FdSink out(STDOUT_FILENO);
    objfile::FdSink err(STDERR_FILENO);
    return meshconv::run(std::vector<std::string>(argv, argv + argc), out, err);
}
