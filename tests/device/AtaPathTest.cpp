/*
 * Checks that one ATA command means the same on both back ends, the task-file ports and the
 * SCSI/ATA translation. A table drives each command through a recording device, which captures the
 * CDB or block transfer, and through the lab's port log, then compares both with written-out
 * bytes. Further tests run the two paths against one simulated drive and compare their answers,
 * follow the command trace of larger operations and check the text of a trace line. The last ones
 * cover the limits each path announces and the test that tells a refused pass-through from a
 * drive's own error.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PassportForm.h"
#include "driveinfo/Smart.h"
#include "lab/LabCatalog.h"
#include "support/LabFixture.h"
#include "surface/ScanEngine.h"

namespace tsn {
namespace {

using Bytes = std::vector<uint8_t>;
using Write = std::pair<uint16_t, uint8_t>;
using Span = std::pair<int64_t, size_t>;  // (offset, bytes) of a kernel transfer

// A block device that records what reaches it and answers GOOD; with
// refuse16 it does not know the 16-byte ATA PASS-THROUGH.
class RecordingDevice : public BlockDevice {
public:
    struct Request {
        Bytes cdb;
        DataDir dir;
        uint32_t bytes;
        Bytes out;  // the data of a data-out request
    };
    // Pass-through commands and block transfers are kept in separate lists, so a test can prove
    // not just what was sent but that the other route stayed unused.
    std::vector<Request> requests;
    std::vector<Span> reads, writes;
    bool refuse16 = false;

    SgResult sgIo(const SgRequest& r) override {
        // Copies exactly cdbLen bytes, so the text made from the CDB later shows a 12-byte form as
        // 12 bytes, without padding.
        Request q{Bytes(r.cdb.begin(), r.cdb.begin() + r.cdbLen), r.dir, r.dataLen, {}};
        // The request holds just a pointer to the caller's buffer, so outgoing data must be copied
        // now, before the caller can reuse it.
        if (r.dir == DataDir::out) {
            const auto* p = static_cast<const uint8_t*>(r.data);
            q.out.assign(p, p + r.dataLen);
        }
        requests.push_back(std::move(q));
        // The result stays marked as sent even when the opcode is refused below, because the
        // device did answer. Only the status and the sense turn it into a refusal.
        SgResult s{true};
        // Just opcode 0x85 is refused. A retry with the 12-byte opcode 0xA1 gets a good answer.
        if (refuse16 && r.cdb[0] == 0x85) {
            // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE
            const uint8_t sense[] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00};
            s.scsiStatus = 2;
            std::memcpy(s.sense.data(), sense, sizeof sense);
            s.senseLen = sizeof sense;
        }
        return s;
    }
    int64_t readAt(void*, size_t n, int64_t off, int&) override {
        reads.emplace_back(off, n);
        // Reports a complete transfer but leaves the buffer as it was, so tests on this device
        // judge position and length, not data.
        return static_cast<int64_t>(n);
    }
    int64_t writeAt(const void*, size_t n, int64_t off, int&) override {
        writes.emplace_back(off, n);
        return static_cast<int64_t>(n);
    }
    bool geometry(BlockGeometry&, int& err) override {
        err = ENOTTY;
        return false;
    }
};

// Beyond 32 bits, so that 48-bit addresses fill the HOB bytes.
constexpr int64_t kSectors = 0x2'0000'0000;

// The transfer a SAT row must make on the kernel's block path; none means the command has to
// travel as a CDB.
enum class Media : uint8_t { none, read, write };
// What the ports must hand back. With none the result must be marked as having no registers, any
// checks just the status bits, and the others pin the address registers as well.
enum class Regs : uint8_t { none, any, smartHealthy, nativeMax28, nativeMax48 };

// One command on each back end. Bytes are written as hex text.
struct Row {
    const char* name;
    AtaCommand command;
    // SAT: the CDBs (no 12-byte form for 48-bit commands), the data
    // direction and length; media commands take the kernel's block path
    // at `offset` for `length` bytes instead.
    const char *cdb16, *cdb12;
    // Expected in the SCSI request itself. Media rows send no such request, so there these two
    // fields are not compared.
    DataDir dir;
    uint32_t bytes;
    Media media;
    int64_t offset;
    size_t length;
    // Task-file ports: device, features, count, LBA low/mid/high (HOB bytes
    // first for 48-bit), command; then what came back.
    const char* written;
    // These last three describe the ports, where the simulated drive really executes the command.
    // The recording device accepts a command the lab would abort, so the SAT side is judged by its
    // own rule in the loop.
    bool ok;
    uint8_t code;
    Regs regs;
};

// Reads numbers until strtoul finds no more digits, which it shows by leaving end at p. Empty text
// gives an empty vector, "A0 EC" gives two bytes. A typing error would end the list early without
// a message, and the comparison would then fail on the length.
Bytes Hex(const char* text) {
    Bytes b;
    for (const char* p = text;;) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) break;
        b.push_back(static_cast<uint8_t>(v));
        p = end;
    }
    return b;
}

// Writes the form used in the table: two upper-case digits per byte, with a blank before every
// byte but the first. {0x85, 0x08} becomes "85 08", so a captured CDB compares as text and a
// mismatch is easy to read.
std::string HexText(const Bytes& b) {
    std::string s;
    char x[4];
    for (uint8_t v : b) {
        std::snprintf(x, sizeof x, "%02X", v);
        if (!s.empty()) s += ' ';
        s += x;
    }
    return s;
}

// The writes a command makes to the secondary channel's command block.
std::vector<Write> CommandBlockWrites(const Bytes& values) {
    static const uint16_t k28[] = {0x176, 0x171, 0x172, 0x173, 0x174, 0x175, 0x177};
    // Ports 0x171 to 0x175 are written twice for a 48-bit command: first the high-order bytes,
    // then the low ones, since the drive keeps the previous value of each register. With the
    // device and the command that makes 12 writes instead of 7.
    static const uint16_t k48[] = {0x176, 0x171, 0x172, 0x173, 0x174, 0x175,
                                   0x171, 0x172, 0x173, 0x174, 0x175, 0x177};
    // The length of the text picks the table, so a row must hold either 7 or 12 values; the
    // shorter table has no entry beyond the seventh.
    const uint16_t* ports = values.size() == 12 ? k48 : k28;
    std::vector<Write> w;
    for (size_t i = 0; i < values.size(); ++i) w.emplace_back(ports[i], values[i]);
    return w;
}

// Builds its own lab with a drive of 2^33 sectors in place of the default one, and logs the writes
// to the secondary channel. No catalog is set up here, since the SAT half is given its device
// directly.
class AtaPathTable : public test::LabFixture {
protected:
    void SetUp() override {
        build(test::FastProfile(kSectors));
        lab->secondary().setWriteLog(true);
    }
    // The command block writes up to the command byte (the status checks
    // after it select the device again).
    std::vector<Write> commandWrites() {
        std::vector<Write> out;
        for (const auto& w : lab->secondary().writeLog()) {
            // Drops accesses outside the command block, such as those to the device control port.
            if (w.first < 0x171 || w.first > 0x177) continue;
            out.push_back(w);
            // Stops after the entry was added, so the command byte itself is part of the answer.
            if (w.first == 0x177) break;
        }
        return out;
    }
};

// The expected opcodes differ from the arguments in the 48-bit rows: LbaCommand turns 0x20 into
// 0x24 and 0xF8 into 0x27. IDENTIFY and SMART do not address media and keep device 0xA0, while LBA
// commands use 0xE0.
TEST_F(AtaPathTable, CommandsOnBothBackEnds) {
    // Two sectors, the largest transfer in the table.
    alignas(4) uint8_t data[1024];
    const DataDir none = DataDir::none, in = DataDir::in, out = DataDir::out;
    // In the CDBs byte 1 is the protocol times two plus the 48-bit flag: 0x08 is PIO data-in, 0x0A
    // PIO data-out, 0x06 non-data and 0x07 non-data with 48-bit registers. In byte 2, 0x20 is
    // CK_COND, which asks for the registers and so appears in the non-data rows. 0x0E announces a
    // transfer from the device counted in blocks, with the sector count field as its length; 0x06
    // is the same towards the device.
    const Row rows[] = {
        {"IDENTIFY DEVICE", DataInCommand(0xEC, data, 512, 0, 1, 1),
         "85 08 0E 00 00 00 01 00 01 00 00 00 00 A0 EC 00", "A1 08 0E 00 01 01 00 00 A0 EC 00 00",
         in, 512, Media::none, 0, 0, "A0 00 01 01 00 00 EC", true, 0, Regs::none},
        {"SMART READ DATA", SmartDataIn(0xD0, data),
         "85 08 0E 00 D0 00 01 00 01 00 4F 00 C2 A0 B0 00", "A1 08 0E D0 01 01 4F C2 A0 B0 00 00",
         in, 512, Media::none, 0, 0, "A0 D0 01 01 4F C2 B0", true, 0, Regs::none},
        {"SMART RETURN STATUS", SmartNonData(0xDA),
         "85 06 20 00 DA 00 00 00 00 00 4F 00 C2 A0 B0 00", "A1 06 20 DA 00 00 4F C2 A0 B0 00 00",
         none, 0, Media::none, 0, 0, "A0 DA 00 00 4F C2 B0", true, 0, Regs::smartHealthy},
        {"STANDBY", NonDataCommand(0xE2), "85 06 20 00 00 00 00 00 00 00 00 00 00 A0 E2 00",
         "A1 06 20 00 00 00 00 00 A0 E2 00 00", none, 0, Media::none, 0, 0, "A0 00 00 00 00 00 E2",
         true, 0, Regs::any},
        {"READ NATIVE MAX ADDRESS", LbaCommand(0xF8, 0, 0, false),
         "85 06 20 00 00 00 00 00 00 00 00 00 00 E0 F8 00", "A1 06 20 00 00 00 00 00 E0 F8 00 00",
         none, 0, Media::none, 0, 0, "E0 00 00 00 00 00 F8", true, 0, Regs::nativeMax28},
        {"READ NATIVE MAX ADDRESS EXT", LbaCommand(0xF8, 0, 0, true),
         "85 07 20 00 00 00 00 00 00 00 00 00 00 E0 27 00", "", none, 0, Media::none, 0, 0,
         "E0 00 00 00 00 00 00 00 00 00 00 27", true, 0, Regs::nativeMax48},
        {"READ SECTORS", LbaCommand(0x20, 1234, 2, false, data, 1024), "", "", none, 0, Media::read,
         1234 * 512, 1024, "E0 00 02 D2 04 00 20", true, 0, Regs::none},
        {"READ SECTORS EXT", LbaCommand(0x20, 0x1'2345'6789, 2, true, data, 1024), "", "", none, 0,
         Media::read, 0x1'2345'6789LL * 512, 1024, "E0 00 00 23 01 00 00 02 89 67 45 24", true, 0,
         Regs::none},
        {"WRITE SECTORS", LbaCommand(0x30, 1234, 1, false, data, 512), "", "", none, 0,
         Media::write, 1234 * 512, 512, "E0 00 01 D2 04 00 30", true, 0, Regs::none},
        // Not in the lab's command set: aborted before any data moves.
        {"WRITE BUFFER", DataOutCommand(0xE8, data, 512),
         "85 0A 06 00 00 00 01 00 00 00 00 00 00 A0 E8 00", "A1 0A 06 00 01 00 00 00 A0 E8 00 00",
         out, 512, Media::none, 0, 0, "A0 00 01 00 00 00 E8", false, 0x04, Regs::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Refilled for every row, because data-in commands on the ports overwrite the buffer that
        // later rows send from.
        for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
        // A snapshot from before the command runs, against which the captured outgoing data is
        // compared.
        const Bytes block(data, data + 512);
        const AtaCommand& c = row.command;

        for (bool refuse16 : {false, true}) {
            SCOPED_TRACE(refuse16 ? "16-byte form refused" : "16-byte form");
            // A fresh device per round, so its lists hold just this command.
            RecordingDevice dev;
            dev.refuse16 = refuse16;
            const AtaResult r = SatPath(a, dev).execute(c);
            if (row.media != Media::none) {
                EXPECT_TRUE(dev.requests.empty());
                const auto& used = row.media == Media::read ? dev.reads : dev.writes;
                const auto& other = row.media == Media::read ? dev.writes : dev.reads;
                // Exactly one transfer, at the LBA times 512: sector 1234 starts at byte 631,808.
                // A command split in two would fail here.
                EXPECT_EQ(used, std::vector<Span>(1, Span(row.offset, row.length)));
                EXPECT_TRUE(other.empty());
                EXPECT_TRUE(r.ok());
                // Ends just this round of the inner loop. The media rows still go through the port
                // checks further down.
                continue;
            }
            EXPECT_TRUE(dev.reads.empty() && dev.writes.empty());
            std::vector<std::string> sent;
            for (const auto& q : dev.requests) {
                sent.push_back(HexText(q.cdb));
                EXPECT_EQ(q.dir, row.dir);
                EXPECT_EQ(q.bytes, row.bytes);
                if (q.dir == DataDir::out) {
                    EXPECT_EQ(q.out, block);
                }
            }
            // Empty text marks a 48-bit command. The 12-byte CDB has no room for the high-order
            // register bytes, so there is nothing to fall back to.
            const bool has12 = *row.cdb12 != 0;
            // The 16-byte form must always be tried first, and the 12-byte one may follow only
            // after a refusal.
            std::vector<std::string> expected{row.cdb16};
            if (refuse16 && has12) expected.push_back(row.cdb12);
            EXPECT_EQ(sent, expected);
            // With no form the device knows, the command was refused.
            const bool carried = !refuse16 || has12;
            EXPECT_EQ(r.ok(), carried);
            // 0x32 is the code for an illegal request with an unknown opcode, so the caller sees a
            // refused command and not a media error.
            EXPECT_EQ(r.code, carried ? 0 : 0x32);
        }

        // The log would otherwise still begin with the previous row's command, and commandWrites
        // stops at the first command byte it meets.
        lab->secondary().clearWriteLog();
        const AtaResult r = TaskFilePath(a).execute(c);
        // For LBA 0x123456789 the first round carries 23 01 00 (bits 24 to 47, lowest byte first)
        // and the second 89 67 45. LBA 1234 is 0x4D2 and goes out as D2 04 00.
        EXPECT_EQ(commandWrites(), CommandBlockWrites(Hex(row.written)));
        // Holds for the aborted command too: the drive received it and answered, which is
        // different from never having got it.
        EXPECT_TRUE(r.reached);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.ok(), row.ok);
        EXPECT_EQ(int(r.code), int(row.code));
        // Checked in every row, also where the registers as a whole are not marked valid. The
        // aborted command must show 0x04 here and the others 0.
        EXPECT_EQ(int(r.regs.error), int(row.code));
        EXPECT_EQ(r.regsValid, row.regs != Regs::none);
        if (!r.regsValid) continue;
        EXPECT_EQ(r.regs.status & (ata::kStatusBsy | ata::kStatusErr | ata::kStatusDrq), 0) << int(r.regs.status);
        switch (row.regs) {
            case Regs::smartHealthy:
                // 0x4F and 0xC2 come back unchanged from a healthy drive. SMART RETURN STATUS
                // signals a predicted failure by changing these two registers, not by an error.
                EXPECT_EQ(r.regs.lbaMid, 0x4F);
                EXPECT_EQ(r.regs.lbaHigh, 0xC2);
                break;
            // The drive has more sectors than 28 bits can address, so the short command answers
            // with the highest address it can express. The 48-bit one gives the true last sector,
            // 2^33 - 1.
            case Regs::nativeMax28: EXPECT_EQ(r.regs.lba28(), 0x0FFFFFFFu); break;
            case Regs::nativeMax48: EXPECT_EQ(r.regs.lba48(), uint64_t(kSectors - 1)); break;
            default: break;
        }
    }
}

// The lab's test drive through its IDE channel and through its SAT bridge.
class AtaPathLab : public test::LabFixture {
protected:
    void SetUp() override {
        LabFixture::SetUp();
        // The catalog has to be attached before the open, which looks the drive up in it.
        attachCatalog();
        a.ctx.apiDrive = 1;
        device = OpenPhysicalDrive(a, 1, "");
        // A fatal failure during set-up keeps the test body from running, so the tests may use
        // *device without checking it again.
        ASSERT_NE(device, nullptr);
    }
    // Held by the fixture so that it outlives the SatPath objects, which the tests build on a
    // reference to it.
    DeviceHandle device;
};

TEST_F(AtaPathLab, BothPathsReachTheSameDrive) {
    TaskFilePath ports(a);
    SatPath sat(a, *device);
    // 256 words are the 512 bytes of one IDENTIFY sector. Both start zeroed, so a path that moved
    // nothing would fail the signature check even if the two arrays were equal.
    std::array<uint16_t, 256> viaPorts{}, viaSat{};
    ASSERT_TRUE(ports.execute(DataInCommand(0xEC, viaPorts.data(), 512, 0, 1, 1)).ok());
    ASSERT_TRUE(sat.execute(DataInCommand(0xEC, viaSat.data(), 512, 0, 1, 1)).ok());
    EXPECT_EQ(viaPorts, viaSat);
    EXPECT_EQ(viaPorts[255] & 0xFF, 0xA5);  // a whole IDENTIFY block, with its signature

    // Both commands deliver their answer in registers and not in data, one with 28-bit and one
    // with 48-bit addressing.
    for (const AtaCommand& c : {SmartNonData(0xDA), LbaCommand(0xF8, 0, 0, true)}) {
        SCOPED_TRACE(int(c.regs.command));
        const AtaResult p = ports.execute(c);
        const AtaResult s = sat.execute(c);
        ASSERT_TRUE(p.ok() && p.regsValid);
        ASSERT_TRUE(s.ok() && s.regsValid);
        EXPECT_EQ(s.regs.status, p.regs.status);
        EXPECT_EQ(s.regs.error, p.regs.error);
        EXPECT_EQ(s.regs.count16(), p.regs.count16());
        // Compares all six address bytes, so high-order bytes lost on one of the paths would show.
        EXPECT_EQ(s.regs.lba48(), p.regs.lba48());
    }
    // Equal answers could still be equally wrong, so the last two checks pin actual values: the
    // healthy SMART signature and sector 999,999, the last of a million.
    EXPECT_EQ(sat.execute(SmartNonData(0xDA)).regs.lbaHigh, 0xC2);
    EXPECT_EQ(sat.execute(LbaCommand(0xF8, 0, 0, true)).regs.lba48(), 999'999u);
}

// A result is its own call's: an error before it leaves no trace in it.
TEST_F(AtaPathLab, ResultsBelongToTheirCall) {
    TaskFilePath ports(a);
    SatPath sat(a, *device);
    // The range is inclusive: just sector 500 fails, and 501 serves as the readable neighbour in
    // the steps below.
    lab->drive().markUnreadable(500, 500);
    alignas(4) uint8_t buf[512] = {};
    struct Step {
        const char* what;
        // A reference, so all steps run through the same two objects, and anything a path kept
        // from an earlier command could surface in a later one.
        AtaPath& path;
        AtaCommand c;
        uint8_t code;  // 0: completed
    };
    // The order matters. Successes follow failures of the same path and of the other one, for
    // example SAT reading sector 501 right after an abort, so a leftover code, errno or error
    // register would be caught.
    const Step steps[] = {
        {"ports: not a lab command", ports, DataOutCommand(0xE8, buf, 512), 0x04},
        {"SAT: IDENTIFY", sat, DataInCommand(0xEC, buf, 512, 0, 1, 1), 0},
        {"SAT: unreadable sector", sat, LbaCommand(0x20, 500, 1, true, buf, 512), 0x40},
        {"ports: SMART RETURN STATUS", ports, SmartNonData(0xDA), 0},
        {"ports: unreadable sector", ports, LbaCommand(0x20, 500, 1, false, buf, 512), 0x40},
        {"SAT: not a lab command", sat, NonDataCommand(0xE8), 0x04},
        {"SAT: readable sector", sat, LbaCommand(0x20, 501, 1, true, buf, 512), 0},
        {"SAT: SMART RETURN STATUS", sat, SmartNonData(0xDA), 0},
        {"ports: readable sector", ports, LbaCommand(0x20, 501, 1, false, buf, 512), 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const AtaResult r = s.path.execute(s.c);
        // True for failures as well, because each of these errors is the drive's own answer.
        EXPECT_TRUE(r.reached);
        EXPECT_EQ(r.ok(), s.code == 0);
        EXPECT_EQ(int(r.code), int(s.code));
        // The remaining checks describe a completed command; a failed one may rightly carry sense
        // and an error register.
        if (!r.ok()) continue;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.errnoValue, 0);
        // Sense at most carries the registers (RECOVERED ERROR, as CK_COND asks).
        if (r.sense.valid) {
            EXPECT_EQ(r.sense.key, 0x01);
        }
        if (r.regsValid) {
            EXPECT_EQ(r.regs.error, 0);
            EXPECT_EQ(r.regs.status & ata::kStatusErr, 0);
        }
    }
}

// Names a traced command for the lists below. 0xB0 stands for the whole SMART group and its
// features register selects the action, so it is added: 0xB0 with 0xD8 gives "B0/D8", IDENTIFY
// just "EC".
std::string Opcode(const AtaTraceEntry& e) {
    char s[8];
    if (e.in.command == 0xB0)
        std::snprintf(s, sizeof s, "B0/%02X", e.in.features);
    else
        std::snprintf(s, sizeof s, "%02X", e.in.command);
    return s;
}

TEST_F(AtaPathLab, TraceRecordsThePassportAndSmartCommands) {
    struct Case {
        bool pio;
        std::vector<std::string> opcodes;
    };
    // On the ports the passport also measures the native size (48-bit) and
    // probes the transfer mode and the power mode.
    const Case cases[] = {
        {true, {"EC", "27", "EF", "E5", "B0/D8", "B0/D0", "B0/D1"}},
        {false, {"EC", "B0/D8", "B0/D0", "B0/D1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pio ? "PIO" : "API");
        a.ctx.pioMode = c.pio;
        std::vector<AtaTraceEntry> trace;
        // The callback refers to the local vector, so it is taken off again below, before the
        // vector goes out of scope.
        a.ataTrace = [&](const AtaTraceEntry& e) { trace.push_back(e); };
        ASSERT_TRUE(GetDrivePassport(a, false, true));
        EXPECT_GE(ReadSmart(a, 194, false, {}), 0);  // the temperature attribute was read
        a.ataTrace = nullptr;

        std::vector<std::string> opcodes;
        for (const AtaTraceEntry& e : trace) {
            opcodes.push_back(Opcode(e));
            EXPECT_TRUE(e.out.ok()) << AtaTraceLine(e);
        }
        // Compares the order as well as the set, so an extra, missing or moved command fails the
        // test.
        EXPECT_EQ(opcodes, c.opcodes);
        ASSERT_FALSE(trace.empty());
        // The first command is IDENTIFY on either path. Its count and LBA low of 1 are the same
        // values the other tests pass to DataInCommand.
        EXPECT_EQ(trace[0].protocol, AtaProtocol::pioIn);
        EXPECT_EQ(trace[0].bytes, 512u);
        EXPECT_EQ(trace[0].in.count, 1);
        EXPECT_EQ(trace[0].in.lbaLow, 1);
    }
}

TEST(AtaTrace, LineShowsRegistersInAndOut) {
    uint8_t buf[1024];
    // 28-bit, non-data: the registers came back.
    AtaTraceEntry status;
    // Protocol and byte count keep their defaults, which the line prints as "non-data 0".
    status.in = SmartNonData(0xDA).regs;
    status.out.reached = status.out.completed = status.out.regsValid = true;
    status.out.regs.status = 0x50;
    status.out.regs.lbaMid = 0x4F;
    status.out.regs.lbaHigh = 0xC2;
    status.out.regs.device = 0xA0;
    // 1,234,000 ticks at 1,000,000 per millisecond are the 1.234 ms at the end of the line.
    status.out.ticks = 1'234'000;  // at 1000 MHz
    status.out.ticksPerMs = 1'000'000;

    // 48-bit read that failed, with the error's registers.
    const AtaCommand read = LbaCommand(0x20, 0x1'2345'6789, 2, true, buf, sizeof buf);
    AtaTraceEntry failed;
    failed.in = read.regs;
    failed.protocol = read.protocol;
    failed.bytes = read.bytes;
    failed.out.reached = failed.out.regsValid = true;
    // The answer has its own width flag. It makes the returned count print with four digits and
    // the address with twelve, as for the registers sent.
    failed.out.regs.ext = true;
    // One above the requested address, so the line shows whether it prints the drive's answer or
    // repeats the request.
    failed.out.regs.setLba48(0x1'2345'678A);
    failed.out.regs.count = 1;
    failed.out.regs.device = 0xE0;
    failed.out.regs.status = 0x51;
    failed.out.regs.error = 0x40;
    failed.out.code = 0x40;
    failed.out.ticks = 250;
    failed.out.ticksPerMs = 1000;

    // Refused by the kernel before it went out.
    AtaTraceEntry refused;
    refused.in = NonDataCommand(0xE2).regs;
    // With reached left false the line shows the errno in place of registers that never came back.
    refused.out.errnoValue = EACCES;
    refused.out.code = 0x48;

    // A 28-bit address prints as high:mid:low, hence C2:4F:00. The code is left out when it is 0,
    // as here.
    EXPECT_EQ(AtaTraceLine(status),
              "ata B0 fea=DA cnt=00 lba=C2:4F:00 dev=A0 non-data 0 -> "
              "st=50 err=00 cnt=00 lba=C2:4F:00 dev=A0 1.234 ms");
    EXPECT_EQ(AtaTraceLine(failed),
              "ata 24 fea=0000 cnt=0002 lba=000123456789 dev=E0 pio-in 1024 -> "
              "st=51 err=40 cnt=0001 lba=00012345678A dev=E0 code=40 0.250 ms");
    // The errno is formatted from the constant because its number depends on the platform. No
    // clock rate was set for this entry, and the time must still print as 0.000.
    EXPECT_EQ(AtaTraceLine(refused),
              "ata E2 fea=00 cnt=00 lba=00:00:00 dev=A0 non-data 0 -> not sent errno=" +
                  std::to_string(EACCES) + " code=48 0.000 ms");
}

TEST(AtaCapabilities, ByPathAddressingAndSectorSize) {
    struct Case {
        const char* what;
        bool pio, lba48;
        uint32_t sectorSize;
        uint32_t maxSectors;
        bool lba48Out, softReset, registerPolling, longSectors;
        const char* tooLarge;  // CheckBlockSize for maxSectors + 1
    };
    // On the ports the width of the count register sets the limit: 8 bits give 256 sectors and 16
    // bits 65536, as a count of 0 stands for the maximum. In API mode it is the 1 MiB buffer:
    // 1,048,576 / 512 = 2048 and 1,048,576 / 4096 = 256. The 65536 row has no text for a size that
    // is too large, because one more does not fit the 16-bit argument.
    const Case cases[] = {
        {"PIO, 28-bit", true, false, 512, 256, false, true, true, true,
         "Block size 257 is too large: a 28-bit PIO command carries at most 256 sectors"},
        {"PIO, 48-bit", true, true, 512, 65536, true, true, true, true, nullptr},
        {"API, 512-byte sectors", false, false, 512, 2048, true, false, false, false,
         "Block size 2049 is too large: API mode carries at most 2048 sectors per block"},
        {"API, 4096-byte sectors", false, false, 4096, 256, true, false, false, false,
         "Block size 257 is too large: API mode carries at most 256 sectors of 4096 bytes per "
         "block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new application object per row, so no mode or sector size carries over.
        App a;
        a.ctx.pioMode = c.pio;
        a.ctx.lba48 = c.lba48;
        a.ctx.sectorSize = c.sectorSize;
        const AtaCaps caps = SelectedAtaCaps(a);
        EXPECT_EQ(caps.maxSectors, c.maxSectors);
        EXPECT_EQ(caps.lba48, c.lba48Out);
        EXPECT_EQ(caps.softReset, c.softReset);
        EXPECT_EQ(caps.registerPolling, c.registerPolling);
        EXPECT_EQ(caps.longSectors, c.longSectors);
        EXPECT_TRUE(caps.dataOut);
        EXPECT_TRUE(caps.returnsRegisters);

        // The path that executes says the same.
        RecordingDevice dev;
        // The block size check relies on the limits worked out from the settings, while the path
        // object executes the commands. If the two differed, a size could be accepted that the
        // path cannot carry.
        const AtaCaps own = c.pio ? TaskFilePath(a).capabilities() : SatPath(a, dev).capabilities();
        EXPECT_EQ(own.maxSectors, caps.maxSectors);
        EXPECT_EQ(own.lba48, caps.lba48);
        EXPECT_EQ(own.softReset, caps.softReset);
        EXPECT_EQ(own.registerPolling, caps.registerPolling);
        EXPECT_EQ(own.longSectors, caps.longSectors);

        EXPECT_EQ(CheckBlockSize(a, 0), "Block size must be at least 1 sector");
        // Capped at 65535 because the argument has 16 bits: 65536 would turn into 0 and be
        // rejected as too small.
        EXPECT_EQ(CheckBlockSize(a, uint16_t(std::min<uint32_t>(c.maxSectors, 65535))), "");
        if (c.tooLarge) {
            EXPECT_EQ(CheckBlockSize(a, uint16_t(c.maxSectors + 1)), c.tooLarge);
        }
    }
}

// A refusal of the pass-through itself is ILLEGAL REQUEST without
// registers; an abort whose registers the kernel's sense lost is still the
// drive's answer, and so is anything on the ports.
TEST(PassThroughRefusal, OnlyIllegalRequestWithoutRegisters) {
    struct Case {
        const char* name;
        bool ports;
        uint8_t senseKey;
        bool regsValid;
        bool refused;
    };
    // The first two rows differ just in the sense key, 0x05 against 0x0B (aborted command), so
    // missing registers alone do not make a refusal. The last row repeats the first one's sense on
    // the ports, where no translation layer exists that could refuse.
    for (const Case& c : {Case{"illegal request", false, 0x05, false, true},
                          Case{"aborted command, registers lost", false, 0x0B, false, false},
                          Case{"abort with registers", false, 0x0B, true, false},
                          Case{"on the ports", true, 0x05, false, false}}) {
        App a;
        a.ctx.pioMode = c.ports;
        AtaResult r;
        // Set in every row: a refusal is also an answer that came back, so having been reached
        // cannot be what separates the cases.
        r.reached = true;
        r.regsValid = c.regsValid;
        r.sense.valid = true;
        r.sense.key = c.senseKey;
        EXPECT_EQ(PassThroughRefused(a, r), c.refused) << c.name;
    }
}

}  // namespace
}  // namespace tsn
