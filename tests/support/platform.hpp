// Tests of something Windows does not have (POSIX modes, symbolic links,
// /dev/full, fork, signals, resource limits) skip there, saying why.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
