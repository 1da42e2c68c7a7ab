#pragma once
#include <cstddef>
#include <string>

namespace tsn {

// Reads at most maxBytes from the start of a file named by the user. The file
// is opened without blocking and anything but a regular file (a FIFO, a
// terminal, a device) is refused, so a wrong name can neither hang the
// program nor be read without end. Returns an empty text on success, else
// why: "no such file", "not a regular file" or the system's reason.
// `whole` tells whether the file ended within maxBytes.
std::string ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes,
                            bool* whole = nullptr);

}  // namespace tsn
