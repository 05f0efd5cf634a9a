/*
 * Connects a real VeskLink to a fake brain so that tests can send it messages and look at what it
 * sent back. The constructor writes the runtime file, creates the link with that file's path,
 * starts it and pumps messages until both ends have seen each other. After that, send returns once
 * a message has gone through the link or the wait has timed out, and sent filters what the brain
 * received.
 */
#pragma once

#include "testing/MessagePump.h"

#include "common/RuntimeFile.h"
#include "plugin/link/VeskLink.h"
#include "plugin/link/tests/FakeBrain.h"
#include "plugin/link/tests/TestProcessor.h"
#include "protocol/Messages.h"
#include "testing/TempFolder.h"

#include <cstdlib>
#include <functional>

namespace vesk::testing
{
// A link connected to a scripted brain, for views that show brain state.
struct BrainSession
{
    TempFolder folder;
    // The constructor writes this same 64-character string into the runtime file.
    FakeBrain brain { juce::String::repeatedString ("ab", 32) };
    TestProcessor processor;
    // Declared after the processor, the brain and the folder, so it is destroyed before the things
    // it uses.
    std::unique_ptr<VeskLink> link;

    explicit BrainSession (bool connect = true)
    {
        ::unsetenv ("VESK_BRAIN_PORT");
        runtime::write (folder.file ("run/brain.json"),
                        { brain.port(), juce::String::repeatedString ("ab", 32), folder.file ("Sessions") });
        // Without connect the link gets a path at which nothing is written here, and it is not
        // started.
        link = std::make_unique<VeskLink> ("veskeq", processor, processor.state, "inst-1",
                                           VeskLink::Options { connect ? folder.file ("run/brain.json")
                                                                       : folder.file ("none/brain.json"),
                                                               30 });
        link->setTrackName ("Lead Vox");
        if (connect)
        {
            link->start();
            pumpUntil ([this] { return link->getBrainInfo().connected && ! brain.received (0).empty(); });
        }
    }

    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return vesk::testing::pumpMessagesUntil (condition, timeoutMs);
    }

    // Sends a brain message and waits until the link has handled it.
    void send (const juce::var& message)
    {
        brain.send (0, message);
        // Sent after the real message, so once it arrives the earlier one has been through the
        // link. The rising number keeps a marker from an earlier call from ending this wait.
        const auto marker = wire::makeObject ({ { "type", "test_marker" }, { "n", ++markers } });
        brain.send (0, marker);
        struct Seen : VeskLink::Listener
        {
            int wanted, got = 0;
            explicit Seen (int w) : wanted (w) {}
            void brainMessageReceived (const juce::var& m) override
            {
                if (m["type"].toString() == "test_marker" && static_cast<int> (m["n"]) == wanted)
                    got = 1;
            }
        } seen (markers);
        link->addListener (&seen);
        pumpUntil ([&] { return seen.got == 1; });
        // The listener is a local object, so it must be removed before it goes out of scope.
        link->removeListener (&seen);
    }

    // The brain is up, signed in and can reach its model.
    void sendReady (const juce::String& accountState = "ready")
    {
        wire::BrainInfoFields info;
        info.aiAvailable = true;
        info.model = "model";
        info.account = wire::accountField (accountState, "singer@example.com", {});
        send (wire::brainInfoMessage (info));
    }

    std::vector<juce::var> sent (const char* type) const
    {
        // Holds matches from the whole session in the order received, so a test of one action
        // should compare with the count before it.
        std::vector<juce::var> result;
        for (auto& m : brain.received (0))
            if (m["type"].toString() == type)
                result.push_back (m);
        return result;
    }

    int markers = 0;
};
} // namespace vesk::testing
