/*
 * Checks the JSON helpers and the functions that shape and read tool results. The timeline tests
 * build an instance with a chosen report time and sample rate through withTimeline and pass the
 * current time to readTimeline, so no clock is involved. Results are compared as JSON text where
 * the order of the keys matters.
 */
#include "brain/ToolResults.h"
#include "brain/base/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::brain;

TEST (JsonHelpers, NumberAcceptsOnlyFiniteNumbersAndBools)
{
    struct Case
    {
        juce::var value;
        std::optional<double> expected;
    };
    // Shifting 1 by 40 needs more than 32 bits, so that row shows that large integers arrive
    // whole. The text "7" is not converted, and NaN and infinity are treated as no number at all.
    const Case cases[] = {
        { juce::var (true), 1.0 },
        { juce::var (false), 0.0 },
        { juce::var (3), 3.0 },
        { juce::var (static_cast<juce::int64> (1) << 40), 1099511627776.0 },
        { juce::var (-2.5), -2.5 },
        { juce::var ("7"), std::nullopt },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), std::nullopt },
        { juce::var (std::numeric_limits<double>::infinity()), std::nullopt },
        { juce::var(), std::nullopt },
        { json::object ({ { "a", 1 } }), std::nullopt },
        { json::array ({ 1 }), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (json::number (c.value), c.expected) << juce::JSON::toString (c.value, true);
}

TEST (JsonHelpers, ObjectAndArrayKeepTheGivenOrder)
{
    // The keys are deliberately out of alphabetical order, so sorting them would be noticed.
    const auto o = json::object ({ { "z", 1 }, { "a", "x" }, { "m", json::array ({ 3, 2, 1 }) } });
    EXPECT_EQ (juce::JSON::toString (o, true), R"({"z": 1, "a": "x", "m": [3, 2, 1]})");
}

TEST (ToolResults, ErrorAndNothingToDoShapes)
{
    EXPECT_EQ (juce::JSON::toString (errorResult ("No vocal track."), true), R"({"error": "No vocal track."})");
    EXPECT_EQ (juce::JSON::toString (nothingToDoResult ("aligned", "Already tight."), true),
               R"({"aligned": false, "changed": false, "nothingToDo": true, "reason": "Already tight."})");
}

namespace
{
Instance withTimeline (const juce::var& timeline, std::int64_t at, double sampleRate = 48000.0)
{
    Instance i;
    i.id = "a";
    i.sampleRate = sampleRate;
    i.metrics = json::object ({ { "timeline", timeline } });
    i.metricsAt = at;
    return i;
}
} // namespace

TEST (ToolResults, TimelineFreshnessBoundary)
{
    const auto timeline = json::object ({ { "playing", true }, { "timeInSamples", 96000 }, { "bpm", 120 } });
    const auto instance = withTimeline (timeline, 10000);

    // The report is from 10000, so at 10500 its age equals the limit of 500 and still counts. One
    // step later, at 10501, it is too old.
    const auto atLimit = readTimeline (instance, 500, 10500);
    EXPECT_TRUE (atLimit.valid);
    EXPECT_TRUE (atLimit.playing);
    EXPECT_DOUBLE_EQ (atLimit.timeInSamples, 96000.0);
    // No time signature is given, so 4/4 is assumed: four beats of 0.5 s make 2 s, times 48000 is
    // 96000.
    EXPECT_DOUBLE_EQ (atLimit.samplesPerBar, 96000.0); // 4/4 at 120 bpm, 48 kHz

    EXPECT_FALSE (readTimeline (instance, 500, 10501).valid);
    // By age this report would pass, 100 against a limit of 500. A report time of 0 is ruled out
    // separately.
    EXPECT_FALSE (readTimeline (withTimeline (timeline, 0), 500, 100).valid) << "never reported";

    // These metrics are fresh but have no timeline in them, which is enough to make the reading
    // invalid.
    Instance noTimeline;
    noTimeline.metrics = json::object ({ { "lufsS", -14 } });
    noTimeline.metricsAt = 10000;
    EXPECT_FALSE (readTimeline (noTimeline, 500, 10000).valid);
}

TEST (ToolResults, TimelineBarLength)
{
    struct Case
    {
        juce::var timeline;
        double sampleRate;
        double samplesPerBar;
    };
    // A 6/8 bar is as long as three quarter notes: at 90 bpm that is 2 s, times 44100 is 88200.
    // Where the tempo, meter or sample rate is missing or unusable, the length is 0 and the
    // reading stays valid, so callers must check the length before dividing by it.
    const Case cases[] = {
        { json::object ({ { "timeInSamples", 5 } }), 48000.0, 0.0 },                                         // no tempo
        { json::object ({ { "bpm", 90 }, { "timeSigNum", 6 }, { "timeSigDen", 8 } }), 44100.0, 88200.0 },      // 6/8
        { json::object ({ { "bpm", 0 } }), 48000.0, 0.0 },
        { json::object ({ { "bpm", 120 } }), 0.0, 0.0 },                                                      // no sample rate
        { json::object ({ { "bpm", 120 }, { "timeSigNum", 0 } }), 48000.0, 0.0 },
        { json::object ({ { "bpm", "120" } }), 48000.0, 0.0 },                                                 // text is not a number
    };
    for (const auto& c : cases)
    {
        const auto r = readTimeline (withTimeline (c.timeline, 1000, c.sampleRate), 100, 1000);
        EXPECT_TRUE (r.valid);
        // None of the rows has a "playing" entry, and its absence reads as not playing.
        EXPECT_FALSE (r.playing);
        EXPECT_DOUBLE_EQ (r.samplesPerBar, c.samplesPerBar) << juce::JSON::toString (c.timeline, true);
    }
}

TEST (ToolResults, UniqueTrackIndexNeedsExactlyOneMatch)
{
    LogicTrackList list;
    list.ok = true;
    // The indexes 3, 5 and 7 differ from the positions 0, 1 and 2, so mixing them up would show.
    // Names are compared without case, so "Beat" matches both 5 and 7 and gives no result even
    // though one is spelled exactly so. Spaces do count, which is why "Lead " finds nothing.
    list.tracks = { { 3, "Lead", false, "audio" }, { 5, "Beat", false, "audio" }, { 7, "beat", false, "audio" } };
    EXPECT_EQ (uniqueTrackIndex (list, "lead"), 3) << "Logic's index, not the list position";
    EXPECT_EQ (uniqueTrackIndex (list, "Beat"), std::nullopt);
    EXPECT_EQ (uniqueTrackIndex (list, "BEAT"), std::nullopt);
    EXPECT_EQ (uniqueTrackIndex (list, "Lead "), std::nullopt);
    EXPECT_EQ (uniqueTrackIndex (list, "Bass"), std::nullopt);
}
