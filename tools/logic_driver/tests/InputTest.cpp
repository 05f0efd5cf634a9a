// Synthetic keys, clicks and text entry against the fake DAW.

#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/testing/FakeLogic.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
using fake::PostedEvent;

// Checks the layer that posts keys and clicks and fills text fields, by looking at the events the
// fake desktop recorded and at what the fake fields received. The fixture brings the fake Logic to
// the front and attaches the run to it before each test. The tests then take away the focus, move
// the mouse or make a field refuse its value, and check both the error and that no stray event was
// posted. Time is the fake desktop's clock, so delays can be compared exactly.
struct InputCase : ::testing::Test, fake::FakeRun
{
    InputCase() : FakeRun ("rename-track") {}

    // The order of these two members matters: the window is made by `logic`, and `logic` needs the
    // desktop, which comes from a base class and so exists already.
    fake::FakeLogic logic { desktop };
    fake::NodeRef window = logic.addProject();

    void SetUp() override
    {
        desktop.bringToFront (logic.app);
        // Tests below dereference ctx.driving, so the run has to be attached first. A failed
        // ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE (Logic::require (ctx).ok());
    }

    // Leaves out mouse and warp events, so positions in the list follow the typed keys.
    std::vector<PostedEvent> keyEvents() const
    {
        std::vector<PostedEvent> keys;
        for (const auto& e : desktop.events)
            if (e.kind == PostedEvent::Kind::key)
                keys.push_back (e);
        return keys;
    }
};

TEST_F (InputCase, TypingMapsShiftedLettersAndSymbolsToTheirKeys)
{
    auto field = logic.addTextField (window, "Track Name");
    logic.focus (field);
    ASSERT_TRUE (input::type (ctx, "Take 2!").ok());
    const auto keys = keyEvents();
    // One entry per character of "Take 2!": a key code and its flags. "2" and "!" differ in key
    // and in shift, while "T" is the plain "t" key with shift.
    const std::vector<std::pair<int, std::uint64_t>> expected { { 17, event::shiftFlag }, { 0, 0 },  { 40, 0 }, { 14, 0 },
                                                                { 49, 0 },                { 19, 0 }, { 18, event::shiftFlag } };
    // Each key is a press and a release, so seven characters give 14 events, with key i at 2i and
    // 2i + 1. Both events carry the shift flag.
    ASSERT_EQ (keys.size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (keys[2 * i].code, expected[i].first);
        EXPECT_TRUE (keys[2 * i].down);
        EXPECT_EQ (keys[2 * i].flags, expected[i].second);
        EXPECT_EQ (keys[2 * i + 1].code, expected[i].first);
        EXPECT_FALSE (keys[2 * i + 1].down);
        EXPECT_EQ (keys[2 * i + 1].flags, expected[i].second);
    }
    EXPECT_EQ (field->typed, "Take 2!");
    // 14 events at 15 ms are 0.21 s, and the front check adds 0.01 s, which gives 0.22 s.
    EXPECT_NEAR (elapsed(), 7 * 0.030 + 0.01, 1e-6) << "15 ms after each event, one front check";
}

// The whole text is checked before the first key goes out. Three of these texts start with
// characters that could be typed, yet no event is posted, so a field is never left half filled.
TEST_F (InputCase, CharactersOutsideTheUsMapFailBeforeAnythingIsPosted)
{
    for (const std::string text : { "a\nb", "a\tb", "caf\xC3\xA9", "\xC3\x89t\xC3\xA9" })
    {
        auto typed = input::type (ctx, text);
        ASSERT_FALSE (typed.ok());
        EXPECT_EQ (typed.error().step, "input");
        EXPECT_TRUE (desktop.events.empty());
    }
    // The accented letter is two bytes in UTF-8. The message has to quote both, since one byte
    // alone would not be valid text.
    EXPECT_EQ (input::type (ctx, "caf\xC3\xA9").error().message,
               "cannot type character \"\xC3\xA9\"; only US-keyboard ASCII is supported");
    EXPECT_EQ (input::type (ctx, "\xC3\x89t").error().message,
               "cannot type character \"\xC3\x89\"; only US-keyboard ASCII is supported");
    EXPECT_EQ (input::type (ctx, "a\tb").error().message, "cannot type character \"\t\"; only US-keyboard ASCII is supported");
    // The numbers fit a US keyboard: 26 letters, 10 digits, 11 symbols and the space make 48, and
    // shifted digits and symbols make 21. With the 26 capitals that is 95, all of printable ASCII.
    EXPECT_EQ (input::unshifted().size(), 48u);
    EXPECT_EQ (input::shiftedSymbols().size(), 21u);
}

// The musician's input is looked for between keys, so typing stops partway instead of running on
// into whatever was clicked.
TEST_F (InputCase, TypingStopsWhenTheMusicianMovesTheMouse)
{
    // The third key goes out between 0.06 and 0.09 s: a move at 0.08 s is seen before the fourth.
    desktop.clock.after (0.08 + 0.01, [&] { desktop.musicianInput (event::mouseMoved); });
    auto typed = input::type (ctx, "abcdef");
    ASSERT_FALSE (typed.ok());
    EXPECT_EQ (typed.error().step, "user-input");
    EXPECT_EQ (typed.error().message, "the musician used the mouse while VeskEQ was typing in Logic, so it stopped");
    // Six events are three whole presses and releases: no key is left held down, and what was
    // typed is not taken back.
    EXPECT_EQ (keyEvents().size(), 6u) << "three keys stay typed";
}

// Keys go to whichever app is in front, so the front app is checked first. The test covers a focus
// that can be taken back and then one that cannot.
TEST_F (InputCase, AStolenFocusIsTakenBackBeforeAnyKeyAndAFailedTakeBackSendsNone)
{
    auto field = logic.addTextField (window, "Track Name");
    logic.focus (field);
    auto terminal = desktop.addApp (60, "Terminal", std::string ("com.apple.Terminal"));
    desktop.bringToFront (terminal);
    ASSERT_TRUE (input::type (ctx, "ok").ok());
    EXPECT_EQ (logic.strayKeys, 0);
    EXPECT_EQ (field->typed, "ok");
    // One request served both letters; the focus is not requested again for each key.
    EXPECT_EQ (logic.app->activationRequests, 1);

    desktop.bringToFront (terminal);
    // This line and the next make the ways of bringing Logic to the front fail, so Terminal stays
    // there.
    logic.app->frontAfterRequests = 0;
    desktop.automationCodes["com.apple.logic10"] = -1743;
    // The keys of the first half are still in the list, so the count is remembered and compared
    // instead of expecting an empty list.
    const size_t before = desktop.events.size();
    auto typed = input::type (ctx, "rm -rf x");
    ASSERT_FALSE (typed.ok());
    EXPECT_EQ (typed.error().step, "activate");
    EXPECT_EQ (typed.error().message, "could not bring Logic Pro to the front; Terminal keeps focus");
    EXPECT_EQ (desktop.events.size(), before) << "no key lands in the terminal";
    EXPECT_EQ (logic.strayKeys, 0);

    // A click has the same condition as a key: if Logic cannot be brought to the front, nothing is
    // posted.
    auto clicked = input::click (ctx, { 10, 10 }, false);
    ASSERT_FALSE (clicked.ok());
    EXPECT_EQ (desktop.events.size(), before);
}

// A click moves the real pointer, so it is moved back afterwards, except when it was there already
// or the musician has used it meanwhile.
TEST_F (InputCase, ClicksPutThePointerBackUnlessTheMusicianTookIt)
{
    int clicks = 0, state = 0;
    auto button = window->add ("AXButton");
    button->setFrame ({ { 300, 300 }, { 40, 20 } });
    button->onClick = [&] (int clickState) { ++clicks, state = clickState; };

    desktop.pointer = Point { 5, 5 };
    ASSERT_TRUE (input::click (ctx, { 310, 310 }, true).ok());
    EXPECT_EQ (clicks, 1);
    // A double click is one press and release marked with click state 2, so the button's handler
    // runs once and not twice.
    EXPECT_EQ (state, 2);
    // A reference to the live list, so it is empty again after the clear below.
    const auto& events = desktop.events;
    // Press, release, then the warp back. The ASSERT also guards the three positions read next.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].code, event::leftMouseDown);
    EXPECT_EQ (events[0].clickState, 2);
    EXPECT_EQ (events[1].code, event::leftMouseUp);
    EXPECT_EQ (events[1].clickState, 2);
    EXPECT_EQ (events[2].kind, PostedEvent::Kind::warp);
    EXPECT_EQ (desktop.pointer, (Point { 5, 5 }));

    // Where the pointer already is, it stays; no warp.
    desktop.events.clear();
    ASSERT_TRUE (input::click (ctx, { 5, 5 }, false).ok());
    EXPECT_EQ (desktop.events.size(), 2u);

    // The musician uses the pointer during the click (a move this close to the
    // click's own would be taken for it; a scroll is not): the pointer stays.
    desktop.events.clear();
    desktop.pointer = Point { 5, 5 };
    desktop.clock.after (0.05, [&] { desktop.musicianInput (event::scrollWheel); });
    ASSERT_TRUE (input::click (ctx, { 310, 310 }, false).ok());
    EXPECT_EQ (desktop.events.size(), 2u);
    // The pointer is still where the click put it. Moving it back to 5, 5 would pull it away from
    // the musician.
    EXPECT_EQ (desktop.pointer, (Point { 310, 310 }));
}

TEST_F (InputCase, TextFocusIsATextRoleOnly)
{
    const std::pair<const char*, bool> rows[] = {
        { "AXStaticText", false }, { "AXButton", false }, { "AXComboBox", true }, { "AXTextField", true }, { "AXTextArea", true },
    };
    for (const auto& [role, counts] : rows)
    {
        auto node = window->add (role);
        // The focus is set directly to a node of the row's role, so the role is all that differs
        // between rows.
        logic.focused = std::make_shared<fake::FakeField>();
        logic.focused->node = node;
        const double before = desktop.clock.now();
        auto focus = Logic::requireTextFocus (ctx, *ctx.driving, 2.0, "rename-track");
        EXPECT_EQ (focus.ok(), counts) << role;
        // Exact equality of two times works here because the clock has not moved at all; even one
        // short sleep would show.
        if (counts)
            EXPECT_EQ (desktop.clock.now(), before) << "answered before the first sleep";
        else
            EXPECT_EQ (focus.error().message, "no text field took keyboard focus, so nothing was typed");
    }
}

struct FillRow
{
    const char* what;
    // Whether fill is given the element. Without one it has no way but the keys, even though the
    // field exists and has focus.
    bool withField;
    fake::FakeField::Takes takes;
    bool confirms;
    bool staysEditing;
    // Editing is over before fill looks, so there is nothing left for Return to end.
    bool editingEndsByItself;
    const char* via;
    const char* line;
    // Return keys the field received. "ax+return" can go with 0: when confirming fails but editing
    // is already over, the way is still named so, though no Return is sent.
    int returns;
    // Text that arrived as keys. It stays empty when Accessibility was enough, which shows that
    // the keys were not sent as well.
    std::string typed;
};

// The ways are tried from the least to the most intrusive: set the value and confirm it, press
// Return if the field is still editing, and type the text when the value did not take. Each row
// blocks one more of these, and the progress line gives a reason when it came to typing.
TEST_F (InputCase, FillTakesTheFirstWayThatWorks)
{
    const FillRow rows[] = {
        { "takes and confirms", true, fake::FakeField::Takes::value, true, false, false, "ax",
          R"({"progress":"text-entry","field":"track name","via":"ax"})", 0, "" },
        { "takes, no confirm, editing over", true, fake::FakeField::Takes::value, false, false, true, "ax+return",
          R"({"progress":"text-entry","field":"track name","via":"ax+return"})", 0, "" },
        { "takes, confirm leaves it editing: Return", true, fake::FakeField::Takes::value, true, true, false, "ax+return",
          R"({"progress":"text-entry","field":"track name","via":"ax+return"})", 1, "" },
        { "alters the value: keys", true, fake::FakeField::Takes::altered, true, false, false, "keys",
          R"({"progress":"text-entry","field":"track name","via":"keys","reason":"the field did not take the value through Accessibility"})",
          1, "Lead Vox" },
        { "refuses: keys", true, fake::FakeField::Takes::nothing, true, false, false, "keys",
          R"({"progress":"text-entry","field":"track name","via":"keys","reason":"the field did not take the value through Accessibility"})",
          1, "Lead Vox" },
        { "no field: keys", false, fake::FakeField::Takes::value, true, false, false, "keys",
          R"({"progress":"text-entry","field":"track name","via":"keys","reason":"no text field was found to set through Accessibility"})",
          1, "Lead Vox" },
    };
    for (const auto& row : rows)
    {
        // Clears the earlier output, so that exactly one progress line can be expected for this
        // row.
        desktop.writes.clear();
        auto field = logic.addTextField (window, "Track Name", row.takes);
        field->confirms = row.confirms;
        field->staysEditing = row.staysEditing;
        if (row.editingEndsByItself)
            field->editing = false;
        logic.focus (field);
        // Prepared for every row but used as a fallback: the rows that succeed through
        // Accessibility end with nothing typed.
        const auto keys = text_entry::keystrokes (ctx, "Lead Vox", *ctx.driving, "rename-track");
        // The callback is how fill learns whether the field is still editing, and with it whether
        // a Return is needed.
        auto via = text_entry::fill (ctx, "Lead Vox", row.withField ? std::optional<AX> (AX (field->node)) : std::nullopt,
                                     "track name", [&] { return field->editing; }, keys, 0.5, text_entry::progressReport (ctx));
        // An ASSERT, because *via is read next.
        ASSERT_TRUE (via.ok()) << row.what << ": " << via.error().message;
        EXPECT_STREQ (text_entry::viaName (*via), row.via) << row.what;
        EXPECT_EQ (desktop.lines(), std::vector<std::string> { row.line }) << row.what;
        EXPECT_EQ (field->returns, row.returns) << row.what;
        EXPECT_EQ (field->typed, row.typed) << row.what;
    }
}
} // namespace
} // namespace vesk::logic
