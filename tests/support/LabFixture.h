#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "lab/AtaDrive.h"
#include "lab/DriveProfile.h"
#include "lab/IdeChannel.h"
#include "lab/Lab.h"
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

    TempDir dir;
    NanoClock clock;
    ScriptedDialogs dialogs;
    std::unique_ptr<lab::Lab> lab;
    App a;
};

}  // namespace tsn::test
