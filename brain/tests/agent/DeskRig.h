#pragma once

#include "brain/Change.h"
#include "brain/agent/ArrangementTools.h"
#include "brain/agent/BalanceTools.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/LogicMixerTools.h"
#include "brain/agent/LogicTrackTools.h"
#include "brain/agent/MovesTools.h"
#include "brain/agent/NoteTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/SessionReadingTools.h"
#include "brain/agent/SongJobTools.h"
#include "brain/agent/StyleTools.h"
#include "brain/logic/FakeLogicSession.h"
#include "testing/TempFolder.h"

#include "AgentFixture.h"

namespace vesk::brain::agenttest
{
// Timings short enough that waits for silent plug-ins end quickly.
inline JobTiming fastTiming()
{
    JobTiming t;
    t.pollMs = 2;
    t.instanceWaitMs = 300;
    t.outputConnectMs = 300;
    t.paramConfirmMs = 80;
    t.reportWaitMs = 80;
    t.arrangementLoadMs = 80;
    t.graphBindMs = 80;
    t.mixerRetryMs = 1;
    t.armConfirmMs = 40;
    t.playStartWaitMs = 80;
    t.drivenPlayStartMs = 80;
    t.stoppedEndMs = 40;
    t.stopWaitMs = 80;
    t.disarmConfirmMs = 80;
    return t;
}

// A tool desk over a real session, a fake mixer and the fake Logic session.
struct DeskRig
{
    vesk::testing::TempFolder support;
    Session session;
    FakeLogicMixer mixer;
    FakeLogicSession logic;
    EngineerTools tools { session, mixer, logic, support.path(), fastTiming() };
    ChangeSet changes;

    DeskRig() { logic.setProject (LogicProject { "Song", "/Users/me/Song.logicx" }); }

    juce::var call (const juce::String& name, const juce::String& args = "{}")
    {
        return tools.call (name, json (args), changes, {}, nullptr);
    }

    std::shared_ptr<FakePlugin> add (const juce::String& id, const juce::String& track, int mode,
                                     const juce::String& params = "{}", const juce::String& host = "logic")
    {
        return connect (session, id, track, mode, host, params);
    }
};

// A track of the fake Logic session by its name alone.
inline FakeLogicSession::Track logicTrack (const juce::String& name)
{
    FakeLogicSession::Track t;
    t.name = name;
    return t;
}

// A track of the fake Logic session with its plug-in slots from the top.
inline FakeLogicSession::Track logicTrack (const juce::String& name, std::vector<juce::String> slots)
{
    auto t = logicTrack (name);
    t.slots = std::move (slots);
    return t;
}

inline juce::String text (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

inline juce::String dot()
{
    return juce::String::fromUTF8 (" \xc2\xb7 ");
}
} // namespace vesk::brain::agenttest
