/*
 * Checks the stage's delay and its handling of channels, with the parameters left at their layout
 * defaults. The host is built first because the stage is constructed from its state. The tests
 * differ in preparation: repeatedly, never, or once with a block shorter than the buffer.
 */
#include "plugin/params/ParamLayout.h"
#include "plugin/tune/TuneStage.h"
#include "testing/ParameterHost.h"

#include <gtest/gtest.h>

namespace
{
TEST (TuneStage, LatencyIsTwentyMillisecondsRounded)
{
    vesk::testing::ParameterHost host (vesk::eq::param::createLayout());
    vesk::eq::TuneStage stage (host.state);
    // Twenty milliseconds is 0.02 x rate, so 22050 gives 441; all four products are whole, so no
    // case exercises the rounding itself.
    const std::pair<double, int> cases[] = { { 48000.0, 960 }, { 44100.0, 882 }, { 96000.0, 1920 }, { 22050.0, 441 } };
    for (auto [rate, expected] : cases)
    {
        stage.prepare (rate, 512);
        EXPECT_EQ (stage.getLatencySamples(), expected) << rate;
    }
}

TEST (TuneStage, UnpreparedStageLeavesAudioAlone)
{
    vesk::testing::ParameterHost host (vesk::eq::param::createLayout());
    vesk::eq::TuneStage stage (host.state);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 1.0f);
    stage.process (buffer, {});
    EXPECT_EQ (buffer.getSample (0, 3), 1.0f);
    EXPECT_EQ (buffer.getSample (1, 3), 0.0f);
}

TEST (TuneStage, WritesOneMonoSignalToEveryChannel)
{
    vesk::testing::ParameterHost host (vesk::eq::param::createLayout());
    vesk::eq::TuneStage stage (host.state);
    stage.prepare (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 2048); // longer than the prepared block: processed in chunks
    buffer.clear();
    // Only channel 0 gets the impulse: the average is (1 + 0) / 2 = 0.5, expected at 10 + 960 =
    // 970.
    buffer.setSample (0, 10, 1.0f);
    stage.process (buffer, {});
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
    // The impulse comes out after the reported latency, as the mono average.
    EXPECT_NEAR (buffer.getSample (0, 10 + stage.getLatencySamples()), 0.5f, 1e-6f);
}
} // namespace
