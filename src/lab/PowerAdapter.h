#pragma once
#include <cstdint>

#include "lab/IdeChannel.h"
#include "lab/PortBus.h"

namespace tsn::lab {

// An external power adapter for the drives of one channel, on one 8-bit port
// at the channel's base + 16h. Writing 01h switches the supply on, 00h off
// (only bit 0 counts); reading gives 01h while on and 00h while off.
class PowerAdapter : public PortDevice {
public:
    static constexpr uint16_t kOffset = 0x16;

    PowerAdapter(PortBus& bus, IdeChannel& channel);
    ~PowerAdapter() override;
    PowerAdapter(const PowerAdapter&) = delete;
    PowerAdapter& operator=(const PowerAdapter&) = delete;

    uint16_t port() const { return port_; }
    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, int width, uint32_t value) override;

private:
    PortBus& bus_;
    IdeChannel& channel_;
    uint16_t port_;
};

}  // namespace tsn::lab
