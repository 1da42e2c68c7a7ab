// Micro-benchmarks of what one scan block costs on the lab, layer by layer:
// the drive's command core, the SAT bridge behind API mode, the IDE channel
// behind PIO mode, one whole engine block in each mode, and on the display's
// side the hand-over to the GUI thread and the display model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <memory>
#include <thread>

#include "BenchSupport.h"
#include "session/Timing.h"
#include "device/Api.h"
#include "device/Ata.h"
#include "device/AtaPath.h"
#include "forms/PciScan.h"
#include "forms/Selection.h"
#include "forms/PassportForm.h"
#include "lab/AtaDrive.h"
#include "lab/Lab.h"
#include "lab/PciBus.h"
#include "shell/RegisterLeds.h"
#include "shell/Shell.h"
#include "support/CountingPorts.h"
#include "surface/ScanControl.h"
#include "surface/ScanDisplay.h"
#include "surface/ScanEngine.h"

namespace tsn::bench {
namespace {

constexpr int64_t kSectors = 1'000'000'000;
constexpr uint16_t kBlock = 256;

// One lab session for all benchmarks: building it reads the passport.
LabSession& Lab(bool pio) {
    static LabSession session(kSectors);
    static bool lastPio = !pio;
    if (lastPio != pio) {
        App& a = *session.app;
        a.fm.APIRg.itemIndex = pio ? 1 : 0;
        a.ctx.apiDrive = 1;
        APIRgClick(a);
        a.ctx.apiDrive = 1;
        PASSBtnClick(a);
        lastPio = pio;
    }
    return session;
}

int64_t NextLba(int64_t& lba) {
    const int64_t at = lba;
    lba += kBlock;
    if (lba + kBlock > kSectors) lba = 0;
    return at;
}

void BM_DriveVerifyCommand(benchmark::State& state) {
    lab::AtaDrive& drive = Lab(false).platform.lab->drive();
    int64_t lba = 0;
    for (auto _ : state) {
        TaskFile tf;
        tf.device = ata::kDeviceLba;
        tf.command = 0x42;
        tf.countHob = kBlock >> 8;
        tf.count = kBlock & 0xFF;
        tf.setLba48(uint64_t(NextLba(lba)));
        benchmark::DoNotOptimize(drive.execute(tf, {}));
    }
}
BENCHMARK(BM_DriveVerifyCommand);

void BM_SatBridgeVerify(benchmark::State& state) {
    App& a = *Lab(false).app;
    DeviceHandle h = OpenPhysicalDrive(a, 1, "");
    int64_t lba = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ScsiVerify(a, h.get(), kBlock, NextLba(lba)));
}
BENCHMARK(BM_SatBridgeVerify);

void BM_IdeChannelVerify(benchmark::State& state) {
    App& a = *Lab(true).app;
    TaskFilePath ports(a);
    int64_t lba = 0;
    for (auto _ : state) {
        ports.issue(LbaCommand(0x40, NextLba(lba), kBlock, a.ctx.lba48).regs);
        while (AtaIsNotReady(a)) {
        }
        benchmark::DoNotOptimize(AtaCheckError(a));
    }
}
BENCHMARK(BM_IdeChannelVerify);

// One block of the worker (command, timing, result) without its thread.
void EngineBlock(benchmark::State& state, bool pio) {
    App& a = *Lab(pio).app;
    ScanState s;
    s.mode = ScanMode::Verify;
    s.useTscTimer = true;
    StartWalk(s, 0, kSectors - 1, kBlock, ScanDirection::Forward);
    if (!pio) s.deviceHandle = OpenPhysicalDrive(a, 1, "");
    struct NullSink : ScanSink {
        void onBlock(const BlockResult&) override {}
        void onLog(const std::string&, bool, LogKind) override {}
        void onEnd(const ScanSummary&) override {}
    } sink;
    ScanEngine engine(a, s, sink);
    BlockResult r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.runBlock(r));
        if (!AdvanceBlock(s)) StartWalk(s, 0, kSectors - 1, kBlock, ScanDirection::Forward);
    }
}
void BM_EngineBlockApi(benchmark::State& state) { EngineBlock(state, false); }
void BM_EngineBlockPio(benchmark::State& state) { EngineBlock(state, true); }
BENCHMARK(BM_EngineBlockApi);
BENCHMARK(BM_EngineBlockPio);

// The display model taking one good block (map cell, readouts, graph).
void BM_ShowBlock(benchmark::State& state) {
    App& a = *Lab(false).app;
    ScanState s;
    ScanDisplayState d;
    auto reset = [&] {
        StartWalk(s, 0, kSectors - 1, kBlock, ScanDirection::Forward);
        ResetScanMap(a, d, s);
    };
    reset();
    BlockResult r;
    r.sectors = kBlock;
    r.timeClass = 1;
    r.cellMark = '1';
    r.fast = true;
    for (auto _ : state) {
        r.lba = s.curLba;
        r.tsc = ReadTsc(a);
        ShowBlock(a, d, s, r);
        if (!AdvanceBlock(s)) reset();
    }
}
BENCHMARK(BM_ShowBlock);

// Blocks handed from a worker thread to a consumer that waits for them the
// way ScanControl::waitIdle does; per block, in real time. The argument is
// the worker's own time per block in ns (an instant lab block is ~300): a
// consumer that keeps up is woken for nearly every block.
void BM_QueueHandOver(benchmark::State& state) {
    App& a = *Lab(false).app;
    constexpr int kBatch = 100'000;
    for (auto _ : state) {
        ScanQueue queue(a.scanGate);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            BlockResult r;
            const auto work = std::chrono::nanoseconds(state.range(0));
            for (int i = 0; i < kBatch; ++i) {
                const auto until = std::chrono::steady_clock::now() + work;
                while (std::chrono::steady_clock::now() < until) {
                }
                r.lba = i;
                queue.onBlock(r);
            }
            done = true;
        });
        std::vector<ScanQueue::Event> events;
        size_t taken = 0;
        while (taken < size_t(kBatch)) {
            queue.take(events);
            taken += events.size();
            if (events.empty() && !done) queue.wait(5);
        }
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// The read-back compare of a write block with "DDD Enable": 256 sectors,
// 32768 words, all matching (the whole block is looked at).
void BM_DistortionCompare(benchmark::State& state) {
    constexpr uint32_t kPattern = 0x55AA55AA;
    std::vector<uint8_t> block(size_t(kBlock) * 512);
    for (size_t i = 0; i < block.size(); i += 4) std::memcpy(&block[i], &kPattern, 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(FindPatternMismatch(block.data(), block.size(), kPattern));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_DistortionCompare);

// One 20 ms tick of the register LEDs on the lab's IDE channel: an idle
// drive (one status read, nothing repainted), and a status that changes on
// every tick (the LEDs set again and one repaint asked for).
void LedTick(benchmark::State& state, bool changing) {
    App& a = *Lab(true).app;
    PortIo* ports = a.ports;
    test::CountingPorts counter(*ports);
    a.ports = &counter;
    a.fm.IndTimer.enabled = true;
    int64_t repaints = 0;
    auto changed = a.changed;
    a.changed = [&] { ++repaints; };
    for (int i = 0; i < 3; ++i) IndTimerTimer(a);
    counter.reads = 0;
    for (auto _ : state) {
        // A status the poll has not seen yet, as a running command leaves it.
        if (changing) a.fm.indStatus ^= 0x02;
        IndTimerTimer(a);
    }
    state.counters["reads/tick"] = double(counter.reads) / double(state.iterations());
    state.counters["repaints/tick"] = double(repaints) / double(state.iterations());
    a.changed = changed;
    a.ports = ports;
    a.fm.IndTimer.enabled = false;
}
void BM_LedTickIdle(benchmark::State& state) { LedTick(state, false); }
void BM_LedTickChanging(benchmark::State& state) { LedTick(state, true); }
BENCHMARK(BM_LedTickIdle);
BENCHMARK(BM_LedTickChanging);

// A full PCI scan through mechanism #1 on the lab's port bus: every one of
// the 11 x 32 x 8 functions read ("All dev" and "M/F" ticked).
void BM_PciFullScan(benchmark::State& state) {
    lab::PortBus ports;
    lab::PciBus pci(ports);
    pci.addStandardDevices();
    PortPciConfig src(ports);
    for (auto _ : state) {
        auto r = PciScan(src, {true, true});
        benchmark::DoNotOptimize(r.rows.data());
    }
}
BENCHMARK(BM_PciFullScan)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_QueueHandOver)
    ->Arg(0)
    ->Arg(300)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tsn::bench

BENCHMARK_MAIN();
