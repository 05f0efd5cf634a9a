// The musician idle wait on the virtual clock: waiting lines, own posts, the
// wait's limit and the run's budget.

#include "tools/logic_driver/src/Musician.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// Tests how the driver tells the musician's input from its own posts and how long it waits for a
// pause. A test places input events on the fake desktop, moves the virtual clock, calls a musician
// helper, and then compares the returned value or error, the printed progress lines and the time
// that passed. Input that should arrive during a wait has to be scheduled before the call, because
// the wait itself moves the clock. The fixture joins a gtest case to a FakeRun, so every test
// using it starts with a fresh desktop and context; the others build their own fake.
struct IdleWait : ::testing::Test, fake::FakeRun
{
    IdleWait() : FakeRun ("new-audio-track") {}
    // musicianInputEvery takes a point on the clock as its end, not a length, so the seconds are
    // added to start. Events 0.1 s apart leave no gap near the 2 s of quiet that count as idle.
    void keepUsing (int eventType, double seconds) { desktop.musicianInputEvery (eventType, 0.1, start + seconds); }
};

const std::string keyboardLine = R"({"progress":"waiting-for-musician","input":"keyboard"})";
const std::string pointerLine = R"({"progress":"waiting-for-musician","input":"pointer"})";

TEST_F (IdleWait, AnIdleMusicianIsNotWaitedFor)
{
    desktop.musicianInput (event::keyDown);
    // Exactly 2.0 s since the key is already idle: the limit of the quiet period is inclusive. The
    // result is then false, meaning that no wait took place, and nothing is printed.
    desktop.clock.advance (2.0);
    auto waited = musician::waitUntilIdle (ctx);
    ASSERT_TRUE (waited.ok());
    EXPECT_FALSE (*waited);
    EXPECT_TRUE (desktop.writes.empty());
    EXPECT_EQ (desktop.clock.sleeps, 1); // the advance above, no sleep of the wait
}

TEST (DriverIdleWait, ABusyMusicianFailsAtTheLimitNamedInTheNearestWholeSeconds)
{
    struct Row
    {
        const char* limit;
        int eventType;
        const char* line;
        const char* message;
        double seconds;
    };
    // The message rounds the limit but the wait does not: 2.4 is reported as 2 s and 2.6 as 3 s,
    // while the elapsed time is checked against 2.4 and 2.6 themselves.
    const Row rows[] = {
        { "3", event::keyDown, R"({"progress":"waiting-for-musician","input":"keyboard"})",
          "the musician kept using the keyboard for 3 s, so nothing more was done in Logic", 3.0 },
        { "2.4", event::scrollWheel, R"({"progress":"waiting-for-musician","input":"pointer"})",
          "the musician kept using the mouse for 2 s, so nothing more was done in Logic", 2.4 },
        { "2.6", event::scrollWheel, R"({"progress":"waiting-for-musician","input":"pointer"})",
          "the musician kept using the mouse for 3 s, so nothing more was done in Logic", 2.6 },
    };
    for (const auto& row : rows)
    {
        // A run per row keeps the clock, the environment and the printed lines of one limit out of
        // the next.
        fake::FakeRun run ("new-audio-track");
        run.desktop.environment["VESKEQ_IDLE_WAIT"] = row.limit;
        // Input goes on until 100 s, far past the longest limit of 3 s, so the wait can end only
        // by failing.
        run.desktop.musicianInputEvery (row.eventType, 0.1, run.start + 100.0);
        run.desktop.clock.advance (0.0);
        auto waited = musician::waitUntilIdle (run.ctx);
        ASSERT_FALSE (waited.ok()) << row.limit;
        EXPECT_EQ (waited.error().step, "user-busy");
        EXPECT_EQ (waited.error().message, row.message);
        EXPECT_EQ (run.desktop.lines(), std::vector<std::string> { row.line }) << "one line for the whole wait";
        EXPECT_GE (run.elapsed(), row.seconds);
        EXPECT_LE (run.elapsed(), row.seconds + 0.25);
    }
}

TEST_F (IdleWait, AMouseThatStopsEndsTheWaitTwoSecondsLater)
{
    // The last move comes about 1 s after start and 2 s of quiet must follow it, which gives the
    // 3.0 s expected below. The 1e-9 absorbs rounding in the summed clock steps.
    keepUsing (event::mouseMoved, 1.0);
    desktop.clock.advance (0.0);
    auto waited = musician::waitUntilIdle (ctx);
    ASSERT_TRUE (waited.ok());
    EXPECT_TRUE (*waited);
    EXPECT_GE (elapsed(), 3.0 - 1e-9);
    EXPECT_LE (elapsed(), 3.0 + 0.25);
    EXPECT_EQ (desktop.lines(), std::vector<std::string> { pointerLine });

    // A wait that ended idle lets the next one print its line again.
    const double again = desktop.clock.now();
    desktop.musicianInputEvery (event::mouseMoved, 0.1, again + 0.5);
    desktop.clock.advance (0.0);
    ASSERT_TRUE (musician::waitUntilIdle (ctx).ok());
    EXPECT_EQ (desktop.lines(), (std::vector<std::string> { pointerLine, pointerLine }));
}

TEST_F (IdleWait, TheDriversOwnPostsAreMaskedWithinAQuarterSecondOfTheirType)
{
    desktop.musicianInput (event::mouseMoved);
    // Ten minutes put the musician's only move far in the past, so an age above 600 s shows that
    // the newer click was left out.
    desktop.clock.advance (600.0);
    desktop.postMouse (event::leftMouseDown, { 5, 5 }, 1);
    // Both types are noted for one click, so a mouse move close to it is masked as well as the
    // button press.
    musician::notePosted (ctx, { event::leftMouseDown, event::mouseMoved });
    desktop.clock.advance (0.1);
    auto last = musician::lastInput (ctx);
    EXPECT_GT (last.seconds, 600.0) << "the own click is skipped";

    // A real move 0.2 s after the click is taken for the click...
    desktop.clock.advance (0.1);
    desktop.musicianInput (event::mouseMoved);
    EXPECT_GT (musician::lastInput (ctx).seconds, 600.0);
    EXPECT_FALSE (musician::pointerUsed (ctx, 1.0));

    // ...one 0.5 s after it is the musician's.
    desktop.clock.advance (0.3);
    desktop.musicianInput (event::mouseMoved);
    last = musician::lastInput (ctx);
    EXPECT_LT (last.seconds, 0.01);
    EXPECT_EQ (last.input, InputKind::pointer);
    EXPECT_TRUE (musician::pointerUsed (ctx, 1.0));

    // Masking is per type: a key down is not hidden by the click.
    desktop.musicianInput (event::keyDown);
    EXPECT_EQ (musician::lastInput (ctx).input, InputKind::pointer) << "equal ages: pointer types come first";
    // The key is now 0 s old and the move 0.05 s, so the newer input wins and the tie order no
    // longer matters.
    desktop.clock.advance (0.05);
    desktop.musicianInput (event::keyDown);
    EXPECT_EQ (musician::lastInput (ctx).input, InputKind::keyboard);
}

TEST_F (IdleWait, MaxWaitReadsTheEnvironmentStrictly)
{
    struct Row
    {
        std::optional<std::string> value;
        double expected;
    };
    // The whole text must be a number: a space on either side or a word falls back to 40, as do
    // inf, nan and the huge 1e300. Exponents and hexadecimal are accepted, and zero and negative
    // values are kept as given rather than replaced.
    const Row rows[] = {
        { std::nullopt, 40.0 }, { "", 40.0 },    { "2.5", 2.5 },    { " 10", 40.0 },  { "10 ", 40.0 },
        { "ten", 40.0 },        { "0", 0.0 },    { "-1", -1.0 },    { "1e1", 10.0 },  { "inf", 40.0 },
        { "nan", 40.0 },        { "1e300", 40.0 }, { "0x10", 16.0 },
    };
    for (const auto& row : rows)
    {
        // The unset row needs the variable erased, since an empty value is a row of its own.
        if (row.value)
            desktop.environment["VESKEQ_IDLE_WAIT"] = *row.value;
        else
            desktop.environment.erase ("VESKEQ_IDLE_WAIT");
        EXPECT_EQ (musician::maxWait (ctx), row.expected) << row.value.value_or ("(unset)");
    }
}

TEST_F (IdleWait, AZeroLimitFailsAtOnceAfterTheLine)
{
    desktop.environment["VESKEQ_IDLE_WAIT"] = "0";
    desktop.musicianInput (event::keyDown);
    auto waited = musician::waitUntilIdle (ctx);
    ASSERT_FALSE (waited.ok());
    EXPECT_EQ (waited.error().message, "the musician kept using the keyboard for 0 s, so nothing more was done in Logic");
    EXPECT_EQ (desktop.lines(), std::vector<std::string> { keyboardLine });
    // With a limit of 0 the line is still printed, but the clock does not move before the failure.
    EXPECT_EQ (elapsed(), 0.0);
}

TEST_F (IdleWait, TheRunsBudgetCutsALongWaitAndSaysHowLongItWaited)
{
    fake::FakeDesktop listing;
    auto listingPlatform = listing.platform();
    Context sixty (listingPlatform, "list-tracks");
    const double begun = listing.clock.now();
    // Limit and input both outlast the run's budget, so the budget alone ends this wait. The
    // message gives the time really waited, 49.7 s rounded to 50, and not the limit of 100; the
    // step stays the same as for an ordinary limit.
    listing.environment["VESKEQ_IDLE_WAIT"] = "100";
    listing.musicianInputEvery (event::mouseMoved, 0.1, begun + 200.0);
    listing.clock.advance (0.3); // the run's own work before the wait: 49.7 s are left
    auto waited = musician::waitUntilIdle (sixty);
    ASSERT_FALSE (waited.ok());
    EXPECT_EQ (waited.error().step, "user-busy");
    EXPECT_EQ (waited.error().message, "the musician kept using the mouse for 50 s, so nothing more was done in Logic");
    EXPECT_NEAR (listing.clock.now() - begun, 50.0, 1e-6);
}

TEST_F (IdleWait, TextEntryLinesCarryTheReasonOnlyWhenGiven)
{
    // Without a reason the key is left out of the line altogether, not written as null.
    progress::textEntry (ctx, "track name", "ax", std::nullopt);
    progress::textEntry (ctx, "import file", "keys", std::string ("the field did not take the value through Accessibility"));
    EXPECT_EQ (desktop.lines(),
               (std::vector<std::string> {
                   R"({"progress":"text-entry","field":"track name","via":"ax"})",
                   R"({"progress":"text-entry","field":"import file","via":"keys","reason":"the field did not take the value through Accessibility"})" }));
    EXPECT_EQ (desktop.writes.size(), 2u) << "each line is one write";
}
} // namespace
} // namespace vesk::logic
