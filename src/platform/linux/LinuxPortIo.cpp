/*
 * Passes port reads and writes to the processor's port instructions on x86; elsewhere reads give
 * all ones and writes do nothing. No method checks for permission or reports an error, so access
 * has to be granted before the first call.
 */
#include "platform/linux/LinuxPortIo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TSN_HAVE_PORTS 1
#endif

namespace tsn {

#ifdef TSN_HAVE_PORTS
// The leading :: selects the system function; without it the method would call itself.
uint8_t LinuxPortIo::inb(uint16_t port) { return ::inb(port); }
uint16_t LinuxPortIo::inw(uint16_t port) { return ::inw(port); }
uint32_t LinuxPortIo::inl(uint16_t port) { return ::inl(port); }
// The system's output functions take the value first and the port second, the reverse of this
// interface.
void LinuxPortIo::outb(uint16_t port, uint8_t value) { ::outb(value, port); }
void LinuxPortIo::outw(uint16_t port, uint16_t value) { ::outw(value, port); }
void LinuxPortIo::outl(uint16_t port, uint32_t value) { ::outl(value, port); }
// The count is in 16-bit words, not bytes: 256 fills 512 bytes at dst.
void LinuxPortIo::insw(uint16_t port, uint16_t* dst, size_t count) {
    ::insw(port, dst, static_cast<unsigned long>(count));
}
void LinuxPortIo::outsw(uint16_t port, const uint16_t* src, size_t count) {
    ::outsw(port, src, static_cast<unsigned long>(count));
}
void LinuxPortIo::insl(uint16_t port, uint32_t* dst, size_t count) {
    ::insl(port, dst, static_cast<unsigned long>(count));
}
void LinuxPortIo::outsl(uint16_t port, const uint32_t* src, size_t count) {
    ::outsl(port, src, static_cast<unsigned long>(count));
}
#else
// No port space on this architecture: behave like a floating bus.
uint8_t LinuxPortIo::inb(uint16_t) { return 0xFF; }
uint16_t LinuxPortIo::inw(uint16_t) { return 0xFFFF; }
uint32_t LinuxPortIo::inl(uint16_t) { return 0xFFFFFFFF; }
void LinuxPortIo::outb(uint16_t, uint8_t) {}
void LinuxPortIo::outw(uint16_t, uint16_t) {}
void LinuxPortIo::outl(uint16_t, uint32_t) {}
// Fills the whole buffer, just as repeated inw calls would.
void LinuxPortIo::insw(uint16_t, uint16_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = 0xFFFF;
}
void LinuxPortIo::outsw(uint16_t, const uint16_t*, size_t) {}
void LinuxPortIo::insl(uint16_t, uint32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = 0xFFFFFFFF;
}
void LinuxPortIo::outsl(uint16_t, const uint32_t*, size_t) {}
#endif

}  // namespace tsn
