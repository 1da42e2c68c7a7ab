#include "lab/PowerAdapter.h"

namespace tsn::lab {

PowerAdapter::PowerAdapter(PortBus& bus, IdeChannel& channel)
    : bus_(bus), channel_(channel), port_(static_cast<uint16_t>(channel.base() + kOffset)) {
    bus_.map(port_, 1, this);
}

PowerAdapter::~PowerAdapter() { bus_.unmap(port_, 1); }

uint32_t PowerAdapter::read(uint16_t, int width) {
    // A wider read sees the floating ports above this one.
    const uint32_t state = channel_.powered() ? 0x01u : 0x00u;
    return width == 1 ? state : (width == 2 ? 0xFF00u : 0xFFFFFF00u) | state;
}

void PowerAdapter::write(uint16_t, int, uint32_t value) { channel_.setPowered(value & 0x01); }

}  // namespace tsn::lab
