#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Every test program runs with JUCE initialised and the test thread as JUCE's
// message thread, so code that posts to the message thread can be tested by
// running the dispatch loop for a while.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
