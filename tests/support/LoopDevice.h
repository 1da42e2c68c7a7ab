#pragma once
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/LinuxDeviceCatalog.h"
#include "support/TestSupport.h"

namespace tsn::test {

// A loop device over a file, detached again when the object goes.
class LoopAttachment {
public:
    ~LoopAttachment() {
        if (fd_ >= 0) {
            ioctl(fd_, LOOP_CLR_FD, 0);
            close(fd_);
        }
    }
    // Empty on success, else why the device could not be attached.
    // sectorSize: the logical sector size the device shows (512 or more).
    std::string attach(const std::string& image, bool readOnly, uint32_t sectorSize = 512) {
        int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (ctl < 0) return std::string("/dev/loop-control: ") + strerror(errno);
        int backing = open(image.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        std::string reason = backing < 0 ? "image: " + std::string(strerror(errno)) : "busy";
        // Another process may take the free device between asking and binding.
        for (int tries = 0; backing >= 0 && tries < 8 && fd_ < 0; ++tries) {
            int n = ioctl(ctl, LOOP_CTL_GET_FREE);
            if (n < 0) {
                reason = std::string("LOOP_CTL_GET_FREE: ") + strerror(errno);
                break;
            }
            std::string path = "/dev/loop" + std::to_string(n);
            int fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
            if (fd < 0) {
                reason = path + ": " + strerror(errno);
                break;
            }
            loop_config cfg{};
            cfg.fd = static_cast<uint32_t>(backing);
            cfg.block_size = sectorSize;
            cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
            int rc = ioctl(fd, LOOP_CONFIGURE, &cfg);
            if (rc != 0 && (errno == EINVAL || errno == ENOTTY)) {  // kernels before 5.8
                rc = ioctl(fd, LOOP_SET_FD, backing);
                if (rc == 0) ioctl(fd, LOOP_SET_STATUS64, &cfg.info);
                if (rc == 0 && sectorSize != 512 &&
                    ioctl(fd, LOOP_SET_BLOCK_SIZE, static_cast<unsigned long>(sectorSize)) != 0) {
                    reason = std::string("LOOP_SET_BLOCK_SIZE: ") + strerror(errno);
                    ioctl(fd, LOOP_CLR_FD, 0);
                    close(fd);
                    break;
                }
            }
            if (rc == 0) {
                fd_ = fd;
                name = "loop" + std::to_string(n);
                this->path = path;
                break;
            }
            reason = std::string("attach: ") + strerror(errno);
            close(fd);
            if (errno != EBUSY) break;
        }
        if (backing >= 0) close(backing);
        close(ctl);
        return fd_ >= 0 ? std::string() : reason;
    }

    std::string name;
    std::string path;

private:
    int fd_ = -1;
};

// An ext4 filesystem made on a (test's own) loop device and mounted in a
// folder of the test's; unmounted when the object goes.
class MountedFilesystem {
public:
    ~MountedFilesystem() {
        if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
    }
    // Empty on success, else why not (the test skips then).
    std::string mount(const std::string& device, const std::string& dir) {
        // No lazy initialisation: the filesystem does not write in the background.
        CmdResult mk = RunShell("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " +
                                device + " 2>&1");
        if (mk.status != 0) return "mkfs.ext4: " + mk.out;
        if (::mount(device.c_str(), dir.c_str(), "ext4", 0, nullptr) != 0)
            return std::string("mount: ") + strerror(errno);
        dir_ = dir;
        return {};
    }

private:
    std::string dir_;
};

// The real catalog narrowed to one loop device, so that nothing else on
// this machine is opened.
class OnlyLoopCatalog : public DeviceCatalog {
public:
    explicit OnlyLoopCatalog(std::string name) : name_(std::move(name)) {}
    std::vector<PhysicalDrive> physicalDrives() override {
        for (auto& d : real_.physicalDrives())
            if (d.name == name_) return {d};
        return {};
    }
    std::vector<LogicalDrive> logicalDrives() override { return {}; }
    std::unique_ptr<BlockDevice> open(const std::string& path, int& err,
                                      OpenMode mode = OpenMode::shared) override {
        if (path != "/dev/" + name_) {
            err = EACCES;
            return nullptr;
        }
        return real_.open(path, err, mode);
    }
    bool isSystemDevice(const std::string& name) override { return real_.isSystemDevice(name); }
    std::string holder(const std::string& name) override { return real_.holder(name); }

private:
    LinuxDeviceCatalog real_;
    std::string name_;
};

}  // namespace tsn::test
