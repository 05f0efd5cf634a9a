// poll and retry on the virtual clock, and the run's time budget.

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// Pins down how poll, retry and the run's time budget spend time, measured on a virtual clock that
// the waits themselves move forward. The fixture supplies a context, a desktop and the start time,
// and elapsed time is read as now() minus start. A wait can end with a value, with an empty
// optional when its own timeout passes, or with a time-limit error when the budget runs out.
// Restores are run afterwards under a later cut-off.
struct Waits : ::testing::Test, fake::FakeRun
{
    // The subcommand matters: list-tracks has a 60 s limit, from which the 50 s and 58 s below
    // follow.
    Waits() : FakeRun ("list-tracks") {}
};

TEST_F (Waits, PollEndsOnAnyValueFalseIncludedWithoutSleeping)
{
    int checks = 0;
    // The optional being filled ends the poll, not the truth of its content, so a false answer
    // counts as an answer.
    auto answer = poll (ctx, 5.0, 0.1, [&] { ++checks; return std::optional<bool> (false); });
    ASSERT_TRUE (answer.ok());
    EXPECT_EQ (*answer, std::optional<bool> (false));
    EXPECT_EQ (checks, 1);
    EXPECT_EQ (desktop.clock.sleeps, 0);
}

TEST_F (Waits, PollWithoutTimeoutChecksTwiceAndSleepsOnce)
{
    int checks = 0;
    // Even with a zero timeout there is one sleep and a second look.
    auto answer = poll (ctx, 0.0, 0.1, [&] { ++checks; return std::optional<int> {}; });
    ASSERT_TRUE (answer.ok());
    EXPECT_FALSE (answer->has_value());
    EXPECT_EQ (checks, 2);
    EXPECT_EQ (desktop.clock.sleeps, 1);
    EXPECT_NEAR (desktop.clock.now() - start, 0.1, 1e-9);
}

TEST_F (Waits, PollTakesAnAnswerThatComesOnlyAtTheLastCheck)
{
    int checks = 0;
    auto answer = poll (ctx, 1.0, 0.3, [&] {
        ++checks;
        // The tolerance absorbs rounding from adding 0.3 four times. The timeout of 1.0 falls
        // between checks, so the last one comes at 1.2, after it has passed.
        return desktop.clock.now() - start >= 1.2 - 1e-9 ? std::optional<int> (7) : std::nullopt;
    });
    ASSERT_TRUE (answer.ok());
    EXPECT_EQ (*answer, std::optional<int> (7));
    EXPECT_EQ (checks, 5); // at 0, 0.3, 0.6, 0.9, and the last one at 1.2
}

TEST_F (Waits, RetrySleepsBetweenAttemptsAndReportsTheLastFailure)
{
    int attempts = 0;
    auto outcome = retry (ctx, 3, [&]() -> Status {
        ++attempts;
        return driverError ("select", "attempt " + std::to_string (attempts), JsonObject { { "n", attempts } });
    });
    ASSERT_FALSE (outcome.ok());
    EXPECT_EQ (outcome.error().message, "attempt 3");
    EXPECT_EQ (outcome.error().details.at ("n"), Json (3));
    // Three attempts have two pauses between them, 0.8 s in total; none follows the last failure.
    EXPECT_EQ (desktop.clock.sleeps, 2);
    EXPECT_NEAR (desktop.clock.totalSlept, 0.8, 1e-9);

    attempts = 0;
    auto first = retry (ctx, 3, [&]() -> Result<int> { return ++attempts; });
    ASSERT_TRUE (first.ok());
    EXPECT_EQ (*first, 1);
    EXPECT_EQ (attempts, 1);
    // Still 2 from the failing run above, so a first-time success adds no sleep.
    EXPECT_EQ (desktop.clock.sleeps, 2);
}

TEST_F (Waits, TheBudgetCutsAWaitTenSecondsBeforeTheCallersDeadline)
{
    auto answer = poll (ctx, 100.0, 0.1, [] { return std::optional<int> {}; });
    // Running out of budget is an error, unlike a poll's own timeout, which is ok with an empty
    // optional.
    ASSERT_FALSE (answer.ok());
    EXPECT_EQ (answer.error().step, "time-limit");
    EXPECT_EQ (answer.error().message, "stopped after 50 s to stay within the brain's 60 s limit for list-tracks");
    EXPECT_NEAR (desktop.clock.now() - start, 50.0, 1e-6);

    // Past the cut every further sleep fails at once...
    auto later = ctx.sleep (0.4);
    ASSERT_FALSE (later.ok());
    EXPECT_EQ (later.error().step, "time-limit");

    // ...while restores still wait, until 2 s before the deadline, and then just stop waiting.
    bool restored = false;
    ctx.addRestore ([&] {
        auto wait = poll (ctx, 30.0, 0.1, [] { return std::optional<int> {}; });
        // True only if the poll ended as a plain timeout. It asked for 30 s but got 8, from 50 to
        // 58, and still must not report an error.
        restored = wait.ok() && ! wait->has_value();
    });
    ctx.runRestores();
    EXPECT_TRUE (restored);
    EXPECT_NEAR (desktop.clock.now() - start, 58.0, 1e-6);
}

TEST_F (Waits, AWaitThatFitsTheBudgetIsNotCut)
{
    // Stays 1 s under the 50 s cut, and steps of 0.5 land exactly on 49.
    auto answer = poll (ctx, 49.0, 0.5, [] { return std::optional<int> {}; });
    ASSERT_TRUE (answer.ok());
    EXPECT_NEAR (desktop.clock.now() - start, 49.0, 1e-6);
}

TEST (DriverBudget, CallersDeadlinesBySubcommand)
{
    EXPECT_EQ (callerDeadline ("import-audio"), 150);
    EXPECT_EQ (callerDeadline ("export-tracks"), 420);
    EXPECT_EQ (callerDeadline ("permissions"), 180);
    EXPECT_EQ (callerDeadline ("status"), 60);
    fake::FakeDesktop desktop;
    auto platform = desktop.platform();
    Context exporting (platform, "export-tracks");
    // 420 s less the 10 s reserve, with no virtual time spent yet.
    EXPECT_NEAR (exporting.remaining(), 410.0, 1e-9);
}

TEST (DriverBudget, RestoresRunNewestFirst)
{
    fake::FakeDesktop desktop;
    auto platform = desktop.platform();
    Context ctx (platform, "insert-plugin");
    std::string order;
    ctx.addRestore ([&] { order += "window "; });
    ctx.addRestore ([&] { order += "inspector "; });
    ctx.runRestores();
    // The inspector was registered last and is restored first, so changes are undone in reverse
    // order.
    EXPECT_EQ (order, "inspector window ");
}
} // namespace
} // namespace vesk::logic
