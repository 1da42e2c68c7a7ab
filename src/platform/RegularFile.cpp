#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tsn {

std::string ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes,
                            bool* whole) {
    bytes.clear();
    if (whole) *whole = false;
    // Looked at before opening: opening a terminal or a device can have
    // effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    // The name may have been given to something else in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    // One byte beyond the limit tells a file that goes on. The buffer starts
    // at the file's size (a large limit costs nothing for a small file) and
    // grows if the file grew meanwhile.
    const size_t limit = maxBytes + 1;
    bytes.resize(std::min(limit, size_t(std::max<off_t>(st.st_size, 0)) + 1));
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= limit) break;
            bytes.resize(std::min(limit, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            bytes.clear();
            return why;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (whole) *whole = got <= maxBytes;
    bytes.resize(std::min(got, maxBytes));
    return {};
}

}  // namespace tsn
