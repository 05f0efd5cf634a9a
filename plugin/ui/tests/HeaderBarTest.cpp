/*
 * These tests cover what the header bar says, where it puts its parts and how it follows the link.
 * The status text and colour come from describe(), and computeLayout() takes that text because its
 * width decides how much room the other parts get. Its five rectangles are the title, the
 * accessory, the track name, the Setup link and the status, in that order. Brain messages arrive
 * through the session, while the track name is read on a timer tick that the test triggers itself.
 */
#include "plugin/ui/Colours.h"
#include "plugin/ui/HeaderBar.h"
#include "plugin/ui/tests/BrainSession.h"
#include "plugin/ui/tests/Screenshot.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::testing::BrainSession;
using vesk::ui::HeaderBar;

namespace
{
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

BrainInfo infoOf (bool connected, bool ai, bool mackie)
{
    BrainInfo i;
    i.connected = connected;
    i.aiAvailable = ai;
    i.mackieConnected = mackie;
    return i;
}

struct CountingHeader : HeaderBar
{
    using HeaderBar::HeaderBar;
    int paints = 0;
    void paint (juce::Graphics& g) override { ++paints; HeaderBar::paint (g); }
};
} // namespace

TEST (HeaderBar, StatusLine)
{
    // Being offline wins over both other flags. When connected, a missing AI replaces the first
    // part of the text and changes the colour, and the mixer part is added in either case.
    const struct { BrainInfo info; const char* text; juce::Colour colour; } cases[] = {
        { infoOf (false, true, true), "Brain offline \xe2\x80\x94 start VeskBrain", ui::colours::textMuted },
        { infoOf (true, true, false), "Brain connected", ui::colours::textMuted },
        { infoOf (true, true, true), "Brain connected \xc2\xb7 Logic mixer linked", ui::colours::textMuted },
        { infoOf (true, false, true), "AI unavailable \xc2\xb7 Logic mixer linked", ui::colours::warning },
    };
    for (const auto& c : cases)
    {
        const auto s = HeaderBar::describe (c.info);
        EXPECT_EQ (s.text, u8 (c.text));
        EXPECT_EQ (s.colour, c.colour);
    }
}

TEST (HeaderBar, LayoutServesTheTitleFirstAndSqueezesTheTrackName)
{
    BrainSession session (false);
    HeaderBar header ("VeskEQ", *session.link);
    header.setBounds (0, 0, 900, 44);
    const auto wide = header.computeLayout ("Brain connected");
    EXPECT_EQ (wide[0].getX(), 16);
    // The parts get 43 of the 44 pixels of height.
    EXPECT_EQ (wide[0].getHeight(), 43);
    EXPECT_EQ (wide[4].getRight(), 900 - 16) << "the status line ends at the right margin";
    EXPECT_EQ (wide[3].getRight(), wide[4].getX() - 8);
    EXPECT_EQ (wide[2].getX(), wide[0].getRight() + 16);
    EXPECT_EQ (wide[2].getRight(), wide[3].getX() - 16) << "the track name leaves 16 before Setup";

    // Narrow: the track name goes first, then Setup, then the status; the title last.
    const int titleWidth = wide[0].getWidth();
    const int statusWidth = wide[4].getWidth();
    // The width is the two margins of 16, the title, the status and a gap of 8, plus 10 spare
    // pixels. Setup gets exactly those 10 and nothing is left for the track name.
    header.setBounds (0, 0, 32 + titleWidth + statusWidth + 8 + 10, 44);
    const auto tight = header.computeLayout ("Brain connected");
    EXPECT_EQ (tight[0].getWidth(), titleWidth);
    EXPECT_EQ (tight[4].getWidth(), statusWidth);
    EXPECT_EQ (tight[3].getWidth(), 10);
    EXPECT_EQ (tight[2].getWidth(), 0);

    // A width of 32 is used up by the margins, so each part must shrink to zero and not to a
    // negative width.
    header.setBounds (0, 0, 32, 44);
    for (const auto& r : header.computeLayout ("Brain connected"))
        EXPECT_EQ (r.getWidth(), 0);
}

TEST (HeaderBar, AccessoryIsCentredOnItsSlot)
{
    BrainSession session (false);
    HeaderBar header ("VeskEQ", *session.link);
    juce::Component accessory;
    accessory.setSize (200, 26);
    header.setBounds (0, 0, 900, 44);
    // The accessory is added after the bounds are set, so setAccessory() has to place it without
    // waiting for a resize.
    header.setAccessory (&accessory);
    // The layout is computed with the text the header itself shows. Another status text would have
    // another width and could move the slots.
    const auto layout = header.computeLayout (HeaderBar::describe (session.link->getBrainInfo()).text);
    EXPECT_EQ (accessory.getBounds(), layout[1]);
    EXPECT_EQ (accessory.getX(), layout[0].getRight() + 16);
    // The integer division gives 17 / 2 = 8, so the spare pixel ends up below the accessory.
    EXPECT_EQ (accessory.getY(), (43 - 26) / 2);
    EXPECT_EQ (layout[2].getX(), accessory.getRight() + 16);

    // Wider than the room left: it keeps its size, centred on what is left.
    header.setBounds (0, 0, 320, 44);
    const auto squeezed = header.computeLayout (HeaderBar::describe (session.link->getBrainInfo()).text);
    // Centring a wide component on a narrow slot moves its left edge out of the slot. For example,
    // 200 pixels on a slot of 100 start 50 pixels before it.
    EXPECT_EQ (squeezed[1].getWidth(), 200);
    EXPECT_LT (squeezed[1].getX(), squeezed[0].getRight() + 16);
}

TEST (HeaderBar, FollowsTheLinkAndPollsTheTrackName)
{
    BrainSession session;
    CountingHeader header ("VeskEQ", *session.link);
    header.setBounds (0, 0, 900, 44);
    EXPECT_TRUE (header.getTrackName() == "Lead Vox");

    session.link->setTrackName ("Doubles");
    session.link->setTrackName ("Lead Vox");
    header.paints = 0;
    // The tick is called directly, so the test does not depend on the real timer interval.
    header.timerTick();
    EXPECT_EQ (header.getTrackName(), "Lead Vox") << "changed and changed back: nothing to show";

    session.link->setTrackName ("Doubles");
    header.timerTick();
    EXPECT_EQ (header.getTrackName(), "Doubles");

    wire::BrainInfoFields info;
    info.aiAvailable = false;
    info.mackieConnected = true;
    session.send (wire::brainInfoMessage (info));
    const auto image = vesk::testing::renderComponent (header, 900, 44);
    const auto result = vesk::testing::checkScreenshot (image, "header-ai-unavailable");
    EXPECT_TRUE (result.matches) << result.message;

    // The Setup link calls onSetup.
    int setups = 0;
    header.onSetup = [&] { ++setups; };
    header.getSetupLink().triggerClick();
    // The click is only posted by triggerClick(), so the loop must run for a moment before the
    // callback can have been called.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (setups, 1);
}
