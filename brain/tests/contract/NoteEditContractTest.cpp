// edit_notes and its undo against the plug-in's own notes wire: what the brain
// sends in note_edit goes through notes_wire::apply, the plug-in reports its
// graph with toMetrics, and the brain reads that report to confirm and to undo.
#include "brain/tests/agent/DeskRig.h"
#include "plugin/graph/NoteProtocol.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
namespace wire = vesk::graph::notes_wire;

namespace
{
// Passed both to apply and to toMetrics, so edits are snapped in the same key and scale that the
// brain reads in the report.
constexpr int keyC = 0, scaleMajor = 1;

// A plug-in instance bound to a region, receiving messages as lines of JSON text.
class GraphPlugIn : public Connection
{
public:
    // Note n starts at 48000 + n * 24000 samples and lasts 24000: at 48 kHz the notes begin at
    // 1.0, 1.5 and 2.0 seconds and touch without a gap. Ids count from 0 in the order of the
    // pitches.
    GraphPlugIn (Session& s, std::vector<float> pitches, vesk::graph::NoteEdits edits) : session (s)
    {
        auto analysis = std::make_shared<vesk::graph::NoteAnalysis>();
        analysis->sampleRate = 48000.0;
        analysis->lengthSamples = 48000 * 60;
        int noteId = 0;
        for (const float p : pitches)
        {
            const std::int64_t start = 48000 + (std::int64_t) noteId * 24000;
            analysis->notes.push_back ({ noteId++, start, start + 24000, p, 3.4f, 5.456f, 21.5f });
        }
        state.analysis = analysis;
        state.edits = std::move (edits);
        state.hasRegion = true;
        state.status = "ready";
        state.barsFromHost = true;
    }

    bool send (const juce::var& message) override
    {
        // Going through text gives apply the parsed values a real link would deliver, not the
        // brain's own objects.
        const auto line = juce::JSON::parse (juce::JSON::toString (message, true));
        if (line["type"].toString() == "note_edit")
        {
            const auto outcome = wire::apply (line, state, keyC, scaleMajor);
            if (outcome.ok)
                state.edits = outcome.edits;
            // Reports inside send, so the session already has the new graph when send returns. A
            // refused edit is reported too, with the old edits still in place.
            report();
        }
        return true;
    }

    bool isOpen() const override { return true; }

    void report()
    {
        auto* m = new juce::DynamicObject();
        m->setProperty ("graph", wire::toMetrics (state, keyC, scaleMajor));
        session.updateMetrics (id, juce::var (m));
    }

    // Held by reference: the session must outlive this connection.
    Session& session;
    juce::String id;
    vesk::graph::GraphState state;
};
} // namespace

TEST (NoteEditContract, EditsAndTheirUndoThroughThePlugInsNotesWire)
{
    DeskRig rig;
    vesk::graph::NoteEdits earlier;
    earlier.edits = { { 2, -1.0f, 35.0f } };
    auto plugIn = std::make_shared<GraphPlugIn> (rig.session, std::vector<float> { 60.0f, 61.4f, 63.7f }, earlier);
    // The id must be set before the first report, which uses it to tell the session whose metrics
    // these are.
    plugIn->id = "v1";
    rig.session.registerInstance (hello ("v1", "Lead", 0), plugIn);
    plugIn->report();

    const auto notes = rig.call ("get_notes", R"({"instance": "v1"})");
    ASSERT_FALSE (notes.hasProperty ("error")) << notes["error"].toString();
    EXPECT_EQ ((int) notes["notesInRange"], 3);
    // 61.4 is nearest to C#4 at 61, but that is outside C major, so the distance is given to D4:
    // 62 - 61.4 = 60 cents.
    EXPECT_EQ (notes["notes"][1]["summary"].toString(), "C#4, 60 cents flat of D4");

    const auto result = rig.call ("edit_notes", R"({"instance": "v1", "reason": "tune the line", "edits": [
        {"note_id": 0, "cents": -250},
        {"note_id": 1, "snap": "scale", "retune_ms": 60},
        {"bar": 2, "beat": 1.5, "pitch": "E4"}
    ]})");
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    EXPECT_TRUE ((bool) result["confirmedByPlugin"]);
    EXPECT_EQ (result["edited"][2]["note_id"].toString(), "2") << "bar 2 beat 1.5 is the third note";

    vesk::graph::NoteEdits expected;
    // Note 0 moves 250 cents down, 60 - 2.5 = 57.5, and its retune time stays unset at -1. Note 1
    // snaps from 61.4 to 62 with 60 ms. Note 2 goes to E4, 64, and keeps the 35 from its earlier
    // edit, since the request named no retune time.
    expected.edits = { { 0, 57.5f, -1.0f }, { 1, 62.0f, 60.0f }, { 2, 64.0f, 35.0f } };
    EXPECT_EQ (plugIn->state.edits, expected);

    // The recorded change holds the plug-in's own reports, before and after.
    const auto change = rig.changes.effective().changes().at (0);
    // Compared as JSON text, so the contents count and not whether both sides share one object.
    EXPECT_EQ (juce::JSON::toString (change.newLevelMap, true),
               juce::JSON::toString (rig.session.find ("v1")->metrics["graph"]["edits"], true));
    // Note 2 was edited before, so the count goes from 1 to 3, not to 4.
    EXPECT_EQ (change.fromDisplay.toString(), "1 edited notes");
    EXPECT_EQ (change.toDisplay.toString(), "3 edited notes");

    const auto undone = rig.tools.restore (change);
    ASSERT_TRUE (undone.restored.has_value()) << undone.error;
    EXPECT_EQ (plugIn->state.edits, earlier) << "replace puts back exactly what the plug-in held";
}
