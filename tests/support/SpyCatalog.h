#pragma once
#include <cerrno>
#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "support/ForwardingDevice.h"

namespace tsn::test {

// What reached one device through a SpyCatalog. The counters are atomic:
// a scan worker counts while the test thread waits.
struct DeviceTraffic {
    std::atomic<int> opens[3]{};   // by OpenMode
    std::atomic<int> commands{0};  // SG_IO requests
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    int allOpens() const { return opens[0] + opens[1] + opens[2]; }
};

// Another catalog's devices, with every open, command and transfer counted
// by path, and holder() answers that a test may set by name.
class SpyCatalog : public DeviceCatalog {
public:
    explicit SpyCatalog(DeviceCatalog& inner) : inner_(inner) {}

    std::map<std::string, std::string> held;  // holder() by name; others ask the inner one
    // Sectors (of badSectorBytes) whose reads fail with EIO until a write
    // covers them, as a drive's pending sectors do.
    std::set<int64_t> badSectors;
    int64_t badSectorBytes = 512;

    DeviceTraffic& traffic(const std::string& path) {
        std::lock_guard lk(m_);
        return byPath_[path];
    }
    int totalOpens() {
        std::lock_guard lk(m_);
        int n = 0;
        for (auto& [path, t] : byPath_) n += t.allOpens();
        return n;
    }

    std::vector<PhysicalDrive> physicalDrives() override { return inner_.physicalDrives(); }
    std::vector<LogicalDrive> logicalDrives() override { return inner_.logicalDrives(); }
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override {
        DeviceTraffic& t = traffic(path);
        ++t.opens[static_cast<int>(mode)];
        auto dev = inner_.open(path, err, mode);
        return dev ? std::make_unique<Device>(std::move(dev), t, *this) : nullptr;
    }
    bool isSystemDevice(const std::string& name) override { return inner_.isSystemDevice(name); }
    std::string holder(const std::string& name) override {
        auto it = held.find(name);
        return it != held.end() ? it->second : inner_.holder(name);
    }

private:
    class Device : public ForwardingDevice {
    public:
        Device(std::unique_ptr<BlockDevice> dev, DeviceTraffic& t, SpyCatalog& owner)
            : ForwardingDevice(std::move(dev)), t_(t), owner_(owner) {}
        SgResult sgIo(const SgRequest& r) override {
            ++t_.commands;
            return ForwardingDevice::sgIo(r);
        }
        int64_t readAt(void* b, size_t n, int64_t off, int& err) override {
            ++t_.reads;
            {
                std::lock_guard lk(owner_.m_);
                const int64_t ss = owner_.badSectorBytes;
                auto it = owner_.badSectors.lower_bound(off / ss);
                if (it != owner_.badSectors.end() && *it * ss < off + int64_t(n)) {
                    err = EIO;
                    return -1;
                }
            }
            return ForwardingDevice::readAt(b, n, off, err);
        }
        int64_t writeAt(const void* b, size_t n, int64_t off, int& err) override {
            ++t_.writes;
            const int64_t done = ForwardingDevice::writeAt(b, n, off, err);
            if (done > 0) {
                std::lock_guard lk(owner_.m_);
                const int64_t ss = owner_.badSectorBytes;
                owner_.badSectors.erase(owner_.badSectors.lower_bound(off / ss),
                                        owner_.badSectors.lower_bound((off + done) / ss));
            }
            return done;
        }

    private:
        DeviceTraffic& t_;
        SpyCatalog& owner_;
    };

    DeviceCatalog& inner_;
    std::mutex m_;
    std::map<std::string, DeviceTraffic> byPath_;
};

}  // namespace tsn::test
