#pragma once
// One run's context over a fresh fake desktop, for tests that drive the
// driver's parts directly.

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/testing/FakeDesktop.h"

#include <string>

namespace vesk::logic::fake
{
struct FakeRun
{
    explicit FakeRun (const std::string& subcommand) : ctx (platform, subcommand), start (desktop.clock.now()) {}

    double elapsed() { return desktop.clock.now() - start; }

    FakeDesktop desktop;
    Platform platform = desktop.platform();
    Context ctx;
    double start;
};
} // namespace vesk::logic::fake
