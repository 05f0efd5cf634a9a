/*
 * Sends keys and clicks to the DAW while sharing the keyboard and mouse with a musician, and fills
 * text fields on top of that. A burst of input starts by waiting for the musician to be idle and
 * making sure the DAW is in front; posted events are then noted with the musician module so they
 * can be told from the person's own. Text is turned into US-keyboard key codes before anything is
 * typed. Field entry prefers Accessibility and falls back to keystrokes, reporting which way was
 * used. The context carries the clock, the platform and the application being driven through all
 * of it.
 */
#include "tools/logic_driver/src/Input.h"

#include "tools/logic_driver/src/Musician.h"

namespace vesk::logic
{
namespace input
{
namespace
{
std::string asText (char32_t cp)
{
    std::string out;
    appendUtf8 (out, cp);
    return out;
}

constexpr int returnKey = 36;
constexpr int aKey = 0;

} // namespace

// Holds lower-case letters and unshifted symbols only; keysFor reduces capitals and shifted
// symbols to these before looking them up.
const std::map<char32_t, int>& unshifted()
{
    // The platform's ANSI virtual key codes.
    static const std::map<char32_t, int> keys {
        { U'a', 0 },   { U's', 1 },   { U'd', 2 },   { U'f', 3 },   { U'h', 4 },   { U'g', 5 },   { U'z', 6 },
        { U'x', 7 },   { U'c', 8 },   { U'v', 9 },   { U'b', 11 },  { U'q', 12 },  { U'w', 13 },  { U'e', 14 },
        { U'r', 15 },  { U'y', 16 },  { U't', 17 },  { U'1', 18 },  { U'2', 19 },  { U'3', 20 },  { U'4', 21 },
        { U'6', 22 },  { U'5', 23 },  { U'=', 24 },  { U'9', 25 },  { U'7', 26 },  { U'-', 27 },  { U'8', 28 },
        { U'0', 29 },  { U']', 30 },  { U'o', 31 },  { U'u', 32 },  { U'[', 33 },  { U'i', 34 },  { U'p', 35 },
        { U'l', 37 },  { U'j', 38 },  { U'\'', 39 }, { U'k', 40 },  { U';', 41 },  { U'\\', 42 }, { U',', 43 },
        { U'/', 44 },  { U'n', 45 },  { U'm', 46 },  { U'.', 47 },  { U' ', 49 },  { U'`', 50 },
    };
    return keys;
}

// Maps a shifted symbol to the character on the same key without Shift, so '?' becomes '/' and
// then key 44.
const std::map<char32_t, char32_t>& shiftedSymbols()
{
    static const std::map<char32_t, char32_t> symbols {
        { U'!', U'1' }, { U'@', U'2' }, { U'#', U'3' }, { U'$', U'4' },  { U'%', U'5' }, { U'^', U'6' }, { U'&', U'7' },
        { U'*', U'8' }, { U'(', U'9' }, { U')', U'0' }, { U'_', U'-' },  { U'+', U'=' }, { U'{', U'[' }, { U'}', U']' },
        { U'|', U'\\' }, { U':', U';' }, { U'"', U'\'' }, { U'<', U',' }, { U'>', U'.' }, { U'?', U'/' }, { U'~', U'`' },
    };
    return symbols;
}

// Resolves the whole text first, so one unsupported character fails the call before any key is
// sent. "A?" becomes key 0 and key 44, both with Shift. Line breaks and tabs are not in the tables
// and are refused.
Result<std::vector<Key>> keysFor (const std::string& text)
{
    std::vector<Key> keys;
    for (const char32_t given : decodeUtf8 (text))
    {
        char32_t character = given;
        std::uint64_t flags = 0;
        if (const auto shifted = shiftedSymbols().find (given); shifted != shiftedSymbols().end())
            character = shifted->second, flags = event::shiftFlag;
        else if (given >= U'A' && given <= U'Z')
            character = given - U'A' + U'a', flags = event::shiftFlag;
        const auto code = unshifted().find (character);
        if (code == unshifted().end())
            return driverError ("input", "cannot type character \"" + asText (given) + "\"; only US-keyboard ASCII is supported");
        keys.push_back ({ code->second, flags });
    }
    return keys;
}

// To be called before a run of keys or clicks. If it had to wait, the musician may have gone to
// another application, so the DAW is activated again; otherwise checking that it is in front is
// enough. Without a known application it refuses, since the input could land anywhere.
Status prepareBurst (Context& ctx)
{
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (! ctx.driving)
        return driverError ("activate", "refusing to send keys or clicks before Logic Pro was found");
    if (waited)
        return Logic::activate (ctx, *ctx.driving);
    return Logic::ensureFront (ctx, *ctx.driving);
}

// Sends key down, then key up, with 15 ms after each. It neither waits for idle nor checks which
// application is in front; that is up to the caller.
Status post (Context& ctx, int keyCode, std::uint64_t flags)
{
    for (const bool down : { true, false })
    {
        if (ctx.platform.input.postKey (keyCode, down, flags))
        {
            // A key with modifiers is also noted as a flags change, so that change is not put down
            // to the musician.
            if (flags != 0)
                musician::notePosted (ctx, { event::keyDown, event::flagsChanged });
            else
                musician::notePosted (ctx, { event::keyDown });
        }
        VESK_TRY (ctx.sleep (0.015));
    }
    return success();
}

// For a single key. Unlike prepareBurst it still posts when no driven application is known, and it
// brings the DAW forward only after an actual wait.
Status pressWhenIdle (Context& ctx, int keyCode, std::uint64_t flags)
{
    VESK_TRY_VALUE (waited, musician::waitUntilIdle (ctx));
    if (waited && ctx.driving)
        VESK_TRY (Logic::activate (ctx, *ctx.driving));
    return post (ctx, keyCode, flags);
}

// The musician is waited for once, before the first key, and the mouse is then checked ahead of
// each key. Stopping part-way leaves the characters already typed in the field.
Status type (Context& ctx, const std::string& text)
{
    VESK_TRY_VALUE (keys, keysFor (text));
    VESK_TRY (prepareBurst (ctx));
    // Taken after the wait, so mouse use from before the burst does not count against it.
    const double start = ctx.now();
    for (const auto& key : keys)
    {
        if (musician::pointerUsed (ctx, ctx.now() - start))
            return driverError ("user-input", "the musician used the mouse while VeskEQ was typing in Logic, so it stopped");
        VESK_TRY (post (ctx, key.code, key.flags));
    }
    return success();
}

// Clicks at the point and then puts the pointer back where the musician had it.
Status click (Context& ctx, Point point, bool doubleClick)
{
    VESK_TRY (prepareBurst (ctx));
    auto& events = ctx.platform.input;
    const auto old = events.pointerLocation();
    const double start = ctx.now();
    const int clickState = doubleClick ? 2 : 1;
    // Posting a click at a point also moves the pointer there, so a move is noted together with
    // the button event.
    if (events.postMouse (event::leftMouseDown, point, clickState))
        musician::notePosted (ctx, { event::leftMouseDown, event::mouseMoved });
    VESK_TRY (ctx.sleep (0.03));
    if (events.postMouse (event::leftMouseUp, point, clickState))
        musician::notePosted (ctx, { event::leftMouseUp, event::mouseMoved });
    VESK_TRY (ctx.sleep (0.06));
    // The pointer is left alone if the musician has used it since the click began; warping it then
    // would pull it out of their hand.
    if (old && *old != point && ! musician::pointerUsed (ctx, ctx.now() - start))
    {
        events.warpPointer (*old);
        musician::notePosted (ctx, { event::mouseMoved });
    }
    return success();
}

// The result of AXPress is ignored, because only done() shows whether the press had its effect. If
// it has not within pressWait, the element's centre is clicked. False means neither worked in
// time; an error means the waiting or the click itself failed.
Result<bool> pressOrClick (Context& ctx, const AX& element, double pressWait, double clickWait, const std::function<bool()>& done)
{
    // poll goes on while the optional is empty, so "not yet" has to be nullopt and not false.
    const auto holds = [&]() -> std::optional<bool> {
        if (done())
            return true;
        return std::nullopt;
    };
    (void) element.perform ("AXPress");
    VESK_TRY_VALUE (pressed, poll (ctx, pressWait, 0.1, holds));
    if (pressed)
        return true;
    if (const auto frame = element.frame())
        VESK_TRY (click (ctx, frame->centre(), false));
    VESK_TRY_VALUE (clicked, poll (ctx, clickWait, 0.1, holds));
    return clicked.has_value();
}

Status pressEscape (Context& ctx) { return postPlainKey (ctx, 53); }

Status postPlainKey (Context& ctx, int keyCode)
{
    for (const bool down : { true, false })
    {
        if (ctx.platform.input.postKey (keyCode, down, 0))
            musician::notePosted (ctx, { event::keyDown });
        VESK_TRY (ctx.sleep (0.015));
    }
    return success();
}

Status pressReturn (Context& ctx) { return post (ctx, returnKey, 0); }
// Like pressReturn, this posts straight away, so prepareBurst should come first, as it does in
// keystrokes.
Status selectAll (Context& ctx) { return post (ctx, aKey, event::commandFlag); }
} // namespace input

namespace text_entry
{
const char* viaName (Via via)
{
    switch (via)
    {
        case Via::ax: return "ax";
        case Via::axReturn: return "ax+return";
        case Via::keys: return "keys";
    }
    return "keys";
}

// Keeps a reference to the context, so the returned function must not outlive it.
Report progressReport (Context& ctx)
{
    return [&ctx] (const std::string& what, const std::string& via, const std::optional<std::string>& reason) {
        progress::textEntry (ctx, what, via, reason);
    };
}

// Packs the typing fallback for fill to run only if it is needed. The flag is shared, so copies of
// the function count as one: after the first run, further calls return success and type nothing.
// Text and step are copied, but the context is held by reference and must outlive the result.
Keys keystrokes (Context& ctx, const std::string& text, const Logic& logic, const std::string& step)
{
    auto ran = std::make_shared<bool> (false);
    return Keys { step, [&ctx, text, logic, step, ran]() -> Status {
                     if (*ran)
                         return success();
                     *ran = true;
                     VESK_TRY (Logic::requireTextFocus (ctx, logic, 2.0, step));
                     VESK_TRY (input::prepareBurst (ctx));
                     // Selecting everything first makes the typed text replace the old content.
                     VESK_TRY (input::selectAll (ctx));
                     VESK_TRY (input::type (ctx, text));
                     // Typing takes at least 30 ms a character, over a second for 40 of them, so
                     // idleness and the front application are checked again before Return commits
                     // the text.
                     VESK_TRY (input::prepareBurst (ctx));
                     return input::pressReturn (ctx);
                 } };
}

// Sets the value through Accessibility and, if it took, ends editing with AXConfirm or else
// Return. If there is no field or the value did not take, keys does the typing. The returned Via
// tells which path was followed; stillEditing decides when an entry counts as finished.
Result<Via> fill (Context& ctx, const std::string& text, const std::optional<AX>& into, const std::string& what,
                  const std::function<bool()>& stillEditing, const Keys& keys, double settle, const Report& report)
{
    std::string reason = "no text field was found to set through Accessibility";
    if (into)
    {
        reason = "the field did not take the value through Accessibility";
        bool took = false;
        if (into->set ("AXValue", text))
        {
            // An accepted set does not prove that the field holds the text, so the value is read
            // back for up to 0.5 s and must equal it exactly.
            VESK_TRY_VALUE (readBack, poll (ctx, 0.5, 0.1, [&]() -> std::optional<bool> {
                                if (into->text ("AXValue") == std::optional<std::string> (text))
                                    return true;
                                return std::nullopt;
                            }));
            took = readBack.has_value();
        }
        if (took)
        {
            const auto actions = into->actions();
            const bool canConfirm = std::find (actions.begin(), actions.end(), "AXConfirm") != actions.end();
            if (canConfirm && into->perform ("AXConfirm"))
            {
                // A confirm that is accepted but leaves the field in editing for the whole settle
                // time falls through to the Return key.
                VESK_TRY_VALUE (ended, poll (ctx, settle, 0.1, [&]() -> std::optional<bool> {
                                    if (! stillEditing())
                                        return true;
                                    return std::nullopt;
                                }));
                if (ended)
                {
                    report (what, viaName (Via::ax), std::nullopt);
                    return Via::ax;
                }
            }
            report (what, viaName (Via::axReturn), std::nullopt);
            // Editing may have ended in the meantime, and a Return would then reach whatever has
            // focus. In that case no key is sent, though the path is still reported as
            // "ax+return".
            if (stillEditing())
            {
                into->set ("AXFocused", true);
                if (! ctx.driving)
                    return driverError (keys.step, "no text field took keyboard focus, so nothing was typed");
                VESK_TRY (Logic::requireTextFocus (ctx, *ctx.driving, 2.0, keys.step));
                VESK_TRY (input::prepareBurst (ctx));
                VESK_TRY (input::pressReturn (ctx));
            }
            return Via::axReturn;
        }
    }
    // Reported before typing starts, so the reason for the fallback is on record even if the
    // typing fails.
    report (what, viaName (Via::keys), reason);
    VESK_TRY (keys.run());
    return Via::keys;
}
} // namespace text_entry
} // namespace vesk::logic
