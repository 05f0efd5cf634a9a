/*
 * Reads one graph JSON value in three ways: as a state summary, as a sentence for the musician and
 * as an analysis percentage. One table feeds the same parsed value to the three readers, so their
 * answers can be compared row by row. A second test pins the order and the start values of the job
 * timing table.
 */
#include "brain/agent/GraphMode.h"
#include "brain/jobs/JobContext.h"

#include <gtest/gtest.h>

using namespace vesk::brain;

TEST (GraphMode, ReadsStateSummaryAndSentence)
{
    struct Case
    {
        const char* graph;
        // nullptr skips the summary check, for rows that vary just the status text.
        const char* summary;
        const char* sentence;
        // -1 stands for no percentage. The number comes from the digits right before the % sign,
        // so "1, 5%" gives 5, and a lower-case "finding" gives -1. A ready graph still yields 40
        // here, though its sentence leaves the number out.
        int percent;
    };
    const Case cases[] = {
        { "{}", R"({"bound": true, "state": "analysing", "noteCount": null, "editedCount": null})",
          "Graph mode is bound and finding notes.", -1 },
        { R"({"status": "Finding notes, 40%"})",
          R"({"bound": true, "state": "analysing", "analysingPercent": 40, "noteCount": null, "editedCount": null})",
          "Graph mode is bound and finding notes, 40%.", 40 },
        { R"({"status": "Finding notes 7%"})", nullptr, "Graph mode is bound and finding notes, 7%.", 7 },
        { R"({"status": "Finding notes, 1, 5%"})", nullptr, "Graph mode is bound and finding notes, 5%.", 5 },
        { R"({"status": "finding notes, 40%"})", nullptr, "Graph mode is bound and finding notes.", -1 },
        { R"({"ready": true, "status": "Finding notes, 40%", "noteCount": 12.7, "editedCount": 2})",
          R"({"bound": true, "state": "ready", "noteCount": 12.7, "editedCount": 2})",
          "Graph mode is on: 12 notes found.", 40 },
        { "null", R"({"bound": false, "state": "not_bound"})",
          "Graph mode is not bound: Logic has not given this VeskEQ an audio region.", -1 },
        { "3", R"({"bound": false, "state": "not_bound"})",
          "Graph mode is not bound: Logic has not given this VeskEQ an audio region.", -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.graph);
        const auto graph = juce::JSON::parse (c.graph);
        if (c.summary != nullptr)
        {
            EXPECT_EQ (juce::JSON::toString (graphmode::summary (graph), true),
                       juce::JSON::toString (juce::JSON::parse (c.summary), true));
        }
        EXPECT_EQ (graphmode::sentence (graph), c.sentence);
        EXPECT_EQ (graphmode::analysingPercent (graph), c.percent);
    }
}

TEST (JobTiming, IsOneOrderedTableOfNineteenValues)
{
    const JobTiming standard;
    EXPECT_EQ (standard.values(), JobTiming::startupValues);
    EXPECT_EQ (JobTiming::fromValues (JobTiming::startupValues).values(), JobTiming::startupValues);
    EXPECT_STREQ (JobTiming::names()[14], "paramConfirmMs");
    EXPECT_EQ (standard.paramConfirmMs, 1500);
    EXPECT_EQ (standard.mixerRetryMs, 1500);
    EXPECT_EQ (standard.nothingAudibleMs, 60000);

    // Moving each value off its default shows that fromValues really reads the table: reportWaitMs
    // starts at 2000 and must come back as 2001.
    auto shifted = JobTiming::startupValues;
    for (auto& v : shifted)
        v += 1;
    EXPECT_EQ (JobTiming::fromValues (shifted).reportWaitMs, 2001);
}
