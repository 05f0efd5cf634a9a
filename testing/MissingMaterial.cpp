// In a test program, material the recorded-sample helpers cannot have
// (testing/RecordedSamples.h) fails the running test.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace vesk::brain::analysis::testing::recorded
{
void reportMissing (const juce::String& message)
{
    ADD_FAILURE() << message;
}
} // namespace vesk::brain::analysis::testing::recorded
