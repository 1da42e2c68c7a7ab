#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "session/DriveSession.h"

namespace tsn {

// Decodes an ATA string of IDENTIFY words [first, last]: high byte first,
// bytes outside 20h..7Ah become blanks, trimmed, an empty result is " ".
std::string DecodeIdentifyText(const uint16_t* words, int first, int last, size_t maxLen);
uint8_t DriveFamilyOf(const std::string& model);
// The user-addressable sector count: words 100..103 for a 48-bit drive,
// else words 60..61. Unsigned: a drive may set any bit of them.
uint64_t IdentifySectorCount(const uint16_t* words, bool lba48);
// The most sectors a drive can address: 48-bit addressing ends at LBA
// 2^48 - 1, 28-bit at 2^28 - 1. A larger count is no real size, and a
// 28-bit drive's commands would wrap around beyond it.
constexpr uint64_t MaxSectorCount(bool lba48) { return uint64_t(1) << (lba48 ? 48 : 28); }
uint16_t BlockTimeBaseFor(uint8_t udmaMode);
// Fills the fields of an ATA IDENTIFY block that do not need the drive.
void DecodeIdentifyFlags(DriveIdentity& id, const uint16_t* w);

// Why a read of the passport failed.
enum class IdentityFailure { none, notReady, port, drive, file, sizeInvalid };

// What one read of the passport found besides the identity it leaves in
// the session (s.id).
struct IdentityRead {
    IdentityFailure failure = IdentityFailure::none;
    int64_t maxLba = 0;  // the last LBA (0 for a drive without LBA)
    bool extras = false;  // the port probes ran: native size, transfer mode, spindle
    // A device without IDENTIFY: the scan block its kind suggests (1 for
    // a floppy, 64 for a CD, 256 else); 0: none.
    int suggestedBlock = 0;
    bool floppy = false;
    bool ok() const { return failure == IdentityFailure::none; }
    IdentityRead& fail(IdentityFailure f) {
        failure = f;
        return *this;
    }
};

// Reads and decodes the selected drive's passport (IDENTIFY, or SCSI for a
// device without it), or a saved raw passport of 512 bytes. On the ports
// it also reads the native size, probes the transfer mode and asks the
// spindle state, unless the options say IDENTIFY alone.
IdentityRead ReadIdentity(DriveSession& s, bool fromFile, const std::string& fileName);
// The "48 bit" choice: 48-bit commands where the drive has them. Off on the
// ports the 28-bit ones are used (with a warning for a drive they do not
// reach); pass-through always uses 48-bit commands.
void SetLba48(DriveSession& s, bool on);
std::string InvalidSizeText(const DriveIdentity& id);
std::string RawPassportPath(const DriveSession& s);
// Keeps the raw passport in the log folder.
void WriteRawPassport(DriveSession& s);

}  // namespace tsn
