/*
 * Simulates an ATA hard disk in memory: it takes a task file, changes the modelled drive and
 * returns registers, data and the time the command should take, without sleeping itself. The host
 * asks dataPhase what will be transferred, then execute finds the opcode in kCommandTable and runs
 * its handler from Commands on a CommandCall. Handlers add up unscaled milliseconds, which execute
 * turns into the latency. Media, defects, security, SMART and head position are shared state under
 * mutex_: entry points such as execute lock it, helpers such as resolve and seekMs expect it held.
 * SET MAX and SECURITY ERASE UNIT also depend on the command before them.
 */
#include "lab/AtaDrive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tsn::lab {

namespace {

// Highest address that fits 28 bits, 268,435,455. Answers of the 28-bit commands and the 28-bit
// capacity in IDENTIFY are capped here.
constexpr int64_t kLba28Limit = 0x0FFFFFFF;
// 16 heads of 63 sectors make 1008 sectors a cylinder. resolve and failAt must use the same
// geometry, or an error would be reported at another sector than the one that failed.
constexpr int kHeads = 16;
constexpr int kSectorsPerTrack = 63;

// A drive of 1,000,000 sectors gives 992 cylinders; from 16,514,064 sectors up the answer stays at
// 16383. A drive smaller than one cylinder still reports 1.
int64_t Cylinders(int64_t capacity) {
    return std::clamp<int64_t>(capacity / (kHeads * kSectorsPerTrack), 1, 16383);
}

// Rounds to whole nanoseconds, so 0.5 ms becomes 500,000 ns.
std::chrono::nanoseconds FromMs(double ms) {
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(ms * 1e6)));
}

bool AllZero(const uint8_t* p) {
    for (size_t i = 0; i < kSectorSize; ++i)
        if (p[i] != 0) return false;
    return true;
}

// The range lookups return a negative LBA for "none", so a plain minimum would pick the missing
// one: (-1, 7) gives 7, and (-1, -1) stays negative.
int64_t Earliest(int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

}  // namespace

std::array<uint8_t, kEccSize> SectorEcc(std::span<const uint8_t, kSectorSize> data) {
    constexpr uint64_t kPoly = 0x42F0E1EBA9EA3693;
    // All ones to start, as a real drive's ECC is not zero for zero data:
    // eight zero bytes written over a blank sector must spoil it.
    uint64_t crc = ~uint64_t{0};
    // A 64-bit CRC taken bit by bit from the top: each byte enters at the high end, and every one
    // bit shifted out folds the polynomial in.
    for (uint8_t byte : data) {
        crc ^= static_cast<uint64_t>(byte) << 56;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & (uint64_t{1} << 63)) ? (crc << 1) ^ kPoly : crc << 1;
    }
    std::array<uint8_t, kEccSize> ecc;
    // Low byte first. READ LONG hands out this order and WRITE LONG compares against it, so both
    // ends must keep it.
    for (size_t i = 0; i < kEccSize; ++i) ecc[i] = static_cast<uint8_t>(crc >> (8 * i));
    return ecc;
}

// State of one command while its handler runs.
struct CommandCall {
    // References and the span point at what the caller of execute owns, so a CommandCall must not
    // outlive that call.
    const TaskFile& in;
    std::span<uint8_t> data;
    const CommandInfo& info;
    AtaOutcome out;
    double ms = 0;  // modelled time beyond the command overhead
    std::chrono::nanoseconds wait{0};  // real time on top (captive self-tests), already scaled
    int64_t readEnd = -1;  // a read or verify: the LBA after the last sector it reached
    bool onGrid = false;   // it continues the previous read with look-ahead off

    // Sets only status and error. The address registers keep what execute copied from the input
    // unless failAt changes them.
    void fail(uint8_t error) {
        out.status = ata::kStatusDrdy | ata::kStatusDsc | ata::kStatusErr;
        out.error = error;
    }
    // Errors at a sector report that sector in the address registers.
    void failAt(uint8_t error, int64_t lba) {
        fail(error);
        // The address goes back in the form the command used. In CHS form LBA 1000 is track 15, so
        // cylinder 0, head 15, and sector 1000 % 63 + 1 = 56; sectors count from 1.
        if (info.ext) {
            out.regs.setLba48(static_cast<uint64_t>(lba));
        } else if (in.device & ata::kDeviceLba) {
            out.regs.setLba28(static_cast<uint32_t>(lba));
        } else {
            const int64_t track = lba / kSectorsPerTrack;
            const int64_t cyl = track / kHeads;
            out.regs.lbaLow = static_cast<uint8_t>(lba % kSectorsPerTrack + 1);
            out.regs.lbaMid = static_cast<uint8_t>(cyl);
            out.regs.lbaHigh = static_cast<uint8_t>(cyl >> 8);
            out.regs.device = static_cast<uint8_t>((in.device & 0xF0) | (track % kHeads));
        }
    }
};

struct SmartSub;

// Command handlers; a friend so that the table can stay a plain array.
struct Commands {
    static void identify(AtaDrive& d, CommandCall& c) {
        const IdentifyBlock block = d.buildIdentify();
        std::memcpy(c.data.data(), block.bytes.data(), kSectorSize);
        c.out.sectorsDone = 1;
    }

    // Shared by reads and verifies: the media up to the first bad sector.
    static void readOrVerify(AtaDrive& d, CommandCall& c, bool withData) {
        // The whole range must lie inside the current max. One sector too many refuses the command
        // before any data is transferred.
        const AtaDrive::Span s = d.resolve(c.in, c.info.ext);
        if (!s.valid) return c.fail(ata::kErrIdnf);
        const int64_t unc = FirstIn(d.unc_, s.lba, s.count);
        const int64_t idnf = FirstIn(d.idnf_, s.lba, s.count);
        const int64_t bad = Earliest(unc, idnf);
        // Sectors before the first bad one still count as read: a read of 100 to 107 with 103 bad
        // gives good = 3.
        const int64_t good = bad >= 0 ? bad - s.lba : s.count;
        // Compared while readEnd_ still holds the end of the previous read; execute replaces it
        // after the handler returns.
        c.onGrid = !d.lookAheadOn_ && s.lba == d.readEnd_;
        if (withData)
            for (int64_t i = 0; i < good; ++i) d.loadSector(s.lba + i, c.data.data() + i * kSectorSize);
        // seekMs measures from head_, so the time has to be worked out before head_ moves.
        c.ms = d.seekMs(s.lba) + d.transferMs(s.lba, good) + d.slowMs(s.lba, good);
        // A busy range counts when the command gets to it (the failing sector included).
        c.ms += d.busyMs(s.lba, bad >= 0 ? good + 1 : good);
        // The next command that starts at this LBA costs no seek.
        d.head_ = s.lba + good;
        // A verify moves no data to the host and so reports 0 sectors, even when it succeeds.
        c.out.sectorsDone = static_cast<uint32_t>(withData ? good : 0);
        if (bad >= 0) {
            // The drive spins on the bad sector for a while before it gives up.
            c.ms += d.transferMs(bad, 1) + d.profile_.latency.retryMs;
            d.head_ = bad + 1;
            // When a sector is in both lists IDNF wins. Only an uncorrectable sector is reported
            // to SMART; one that is not found is not.
            c.failAt(bad == idnf ? ata::kErrIdnf : ata::kErrUnc, bad);
            if (bad != idnf) d.smart_.reportedUnreadable(bad);
        }
        // After an error the read ended behind the bad sector, so a host that skips just that
        // sector continues without a seek.
        c.readEnd = d.head_;
    }
    static void read(AtaDrive& d, CommandCall& c) { readOrVerify(d, c, true); }
    static void verify(AtaDrive& d, CommandCall& c) { readOrVerify(d, c, false); }

    // The sectors before the first one that cannot be written are stored.
    static void write(AtaDrive& d, CommandCall& c) {
        const AtaDrive::Span s = d.resolve(c.in, c.info.ext);
        if (!s.valid) return c.fail(ata::kErrIdnf);
        // Sectors that are only in unc_ do not stop a write; writeMedia makes them readable again.
        // Only IDNF and hard ranges end it early.
        const int64_t idnf = FirstIn(d.idnf_, s.lba, s.count);
        const int64_t hard = FirstIn(d.hard_, s.lba, s.count);
        const int64_t bad = Earliest(idnf, hard);
        const int64_t good = bad >= 0 ? bad - s.lba : s.count;
        // Stores the good part even when the command is going to fail. With the first sector bad,
        // good is 0 and nothing is stored.
        d.writeMedia(s.lba, good, c.data.data());
        c.ms = d.seekMs(s.lba) + d.transferMs(s.lba, good);
        c.ms += d.busyMs(s.lba, bad >= 0 ? good + 1 : good);
        d.head_ = s.lba + good;
        c.out.sectorsDone = static_cast<uint32_t>(good);
        // Without any bad sector both values are negative and equal, hence the second test. Where
        // both kinds meet on one sector, IDNF is reported.
        if (bad == idnf && idnf >= 0) return c.failAt(ata::kErrIdnf, idnf);
        if (bad >= 0) failHard(d, c, bad);
    }

    // A sector that stays bad after a write: the drive tries to reassign it
    // and gives up with an abort; the old data and the bad sector remain.
    static void failHard(AtaDrive& d, CommandCall& c, int64_t lba) {
        // Added to the time that the caller has already put in c.ms for getting here, so it must
        // not overwrite it.
        c.ms += d.transferMs(lba, 1) + d.profile_.latency.retryMs;
        d.head_ = lba + 1;
        c.failAt(ata::kErrAbrt, lba);
    }

    // READ LONG: the stored data and ECC, unchecked. A sector that is bad
    // from the start (unc, hard) has ECC that does not match its data.
    static void readLong(AtaDrive& d, CommandCall& c) {
        // The long commands handle exactly one sector; a count of 0, which means 256 elsewhere, is
        // refused as well.
        if (c.in.count != 1) return c.fail(ata::kErrAbrt);
        const AtaDrive::Span s = d.resolve(c.in, false);
        if (!s.valid) return c.fail(ata::kErrIdnf);
        c.ms = d.seekMs(s.lba) + d.transferMs(s.lba, 1) + d.busyMs(s.lba, 1);
        // Tested after the time is set, so a failing command still costs the seek and the
        // transfer.
        if (FirstIn(d.idnf_, s.lba, 1) >= 0) return c.failAt(ata::kErrIdnf, s.lba);
        d.loadSector(s.lba, c.data.data());
        std::array<uint8_t, kEccSize> ecc;
        // An entry exists only for a sector whose last WRITE LONG carried ECC that did not fit;
        // the host gets exactly those bytes back.
        if (auto it = d.longEcc_.find(s.lba); it != d.longEcc_.end()) {
            ecc = it->second;
        } else {
            // No stored ECC: it is worked out from the data, then inverted for an unreadable
            // sector so that it cannot match. The command itself succeeds, as READ LONG does no
            // checking.
            ecc = SectorEcc(c.data.first<kSectorSize>());
            if (FirstIn(d.unc_, s.lba, 1) >= 0)
                for (uint8_t& b : ecc) b = static_cast<uint8_t>(~b);
        }
        std::memcpy(c.data.data() + kSectorSize, ecc.data(), kEccSize);
        d.head_ = s.lba + 1;
        c.out.sectorsDone = 1;
    }

    // WRITE LONG: the data goes to the media with the host's ECC. ECC that
    // does not fit the data leaves the sector unreadable until a write;
    // fitting ECC makes any sector readable that a write could repair.
    static void writeLong(AtaDrive& d, CommandCall& c) {
        if (c.in.count != 1) return c.fail(ata::kErrAbrt);
        const AtaDrive::Span s = d.resolve(c.in, false);
        if (!s.valid) return c.fail(ata::kErrIdnf);
        const int64_t lba = s.lba;
        c.ms = d.seekMs(lba) + d.transferMs(lba, 1) + d.busyMs(lba, 1);
        if (FirstIn(d.idnf_, lba, 1) >= 0) return c.failAt(ata::kErrIdnf, lba);
        // A hard sector refuses before anything is stored, so its data and its state stay as they
        // were.
        if (FirstIn(d.hard_, lba, 1) >= 0) return failHard(d, c, lba);
        const auto data = c.data.first<kSectorSize>();
        std::array<uint8_t, kEccSize> ecc;
        std::memcpy(ecc.data(), c.data.data() + kSectorSize, kEccSize);
        // Must be read before the range is removed from unc_ below; afterwards a repaired sector
        // could not be told from one that was good all along.
        const bool wasBad = FirstIn(d.unc_, lba, 1) >= 0;
        // storeWritten and not writeMedia: the latter would clear the sector and might count a
        // reallocation in SMART, while here the ECC decides what becomes of it.
        d.storeWritten(lba, 1, data.data());
        // Old state goes first and is put back only on a mismatch. So each sector in longEcc_ is
        // in unc_ too, which writeMedia relies on to tell a spoiled sector from a worn one.
        d.longEcc_.erase(lba);
        RemoveRange(d.unc_, lba, lba);
        // Compared with the ECC of the data the host sent, before any distortion that storeWritten
        // applied on the media.
        if (ecc != SectorEcc(data)) {
            AddRange(d.unc_, lba, lba);
            d.longEcc_[lba] = ecc;
        } else if (wasBad) {
            // Only a sector that was unreadable counts as repaired by rewriting; a good one
            // written with good ECC leaves SMART alone.
            d.smart_.rewritten(lba, lba);
        }
        d.head_ = lba + 1;
        c.out.sectorsDone = 1;
    }

    static void seek(AtaDrive& d, CommandCall& c) {
        const AtaDrive::Span s = d.resolve(c.in, false);
        // Tests the address itself and not s.valid, which would also demand that the count fit. A
        // CHS address that does not exist arrives as -1 and fails here too.
        if (s.lba < 0 || s.lba >= d.capacity_) return c.fail(ata::kErrIdnf);  // the count does not matter here
        c.ms = d.seekMs(s.lba) + d.busyMs(s.lba, 1);
        d.head_ = s.lba;
    }

    // Costs nothing when the head is already at LBA 0, as seekMs returns 0 for no distance.
    static void recalibrate(AtaDrive& d, CommandCall& c) {
        c.ms = d.seekMs(0);
        d.head_ = 0;
    }

    static void readNativeMax(AtaDrive& d, CommandCall& c) {
        // The factory size, which SET MAX does not change, so the host can find a hidden area:
        // with 1000 native sectors and a max cut to 500 this still returns 999.
        const int64_t maxLba = d.nativeCount_ - 1;
        if (c.info.ext)
            c.out.regs.setLba48(static_cast<uint64_t>(maxLba));
        else
            c.out.regs.setLba28(static_cast<uint32_t>(std::min(maxLba, kLba28Limit)));
    }

    // SET MAX ADDRESS (F9h) and SET MAX ADDRESS EXT (37h). Count bit 0 keeps
    // the new max over power cycles.
    static void setMax(AtaDrive& d, CommandCall& c) {
        const bool ext = c.info.ext;
        // Features 01h-04h of F9h are the SET MAX password extensions, not offered.
        if (!d.profile_.features.hpa || (!ext && c.in.features != 0x00)) return c.fail(ata::kErrAbrt);
        // The matching READ NATIVE MAX must have succeeded immediately before, in the same 28-bit
        // or 48-bit form. After a max that was set to last, further changes wait for a power
        // cycle.
        if (d.prevCommand_ != (ext ? ata::kReadNativeMaxExt : ata::kReadNativeMax) || d.setMaxLocked_)
            return c.fail(ata::kErrAbrt);
        // An area set by one form is changed only by the same form.
        if (d.capacity_ < d.nativeCount_ && d.maxByExt_ != ext) return c.fail(ata::kErrAbrt);
        // The 28-bit form cannot see a native max beyond 28 bits.
        if (!ext && d.nativeCount_ - 1 > kLba28Limit) return c.fail(ata::kErrAbrt);
        // The registers hold the highest LBA to allow, not a count: 499 leaves 500 sectors.
        const int64_t maxLba = ext ? static_cast<int64_t>(c.in.lba48()) : static_cast<int64_t>(c.in.lba28());
        if (maxLba > d.nativeCount_ - 1) return c.fail(ata::kErrIdnf);
        d.capacity_ = maxLba + 1;
        d.maxByExt_ = ext;
        // With the bit clear only capacity_ changes, and powerCycle goes back to powerOnCount_.
        // With it set the new size becomes that power-on value.
        if (c.in.count & 0x01) {
            d.powerOnCount_ = d.capacity_;
            d.powerOnMaxByExt_ = ext;
            d.setMaxLocked_ = true;
        }
        // execute forgets the last read only for media commands and this is none, so the handler
        // does it itself.
        d.readEnd_ = -1;
    }

    // The 512-byte block of the security commands: word 0 bit 0 master
    // password, bit 1 enhanced erase, bit 8 level maximum; words 1-16 the
    // password; word 17 the master password identifier.
    struct PasswordBlock {
        bool master;
        bool enhanced;
        bool maximum;
        AtaDrive::Password password;
        uint16_t masterId;
    };
    // Words arrive low byte first: bit 8 of word 0 is bit 0 of p[1], the password begins at byte
    // 2, and word 17 is bytes 34 and 35. dataPhase has asked for one full sector, so the reads
    // stay inside the buffer.
    static PasswordBlock passwordBlock(const CommandCall& c) {
        const uint8_t* p = c.data.data();
        PasswordBlock b{(p[0] & 0x01) != 0, (p[0] & 0x02) != 0, (p[1] & 0x01) != 0, {}, 0};
        std::memcpy(b.password.data(), p + 2, b.password.size());
        b.masterId = static_cast<uint16_t>(p[34] | (p[35] << 8));
        return b;
    }
    // A wrong password for UNLOCK or DISABLE PASSWORD uses up an attempt.
    static bool passwordMatches(AtaDrive& d, const PasswordBlock& b) {
        // At level maximum the master password does not unlock.
        const bool ok = b.master ? !d.sec_.maximum && b.password == d.sec_.master
                                 : d.sec_.enabled && b.password == d.sec_.user;
        // Stops at 0, which securityRefused takes as expired. A match does not refill the count;
        // powerCycle sets it to 5.
        if (!ok && d.sec_.attemptsLeft > 0) --d.sec_.attemptsLeft;
        return ok;
    }

    static void securitySetPassword(AtaDrive& d, CommandCall& c) {
        // The same test that dataPhase made, so the password block is only requested when the
        // handler will go on to read it.
        if (d.securityRefused(ata::kSecuritySetPassword)) return c.fail(ata::kErrAbrt);
        const PasswordBlock b = passwordBlock(c);
        // A master password neither enables security nor changes the level; only the user password
        // below does.
        if (b.master) {
            // 0000h and FFFFh are not valid identifiers: the old one stays.
            d.sec_.master = b.password;
            if (b.masterId != 0x0000 && b.masterId != 0xFFFF) d.sec_.masterId = b.masterId;
            return;
        }
        d.sec_.user = b.password;
        // The drive stays unlocked for now. powerCycle is what locks it, by copying enabled into
        // locked.
        d.sec_.enabled = true;
        d.sec_.maximum = b.maximum;
    }
    static void securityUnlock(AtaDrive& d, CommandCall& c) {
        // Checked before the password, so an attempt on a frozen or expired drive does not touch
        // the counter.
        if (d.securityRefused(ata::kSecurityUnlock)) return c.fail(ata::kErrAbrt);
        if (!passwordMatches(d, passwordBlock(c))) return c.fail(ata::kErrAbrt);
        // enabled stays set, so the next power cycle locks the drive again.
        d.sec_.locked = false;
    }
    // Changes nothing itself. Its success puts the opcode in prevCommand_, which SECURITY ERASE
    // UNIT requires.
    static void securityErasePrepare(AtaDrive& d, CommandCall& c) {
        if (d.securityRefused(ata::kSecurityErasePrepare)) return c.fail(ata::kErrAbrt);
    }
    static void securityEraseUnit(AtaDrive& d, CommandCall& c) {
        if (d.securityRefused(ata::kSecurityEraseUnit)) return c.fail(ata::kErrAbrt);
        // Compared here and not through passwordMatches: a wrong password does not use up an
        // attempt, and the master works at level maximum.
        const PasswordBlock b = passwordBlock(c);
        // The master password erases at either level.
        const bool ok = b.master ? b.password == d.sec_.master : d.sec_.enabled && b.password == d.sec_.user;
        if (!ok || (b.enhanced && !d.profile_.features.enhancedErase)) return c.fail(ata::kErrAbrt);
        // Taken before the erase so that powerCycle can undo one that was cut short. Copying the
        // media is cheap, as extents share their sector data by pointer. The due time is left
        // empty until execute knows the latency.
        d.eraseUndo_ = AtaDrive::EraseUndo{d.media_, d.sec_, {}};
        d.eraseUserArea();
        // An erase ends the protection: the drive is unlocked, without a user password, and a
        // later power cycle does not lock it.
        d.sec_.enabled = d.sec_.locked = d.sec_.maximum = false;
        d.sec_.user = {};
        c.ms = d.eraseMs();
        d.head_ = 0;
    }
    static void securityFreezeLock(AtaDrive& d, CommandCall& c) {
        if (d.securityRefused(ata::kSecurityFreezeLock)) return c.fail(ata::kErrAbrt);
        // Holds until powerCycle clears it; software resets do not.
        d.sec_.frozen = true;
    }
    static void securityDisablePassword(AtaDrive& d, CommandCall& c) {
        if (d.securityRefused(ata::kSecurityDisablePassword)) return c.fail(ata::kErrAbrt);
        if (!passwordMatches(d, passwordBlock(c))) return c.fail(ata::kErrAbrt);
        // With enabled cleared, the next power cycle leaves the drive unlocked. The master
        // password stays.
        d.sec_.enabled = d.sec_.maximum = false;
        d.sec_.user = {};
    }

    static void setFeatures(AtaDrive& d, CommandCall& c) {
        const DriveFeatures& f = d.profile_.features;
        switch (c.in.features) {
        case ata::kFeatureSetTransferMode: return setTransferMode(d, c);
        case ata::kFeatureEnableWriteCache:
        case ata::kFeatureDisableWriteCache:
            if (!f.writeCache) return c.fail(ata::kErrAbrt);
            // Shows in word 85 of the IDENTIFY block.
            d.writeCacheOn_ = c.in.features == ata::kFeatureEnableWriteCache;
            return;
        case ata::kFeatureEnableReadLookAhead:
        case ata::kFeatureDisableReadLookAhead:
            if (!f.lookAhead) return c.fail(ata::kErrAbrt);
            // Off, a read that continues the last one has to wait for the platter: readOrVerify
            // marks it onGrid and execute rounds it to whole turns.
            d.lookAheadOn_ = c.in.features == ata::kFeatureEnableReadLookAhead;
            return;
        case ata::kFeatureEnableAam:
            // 80h is the quietest level, FEh the fastest; the rest is
            // retired or reserved.
            if (!f.aam || c.in.count < ata::kAamMinimum || c.in.count > ata::kAamMaximum)
                return c.fail(ata::kErrAbrt);
            // seekMs lengthens head movement by this level for as long as management is on.
            d.aamOn_ = true;
            d.aamLevel_ = c.in.count;
            return;
        case ata::kFeatureDisableAam:
            if (!f.aam) return c.fail(ata::kErrAbrt);
            // The level is kept, but seekMs ignores it and IDENTIFY reports 0 as the current
            // level.
            d.aamOn_ = false;
            return;
        default: return c.fail(ata::kErrAbrt);
        }
    }

    static void setTransferMode(AtaDrive& d, CommandCall& c) {
        const uint8_t mode = c.in.count;
        // The count register holds the mode type in its upper bits and the mode number in the
        // lower ones.
        const uint8_t kind = mode & ata::kTransferModeTypeMask;
        const int n = mode & ata::kTransferModeNumberMask;
        if (mode == ata::kTransferPioDefault || mode == ata::kTransferPioDefaultNoIordy ||
            (kind == ata::kTransferPioFlowControl && n <= 4))
            return;  // PIO default / flow control
        // At most one DMA mode is selected: choosing one kind sets the other to -1, or IDENTIFY
        // would show a selected mode in words 63 and 88 at once. The PIO modes above are accepted
        // without touching either.
        if (kind == ata::kTransferMultiwordDma && n <= 2) {
            d.mwdmaSelected_ = n;
            d.udmaSelected_ = -1;
            return;
        }
        if (kind == ata::kTransferUltraDma && n <= d.profile_.udmaMode) {
            d.udmaSelected_ = n;
            d.mwdmaSelected_ = -1;
            return;
        }
        // Reached for an unknown type or a number above what the drive offers, such as Ultra DMA 6
        // on a profile with mode 5. The selection stays as it was.
        c.fail(ata::kErrAbrt);
    }

    // Count 00h: standby; FFh: active or idle.
    static void checkPowerMode(AtaDrive& d, CommandCall& c) {
        // The command is not a media command in the table, so asking does not wake a stopped
        // drive.
        c.out.regs.count = d.standby_ ? ata::kPowerModeStandby : ata::kPowerModeActive;
    }
    // The standby timer in the count register is not modelled: only the stop.
    static void standby(AtaDrive& d, CommandCall&) {
        // The next media command that is let through clears this in execute, with no spin-up time
        // added.
        d.standby_ = true;
        d.readEnd_ = -1;
    }

    // SMART (B0h): the features register picks the subcommand.
    static void smart(AtaDrive& d, CommandCall& c);
    static const SmartSub* smartSub(const AtaDrive& d, const TaskFile& in);

    template <typename Block>
    static void sendBlock(CommandCall& c, const Block& block) {
        // Catches at compile time a block whose layout is not exactly one sector, which the copy
        // below would otherwise overrun or cut short.
        static_assert(sizeof(Block) == kSectorSize);
        std::memcpy(c.data.data(), &block, kSectorSize);
        c.out.sectorsDone = 1;
    }
    static void smartReadData(AtaDrive& d, CommandCall& c) { sendBlock(c, d.smart_.data()); }
    static void smartReadThresholds(AtaDrive& d, CommandCall& c) { sendBlock(c, d.smart_.thresholds()); }
    static void smartReadLog(AtaDrive& d, CommandCall& c) {
        // A copy is sealed, so the log kept by the SMART model is not changed by reading it.
        SelfTestLog log = d.smart_.selfTestLog();
        SealSmartBlock(log);
        sendBlock(c, log);
    }
    static void smartAutosave(AtaDrive& d, CommandCall& c) {
        // Any count but the two defined values is refused and leaves the setting alone.
        if (c.in.count != ata::kSmartAutosaveEnable && c.in.count != ata::kSmartDisableValue)
            return c.fail(ata::kErrAbrt);
        d.smart_.setAutosave(c.in.count == ata::kSmartAutosaveEnable);
    }
    static void smartAutoOffline(AtaDrive& d, CommandCall& c) {
        if (c.in.count != ata::kSmartAutoOfflineEnable && c.in.count != ata::kSmartDisableValue)
            return c.fail(ata::kErrAbrt);
        d.smart_.setAutoOffline(c.in.count == ata::kSmartAutoOfflineEnable);
    }
    static void smartEnable(AtaDrive& d, CommandCall&) { d.smart_.setEnabled(true); }
    static void smartDisable(AtaDrive& d, CommandCall&) { d.smart_.setEnabled(false); }
    static void smartReturnStatus(AtaDrive& d, CommandCall& c) {
        // When no threshold is exceeded the registers go back as the host sent them, since execute
        // copied them into out. The unchanged signature is the good answer.
        if (!d.smart_.thresholdExceeded()) return;
        c.out.regs.lbaMid = ata::kSmartExceededLbaMid;
        c.out.regs.lbaHigh = ata::kSmartExceededLbaHigh;
    }
    static void smartExecute(AtaDrive& d, CommandCall& c) {
        const SmartModel::Start r =
            d.smart_.execute(c.in.lbaLow, d.profile_.features.smartSelfTest, d.now(), d.unc_);
        if (!r.accepted) return c.fail(ata::kErrAbrt);
        // Real waiting time for a captive test, kept apart from c.ms so that the latency scale is
        // not applied to it.
        c.wait = r.captiveWall;
        // The failed captive test reports an abort and the exceeded signature together, which
        // tells it from a subcommand the drive refused.
        if (r.captiveFailed) {
            c.fail(ata::kErrAbrt);
            c.out.regs.lbaMid = ata::kSmartExceededLbaMid;
            c.out.regs.lbaHigh = ata::kSmartExceededLbaHigh;
        }
    }
};

// One SMART subcommand. Most need SMART switched on; with it off they abort.
struct SmartSub {
    uint8_t feature;
    const char* name;
    // dataPhase uses this one, as the main table lists SMART as a whole as nonData.
    AtaProtocol protocol;
    // False for SMART ENABLE OPERATIONS alone; otherwise a drive with SMART off could not be
    // switched on again.
    bool needsEnabled;
    void (*run)(AtaDrive&, CommandCall&);
};

namespace {

using P = AtaProtocol;
constexpr SmartSub kSmartTable[] = {
    {ata::kSmartReadData, "SMART READ DATA", P::pioIn, true, &Commands::smartReadData},
    {ata::kSmartReadThresholds, "SMART READ ATTRIBUTE THRESHOLDS", P::pioIn, true, &Commands::smartReadThresholds},
    {ata::kSmartAttributeAutosave, "SMART ENABLE/DISABLE ATTRIBUTE AUTOSAVE", P::nonData, true, &Commands::smartAutosave},
    {ata::kSmartExecuteOfflineImmediate, "SMART EXECUTE OFF-LINE IMMEDIATE", P::nonData, true, &Commands::smartExecute},
    {ata::kSmartReadLog, "SMART READ LOG", P::pioIn, true, &Commands::smartReadLog},
    {ata::kSmartEnableOperations, "SMART ENABLE OPERATIONS", P::nonData, false, &Commands::smartEnable},
    {ata::kSmartDisableOperations, "SMART DISABLE OPERATIONS", P::nonData, true, &Commands::smartDisable},
    {ata::kSmartReturnStatus, "SMART RETURN STATUS", P::nonData, true, &Commands::smartReturnStatus},
    {ata::kSmartAutoOffline, "SMART ENABLE/DISABLE AUTOMATIC OFF-LINE", P::nonData, true, &Commands::smartAutoOffline},
};

}  // namespace

// nullptr when the drive will abort the command before any data moves.
const SmartSub* Commands::smartSub(const AtaDrive& d, const TaskFile& in) {
    // The signature in the two upper address registers is required, so a stray B0h without it
    // aborts.
    if (!d.profile_.features.smart || in.lbaMid != ata::kSmartLbaMid || in.lbaHigh != ata::kSmartLbaHigh)
        return nullptr;
    for (const SmartSub& sub : kSmartTable) {
        if (sub.feature != in.features) continue;
        // Both dataPhase and the handler come through here, so a subcommand refused while SMART is
        // off never has a data phase either.
        if (sub.needsEnabled && !d.smart_.enabled()) return nullptr;
        // The only log kept is the self-test log, one sector.
        if (sub.feature == ata::kSmartReadLog &&
            (in.lbaLow != ata::kSmartSelfTestLog || in.count != 1 || !d.profile_.features.smartSelfTest))
            return nullptr;
        return &sub;
    }
    return nullptr;
}

void Commands::smart(AtaDrive& d, CommandCall& c) {
    const SmartSub* sub = smartSub(d, c.in);
    if (sub == nullptr) return c.fail(ata::kErrAbrt);
    sub->run(d, c);
}

namespace {

// First and last opcode, name, protocol, 48-bit form, media access, handler and, for the long
// commands, the block size. The media flag makes a command wake the drive and end a run of
// sequential reads, so it must be set for whatever moves the head.
constexpr CommandInfo kCommandTable[] = {
    {ata::kRecalibrate, ata::kRecalibrateLast, "RECALIBRATE", P::nonData, false, true, &Commands::recalibrate},
    {ata::kReadSectors, ata::kReadSectorsNoRetry, "READ SECTORS", P::pioIn, false, true, &Commands::read},
    {ata::kReadLong, ata::kReadLongNoRetry, "READ LONG", P::pioIn, false, true, &Commands::readLong, kLongSectorSize},
    {ata::kReadSectorsExt, ata::kReadSectorsExt, "READ SECTORS EXT", P::pioIn, true, true, &Commands::read},
    {ata::kReadNativeMaxExt, ata::kReadNativeMaxExt, "READ NATIVE MAX ADDRESS EXT", P::nonData, true, false, &Commands::readNativeMax},
    {ata::kWriteSectors, ata::kWriteSectorsNoRetry, "WRITE SECTORS", P::pioOut, false, true, &Commands::write},
    {ata::kWriteLong, ata::kWriteLongNoRetry, "WRITE LONG", P::pioOut, false, true, &Commands::writeLong, kLongSectorSize},
    {ata::kWriteSectorsExt, ata::kWriteSectorsExt, "WRITE SECTORS EXT", P::pioOut, true, true, &Commands::write},
    {ata::kSetMaxExt, ata::kSetMaxExt, "SET MAX ADDRESS EXT", P::nonData, true, false, &Commands::setMax},
    {ata::kReadVerifySectors, ata::kReadVerifySectorsNoRetry, "READ VERIFY SECTORS", P::nonData, false, true, &Commands::verify},
    {ata::kReadVerifySectorsExt, ata::kReadVerifySectorsExt, "READ VERIFY SECTORS EXT", P::nonData, true, true, &Commands::verify},
    {ata::kSeek, ata::kSeekLast, "SEEK", P::nonData, false, true, &Commands::seek},
    {ata::kSmart, ata::kSmart, "SMART", P::nonData, false, false, &Commands::smart},
    {ata::kStandbyImmediate, ata::kStandbyImmediate, "STANDBY IMMEDIATE", P::nonData, false, false, &Commands::standby},
    {ata::kStandby, ata::kStandby, "STANDBY", P::nonData, false, false, &Commands::standby},
    {ata::kCheckPowerMode, ata::kCheckPowerMode, "CHECK POWER MODE", P::nonData, false, false, &Commands::checkPowerMode},
    {ata::kIdentifyDevice, ata::kIdentifyDevice, "IDENTIFY DEVICE", P::pioIn, false, false, &Commands::identify},
    {ata::kSetFeatures, ata::kSetFeatures, "SET FEATURES", P::nonData, false, false, &Commands::setFeatures},
    {ata::kSecuritySetPassword, ata::kSecuritySetPassword, "SECURITY SET PASSWORD", P::pioOut, false, false, &Commands::securitySetPassword},
    {ata::kSecurityUnlock, ata::kSecurityUnlock, "SECURITY UNLOCK", P::pioOut, false, false, &Commands::securityUnlock},
    {ata::kSecurityErasePrepare, ata::kSecurityErasePrepare, "SECURITY ERASE PREPARE", P::nonData, false, false, &Commands::securityErasePrepare},
    {ata::kSecurityEraseUnit, ata::kSecurityEraseUnit, "SECURITY ERASE UNIT", P::pioOut, false, false, &Commands::securityEraseUnit},
    {ata::kSecurityFreezeLock, ata::kSecurityFreezeLock, "SECURITY FREEZE LOCK", P::nonData, false, false, &Commands::securityFreezeLock},
    {ata::kSecurityDisablePassword, ata::kSecurityDisablePassword, "SECURITY DISABLE PASSWORD", P::pioOut, false, false, &Commands::securityDisablePassword},
    {ata::kReadNativeMax, ata::kReadNativeMax, "READ NATIVE MAX ADDRESS", P::nonData, false, false, &Commands::readNativeMax},
    {ata::kSetMax, ata::kSetMax, "SET MAX ADDRESS", P::nonData, false, false, &Commands::setMax},
};

struct CommandIndex {
    std::array<const CommandInfo*, 256> byOpcode{};
    CommandIndex() {
        // The counter is an int, as an 8-bit one would wrap round and never end if a range reached
        // FFh. Opcodes without an entry stay nullptr.
        for (const CommandInfo& info : kCommandTable)
            for (int op = info.first; op <= info.last; ++op) byOpcode[op] = &info;
    }
};

}  // namespace

const CommandInfo* FindCommand(uint8_t opcode) {
    // Built once on first use; C++ makes that initialization thread-safe.
    static const CommandIndex index;
    return index.byOpcode[opcode];
}

namespace {

// What a locked drive refuses: access to the user data and changes of the
// max address. Seeks, IDENTIFY, SMART, power and SET FEATURES still work.
bool DeniedWhileLocked(uint8_t opcode) {
    // The ranges follow the ATA opcode order, so 20h to 24h takes in READ LONG as well. The SET
    // MAX commands lie outside them and are named one by one.
    return (opcode >= ata::kReadSectors && opcode <= ata::kReadSectorsExt) ||
           (opcode >= ata::kWriteSectors && opcode <= ata::kWriteSectorsExt) ||
           (opcode >= ata::kReadVerifySectors && opcode <= ata::kReadVerifySectorsExt) ||
           opcode == ata::kSetMaxExt || opcode == ata::kSetMax;
}

}  // namespace

// Answers from the state alone, without the password, for dataPhase and the handlers alike. Both
// ask before execute updates prevCommand_, so they get the same answer.
bool AtaDrive::securityRefused(uint8_t opcode) const {
    if (!profile_.features.security) return true;
    // Running out of attempts blocks the commands that test a password until the next power cycle;
    // setting one or freezing is not affected.
    const bool expired = sec_.attemptsLeft == 0;
    switch (opcode) {
    case ata::kSecuritySetPassword: return sec_.frozen || sec_.locked;
    case ata::kSecurityUnlock: return sec_.frozen || expired;
    case ata::kSecurityErasePrepare: return sec_.frozen;
    case ata::kSecurityEraseUnit:
        // Any command in between, or a failed one, breaks the pair, as prevCommand_ then holds
        // something else.
        return sec_.frozen || expired || prevCommand_ != ata::kSecurityErasePrepare;
    case ata::kSecurityFreezeLock: return sec_.locked;
    case ata::kSecurityDisablePassword: return sec_.frozen || sec_.locked || expired;
    default: return true;
    }
}

// A full write at the average media rate, in whole 2-minute units.
int AtaDrive::eraseUnits() const {
    double minutes = 0;
    if (profile_.securityEraseMs > 0) {
        // A time given by the profile replaces the estimate. IDENTIFY still needs it in units: 5
        // minutes becomes 3.
        minutes = profile_.securityEraseMs / 60'000;
    } else {
        const double avgRate = (profile_.latency.outerRate + profile_.latency.innerRate) / 2;
        // 1,000,000,000 sectors at an average of 100 MB/s take 5120 s, about 85.3 minutes, and so
        // 43 units. capacity_ is the current max, so a hidden area shortens the erase.
        if (avgRate > 0) minutes = double(capacity_) * double(kSectorSize) / (avgRate * 1e6) / 60;
    }
    // Rounded up and kept from 1 to 254, so even a tiny drive, or one without a rate, reports 2
    // minutes.
    return static_cast<int>(std::clamp(std::ceil(minutes / 2), 1.0, 254.0));
}

double AtaDrive::eraseMs() const {
    // The profile's time is used as it is, not rounded to units; the estimate is whole units, so
    // 43 of them are 5,160,000 ms.
    return profile_.securityEraseMs > 0 ? profile_.securityEraseMs : eraseUnits() * 120'000.0;
}

std::chrono::milliseconds AtaDrive::securityEraseTime() const {
    std::lock_guard lock(mutex_);
    // Modelled time: the latency scale is not applied here, though it is when the erase runs.
    return std::chrono::milliseconds(std::llround(eraseMs()));
}

// The user area reads zeros afterwards; the sectors beyond the max keep theirs.
void AtaDrive::eraseUserArea() {
    // A run of equal sectors may cross the max. Without the cut, erasing by its first LBA would
    // take the hidden part along.
    splitMediaAt(capacity_);
    media_.erase(media_.begin(), media_.lower_bound(capacity_));
}

// The argument is moved into profile_, so the other members read profile_ and depend on it being
// declared before them.
AtaDrive::AtaDrive(DriveProfile profile)
    : profile_(std::move(profile)),
      capacity_(profile_.sectors),
      nativeCount_(profile_.sectors),
      powerOnCount_(profile_.sectors),
      udmaSelected_(profile_.udmaMode),
      smart_(profile_.smart, profile_.sectors, std::chrono::steady_clock::now()) {
    // The size is a divisor in the seek and rate formulas, so zero must not get through.
    if (capacity_ <= 0) throw std::invalid_argument("AtaDrive: profile without sectors");
    powerOnSettings();
    // Copies no more than the field holds; a longer password is cut.
    std::memcpy(sec_.master.data(), profile_.masterPassword.data(),
                std::min(profile_.masterPassword.size(), sec_.master.size()));
    for (const DefectRange& d : profile_.defects) {
        // A hard range goes into both lists: unc_ makes reads fail, and hard_ keeps a write from
        // repairing it. The other kinds, such as slow, busy, dip and distort, stay in the profile
        // and are looked up there.
        if (d.kind == DefectKind::unc || d.kind == DefectKind::hard) AddRange(unc_, d.first, d.last);
        if (d.kind == DefectKind::hard) AddRange(hard_, d.first, d.last);
        if (d.kind == DefectKind::idnf) AddRange(idnf_, d.first, d.last);
    }
}

void AtaDrive::powerOnSettings() {
    // Starts in the fastest Ultra DMA mode of the profile, with no multiword mode selected.
    udmaSelected_ = profile_.udmaMode;
    mwdmaSelected_ = -1;
    // Set even when the profile lacks the feature: buildIdentify only clears bits in the supported
    // set, so an absent feature still reads as off.
    writeCacheOn_ = true;
    lookAheadOn_ = true;
    // A profile level below 80h starts with acoustic management off.
    aamOn_ = profile_.aamLevel >= ata::kAamMinimum;
    aamLevel_ = aamOn_ ? profile_.aamLevel : ata::kAamMaximum;
}

void AtaDrive::powerCycle() {
    std::lock_guard lock(mutex_);
    const auto t = now();
    // SMART is brought up to this moment first, so the time before the power loss is counted
    // before the reset ends a running test.
    smart_.advance(t, unc_);
    smart_.softReset(t);
    smart_.powerCycled();
    // An erase cut short leaves the drive as it was before it.
    if (eraseUndo_ && t < eraseUndo_->due) {
        // Comes before locked is set below, so a password brought back by an interrupted erase
        // locks the drive again.
        media_ = std::move(eraseUndo_->media);
        sec_ = eraseUndo_->security;
    }
    eraseUndo_.reset();
    // This is where a user password takes effect: each power-on with security enabled starts
    // locked.
    sec_.locked = sec_.enabled;
    sec_.frozen = false;
    sec_.attemptsLeft = 5;
    // A max set without the keep bit ends here. If it was cut from 1000 to 500 sectors for this
    // session, 1000 are back.
    capacity_ = powerOnCount_;
    maxByExt_ = powerOnMaxByExt_;
    setMaxLocked_ = false;
    prevCommand_ = 0;
    standby_ = false;
    readEnd_ = -1;
    head_ = 0;
    powerOnSettings();
}

// Number of sectors up to the current max, while nativeMax returns an address, one less than the
// native count.
int64_t AtaDrive::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

int64_t AtaDrive::nativeMax() const {
    std::lock_guard lock(mutex_);
    return nativeCount_ - 1;
}

// The block the IDENTIFY command would return, but without running one: no time passes, and
// prevCommand_ and the log stay as they are.
IdentifyBlock AtaDrive::identify() const {
    std::lock_guard lock(mutex_);
    return buildIdentify();
}

// Built afresh on each call from the profile and the current state, so mode, security and max
// address changes show at once. Needs mutex_ held.
IdentifyBlock AtaDrive::buildIdentify() const {
    const DriveFeatures& f = profile_.features;
    const bool lba48 = profile_.lba48;
    const int64_t cyl = Cylinders(capacity_);
    IdentifyBlock id;
    id.setWord(0, 0x0040);  // fixed ATA device
    id.setWord(1, static_cast<uint16_t>(cyl));
    id.setWord(2, 0xC837);  // spin-up not needed, IDENTIFY complete
    id.setWord(3, kHeads);
    id.setWord(6, kSectorsPerTrack);
    id.setString(10, 10, profile_.serial);
    id.setWord(21, static_cast<uint16_t>(profile_.bufferKb * 2));  // 512-byte units
    id.setString(23, 4, profile_.firmware);
    id.setString(27, 20, profile_.model);
    id.setWord(47, 0x8010);
    id.setWord(49, 0x0F00);  // LBA, DMA, IORDY
    id.setWord(50, 0x4000);
    id.setWord(51, 0x0200);
    id.setWord(53, 0x0007);  // words 54-58, 64-70 and 88 valid
    id.setWord(54, static_cast<uint16_t>(cyl));
    id.setWord(55, kHeads);
    id.setWord(56, kSectorsPerTrack);
    // Size reachable by CHS, which for a large drive stops at 16,514,064 sectors.
    id.setDwords(57, static_cast<uint64_t>(cyl * kHeads * kSectorsPerTrack), 2);
    // A larger drive reports the 28-bit limit here and its full size in words 100 to 103.
    id.setDwords(60, static_cast<uint64_t>(std::min(capacity_, kLba28Limit)), 2);
    // Low bits list modes 0 to 2 as supported, and bit 8 + n marks the selected one: mode 2 gives
    // 0407h.
    id.setWord(63, static_cast<uint16_t>(0x0007 | (mwdmaSelected_ >= 0 ? 0x100 << mwdmaSelected_ : 0)));
    id.setWord(64, 0x0003);  // PIO 3 and 4
    id.setWord(65, 120);
    id.setWord(66, 120);
    id.setWord(67, 240);
    id.setWord(68, 120);
    id.setWord(80, 0x00F0);  // ATA-4 .. ATA-7

    uint16_t w82 = 0x4008;   // NOP, power management
    uint16_t w83 = 0x4000;   // bit 14 must be one
    uint16_t w84 = 0x4000;
    if (f.smart) w82 |= 0x0001;
    if (f.security) w82 |= 0x0002;
    if (f.writeCache) w82 |= 0x0020;
    if (f.lookAhead) w82 |= 0x0040;
    if (f.hpa) w82 |= 0x0400;
    if (f.apm) w83 |= 0x0008;
    if (f.aam) w83 |= 0x0200;
    if (lba48) w83 |= 0x0400;
    if (f.smartErrorLog) w84 |= 0x0001;
    if (f.smartSelfTest) w84 |= 0x0002;
    id.setWord(82, w82);
    id.setWord(83, w83);
    id.setWord(84, w84);
    // Everything advertised starts enabled, except security (until a user password is set).
    uint16_t w85 = static_cast<uint16_t>(w82 & ~(smart_.enabled() ? 0x0000 : 0x0001));
    // Word 85 starts as the supported bits of word 82 and loses those switched off, so it never
    // shows a feature as on that is not supported.
    if (!sec_.enabled) w85 &= ~0x0002;
    if (!writeCacheOn_) w85 &= ~0x0020;
    if (!lookAheadOn_) w85 &= ~0x0040;
    id.setWord(85, w85);
    // Follows word 83 without its fixed bit 14, and without the acoustic bit while that is off.
    id.setWord(86, static_cast<uint16_t>(w83 & ~0x4000 & (aamOn_ ? 0xFFFF : ~0x0200)));
    id.setWord(87, w84);

    uint16_t w88 = 0;
    // Mode 5 as the highest sets the low bits to 3Fh; with mode 5 selected too, the word is 203Fh.
    for (int m = 0; m <= profile_.udmaMode; ++m) w88 |= static_cast<uint16_t>(1u << m);
    if (udmaSelected_ >= 0) w88 |= static_cast<uint16_t>(0x100u << udmaSelected_);
    id.setWord(88, w88);
    if (f.security) {
        id.setWord(89, static_cast<uint16_t>(eraseUnits()));
        if (f.enhancedErase) id.setWord(90, static_cast<uint16_t>(eraseUnits()));
        id.setWord(92, sec_.masterId);
        // Bit 0 says supported; then come enabled, locked, frozen, attempts used up, enhanced
        // erase, and bit 8 for level maximum.
        uint16_t w128 = 0x0001;
        if (sec_.enabled) w128 |= 0x0002;
        if (sec_.locked) w128 |= 0x0004;
        if (sec_.frozen) w128 |= 0x0008;
        if (sec_.attemptsLeft == 0) w128 |= 0x0010;
        if (f.enhancedErase) w128 |= 0x0020;
        if (sec_.maximum) w128 |= 0x0100;
        id.setWord(128, w128);
    }
    if (f.apm) id.setWord(91, 0x00FE);
    id.setWord(93, 0x604B);  // master alone, 80-wire cable, answers for an absent slave
    // Recommended level in the high byte, the current one (0 while switched
    // off) in the low byte.
    if (f.aam) id.setWord(94, static_cast<uint16_t>(0x8000 | (aamOn_ ? aamLevel_ : 0)));
    if (lba48) id.setDwords(100, static_cast<uint64_t>(capacity_), 4);
    id.setWord(106, 0x4000);
    id.setWord(217, static_cast<uint16_t>(profile_.rpm));
    id.seal();
    return id;
}

// Turns the address registers into an LBA range. lba and count are filled in even when the range
// does not fit, as seek and the command log use them without valid.
AtaDrive::Span AtaDrive::resolve(const TaskFile& in, bool ext) const {
    Span s;
    if (ext) {
        s.lba = static_cast<int64_t>(in.lba48());
        // A count of zero stands for the maximum: 65536 sectors here, 256 in the 28-bit form.
        s.count = in.count16() == 0 ? 65536u : in.count16();
    } else {
        s.count = in.count == 0 ? 256u : in.count;
        if (in.device & ata::kDeviceLba) {
            s.lba = in.lba28();
        } else {
            const int64_t cyl = in.lbaMid | (in.lbaHigh << 8);
            const int head = in.device & ata::kDeviceHeadMask;
            const int sector = in.lbaLow;
            // Sector numbers begin at 1, so 0 is as wrong as 64. The head needs no test if the
            // mask leaves its four bits, as all 16 exist.
            if (sector == 0 || sector > kSectorsPerTrack || cyl >= Cylinders(capacity_)) {
                s.lba = -1;  // no such sector
                return s;
            }
            // Inverse of the CHS branch in failAt: cylinder 0, head 15, sector 56 is 15 * 63 + 55
            // = LBA 1000.
            s.lba = (cyl * kHeads + head) * kSectorsPerTrack + sector - 1;
        }
    }
    // With 1000 sectors, LBA 999 is valid for one sector but not for two.
    s.valid = s.lba >= 0 && s.lba + static_cast<int64_t>(s.count) <= capacity_;
    return s;
}

// Tells the host which way data will go and how much, before the command runs. It has to refuse in
// the same cases as execute and the handlers; a bad sector is no such case, and shows afterwards
// in sectorsDone.
DataPhase AtaDrive::dataPhase(const TaskFile& in) const {
    std::lock_guard lock(mutex_);
    if (in.command == ata::kSmart) {
        // SMART moves one sector or nothing, by subcommand.
        const SmartSub* sub = Commands::smartSub(*this, in);
        return sub != nullptr && sub->protocol == AtaProtocol::pioIn ? DataPhase{AtaProtocol::pioIn, 1} : DataPhase{};
    }
    const CommandInfo* info = FindCommand(in.command);
    if (info == nullptr || (info->ext && !profile_.lba48) || info->protocol == AtaProtocol::nonData) return {};
    // IDENTIFY has no address, so its registers must not reach resolve, where leftovers could make
    // them invalid.
    if (in.command == ata::kIdentifyDevice) return {AtaProtocol::pioIn, 1};
    // The password block, unless the state refuses the command at once.
    if (in.command >= ata::kSecuritySetPassword && in.command <= ata::kSecurityDisablePassword)
        return securityRefused(in.command) ? DataPhase{} : DataPhase{info->protocol, 1};
    // A locked drive aborts the command without asking for data.
    if (sec_.locked && DeniedWhileLocked(in.command)) return {};
    const Span s = resolve(in, info->ext);
    if (!s.valid) return {};
    if (info->blockBytes != kSectorSize)  // READ/WRITE LONG: one sector or none
        return s.count == 1 ? DataPhase{info->protocol, 1, info->blockBytes} : DataPhase{};
    return {info->protocol, s.count};
}

AtaOutcome AtaDrive::execute(const TaskFile& in, std::span<uint8_t> data) {
    // dataPhase locks mutex_ itself, so it is called before the lock below is taken.
    const DataPhase phase = dataPhase(in);
    // Thrown before anything changes. The handlers copy without checks of their own and rely on
    // this size.
    if (data.size() < phase.bytes()) throw std::invalid_argument("AtaDrive::execute: data buffer too small");
    std::lock_guard lock(mutex_);
    // CommandCall needs a CommandInfo to refer to even when the opcode is unknown or a 48-bit
    // command meets a drive without lba48. Its handler is null and is not called.
    static constexpr CommandInfo kAbort{0, 0, "(not supported)", AtaProtocol::nonData, false, false, nullptr};
    const CommandInfo* info = FindCommand(in.command);
    const bool runnable = info != nullptr && (!info->ext || profile_.lba48);
    CommandCall call{in, data, runnable ? *info : kAbort, {}, 0, {}};
    // The answer starts as a copy of the input, so a handler only sets the registers it changes.
    call.out.regs = in;
    const auto start = now();
    // Background SMART work is brought up to the start of this command, so the handler sees tests
    // and counters as they stand now.
    smart_.advance(start, unc_);
    if (eraseUndo_ && start >= eraseUndo_->due) eraseUndo_.reset();  // that erase is through
    const bool locked = runnable && sec_.locked && DeniedWhileLocked(in.command);
    // Only a media command that will really run wakes the drive; one refused by the lock leaves it
    // stopped.
    if (runnable && info->media && !locked) standby_ = false;
    if (runnable && !locked)
        info->run(*this, call);
    else
        call.fail(ata::kErrAbrt);
    // SMART gets the modelled time unscaled, so a scale of 0 does not hide the work done.
    smart_.addBusy(call.ms);
    // With 0.5 ms overhead, 9.5 ms from the handler and a scale of 0.1 the result is 1 ms, plus
    // any captive wait in full.
    call.out.latency = FromMs((profile_.latency.overheadMs + call.ms) * scale_) + call.wait;
    // Only reads and verifies set readEnd. A read with look-ahead off that continues the last one
    // ends on a turn boundary; other reads simply end after their latency and start a new grid.
    if (call.readEnd >= 0) {
        if (call.onGrid) {
            // A front end that runs a long range in pieces may hand the next
            // piece over before the last one's turn is through.
            const auto from = std::max(start, readDone_);
            const auto due = onRotationGrid(from, call.out.latency);
            // Counted from the later of arrival and the end of the last read, so a piece handed
            // over early is not charged for the rest of its predecessor's turn.
            call.out.latency = due - from;
            readDone_ = due;
        } else {
            readDone_ = start + call.out.latency;
        }
        // Replaced only now, after the handler has compared its start with the old value.
        readEnd_ = call.readEnd;
    } else if (runnable && info->media) {
        readEnd_ = -1;  // the head went elsewhere
    }
    if (in.command == ata::kSecurityEraseUnit && call.out.ok())
        eraseUndo_->due = start + call.out.latency;
    // A failed command leaves 0, so it cannot serve as the first half of a pair such as SECURITY
    // ERASE PREPARE and SECURITY ERASE UNIT.
    prevCommand_ = call.out.ok() ? in.command : 0;
    if (commandLogOn_) {
        // Refused commands are logged too, with whatever address their registers spell out; for a
        // command without an address that LBA means nothing.
        const Span at = resolve(in, runnable && info->ext);
        commandLog_.push_back({in.command, at.lba, at.count, call.out.latency});
    }
    return call.out;
}

void AtaDrive::setCommandLog(bool enabled) {
    std::lock_guard lock(mutex_);
    commandLogOn_ = enabled;
    // Switching on starts an empty log; switching off keeps the records, so they can still be
    // fetched.
    if (enabled) commandLog_.clear();
}

std::vector<AtaDrive::CommandRecord> AtaDrive::commandLog() const {
    std::lock_guard lock(mutex_);
    return commandLog_;
}

void AtaDrive::softReset() {
    std::lock_guard lock(mutex_);
    // Transfer mode settings survive a software reset; a running self-test does not.
    const auto t = now();
    smart_.advance(t, unc_);
    smart_.softReset(t);
    // Breaks command pairs: an erase prepared before the reset is refused after it. Security
    // state, max address and head position stay.
    prevCommand_ = 0;
}

// Without look-ahead the sector after the last one read has just passed the
// head when the next read arrives: the read completes when it comes round
// again, a whole number of revolutions after the previous read completed.
std::chrono::steady_clock::time_point AtaDrive::onRotationGrid(std::chrono::steady_clock::time_point start,
                                                               std::chrono::nanoseconds latency) const {
    const auto ready = start + latency;
    // No rotation to wait for: the read ends when its latency is over.
    if (profile_.rpm <= 0) return ready;
    const std::chrono::nanoseconds rev = FromMs(60000.0 / profile_.rpm * scale_);
    // A latency scale of 0 makes a turn last no time; going on would divide by zero.
    if (rev <= std::chrono::nanoseconds::zero()) return ready;
    int64_t turns = 1;
    // Rounds up to whole turns. At 6000 rpm a turn is 10 ms: ready 4 ms after the last read waits
    // until 10 ms, ready after 25 ms takes three turns and ends at 30 ms.
    if (ready > readDone_ + rev) turns = ((ready - readDone_).count() + rev.count() - 1) / rev.count();
    return readDone_ + turns * rev;
}

std::chrono::steady_clock::time_point AtaDrive::now() const {
    // An injected clock replaces the steady clock, which lets a caller drive the time by hand. It
    // is called with mutex_ held.
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void AtaDrive::setClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    // Time that passed on the old clock is counted before that clock is gone.
    smart_.advance(now(), unc_);
    clock_ = std::move(clock);
    // The new clock may stand anywhere: SMART time goes on from its reading.
    smart_.rebase(now());
    // readDone_ is a time on the old clock, so the next read must not be lined up with it.
    readEnd_ = -1;
}

void AtaDrive::setSmartTimeScale(double scale) {
    std::lock_guard lock(mutex_);
    // Elapsed time is settled at the old scale first; otherwise the new one would apply to the
    // past as well.
    smart_.advance(now(), unc_);
    smart_.setTimeScale(scale);
}

double AtaDrive::smartTimeScale() const {
    std::lock_guard lock(mutex_);
    return smart_.timeScale();
}

SmartDataBlock AtaDrive::smartData() {
    std::lock_guard lock(mutex_);
    // Reading moves the SMART model on to the present, which is why this method is not const.
    smart_.advance(now(), unc_);
    return smart_.data();
}

int AtaDrive::temperature() {
    std::lock_guard lock(mutex_);
    smart_.advance(now(), unc_);
    return smart_.temperature();
}

void AtaDrive::setTemperature(int celsius) {
    if (celsius < 1 || celsius > 127)
        throw std::invalid_argument("AtaDrive::setTemperature: 1 to 127 °C");
    std::lock_guard lock(mutex_);
    // Time up to now passes with the old temperature before the new one is set.
    smart_.advance(now(), unc_);
    smart_.setTemperature(celsius);
}

std::chrono::nanoseconds AtaDrive::resetTime() const {
    std::lock_guard lock(mutex_);
    return FromMs(profile_.latency.resetMs * scale_);
}

void AtaDrive::setLatencyScale(double scale) {
    std::lock_guard lock(mutex_);
    // Negative scales count as 0, at which modelled latencies vanish and only captive waits
    // remain.
    scale_ = std::max(0.0, scale);
}

double AtaDrive::latencyScale() const {
    std::lock_guard lock(mutex_);
    return scale_;
}

double AtaDrive::mediaRate(int64_t lba) const {
    std::lock_guard lock(mutex_);
    return rateAt(lba);
}

int64_t AtaDrive::headPosition() const {
    std::lock_guard lock(mutex_);
    return head_;
}

bool AtaDrive::spindleStopped() const {
    std::lock_guard lock(mutex_);
    return standby_;
}

// Media rate at one LBA, in the unit of the profile, taken here as 10^6 bytes a second. The outer
// edge is LBA 0.
double AtaDrive::rateAt(int64_t lba) const {
    const LatencyParams& l = profile_.latency;
    double frac = 0;
    // Integer division makes the rate fall in steps. With 1000 sectors and 5 zones, LBA 450 lies
    // in zone 2, so frac is 2/4; between 100 and 60 that gives 80. Zero zones mean a straight
    // slope, one zone a constant outer rate.
    if (l.zones > 1)
        frac = double(lba * l.zones / nativeCount_) / (l.zones - 1);
    else if (l.zones == 0 && nativeCount_ > 1)
        frac = double(lba) / double(nativeCount_ - 1);
    double rate = l.outerRate - (l.outerRate - l.innerRate) * frac;
    // A dip is a percentage taken off: 25 turns 80 into 60. Overlapping dips multiply.
    for (const DefectRange& d : profile_.defects)
        if (d.kind == DefectKind::dip && lba >= d.first && lba <= d.last) rate *= 1 - d.value / 100;
    return rate;
}

// Time to reach target from head_, so it must be called before the handler moves the head.
double AtaDrive::seekMs(int64_t target) const {
    const LatencyParams& l = profile_.latency;
    const int64_t distance = target > head_ ? target - head_ : head_ - target;
    if (distance == 0) return 0;  // streaming on from where the last command ended
    // The square root makes short moves relatively dear, as heads spend them speeding up and
    // braking. A quarter of the drive counts as half a stroke: with 1 ms track to track and 17 ms
    // full that is 9 ms.
    const double stroke = std::sqrt(double(distance) / double(nativeCount_));
    // Half a turn is the average wait for the sector: about 4.17 ms at 7200 rpm, nothing without
    // rotation.
    const double halfTurnMs = profile_.rpm > 0 ? 30000.0 / profile_.rpm : 0;
    // A quieter acoustic level moves the heads more gently: up to 60% longer
    // at the quietest level; the rotation does not change.
    double quiet = 1.0;
    if (profile_.features.aam && aamOn_)
        quiet += 0.6 * double(ata::kAamMaximum - aamLevel_) / double(ata::kAamMaximum - ata::kAamMinimum);
    // Only the head movement is stretched: 9 ms becomes 14.4 ms at the quietest level, and the
    // half turn is added unchanged.
    return (l.trackSeekMs + (l.fullSeekMs - l.trackSeekMs) * stroke) * quiet + halfTurnMs;
}

double AtaDrive::transferMs(int64_t lba, int64_t count) const {
    const LatencyParams& l = profile_.latency;
    // A profile without rates transfers in no time, which also keeps the division below from a
    // zero rate.
    if (count <= 0 || l.outerRate <= 0 || l.innerRate <= 0) return 0;
    // Pieces of constant rate: cut at zone edges and dip edges; linear zones
    // use the rate in the middle of each piece.
    double ms = 0;
    const int64_t end = lba + count;
    for (int64_t pos = lba; pos < end;) {
        int64_t next = end;
        if (l.zones > 1) {
            const int64_t zone = pos * l.zones / nativeCount_;
            // First LBA of the next zone, rounded up to agree with the division in rateAt. With
            // 1000 sectors in 3 zones it is 334, since 333 * 3 / 1000 is still 0.
            next = std::min(next, ((zone + 1) * nativeCount_ + l.zones - 1) / l.zones);
        }
        for (const DefectRange& d : profile_.defects) {
            if (d.kind != DefectKind::dip) continue;
            // Either edge of a dip ends the piece, whichever lies nearer, so no piece is partly
            // inside one.
            if (d.first > pos) next = std::min(next, d.first);
            if (d.last + 1 > pos) next = std::min(next, d.last + 1);
        }
        // Moves on by at least one sector, so the loop ends whatever the edges are.
        next = std::max(next, pos + 1);
        const double rate = rateAt(pos + (next - pos) / 2);
        // 2000 sectors at 100 MB/s are 1,024,000 bytes and take 10.24 ms.
        if (rate > 0) ms += double(next - pos) * kSectorSize / (rate * 1e6) * 1000;
        pos = next;
    }
    return ms;
}

// Once per command for each busy range it reaches, however many sectors.
double AtaDrive::busyMs(int64_t lba, int64_t count) const {
    double ms = 0;
    if (count <= 0) return ms;
    // Range ends are inclusive, while lba + count is the first sector after the command.
    // Overlapping busy ranges add up.
    for (const DefectRange& d : profile_.defects)
        if (d.kind == DefectKind::busy && d.first < lba + count && d.last >= lba) ms += d.value;
    return ms;
}

double AtaDrive::slowMs(int64_t lba, int64_t count) const {
    double ms = 0;
    for (const DefectRange& d : profile_.defects) {
        if (d.kind != DefectKind::slow) continue;
        // Unlike a busy range this charges each sector: a range 100 to 109 at 5 ms, read from 105
        // to 120, covers five sectors and costs 25 ms. Reads and verifies add it, writes do not.
        const int64_t lo = std::max(lba, d.first);
        const int64_t hi = std::min(lba + count - 1, d.last);
        if (hi >= lo) ms += double(hi - lo + 1) * d.value;
    }
    return ms;
}

// media_ maps the first LBA of a run to its last LBA and the one sector image they share. This
// makes a run begin at lba if one spans it: 10 to 19 cut at 15 becomes 10 to 14 and 15 to 19.
void AtaDrive::splitMediaAt(int64_t lba) {
    auto it = media_.upper_bound(lba);
    if (it == media_.begin()) return;
    --it;
    if (it->first == lba || it->second.last < lba) return;
    // Added before the left part is shortened, as it needs the old end. Both parts point at the
    // same image, so an image must not be edited in place once stored.
    media_.emplace(lba, Extent{it->second.last, it->second.data});
    it->second.last = lba - 1;
}

// Replaces a range while keeping the rules of media_: runs do not overlap, equal neighbours
// written here are joined, and zero sectors are not stored at all.
void AtaDrive::storeSectors(int64_t lba, int64_t count, const uint8_t* src) {
    if (count <= 0) return;
    const int64_t last = lba + count - 1;
    // With cuts at both ends, the erase below removes whole runs and leaves the sectors outside
    // the range alone.
    splitMediaAt(lba);
    splitMediaAt(last + 1);
    media_.erase(media_.lower_bound(lba), media_.upper_bound(last));

    auto sameAs = [](const Extent& e, const uint8_t* p) {
        return std::memcmp(e.data->data(), p, kSectorSize) == 0;
    };
    // Extend the run on the left when the first sector continues it.
    auto run = media_.end();
    // The run that ends just before lba is reused if its image equals the first new sector, so a
    // sequential fill written in pieces stays one run.
    if (auto left = media_.lower_bound(lba); left != media_.begin()) {
        --left;
        if (left->second.last == lba - 1 && !AllZero(src) && sameAs(left->second, src)) run = left;
    }
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = src + i * kSectorSize;
        // A gap in the map reads as zeros, so nothing is stored and the current run ends here.
        if (AllZero(p)) {
            run = media_.end();
            continue;
        }
        // Equal sectors in a row only move the end of the run: 1000 copies of one pattern need a
        // single 512-byte image.
        if (run != media_.end() && run->second.last == lba + i - 1 && sameAs(run->second, p)) {
            run->second.last = lba + i;
            continue;
        }
        auto sector = std::make_shared<Sector>();
        std::memcpy(sector->data(), p, kSectorSize);
        run = media_.emplace(lba + i, Extent{lba + i, std::move(sector)}).first;
    }
    // And join the run on the right when the last sector matches it.
    auto right = media_.find(last + 1);
    // Without this, filling the gap between two equal runs would leave two runs where one will do.
    if (run != media_.end() && run->second.last == last && right != media_.end() &&
        std::memcmp(run->second.data->data(), right->second.data->data(), kSectorSize) == 0) {
        run->second.last = right->second.last;
        media_.erase(right);
    }
}

// The path of host writes, where distort ranges corrupt what is stored without an error. Writing
// 10 to 19 with 14 distorted stores 10 to 13 as they are, then the altered 14, then 15 to 19.
void AtaDrive::storeWritten(int64_t lba, int64_t count, const uint8_t* src) {
    const int64_t end = lba + count;
    for (int64_t pos = lba; pos < end;) {
        // Up to the next distorted sector the data goes in as it came.
        int64_t next = end;
        for (const DefectRange& d : profile_.defects)
            if (d.kind == DefectKind::distort && d.last >= pos && d.first < next) next = std::max(d.first, pos);
        storeSectors(pos, next - pos, src + (pos - lba) * kSectorSize);
        if (next == end) return;
        // The low half of the sector's last dword is flipped by the mask
        // (the masks of overlapping ranges add up).
        uint16_t mask = 0;
        // Masks combine by XOR, so two overlapping ranges with the same value cancel out.
        for (const DefectRange& d : profile_.defects)
            if (d.kind == DefectKind::distort && d.first <= next && d.last >= next)
                mask ^= static_cast<uint16_t>(d.value);
        Sector sector;
        std::memcpy(sector.data(), src + (next - lba) * kSectorSize, kSectorSize);
        // Works on a local copy, as the source belongs to the host. The mask changes bytes 508 and
        // 509, low byte first.
        sector[kSectorSize - 4] ^= static_cast<uint8_t>(mask);
        sector[kSectorSize - 3] ^= static_cast<uint8_t>(mask >> 8);
        storeSectors(next, 1, sector.data());
        pos = next + 1;
    }
}

void AtaDrive::writeMedia(int64_t lba, int64_t count, const uint8_t* src) {
    if (count <= 0) return;
    storeWritten(lba, count, src);
    // A written sector is readable again. A bad one the drive reassigned;
    // one that WRITE LONG spoiled only needed good ECC.
    const int64_t last = lba + count - 1;
    for (int64_t pos = lba; pos <= last;) {
        const int64_t bad = FirstIn(unc_, pos, last - pos + 1);
        if (bad < 0) break;
        // unc_ maps first to last LBA. The range that holds the bad sector is cut at the end of
        // this write, so sectors behind it stay bad.
        const int64_t hi = std::min(std::prev(unc_.upper_bound(bad))->second, last);
        int64_t from = bad;
        // Splits the bad range by cause. With 100 to 109 unreadable and 104 spoiled by WRITE LONG,
        // SMART hears of 100 to 103 reallocated, 104 rewritten and 105 to 109 reallocated; the ECC
        // entry is dropped on the way.
        for (auto it = longEcc_.lower_bound(bad); it != longEcc_.end() && it->first <= hi; it = longEcc_.erase(it)) {
            if (it->first > from) smart_.reallocated(from, it->first - 1);
            smart_.rewritten(it->first, it->first);
            from = it->first + 1;
        }
        if (from <= hi) smart_.reallocated(from, hi);
        pos = hi + 1;
    }
    // Removed only now, as the loop above finds the bad sectors through unc_.
    RemoveRange(unc_, lba, last);
}

void AtaDrive::loadSector(int64_t lba, uint8_t* dst) const {
    // The only run that can hold lba is the last one starting at or before it; if that ends too
    // early, the sector was not stored and reads as zeros.
    auto it = media_.upper_bound(lba);
    if (it != media_.begin() && std::prev(it)->second.last >= lba)
        std::memcpy(dst, std::prev(it)->second.data->data(), kSectorSize);
    else
        std::memset(dst, 0, kSectorSize);
}

// Looks at the media directly: defects, security and the max address do not matter, and neither
// time nor the head moves.
std::array<uint8_t, kSectorSize> AtaDrive::peekSector(int64_t lba) const {
    std::lock_guard lock(mutex_);
    std::array<uint8_t, kSectorSize> out;
    loadSector(lba, out.data());
    return out;
}

// Stores the data as given, without distortion. An unreadable sector stays unreadable, unlike
// after a write command.
void AtaDrive::pokeSector(int64_t lba, std::span<const uint8_t, kSectorSize> data) {
    std::lock_guard lock(mutex_);
    storeSectors(lba, 1, data.data());
}

int64_t AtaDrive::storedSectors() const {
    std::lock_guard lock(mutex_);
    int64_t n = 0;
    // Counts the sectors in the runs, so those holding only zeros are not included; mediaExtents
    // counts the runs themselves.
    for (const auto& [first, e] : media_) n += e.last - first + 1;
    return n;
}

size_t AtaDrive::mediaExtents() const {
    std::lock_guard lock(mutex_);
    return media_.size();
}

bool AtaDrive::isUnreadable(int64_t lba) const {
    std::lock_guard lock(mutex_);
    // Looks at unc_ alone; a sector that answers IDNF is not unreadable in this sense.
    return FirstIn(unc_, lba, 1) >= 0;
}

void AtaDrive::markUnreadable(int64_t first, int64_t last) {
    std::lock_guard lock(mutex_);
    // Both ends are included. The range does not enter hard_, so an ordinary write makes these
    // sectors readable again.
    AddRange(unc_, first, last);
}

}  // namespace tsn::lab
