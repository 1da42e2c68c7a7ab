/*
 * Saves the state of the lab's drive to a file and brings it back in a later run. encode walks the
 * drive under its mutex, appends section after section to a Writer and ends with a hash. decode
 * checks the header, hash and owner, reads the sections into locals, and changes the drive once no
 * fault is left. Fields carry no names, so both must keep the same order. SaveState puts a
 * finished file in place by rename, and LabStateFile holds a lock on the file so that a second run
 * using it is refused.
 */
#include "lab/LabState.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lab/AtaDrive.h"
#include "lab/Lab.h"
#include "lab/SmartModel.h"
#include "platform/RegularFile.h"
#include "shell/IniFile.h"

namespace tsn::lab {

// File layout, all numbers little-endian:
//   "TESSARON LAB STATE\n", u32 format
//   the drive it belongs to: model, serial (u32 length + bytes), i64 sectors,
//     u64 profile fingerprint; i64 wall-clock time of the save (ns since 1970)
//   the drive: max address, security, settings, a table of distinct sector
//     contents, media runs that point into it, the defect sets, WRITE LONG's
//     ECC, an erase still running (the time it has left and what it undoes)
//   SMART: attribute values, switches, clocks, routines, counters, pending
//     sectors, the self-test log
//   u64 FNV-1a hash of everything before it
// A change of the layout gets a new format number.
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic = "TESSARON LAB STATE\n";
constexpr uint32_t kFormat = 1;
constexpr size_t kHashBytes = 8;
// Bounds that keep a damaged file's times from overflowing the clocks:
// ten million years of drive seconds, three years of an erase.
constexpr double kMaxSeconds = 3.2e14;
// 1e17 ns, far below the 9.2e18 an int64_t can hold, which leaves room to add it to a clock
// reading.
constexpr int64_t kMaxEraseNs = int64_t{100'000'000} * 1'000'000'000;

// Serves both the file's checksum and the profile fingerprint stored in it, so a change here makes
// existing state files unreadable. Empty input returns the start value h.
uint64_t Fnv1a(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Appends fixed-width fields to out. Nothing in the output tells a field's type, so each call
// needs its counterpart in Reader at the same place.
class Writer {
public:
    std::string out;

    void u8(uint8_t v) { out.push_back(static_cast<char>(v)); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void i32(int32_t v) { le(static_cast<uint32_t>(v), 4); }
    void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
    // Stores the bit pattern rather than a decimal text, so the value comes back exactly.
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // A count and then 16 bytes a range, the record size Reader::ranges passes to count.
    void ranges(const LbaRanges& set) {
        u64(set.size());
        for (const auto& [first, last] : set) {
            i64(first);
            i64(last);
        }
    }

private:
    // Low byte first: 0102h in two bytes is 02 01. Signed values arrive here as their two's
    // complement, so an i32 of -1 is four bytes of FFh.
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    }
};

// Reads what Writer wrote. The first fault is kept in error; every read
// after it returns zeros, so that a decoder can check once at the end of a
// section.
class Reader {
public:
    // Keeps a view, not a copy: the buffer must outlive the reader.
    explicit Reader(std::string_view in) : in_(in) {}
    std::string error;

    bool ok() const { return error.empty(); }
    // Later faults are mostly consequences of the first one, so the first reason stays.
    void bad(const std::string& why) {
        if (error.empty()) error = why;
    }
    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    bool flag() {
        const uint8_t v = u8();
        if (v > 1) bad("bad flag");
        return v == 1;
    }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    // NaN and infinity are refused here because range checks would miss a NaN: it compares false
    // with both limits.
    double f64() {
        const uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v)) bad("bad number");
        return v;
    }
    // The target is cleared on failure, so a caller's uninitialised array holds defined bytes even
    // then.
    void bytes(void* dst, size_t n) {
        if (!need(n)) {
            std::memset(dst, 0, n);
            return;
        }
        std::memcpy(dst, in_.data() + pos_, n);
        pos_ += n;
    }
    // The length is tested against the limit and against what is left before the string is made,
    // so a damaged length costs no memory.
    std::string text(size_t maxLength) {
        const uint32_t n = u32();
        if (n > maxLength) bad("text too long");
        if (!ok() || !need(n)) return {};
        std::string s(in_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    // A count of records of recordBytes each, which must fit in what is
    // left: a damaged count can never make the decoder allocate more than
    // the file holds.
    uint64_t count(size_t recordBytes) {
        const uint64_t n = u64();
        // Dividing what is left avoids the overflow that multiplying the count could cause. With
        // 100 bytes left and records of 16, a count of 6 passes and 7 does not.
        if (ok() && n > (in_.size() - pos_) / recordBytes) bad("a count beyond the end of the file");
        return ok() ? n : 0;
    }
    // Disjoint ranges in order, inside [0, limit).
    LbaRanges ranges(int64_t limit, const char* what) {
        LbaRanges set;
        const uint64_t n = count(16);
        // Starting at -1 lets the first comparison below also refuse negative addresses. After a
        // range 5..9 the next may start at 10, but not at 9.
        int64_t prevLast = -1;
        for (uint64_t i = 0; i < n && ok(); ++i) {
            const int64_t first = i64(), last = i64();
            if (first <= prevLast || first > last || last >= limit)
                bad(std::string("bad range of ") + what);
            // A bad range still goes into the set, but the loop ends there, and decode drops the
            // set because the reader is no longer ok.
            set.emplace_hint(set.end(), first, last);
            prevLast = last;
        }
        return set;
    }
    size_t left() const { return in_.size() - pos_; }

private:
    // pos_ moves forward only after this test has passed, so the subtraction cannot wrap around.
    bool need(size_t n) {
        if (!ok()) return false;
        if (in_.size() - pos_ < n) {
            bad("truncated");
            return false;
        }
        return true;
    }
    uint64_t le(int n) {
        if (!need(size_t(n))) return 0;
        uint64_t v = 0;
        // Goes from the highest byte down, so that the first byte in the file ends up lowest.
        for (int i = n; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(in_[pos_ + size_t(i)]);
        pos_ += size_t(n);
        return v;
    }

    std::string_view in_;
    size_t pos_ = 0;
};

// Wall-clock time, because a steady clock's readings mean nothing in another run.
int64_t WallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string DriveText(const std::string& model, const std::string& serial, int64_t sectors) {
    return model + ", serial " + serial + ", " + std::to_string(sectors) + " sectors";
}

}  // namespace

uint64_t ProfileFingerprint(const DriveProfile& p) {
    // Every setting in a fixed order; numbers exactly (%a keeps every bit of a double).
    std::string s;
    // The separator keeps neighbouring values apart: without it "ab", "c" and "a", "bc" would give
    // the same text and the same fingerprint.
    auto add = [&](const std::string& v) {
        s += v;
        s += '\x1f';
    };
    auto num = [&](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a", v);
        add(buf);
    };
    auto whole = [&](int64_t v) { add(std::to_string(v)); };
    add(p.model);
    add(p.serial);
    add(p.firmware);
    whole(p.sectors);
    whole(p.lba48);
    const DriveFeatures& f = p.features;
    for (bool b : {f.smart, f.smartErrorLog, f.smartSelfTest, f.security, f.enhancedErase, f.hpa, f.aam,
                   f.apm, f.writeCache, f.lookAhead})
        whole(b);
    whole(p.aamLevel);
    whole(p.udmaMode);
    whole(p.bufferKb);
    whole(p.rpm);
    const LatencyParams& l = p.latency;
    for (double v : {l.overheadMs, l.trackSeekMs, l.fullSeekMs, l.outerRate, l.innerRate, l.retryMs, l.resetMs})
        num(v);
    whole(l.zones);
    add(p.masterPassword);
    num(p.securityEraseMs);
    // The length goes in before the entries, so that values of this list cannot pass for settings
    // that follow it.
    whole(int64_t(p.defects.size()));
    for (const DefectRange& d : p.defects) {
        whole(int(d.kind));
        whole(d.first);
        whole(d.last);
        num(d.value);
    }
    const SmartSettings& sm = p.smart;
    whole(int64_t(sm.attributes.size()));
    for (const SmartAttributeSetting& a : sm.attributes) {
        for (int64_t v : {int64_t(a.id), int64_t(a.flags), int64_t(a.current), int64_t(a.worst),
                          int64_t(a.threshold)})
            whole(v);
        whole(int64_t(a.raw));
    }
    for (double v : {sm.shortTestMs, sm.extendedTestMs, sm.conveyanceTestMs, sm.offlineMs}) num(v);
    whole(sm.loadTemperature);
    // Only a profile with a layout adds one: older state files stay valid.
    if (!p.layout.empty()) add("layout=" + p.layout);
    return Fnv1a(s.data(), s.size());
}

// The drive's and its SMART model's inner state in and out of the file.
struct LabStateAccess {
    using Extent = AtaDrive::Extent;
    using Media = std::map<int64_t, Extent>;

    // Distinct sector contents, numbered in the order met: runs that hold
    // the same data (the halves of a split run, the media an erase would
    // give back) share one entry.
    struct SectorTable {
        // The keys are views into the sectors' own bytes. The table is valid while the media stay
        // unchanged, which encode ensures by holding the drive's mutex.
        std::unordered_map<std::string_view, uint64_t> index;
        std::vector<const AtaDrive::Sector*> sectors;
        void add(const Media& media) {
            for (const auto& [first, e] : media) {
                const std::string_view key(reinterpret_cast<const char*>(e.data->data()), kSectorSize);
                // The number is taken before the push, so it is the slot the sector is about to
                // fill: 0 for the first content, 1 for the next. A content already known keeps its
                // number.
                if (index.emplace(key, sectors.size()).second) sectors.push_back(e.data.get());
            }
        }
        // Media must have gone through add first; at throws for contents the table has not met.
        uint64_t of(const Extent& e) const {
            return index.at(std::string_view(reinterpret_cast<const char*>(e.data->data()), kSectorSize));
        }
    };

    // getSecurity reads these fields in the same order. The two passwords have no length in front,
    // as their arrays have a fixed size.
    static void putSecurity(Writer& w, const AtaDrive::Security& s) {
        w.flag(s.enabled);
        w.flag(s.locked);
        w.flag(s.frozen);
        w.flag(s.maximum);
        w.i32(s.attemptsLeft);
        w.bytes(s.user.data(), s.user.size());
        w.bytes(s.master.data(), s.master.size());
        w.u16(s.masterId);
    }
    static AtaDrive::Security getSecurity(Reader& r) {
        AtaDrive::Security s;
        s.enabled = r.flag();
        s.locked = r.flag();
        s.frozen = r.flag();
        s.maximum = r.flag();
        s.attemptsLeft = r.i32();
        // The attempts counter must lie in 0 to 5, both ends included.
        if (s.attemptsLeft < 0 || s.attemptsLeft > 5) r.bad("bad password attempts");
        r.bytes(s.user.data(), s.user.size());
        r.bytes(s.master.data(), s.master.size());
        s.masterId = r.u16();
        return s;
    }

    // A run takes 24 bytes: first sector, last sector, and the number of its contents in the
    // table. getMedia gives the same 24 to count.
    static void putMedia(Writer& w, const Media& media, const SectorTable& table) {
        w.u64(media.size());
        for (const auto& [first, e] : media) {
            w.i64(first);
            w.i64(e.last);
            w.u64(table.of(e));
        }
    }
    static Media getMedia(Reader& r, const std::vector<std::shared_ptr<const AtaDrive::Sector>>& sectors,
                          int64_t limit) {
        Media media;
        const uint64_t n = r.count(24);
        // As in Reader::ranges, -1 makes the order test refuse negative addresses too.
        int64_t prevLast = -1;
        for (uint64_t i = 0; i < n && r.ok(); ++i) {
            const int64_t first = r.i64(), last = r.i64();
            const uint64_t at = r.u64();
            if (first <= prevLast || first > last || last >= limit || at >= sectors.size()) {
                // Leaves the loop at once, since a bad table number must not reach sectors[at]
                // below.
                r.bad("bad media run");
                break;
            }
            // Runs with the same number share one sector object, so a large uniform area costs
            // little memory after loading as well. The hint is right because the runs arrive in
            // order.
            media.emplace_hint(media.end(), first, Extent{last, sectors[at]});
            prevLast = last;
        }
        return media;
    }

    static void putRoutine(Writer& w, const SmartModel::Routine& t) {
        w.u8(static_cast<uint8_t>(t.kind));
        w.u8(t.subcommand);
        w.f64(t.start);
        w.f64(t.duration);
        w.i64(t.scanCount);
        w.i64(t.frontier);
        w.i64(t.found);
    }
    static SmartModel::Routine getRoutine(Reader& r, int64_t capacity) {
        SmartModel::Routine t;
        const uint8_t kind = r.u8();
        // A kind placed behind offline in the enum would be refused here until this bound moves
        // along.
        if (kind > uint8_t(SmartModel::Kind::offline)) r.bad("bad SMART routine");
        t.kind = static_cast<SmartModel::Kind>(kind);
        t.subcommand = r.u8();
        t.start = r.f64();
        t.duration = r.f64();
        t.scanCount = r.i64();
        t.frontier = r.i64();
        t.found = r.i64();
        // The start may be negative, so its magnitude is tested; these two limits hold for an idle
        // routine as well.
        if (std::abs(t.start) > kMaxSeconds || t.duration > kMaxSeconds) r.bad("bad SMART routine");
        // The remaining limits apply to a routine that is set. One of kind none may carry zeros,
        // which the scanCount test would refuse.
        if (t.kind != SmartModel::Kind::none &&
            (t.duration < 0 || t.scanCount < 1 || t.scanCount > capacity || t.frontier < 0 ||
             t.frontier > capacity || t.found < 0))
            r.bad("bad SMART routine");
        return t;
    }

    // For an attribute the file holds its changing values plus the id, which lets getSmart check
    // that both sides list the same attributes in the same order.
    static void putSmart(Writer& w, const SmartModel& m) {
        w.u32(static_cast<uint32_t>(m.attributes_.size()));
        for (const SmartModel::Attribute& a : m.attributes_) {
            w.u8(a.start.id);
            w.u8(a.current);
            w.u8(a.worst);
            w.u64(a.raw);
        }
        w.flag(m.enabled_);
        w.flag(m.autosave_);
        w.flag(m.autoOffline_);
        w.f64(m.driveSeconds_);
        w.f64(m.temperature_);
        w.i32(m.minTemperature_);
        w.i32(m.maxTemperature_);
        putRoutine(w, m.selfTest_);
        putRoutine(w, m.offline_);
        w.u8(m.selfTestStatus_);
        w.u8(m.offlineState_);
        for (int64_t v : {m.offlineUnc_, m.reallocated_, m.reportedUnc_, m.powerCycles_}) w.i64(v);
        w.ranges(m.pending_);
        // The log goes out as raw memory. A change to its struct changes the file too and needs a
        // new format number.
        w.bytes(&m.log_, sizeof m.log_);
    }
    // Into a copy of the model, so that a fault leaves the drive's own as it was.
    static void getSmart(Reader& r, SmartModel& m) {
        const uint32_t n = r.u32();
        // A differing count sets the error, which also stops the loop below before it could index
        // past the model's attributes.
        if (r.ok() && n != m.attributes_.size()) r.bad("another set of SMART attributes");
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            SmartModel::Attribute& a = m.attributes_[i];
            if (r.u8() != a.start.id) r.bad("another set of SMART attributes");
            a.current = r.u8();
            a.worst = r.u8();
            // Keeps the low 48 bits, the width of a raw value in SMART data.
            a.raw = r.u64() & ((uint64_t{1} << 48) - 1);
        }
        m.enabled_ = r.flag();
        m.autosave_ = r.flag();
        m.autoOffline_ = r.flag();
        m.driveSeconds_ = r.f64();
        m.temperature_ = r.f64();
        m.minTemperature_ = r.i32();
        m.maxTemperature_ = r.i32();
        if (m.driveSeconds_ < 0 || m.driveSeconds_ > kMaxSeconds) r.bad("bad power-on time");
        // The integer limits are widened to double so that one test serves all three temperatures.
        for (double t : {m.temperature_, double(m.minTemperature_), double(m.maxTemperature_)})
            if (t < 0 || t > 255) r.bad("bad temperature");
        m.selfTest_ = getRoutine(r, m.capacity_);
        m.offline_ = getRoutine(r, m.capacity_);
        m.selfTestStatus_ = r.u8();
        m.offlineState_ = r.u8();
        for (int64_t* v : {&m.offlineUnc_, &m.reallocated_, &m.reportedUnc_, &m.powerCycles_}) {
            *v = r.i64();
            // Counters are stored signed; a negative one can only come from a damaged file.
            if (*v < 0) r.bad("bad SMART counter");
        }
        m.pending_ = r.ranges(m.capacity_, "pending sectors");
        r.bytes(&m.log_, sizeof m.log_);
        if (m.log_.newest > m.log_.entries.size()) r.bad("bad self-test log");
        // These two are not in the file, so the values copied from the running model are reset
        // rather than mixed with loaded ones.
        m.captive_ = {};
        m.busySeconds_ = 0;
    }

    static std::string encode(AtaDrive& d) {
        std::lock_guard lock(d.mutex_);
        // One reading of the clock serves the SMART model and the erase, so both are saved as of
        // the same instant and decode can add the same absence to both.
        const auto now = d.now();
        d.smart_.advance(now, d.unc_);
        if (d.eraseUndo_ && now >= d.eraseUndo_->due) d.eraseUndo_.reset();  // that erase is through

        Writer w;
        w.bytes(kMagic.data(), kMagic.size());
        w.u32(kFormat);
        // The owner's data comes before the drive's, so decode can name the drive a foreign file
        // belongs to without reading further.
        const DriveProfile& p = d.profile_;
        w.text(p.model);
        w.text(p.serial);
        w.i64(p.sectors);
        w.u64(ProfileFingerprint(p));
        w.i64(WallNs());

        // From here on decode reads field by field in this order; a field added or moved in one
        // must be added or moved in the other.
        w.i64(d.capacity_);
        w.i64(d.powerOnCount_);
        w.flag(d.maxByExt_);
        w.flag(d.powerOnMaxByExt_);
        w.flag(d.setMaxLocked_);
        w.u8(d.prevCommand_);
        putSecurity(w, d.sec_);
        w.i64(d.head_);
        w.i32(d.udmaSelected_);
        w.i32(d.mwdmaSelected_);
        w.flag(d.standby_);
        w.flag(d.writeCacheOn_);
        w.flag(d.lookAheadOn_);
        w.flag(d.aamOn_);
        w.u8(d.aamLevel_);

        // Contents of both media maps must be numbered before either map is written, because the
        // runs refer to the table by number and decode needs the sectors first.
        SectorTable table;
        table.add(d.media_);
        if (d.eraseUndo_) table.add(d.eraseUndo_->media);
        w.u64(table.sectors.size());
        for (const AtaDrive::Sector* s : table.sectors) w.bytes(s->data(), s->size());
        putMedia(w, d.media_, table);
        w.ranges(d.unc_);
        w.ranges(d.hard_);
        w.ranges(d.idnf_);
        // A record is an address and kEccSize bytes, matching count(8 + kEccSize) in decode.
        w.u64(d.longEcc_.size());
        for (const auto& [lba, ecc] : d.longEcc_) {
            w.i64(lba);
            w.bytes(ecc.data(), ecc.size());
        }
        w.flag(d.eraseUndo_.has_value());
        if (d.eraseUndo_) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(d.eraseUndo_->due - now);
            // An erase already due was dropped above, so the time left is positive. The cap
            // matters because decode refuses anything longer, and the file would not load again.
            w.i64(std::min<int64_t>(left.count(), kMaxEraseNs));
            putSecurity(w, d.eraseUndo_->security);
            putMedia(w, d.eraseUndo_->media, table);
        }
        putSmart(w, d.smart_);
        // The hash is computed before its own bytes are appended, so it covers exactly what
        // precedes it. Nothing may be written after it.
        w.u64(Fnv1a(w.out.data(), w.out.size()));
        // out is a member of w, so a plain return would copy the whole file's bytes.
        return std::move(w.out);
    }

    // Returns an empty string on success and otherwise a full message with the file's name in it.
    // Until the last check has passed, the drive keeps its present state.
    static std::string decode(AtaDrive& d, std::string_view in, const std::string& name) {
        const auto damaged = [&](const std::string& why) { return name + " is damaged (" + why + ")"; };
        if (in.size() < kMagic.size()) {
            if (in.empty()) return damaged("empty");
            // A short file that agrees with the start of the magic was cut off; anything else is
            // some other file.
            return kMagic.substr(0, in.size()) == in ? damaged("truncated") : name + " is not a lab state file";
        }
        if (in.substr(0, kMagic.size()) != kMagic) return name + " is not a lab state file";
        Reader head(in.substr(kMagic.size()));
        // The format is looked at before the hash, so that a file of another format is reported as
        // such and not as damaged.
        const uint32_t format = head.u32();
        if (!head.ok()) return damaged("truncated");
        if (format != kFormat)
            return name + " was written by another version of the program (format " + std::to_string(format) +
                   "; this one reads format " + std::to_string(kFormat) + ")";
        // At least 19 + 4 + 8 = 31 bytes. Below that the hash would overlap the header, and the
        // substr calls would cut at the wrong places.
        if (in.size() < kMagic.size() + 4 + kHashBytes) return damaged("truncated");
        const std::string_view body = in.substr(0, in.size() - kHashBytes);
        Reader tail(in.substr(body.size()));
        // A matching hash shows that the bytes are as written, not that the values suit this
        // drive, so the range checks below are still needed.
        if (tail.u64() != Fnv1a(body.data(), body.size())) return damaged("truncated or changed: checksum mismatch");

        Reader r(body.substr(kMagic.size() + 4));
        std::lock_guard lock(d.mutex_);
        const DriveProfile& p = d.profile_;
        const std::string model = r.text(64), serial = r.text(64);
        const int64_t sectors = r.i64();
        const uint64_t fingerprint = r.u64();
        const int64_t savedAt = r.i64();
        // A negative time could overflow the subtraction that works out how long the run was away.
        if (savedAt < 0) r.bad("bad time of saving");
        // Stops here because after a fault the reader returns zeros and empty texts, and the
        // comparisons below would blame another drive.
        if (!r.ok()) return damaged(r.error);
        if (model != p.model || serial != p.serial || sectors != p.sectors)
            return name + " belongs to another drive (" + DriveText(model, serial, sectors) + "; this lab has " +
                   DriveText(p.model, p.serial, p.sectors) + ")";
        if (fingerprint != ProfileFingerprint(p))
            return name + " belongs to another drive (" + DriveText(model, serial, sectors) +
                   ", made with other profile settings)";

        // Sector addresses are checked against the native size and not the saved capacity, since a
        // lowered max address leaves data above it.
        const int64_t native = d.nativeCount_;
        const int64_t capacity = r.i64(), powerOnCount = r.i64();
        if (capacity < 1 || capacity > native || powerOnCount < 1 || powerOnCount > native)
            r.bad("bad max address");
        const bool maxByExt = r.flag(), powerOnMaxByExt = r.flag(), setMaxLocked = r.flag();
        const uint8_t prevCommand = r.u8();
        const AtaDrive::Security sec = getSecurity(r);
        const int64_t headAt = r.i64();
        if (headAt < 0 || headAt > native) r.bad("bad head position");
        const int udma = r.i32(), mwdma = r.i32();
        if (udma < -1 || udma > p.udmaMode || mwdma < -1 || mwdma > 2) r.bad("bad transfer mode");
        const bool standby = r.flag(), writeCache = r.flag(), lookAhead = r.flag(), aamOn = r.flag();
        const uint8_t aamLevel = r.u8();

        const uint64_t distinct = r.count(kSectorSize);
        std::vector<std::shared_ptr<const AtaDrive::Sector>> sectorData;
        // count has already limited the number to what the file can hold, so the reservation stays
        // within the file's size.
        sectorData.reserve(distinct);
        for (uint64_t i = 0; i < distinct && r.ok(); ++i) {
            auto s = std::make_shared<AtaDrive::Sector>();
            r.bytes(s->data(), s->size());
            sectorData.push_back(std::move(s));
        }
        Media media = getMedia(r, sectorData, native);
        LbaRanges unc = r.ranges(native, "unreadable sectors");
        LbaRanges hard = r.ranges(native, "hard sectors");
        LbaRanges idnf = r.ranges(native, "IDNF sectors");
        std::map<int64_t, std::array<uint8_t, kEccSize>> longEcc;
        const uint64_t eccCount = r.count(8 + kEccSize);
        int64_t prevEcc = -1;
        for (uint64_t i = 0; i < eccCount && r.ok(); ++i) {
            const int64_t lba = r.i64();
            std::array<uint8_t, kEccSize> ecc;
            r.bytes(ecc.data(), ecc.size());
            // Addresses must rise strictly, which rules out duplicates and keeps the end hint
            // correct; prevEcc starts at -1 to refuse negative ones.
            if (lba <= prevEcc || lba >= native) r.bad("bad long sector");
            longEcc.emplace_hint(longEcc.end(), lba, ecc);
            prevEcc = lba;
        }
        std::optional<AtaDrive::EraseUndo> erase;
        int64_t eraseLeftNs = 0;
        if (r.flag()) {
            erase.emplace();
            eraseLeftNs = r.i64();
            if (eraseLeftNs < 0 || eraseLeftNs > kMaxEraseNs) r.bad("bad erase time");
            erase->security = getSecurity(r);
            // Uses the same sector table as the current media, so contents found in both are held
            // once.
            erase->media = getMedia(r, sectorData, native);
        }
        // The copy supplies what the file leaves out, such as the attribute ids and the capacity
        // that getSmart checks against.
        SmartModel smart = d.smart_;
        getSmart(r, smart);
        // Bytes left over mean that the reading went out of step with the writing, even if each
        // value looked plausible.
        if (r.ok() && r.left() != 0) r.bad("data after the end");
        // The last way out with an error. The assignments below cannot be refused halfway, so the
        // drive takes over either the whole state or none of it.
        if (!r.ok()) return damaged(r.error);

        // Time has gone on since the save, as for a drive left switched on.
        const auto now = d.now();
        // If the wall clock was set back since the save, the absence counts as zero instead of
        // running time backwards.
        const int64_t awayNs = std::max<int64_t>(0, WallNs() - savedAt);
        const auto away = std::chrono::nanoseconds(awayNs);
        d.capacity_ = capacity;
        d.powerOnCount_ = powerOnCount;
        d.maxByExt_ = maxByExt;
        d.powerOnMaxByExt_ = powerOnMaxByExt;
        d.setMaxLocked_ = setMaxLocked;
        d.prevCommand_ = prevCommand;
        d.sec_ = sec;
        d.head_ = headAt;
        d.udmaSelected_ = udma;
        d.mwdmaSelected_ = mwdma;
        d.standby_ = standby;
        d.writeCacheOn_ = writeCache;
        d.lookAheadOn_ = lookAhead;
        d.aamOn_ = aamOn;
        d.aamLevel_ = aamLevel;
        // Not part of the file; it starts from -1 again after a load.
        d.readEnd_ = -1;
        d.media_ = std::move(media);
        d.unc_ = std::move(unc);
        d.hard_ = std::move(hard);
        d.idnf_ = std::move(idnf);
        d.longEcc_ = std::move(longEcc);
        d.eraseUndo_.reset();
        // With 90 s left at the save and 60 s away, the erase is due 30 s from now. After 100 s
        // away it counts as finished: the undo data is dropped and the loaded media stay as they
        // are.
        if (erase && eraseLeftNs > awayNs) {
            erase->due = now + std::chrono::nanoseconds(eraseLeftNs - awayNs);
            d.eraseUndo_ = std::move(erase);
        }
        // The scale belongs to this run, not to the file, and must be fetched before the
        // assignment below replaces d.smart_.
        smart.scale_ = d.smart_.scale_;
        // Puts the model's last wall instant back by the time away, so that the absence is part of
        // the interval up to now.
        smart.lastWall_ = now - std::chrono::duration_cast<Clock::duration>(away);
        smart.refresh();
        d.smart_ = std::move(smart);
        return {};
    }
};

namespace {

// lockOut: the new file comes locked (its descriptor), so that the name is
// never free between the rename and a run's next lock.
std::string SaveState(Lab& lab, const std::string& path, int* lockOut) {
    const auto fail = [&](const std::string& why) { return "cannot save the lab state " + path + ": " + why; };
    // The state is complete in memory before a file is touched, and the drive's mutex is free
    // again during the slow disk work.
    const std::string bytes = LabStateAccess::encode(lab.drive());

    // A link is followed: the file it names gets the new state.
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        // If the link cannot be resolved, target remains the link's own path, and the rename
        // replaces the link itself.
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    struct stat st {};
    // A target that does not exist yet is accepted; something like a folder or device under that
    // name is not.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("not a regular file");
    if (!target.has_filename()) return fail("not a file name");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file lies in the target's own folder because rename does not work across file
    // systems. For "lab.state" it is ".lab.state." plus six characters that mkostemp fills in.
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    // Takes the error number as an argument, since close and unlink may overwrite errno before the
    // message is made.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    };
    // Owner only, whatever the umask: the state holds the drive's passwords.
    if (::fchmod(fd, 0600) != 0) return abandon(errno);
    // write may accept part of the data, so the loop goes on from done; a call interrupted by a
    // signal is repeated.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno);
        done += size_t(n);
    }
    // The data must be on disk before the rename. Otherwise a power failure could leave the name
    // pointing to a file without its contents.
    if (::fsync(fd) != 0) return abandon(errno);
    int lock = -1;
    if (lockOut) {
        // The duplicate shares fd's open file description, and flock belongs to that description,
        // so the lock survives the close of fd below.
        lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (lock >= 0) ::close(lock);
            return abandon(err);
        }
    }
    // Some file systems report a failed write no earlier than here. The descriptor is gone either
    // way, so abandon, which would close it again, is not used.
    if (::close(fd) != 0) {
        const int err = errno;
        if (lock >= 0) ::close(lock);
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    }
    // Replaces the target in one step: whoever opens the name finds the old state or the new one,
    // not a partial file.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        if (lock >= 0) ::close(lock);
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    }
    // The caller gets the descriptor on success alone; the failure paths after the lock close it
    // themselves.
    if (lockOut) *lockOut = lock;
    // The rename itself is kept once the folder is on disk.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

// A single save without a lock, for callers that do not hold the file through LabStateFile.
std::string SaveLabState(Lab& lab, const std::string& path) { return SaveState(lab, path, nullptr); }

std::string LoadLabState(Lab& lab, const std::string& path) {
    const std::string name = "the lab state " + path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "cannot read " + name + ": " + std::strerror(errno);
    std::string bytes;
    bool whole = false;
    const std::string why = ReadRegularFile(path, size_t(st.st_size), bytes, &whole);
    if (!why.empty()) return "cannot read " + name + ": " + why;
    if (!whole) return "cannot read " + name + ": it changed while it was read";
    return LabStateAccess::decode(lab.drive(), bytes, name);
}

// Saves nothing; it releases the lock and tidies up.
LabStateFile::~LabStateFile() {
    // The empty file that only held the name goes, unless a save replaced it.
    if (placeholder_ && lockFd_ >= 0) {
        struct stat held {};
        struct stat now {};
        // Device and inode must match, so that a file another run has put under the name is not
        // deleted. The lock is still held here, so no run that respects it can adopt the
        // placeholder meanwhile.
        if (::fstat(lockFd_, &held) == 0 && held.st_size == 0 && ::stat(path_.c_str(), &now) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            ::unlink(path_.c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Takes the lock and loads the state if there is one; an empty return means success. path_ and
// lockFd_ are set on success alone.
std::string LabStateFile::open(Lab& lab, const std::string& path) {
    const std::string name = "the lab state " + path;
    if (path.empty()) return "the lab state needs a file name";
    // What a run killed during its save left: the file itself is whole.
    {
        // Resolves a link the same way SaveState does, because the temporaries lie beside the file
        // the link names.
        std::error_code ec;
        fs::path target(path);
        if (fs::is_symlink(target, ec)) {
            const fs::path resolved = fs::canonical(target, ec);
            if (!ec) target = resolved;
        }
        RemoveStaleTemporaries(target.string(), ".");
    }
    // Each lost race with another run leads to a fresh look at the name. After five rounds the
    // file is reported as in use.
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return "cannot read " + name + ": " + std::strerror(errno);
            // Made by the first save; until then an empty file holds the
            // name and its lock, so that a second run is refused as it is
            // for a file that exists. The folder must take it, or the run's
            // work would be lost at the end.
            const fs::path p(path);
            if (!p.has_filename()) return "cannot create " + name + ": not a file name";
            // O_EXCL lets just one of several runs create the file; the losers see EEXIST and try
            // again with a file that exists.
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;  // another run made it first
                return "cannot create " + name + ": " + std::strerror(errno);
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // Another run opened it between our create and our lock.
                ::close(fd);
                continue;
            }
            lockFd_ = fd;
            path_ = path;
            placeholder_ = true;
            return {};
        }
        if (!S_ISREG(st.st_mode)) return name + " is not a regular file";
        // O_NONBLOCK keeps the open from hanging should a FIFO take the name after the stat above.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return "cannot read " + name + ": " + std::strerror(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return name + " is in use by another run of the program";
            return "cannot lock " + name + ": " + std::strerror(err);
        }
        // A run that saved in between has put a new file under the name.
        struct stat locked {};
        struct stat now {};
        // A lock belongs to the file and not to its name. If the name now leads to another inode,
        // this lock guards a replaced file, and the attempt starts over.
        if (::fstat(fd, &locked) != 0 || ::stat(path.c_str(), &now) != 0 || locked.st_dev != now.st_dev ||
            locked.st_ino != now.st_ino) {
            ::close(fd);
            continue;
        }
        // Empty: a run that held the name ended before its first save; no state yet.
        if (locked.st_size == 0) {
            // Unlike a file created above, this one is not marked as a placeholder.
            lockFd_ = fd;
            path_ = path;
            return {};
        }
        // Loaded under the lock, so no other run that locks the file can save meanwhile. After a
        // failure path_ is not set, so on a fresh object a later save returns early and leaves the
        // unreadable file alone.
        if (std::string why = LoadLabState(lab, path); !why.empty()) {
            ::close(fd);
            return why;
        }
        lockFd_ = fd;
        path_ = path;
        return {};
    }
    return name + " is in use by another run of the program";
}

std::string LabStateFile::save(Lab& lab) {
    // Without an opened file there is nothing to save to, and that counts as success.
    if (path_.empty()) return {};
    // A second Ctrl-C waits until the file is whole.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
    // Blocks the signals for this thread. One that arrives stays pending and is delivered when the
    // old mask returns, after the file is complete.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // The new file is locked before it takes the name: the name stays held.
    int lock = -1;
    std::string why = SaveState(lab, path_, &lock);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (why.empty()) {
        // The old lock goes after the new, already locked file has the name. If the save failed,
        // the old descriptor and its lock stay in place.
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = lock;
        // The name now leads to a real state, which the destructor must not remove.
        placeholder_ = false;
    }
    return why;
}

}  // namespace tsn::lab
