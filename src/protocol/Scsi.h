// The SCSI vocabulary the program speaks: opcodes, status, sense, and the
// fields of ATA PASS-THROUGH. Shared by the device paths and the lab's disks.
#pragma once
#include <cstdint>

namespace tsn::scsi {

// Command opcodes.
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kStartStopUnit = 0x1B;
inline constexpr uint8_t kReadCapacity10 = 0x25;
inline constexpr uint8_t kVerify10 = 0x2F;
inline constexpr uint8_t kAtaPassThrough16 = 0x85;
inline constexpr uint8_t kVerify16 = 0x8F;
inline constexpr uint8_t kServiceActionIn16 = 0x9E;
inline constexpr uint8_t kAtaPassThrough12 = 0xA1;
inline constexpr uint8_t kReadCapacity16 = 0x10;  // service action of 9Eh

// Status.
inline constexpr uint8_t kGood = 0x00, kCheckCondition = 0x02;

// Sense keys.
inline constexpr uint8_t kNoSense = 0x00, kRecoveredError = 0x01, kNotReady = 0x02,
                         kMediumError = 0x03, kHardwareError = 0x04, kIllegalRequest = 0x05,
                         kUnitAttention = 0x06, kDataProtect = 0x07, kAbortedCommand = 0x0B;

// Additional sense codes.
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kAscLunNotSupported = 0x25;

// Sense data response codes (bits 6..0 of byte 0), and the VALID bit of the fixed format.
inline constexpr uint8_t kSenseFixed = 0x70, kSenseFixedDeferred = 0x71;
inline constexpr uint8_t kSenseDescriptor = 0x72, kSenseDescriptorDeferred = 0x73;
inline constexpr uint8_t kSenseValid = 0x80;
// Sense descriptor types.
inline constexpr uint8_t kDescriptorInformation = 0x00;
inline constexpr uint8_t kDescriptorAtaStatusReturn = 0x09;

// ATA PASS-THROUGH: byte 2 of the 16-byte CDB (and of the 12-byte one).
inline constexpr uint8_t kAptCkCond = 0x20;
inline constexpr uint8_t kAptTDir = 0x08;      // data from the device
inline constexpr uint8_t kAptBytBlok = 0x04;   // transfer length counts blocks
inline constexpr uint8_t kAptTLengthCount = 0x02;  // transfer length in the count field
inline constexpr uint8_t kAptTLengthMask = 0x03;

// Host and driver status of a command through the kernel's SCSI generic layer.
inline constexpr uint16_t kDidTimeOut = 0x03;  // host status: the kernel gave up on it
inline constexpr uint16_t kDriverTimeout = 0x06;
inline constexpr uint16_t kDriverStatusMask = 0x07;

}  // namespace tsn::scsi
