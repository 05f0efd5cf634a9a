// play, stop, transport-state and go-to-start through the control bar.

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Musician.h"

#include <charconv>

namespace vesk::logic::commands
{
namespace
{
using Position = std::vector<std::int64_t>;

// Accepts an optional sign followed by decimal digits and nothing else: "+12" gives 12 and "-3"
// gives -3, while "", "-", "1.5" and " 4" give -1. A field that can't be read therefore never
// passes for bar one in atBarOne.
std::int64_t wholeNumber (const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
    // After a plus no minus is allowed, so "+-5" gives -1.
    const bool plus = begin != end && *begin == '+';
    if (plus)
        ++begin;
    const char* digits = ! plus && begin != end && *begin == '-' ? begin + 1 : begin;
    if (digits == end)
        return -1;
    for (const char* p = digits; p != end; ++p)
        if (*p < '0' || *p > '9')
            return -1;
    std::int64_t number = 0;
    const auto parsed = std::from_chars (begin, end, number);
    // A number too large for 64 bits sets parsed.ec, so overflow also ends as -1 instead of a
    // clipped value.
    return parsed.ec == std::errc() && parsed.ptr == end ? number : -1;
}

// Needs at least two fields, and each of them must be 1: [1, 1, 1, 1] passes, [1, 2, 1, 1] and a
// lone [1] don't.
bool atBarOne (const std::optional<Position>& position)
{
    if (! position || position->size() < 2)
        return false;
    for (const auto field : *position)
        if (field != 1)
            return false;
    return true;
}

std::string positionText (const std::optional<Position>& position)
{
    std::string out = "[";
    if (position)
        for (size_t i = 0; i < position->size(); ++i)
            out += (i > 0 ? ", " : "") + std::to_string ((*position)[i]);
    return out + "]";
}

Json positionJson (const Position& position)
{
    JsonArray out;
    for (const auto field : position)
        out.emplace_back (static_cast<long long> (field));
    return out;
}

struct PlayingTest
{
    bool playing = false;
    bool on = false;
    std::optional<Position> second;
};

// Reads the playhead twice, 0.3 s apart, and calls it playing when the Play button is on or the
// two readings differ, as from [5, 1, 1, 1] to [5, 1, 2, 1]. If either reading is missing, the
// button alone decides.
Result<PlayingTest> playingTest (Context& ctx, const AX& window)
{
    const auto first = playheadPosition (window);
    VESK_TRY (ctx.sleep (0.3));
    PlayingTest test;
    test.second = playheadPosition (window);
    test.on = playButtonOn (window);
    test.playing = test.on || (first && test.second && *first != *test.second);
    return test;
}

// One press of a transport button, with the click as fallback; `done` tells
// the Play button's wanted state.
Status pressTransport (Context& ctx, const AX& window, const std::string& name, bool playOn, const std::string& step,
                       const std::string& clickMessage)
{
    VESK_TRY_VALUE (button, transportButton (window, name));
    // An empty answer means "not yet" and keeps the poll going; true ends it.
    auto done = [&]() -> std::optional<bool> {
        if (playButtonOn (window) == playOn)
            return true;
        return std::nullopt;
    };
    // A press that is accepted may still change nothing, so the button's state has to confirm it
    // within 1.5 s. A refused or unconfirmed press falls through to the mouse click.
    if (button.perform ("AXPress"))
    {
        VESK_TRY_VALUE (pressed, poll (ctx, 1.5, 0.1, done));
        if (pressed)
            return success();
    }
    const auto frame = button.frame();
    if (! frame)
        return driverError (step, clickMessage);
    VESK_TRY (input::click (ctx, frame->centre(), false));
    VESK_TRY_VALUE (clicked, poll (ctx, 2.0, 0.1, done));
    if (! clicked)
        return driverError (step, clickMessage);
    return success();
}

// Clicks and keys are posted as input events, so Logic has to be in front before a command sends
// them.
Result<EditingContext> frontContext (Context& ctx)
{
    VESK_TRY_VALUE (editing, context (ctx));
    VESK_TRY (Logic::activate (ctx, editing.logic));
    return editing;
}
} // namespace

// The description must match exactly, and an element without a frame is passed over, because the
// fallback click in pressTransport needs a place to aim at.
Result<AX> transportButton (const AX& window, const std::string& name)
{
    const auto found = window.find (8, 6000, [&] (const AX& e) {
        const auto role = e.textOrEmpty ("AXRole");
        return (role == "AXCheckBox" || role == "AXButton") && e.textOrEmpty ("AXDescription") == name && e.frame().has_value();
    });
    if (! found)
        return driverError ("transport", "the " + name + " button was not found in the control bar");
    return *found;
}

// A button that can't be found reads as off, the same as one whose value isn't "1".
bool playButtonOn (const AX& window)
{
    const auto button = transportButton (window, "Play");
    return button && button->stringValue() == "1";
}

// Collects the sliders directly under the display, in child order, one field each. A slider with
// unreadable text stays in the list as -1, so the later fields keep their places. A display
// without sliders counts as no position.
std::optional<std::vector<std::int64_t>> playheadPosition (const AX& window)
{
    const auto display = window.find (6, 6000, [] (const AX& e) { return e.textOrEmpty ("AXDescription") == "Playhead Position"; });
    if (! display)
        return std::nullopt;
    Position position;
    for (const auto& child : display->children())
        if (child.textOrEmpty ("AXRole") == "AXSlider")
            position.push_back (wholeNumber (child.stringValue()));
    if (position.empty())
        return std::nullopt;
    return position;
}

Result<JsonObject> play (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (editing, frontContext (ctx));
    (void) editing.window.perform ("AXRaise");
    // Gives the raised window a moment to settle before its button is read.
    VESK_TRY (ctx.sleep (0.15));
    if (playButtonOn (editing.window))
        return JsonObject { { "playing", true }, { "alreadyPlaying", true } };
    VESK_TRY (retry (ctx, 2, [&] {
        return pressTransport (ctx, editing.window, "Play", true, "play", "Logic did not start playing after the Play click");
    }));
    return JsonObject { { "playing", true } };
}

// Trusts the playhead as well as the button: playback counts as stopped only when Play is off and
// two readings agree. That test decides whether Stop is pressed at all, and it is repeated after
// the press.
Result<JsonObject> stop (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (editing, frontContext (ctx));
    (void) editing.window.perform ("AXRaise");
    VESK_TRY (ctx.sleep (0.15));
    VESK_TRY_VALUE (before, playingTest (ctx, editing.window));
    if (! before.playing)
        return JsonObject { { "playing", false }, { "alreadyStopped", true } };
    VESK_TRY (retry (ctx, 2, [&] {
        return pressTransport (ctx, editing.window, "Stop", false, "stop", "Logic is still playing after the Stop click");
    }));
    // The poll's callback can only answer with an optional bool, so an error from playingTest is
    // parked here, the poll is ended with true, and the error is returned afterwards. It must be
    // checked before `still`, which is true in that case too.
    std::optional<DriverError> testFailed;
    VESK_TRY_VALUE (still, poll (ctx, 2.0, 0.1, [&]() -> std::optional<bool> {
                        if (testFailed)
                            return true;
                        auto test = playingTest (ctx, editing.window);
                        if (! test)
                        {
                            testFailed = std::move (test).error();
                            return true;
                        }
                        if (! test->playing)
                            return true;
                        return std::nullopt;
                    }));
    if (testFailed)
        return *testFailed;
    if (! still)
        return driverError ("stop", "the playhead is still moving after Stop");
    return JsonObject { { "playing", false } };
}

// Only looks: it neither activates Logic nor raises the window. "playing" can be true while
// "playButton" is false, when the playhead moved with the button off. "position" is the later of
// the two readings and is left out when there is none.
Result<JsonObject> transportState (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, false));
    const auto window = Logic::projectWindow (logic);
    if (! window)
        return driverError ("project", "no Logic project window is open (an alert or the start dialog may be blocking)");
    VESK_TRY_VALUE (test, playingTest (ctx, *window));
    JsonObject out { { "playing", test.playing }, { "playButton", test.on } };
    if (test.second)
        out["position"] = positionJson (*test.second);
    return out;
}

// Sends no key when the playhead is already at bar one. Otherwise success rests on the display
// reaching bar one, not on the key having been posted.
Result<JsonObject> goToStart (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (editing, frontContext (ctx));
    const auto position = playheadPosition (editing.window);
    if (! position)
        return driverError ("go-to-start", "playhead position display not found");
    if (atBarOne (position))
        return JsonObject { { "position", positionJson (*position) } };
    // Another application may have come to the front during the wait, so Logic is activated again
    // before the key goes out.
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (waited && ctx.driving)
        VESK_TRY (Logic::activate (ctx, *ctx.driving));
    VESK_TRY (input::postPlainKey (ctx, 36));
    // Hands back the very reading that passed the test, so the reported position is not read a
    // second time.
    VESK_TRY_VALUE (reached, poll (ctx, 3.0, 0.1, [&]() -> std::optional<Position> {
                        auto now = playheadPosition (editing.window);
                        if (atBarOne (now))
                            return now;
                        return std::nullopt;
                    }));
    if (! reached)
        return driverError ("go-to-start", "playhead did not reach bar 1 (at " + positionText (playheadPosition (editing.window)) + ")");
    return JsonObject { { "position", positionJson (*reached) } };
}
} // namespace vesk::logic::commands
