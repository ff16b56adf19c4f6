// The files a model is made of (a glTF file and its buffers, an OBJ
// model's material library), read whole.
#pragma once

#include <optional>
#include <string>

namespace interchange {

// The bytes of the regular file `path`; nullopt when it cannot be opened or
// read (a directory, FIFO or device is not opened, so a name in a model
// never makes the reader wait).
std::optional<std::string> read_model_file(const std::string& path);

}  // namespace interchange
