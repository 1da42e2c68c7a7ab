#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "lab/AtaDrive.h"
#include "lab/DriveProfile.h"
#include "lab/IdeChannel.h"
#include "lab/Lab.h"
#include "lab/LabCatalog.h"
#include "shell/App.h"
#include "support/TestSupport.h"

namespace tsn::test {

// An instant lab drive (no modelled latency) on the secondary channel.
lab::DriveProfile FastProfile(int64_t sectors = 1'000'000);

// The program state wired to a lab, with 1000 MHz ticks and the default limits.
class LabFixture : public ::testing::Test {
protected:
    void SetUp() override { build(FastProfile()); }
    void build(const lab::DriveProfile& profile);
    // Puts the lab's device catalog behind API mode (the kernel's view of it).
    void attachCatalog();

    TempDir dir;
    NanoClock clock;
    ScriptedDialogs dialogs;
    std::unique_ptr<lab::Lab> lab;
    std::unique_ptr<lab::LabCatalog> catalog;
    App a;
};

}  // namespace tsn::test
