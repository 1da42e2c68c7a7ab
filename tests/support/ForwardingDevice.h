#pragma once
#include <memory>
#include <utility>

#include "platform/BlockDevice.h"

namespace tsn::test {

// A device that hands every call to the one it wraps; tests override the
// calls they tamper with or count.
class ForwardingDevice : public BlockDevice {
public:
    explicit ForwardingDevice(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    SgResult sgIo(const SgRequest& r) override { return inner_->sgIo(r); }
    int64_t readAt(void* b, size_t n, int64_t off, int& err) override {
        return inner_->readAt(b, n, off, err);
    }
    int64_t writeAt(const void* b, size_t n, int64_t off, int& err) override {
        return inner_->writeAt(b, n, off, err);
    }
    bool geometry(BlockGeometry& g, int& err) override { return inner_->geometry(g, err); }

protected:
    BlockDevice& inner() { return *inner_; }

private:
    std::unique_ptr<BlockDevice> inner_;
};

}  // namespace tsn::test
