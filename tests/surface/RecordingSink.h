/*
 * Buffers a scan's callbacks under one mutex so that a test thread can block until enough blocks,
 * or an end summary, have arrived. Each block or end is stored first and then signalled through
 * the shared condition variable, which wakes the waiting methods to recheck their predicates.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "surface/ScanEngine.h"

namespace tsn::test {

// Collects what the scan worker reports; onBlockHook runs on the worker thread.
struct RecordingSink : ScanSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<BlockResult> blocks;
    std::vector<std::pair<std::string, LogKind>> logs;
    std::vector<ScanSummary> ends;
    // Read without the mutex, so assign it before the worker starts reporting.
    std::function<void(size_t)> onBlockHook;
    // Runs on the worker thread at every sector of a defect action.
    std::function<void(int, int64_t)> onSectorHook;

    void onBlock(const BlockResult& r) override {
        size_t n;
        {
            std::lock_guard lk(m);
            blocks.push_back(r);
            n = blocks.size();
        }
        cv.notify_all();
        // Called after the lock is released, so the hook may use blockCount() or clear() without
        // deadlocking on the non-recursive mutex; n is 1 for the first block after clear().
        if (onBlockHook) onBlockHook(n);
    }
    void onSector(int position, int64_t lba) override {
        if (onSectorHook) onSectorHook(position, lba);
    }
    void onLog(const std::string& text, bool, LogKind kind) override {
        std::lock_guard lk(m);
        logs.emplace_back(text, kind);
    }
    void onEnd(const ScanSummary& s) override {
        {
            std::lock_guard lk(m);
            ends.push_back(s);
        }
        cv.notify_all();
    }
    size_t blockCount() {
        std::lock_guard lk(m);
        return blocks.size();
    }
    bool waitForBlocks(size_t n) {
        std::unique_lock lk(m);
        // Returns false if fewer than n blocks have arrived after ten seconds.
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return blocks.size() >= n; });
    }
    bool waitForEnd(std::chrono::milliseconds limit) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return !ends.empty(); });
    }
    // Hooks stay installed.
    void clear() {
        std::lock_guard lk(m);
        blocks.clear();
        logs.clear();
        ends.clear();
    }
};

}  // namespace tsn::test
