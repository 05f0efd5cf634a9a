/*
 * Checks that ClaimCheck holds an agent's reply against what its tool calls returned and appends a
 * correction or a note where the two disagree. A test feeds record() the tool name, arguments and
 * result of each call in order, then hands the reply to correct() or reads the open entries from
 * unresolved() and unresolvedFailures(). The table covers whole replies; the later tests pin the
 * list limit and the shortening of error texts.
 */
#include "brain/agent/ClaimCheck.h"

#include <gtest/gtest.h>

using vesk::brain::ClaimCheck;

namespace
{
juce::var parse (const char* json)
{
    // The plain const char* constructor of juce::String expects ASCII, so payloads with characters
    // such as the middle dot need the UTF-8 route. Malformed JSON would give a void var.
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

struct Call
{
    const char* tool;
    const char* args;
    const char* result;
};

struct Case
{
    const char* name;
    std::vector<Call> calls;
    const char* reply;
    const char* expected; // null: the reply comes back unchanged
};

// The text has two sentences and the expected correction quotes just the first, without its full
// stop. An error of one sentence, such as "Playback never started.", keeps the stop.
const char* notConnected = R"({"error": "Logic's mixer is not connected, so faders and pan cannot be read or moved. Plug-in parameters still work."})";
const char* faderOnLead = R"({"track": "Lead", "db": -3})";

std::vector<Case> cases()
{
    return {
        { "a failed fader move claimed by a sentence naming the track and the keyword",
          { { "set_logic_fader", faderOnLead, notConnected } },
          "I pulled the Lead fader down by 3 dB. It sits better now.",
          "I pulled the Lead fader down by 3 dB. It sits better now.\n\nCorrection: the fader move on Lead "
          "(Logic's mixer is not connected, so faders and pan cannot be read or moved) did not go through, so that "
          "part is not done." },
        { "a later successful attempt at the same change resolves the failure",
          { { "set_logic_fader", faderOnLead, notConnected },
            { "set_logic_fader", faderOnLead, R"({"track": "Lead", "faderDb": -3})" } },
          "I pulled the Lead fader down by 3 dB.", nullptr },
        { "a sentence that admits the failure is never a claim",
          { { "set_logic_fader", faderOnLead, notConnected } },
          "I could not move the fader on Lead, so I left it.", nullptr },
        { "a typographic apostrophe reads as an admission too",
          { { "set_logic_fader", faderOnLead, notConnected } },
          "I couldn\xe2\x80\x99t move the Lead fader because the mixer is off.", nullptr },
        { "a step tool without a target is claimed when none of its kind went through",
          { { "capture_song", "{}", R"({"error": "Playback never started."})" } },
          "I captured the song and analysed it.",
          "I captured the song and analysed it.\n\nCorrection: recording the song (Playback never started.) did not "
          "go through, so that part is not done." },
        { "a step tool's failure is not claimed when another of its kind went through",
          { { "capture_song", "{}", R"({"method": "offline"})" },
            { "capture_song", "{}", R"({"error": "Playback never started."})" } },
          "I captured the song.", nullptr },
        { "a settings failure is not claimed by a sentence about another track while others went through",
          { { "set_plugin_params", R"({"instance": "Lead", "params": {"hpfFreq": 90}})", R"({"error": "Lead is no longer connected; nothing was changed."})" },
            { "set_plugin_params", R"({"instance": "Beat", "params": {"lowShelfGain": 2}})", R"({"applied": {"lowShelfGain": {}}})" } },
          "I added some warmth to the Beat.", nullptr },
        { "the same sentence claims it when no settings change went through",
          { { "set_plugin_params", R"({"instance": "Lead", "params": {"hpfFreq": 90, "compRatio": 3}})", R"({"error": "Lead is no longer connected; nothing was changed."})" } },
          "I added some warmth to the Beat.",
          "I added some warmth to the Beat.\n\nCorrection: the settings change on Lead (hpfFreq, compRatio) (Lead is "
          "no longer connected; nothing was changed.) did not go through, so that part is not done." },
        { "a nothing-to-do result becomes a note with its first letter lowered",
          { { "gate_vocals", "{}", R"({"gated": false, "changed": false, "nothingToDo": true, "reason": "The vocals have no bleed to gate."})" } },
          "I gated the vocals to clean up the gaps.",
          "I gated the vocals to clean up the gaps.\n\nNote: the vocals have no bleed to gate." },
        { "mode changes are tracked per assignment",
          { { "set_mode", R"({"assignments": [{"instance": "Vox", "mode": "Vocal"}, {"instance": "Keys", "mode": "Track"}]})",
              R"({"assignments": [{"track": "Vox", "mode": "Vocal", "changed": true}, {"instance": "Keys", "error": "No plug-in instance matches 'Keys'."}]})" } },
          "I set Keys as a track and Vox as a vocal.",
          "I set Keys as a track and Vox as a vocal.\n\nCorrection: the mode change on Keys (No plug-in instance "
          "matches 'Keys'.) did not go through, so that part is not done." },
        { "tools outside the table leave no attempt",
          { { "get_session", "{}", R"({"error": "Something odd."})" } },
          "I set the level of the fader.", nullptr },
        { "an empty reply stays empty",
          { { "set_logic_fader", faderOnLead, notConnected } },
          "   ", nullptr },
    };
}
} // namespace

TEST (ClaimCheck, CorrectsRepliesAgainstWhatTheToolsDid)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        // Each case needs a new checker, because recorded attempts stay in the object and would
        // count towards the next reply.
        ClaimCheck check;
        for (const auto& call : c.calls)
            check.record (call.tool, parse (call.args), parse (call.result));
        const auto reply = juce::String::fromUTF8 (c.reply);
        // A null expectation falls back to the reply itself, so the blank case must return its
        // three spaces untrimmed.
        const auto expected = c.expected != nullptr ? juce::String::fromUTF8 (c.expected) : reply;
        EXPECT_EQ (check.correct (reply), expected);
    }
}

TEST (ClaimCheck, ListsAtMostSixCorrectionsAndCountsTheRest)
{
    ClaimCheck check;
    // Eight failed moves meet a limit of six: Lead to Pad are spelled out, Gtr and Horn become
    // "and 2 more".
    juce::StringArray tracks { "Lead", "Dbl", "Adlib", "Keys", "Bass", "Pad", "Gtr", "Horn" };
    for (const auto& t : tracks)
        check.record ("set_logic_fader", parse (("{\"track\": \"" + t + "\", \"db\": 1}").toRawUTF8()),
                      parse (R"({"error": "No strip."})"));
    // The reply names no track, yet it counts as a claim about all eight because no fader move
    // went through.
    const auto out = check.correct ("I raised the faders.");
    EXPECT_TRUE (out.startsWith ("I raised the faders.\n\nCorrection: the fader move on Lead (No strip.); "));
    EXPECT_TRUE (out.contains ("the fader move on Pad (No strip.) and 2 more did not go through"));
    EXPECT_FALSE (out.contains ("Gtr"));
    // The limit applies to the reply text only. All eight are still listed after correct() has
    // run, so correcting does not use them up.
    EXPECT_EQ (check.unresolvedFailures().size(), 8);
    EXPECT_EQ (check.unresolvedFailures()[0], "the fader move on Lead (No strip.)");
}

TEST (ClaimCheck, ShortErrorKeepsTheFirstSentenceWithinBounds)
{
    EXPECT_EQ (ClaimCheck::shortError ("  First part. Second part.  "), "First part");
    // The carriage return and the line feed each turn into a space, which leaves two between the
    // words.
    EXPECT_EQ (ClaimCheck::shortError ("Line one\r\nline two"), "Line one  line two");
    // A stop at the very start is no cut point, as cutting there would leave an empty text.
    EXPECT_EQ (ClaimCheck::shortError (". starts with a stop"), ". starts with a stop");

    const auto longText = juce::String::repeatedString ("ab", 149) + "c "; // 300 characters, no ". "
    const auto shortened = ClaimCheck::shortError (longText);
    // With no sentence end the text is cut to 139 characters and the dots bring it to 142. No
    // blank falls at the cut, so trimEnd() removes nothing here.
    EXPECT_EQ (shortened, longText.substring (0, 139).trimEnd() + "...");
}

TEST (ClaimCheck, NothingToDoAttemptsAreNotListedAsFailures)
{
    ClaimCheck check;
    check.record ("balance_vocals", parse ("{}"), parse (R"({"nothingToDo": true, "reason": "Already balanced."})"));
    check.record ("set_section_level", parse (R"({"instance": "Beat"})"), parse (R"({"error": "Could not reach Beat · Track. Nothing was changed."})"));
    // Both kinds stay unresolved, in the order recorded. ASSERT stops the test before [0] could
    // index an empty list.
    ASSERT_EQ (check.unresolved().size(), 2u);
    EXPECT_TRUE (check.unresolved()[0].nothingToDo);
    // Only the error is listed, with its second sentence dropped.
    EXPECT_EQ (check.unresolvedFailures(), juce::StringArray (juce::String::fromUTF8 ("the section level change on Beat (Could not reach Beat · Track)")));
}
