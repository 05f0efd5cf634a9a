// A tool that fails inside ends as a tool result the model can pass on, never
// as an exception that ends the whole request.
#include "brain/tests/agent/DeskRig.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::agenttest;

// A mixer whose strips cannot be read without the brain running out of memory,
// or with some other fault.
class FaultyMixer : public vesk::testing::FakeLogicMixer
{
public:
    bool outOfMemory = true;

    std::vector<MackieStrip> getStrips() const override
    {
        if (outOfMemory)
            throw std::bad_alloc();
        throw std::runtime_error ("strip table broken");
    }
};

TEST (ToolFaults, AToolThatThrowsGivesASentenceAndTheDeskCarriesOn)
{
    vesk::testing::TempFolder support;
    Session session;
    FaultyMixer mixer;
    FakeLogicSession logic;
    EngineerTools tools { session, mixer, logic, support.path(), fastTiming() };
    ChangeSet changes;

    struct Case
    {
        bool outOfMemory;
        const char* error;
        const char* logged;
    };
    for (const auto& c : { Case { true,
                                  "get_logic_mixer could not finish: VeskEQ ran out of memory for it (a capture may claim far more audio "
                                  "than it holds). Tell the musician it was not done, and carry on with the rest of the request.",
                                  "Tool get_logic_mixer ran out of memory" },
                           Case { false,
                                  "get_logic_mixer could not finish: it failed inside VeskEQ. Tell the musician it was not done, and "
                                  "carry on with the rest of the request.",
                                  "Tool get_logic_mixer threw: strip table broken" } })
    {
        mixer.outOfMemory = c.outOfMemory;
        vesk::testing::LogCapture log;
        juce::var result;
        EXPECT_NO_THROW (result = tools.call ("get_logic_mixer", json ("{}"), changes, {}, nullptr));
        EXPECT_EQ (result["error"].toString(), c.error);
        EXPECT_TRUE (log.contains (c.logged)) << log.all();
    }

    // Other tools still answer.
    EXPECT_FALSE (tools.call ("get_session", json ("{}"), changes, {}, nullptr).hasProperty ("error"));
}
} // namespace
