// Preloaded into the converter by a test (LD_PRELOAD): as soon as a call
// that gives a file its name has given a name ending in ".mtl", the process
// sends itself SIGTERM. That is the moment between an OBJ export's two
// publishes, which a signal from outside meets only by chance.
#include <dlfcn.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

bool is_material_library(const char* path) {
    std::size_t n = std::strlen(path);
    return n >= 4 && std::strcmp(path + n - 4, ".mtl") == 0;
}

template <class Call>
Call next_definition(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

void terminate_after(int result, const char* named) {
    if (result == 0 && is_material_library(named)) ::kill(::getpid(), SIGTERM);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    static auto real = next_definition<int (*)(const char*, const char*)>("rename");
    int result = real(from, to);
    terminate_after(result, to);
    return result;
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static auto real = next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
    int result = real(from_dir, from, to_dir, to, flags);
    terminate_after(result, to);
    return result;
}
