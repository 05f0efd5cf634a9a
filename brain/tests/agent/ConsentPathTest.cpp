// The musician's consent through undo: a declined or stopped step is never retried,
// writes no failure report, and leaves what it did not do for a later Undo.
#include "brain/logic/ConsentedLogicSession.h"
#include "brain/logic/LogicConsent.h"

#include "AgentRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// One string serves as the fake Logic's project, as the answer of the agent's project provider and
// as the key of the undo stack. If these differed, an Undo would look under another project than
// the one the test pushed to.
const juce::String project = "/Users/me/Song.logicx";

// The agent over a tool desk whose Logic calls pass the consent gate, as in the brain.
struct ConsentRig
{
    vesk::testing::TempFolder support;
    Session session;
    FakeLogicMixer mixer;
    FakeLogicSession logic;
    LogicConsent consent { 2000 };
    // Members are built in the order they are declared: consented takes logic and consent, tools
    // takes consented, and agent takes tools and undo. Moving one above something it takes would
    // hand it an object that is not built yet.
    ConsentedLogicSession consented { logic, consent };
    EngineerTools tools { session, mixer, consented, support.path(), fastTiming() };
    ScriptedModel model;
    UndoStack undo;
    ConversationLog log;
    EngineerAgent agent { session, model, tools, undo };

    // Guards asked, which the gate's sender fills while the answering thread and the test read it.
    std::mutex lock;
    std::vector<juce::var> asked;

    ConsentRig()
    {
        logic.setProject (LogicProject { "Song", project });
        tools.setConsent (&consent);
        consent.setSender ([this] (const juce::var& m) {
            // Only questions are kept, so other states the gate sends do not raise the count in
            // questions().
            std::lock_guard guard (lock);
            if (m["state"].toString() == "ask")
                asked.push_back (m);
        });
        // Carries a stop answer from the gate to the agent, so that the whole request ends and not
        // just the step asked about.
        consent.setOnStopped ([this] { agent.stop(); });
        agent.setDelays (1, 1, 0);
        agent.setConversationLog (&log);
        agent.setProjectProvider ([] { return project; });
    }

    // Members go in reverse order, so asked and lock would be destroyed before agent. Waiting here
    // lets running work finish while the sender can still use them.
    ~ConsentRig() { agent.waitForIdle (5000); }

    // Answers every question the panel gets with this answer, until told to stop.
    std::thread answering (const juce::String& answer, std::atomic<bool>& done)
    {
        // done is held by reference, so the caller must keep it alive, set it and join the thread;
        // destroying a std::thread that was not joined ends the program.
        return std::thread ([this, answer, &done] {
            juce::StringArray answered;
            while (! done)
            {
                juce::String id;
                {
                    // The lock ends with this block, before handleMessage. A message sent from
                    // inside that call would take the same mutex again, and std::mutex is not
                    // recursive.
                    std::lock_guard guard (lock);
                    for (const auto& m : asked)
                        if (! answered.contains (m["id"].toString()))
                            id = m["id"].toString();
                }
                if (id.isNotEmpty())
                {
                    answered.add (id);
                    consent.handleMessage (json (R"({"type": "consent", "id": ")" + id + R"(", "answer": ")" + answer + "\"}"));
                }
                juce::Thread::sleep (2);
            }
        });
    }

    // Answered questions stay in asked, so a retried step would show up as a second one.
    int questions()
    {
        std::lock_guard guard (lock);
        return (int) asked.size();
    }
};

Change createdTrack (const juce::String& name)
{
    Change c;
    c.kind = ChangeKind::logicTrack;
    c.logicTrack = name;
    c.targetLabel = "Logic" + dot() + name;
    c.paramLabel = "Track";
    c.from = 0.0;
    c.to = 1.0;
    return c;
}
} // namespace

TEST (ConsentPath, ADeclinedUndoStepIsNotRetriedAndStaysForLater)
{
    ConsentRig rig;
    auto plugin = connect (rig.session, "v", "Lead Vox", 0);
    rig.logic.setTracks ({ logicTrack ("Lead Vox"), logicTrack ("Hook (VeskEQ)") });
    ChangeSet set;
    set.record (createdTrack ("Hook (VeskEQ)"));
    rig.undo.push (set, project);

    std::atomic<bool> done { false };
    auto panel = rig.answering ("notNow", done);
    rig.agent.handleUndo ("v", "u1");
    // The final status is fetched while the panel thread still answers; ending that thread first
    // could leave the question open.
    const auto status = AgentRig::finalStatus (*plugin, "u1");
    done = true;
    panel.join();

    EXPECT_EQ (status["state"].toString(), "error");
    EXPECT_TRUE (status["summary"].toString().startsWith ("Could not undo: Could not delete the track Hook (VeskEQ): Not done"))
        << status["summary"].toString();
    EXPECT_EQ (rig.questions(), 1) << "a declined step is asked once and never retried";
    EXPECT_EQ (rig.logic.tracks().size(), 2u);
    EXPECT_EQ (rig.undo.size (project), 1u) << "the next Undo can still take the track away";
    EXPECT_FALSE (rig.support.file ("Reports").exists());
}

TEST (ConsentPath, StopDuringAnUndoEndsItBetweenChanges)
{
    ConsentRig rig;
    auto plugin = connect (rig.session, "v", "Lead Vox", 0);
    rig.logic.setTracks ({ logicTrack ("Lead Vox"), logicTrack ("Hook (VeskEQ)"), logicTrack ("Adlib (VeskEQ)") });
    ChangeSet set;
    set.record (createdTrack ("Hook (VeskEQ)"));
    set.record (createdTrack ("Adlib (VeskEQ)"));
    rig.undo.push (set, project);

    std::atomic<bool> done { false };
    auto panel = rig.answering ("stop", done);
    rig.agent.handleUndo ("v", "u1");
    const auto status = AgentRig::finalStatus (*plugin, "u1");
    done = true;
    panel.join();

    EXPECT_EQ (status["state"].toString(), "error");
    // Two changes were recorded and the stop came at the first question, so 1 was never tried,
    // while the stack below still holds both.
    EXPECT_TRUE (status["summary"].toString().contains ("Stopped, as you asked, before 1 change could be taken back"))
        << status["summary"].toString();
    EXPECT_EQ (rig.questions(), 1) << "nothing is asked or retried after Stop";
    EXPECT_EQ (rig.logic.tracks().size(), 3u);
    EXPECT_EQ (rig.undo.pop (project)->size(), 2u) << "both tracks can still be undone";
    EXPECT_FALSE (rig.support.file ("Reports").exists());
}
