// The main of the test programs that link no JUCE (the driver's): GoogleTest's
// own, in folders and on a brain port of the program's own.
#include "testing/PrivateHome.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    const vesk::testing::PrivateHome home;
    if (home.folder().empty())
        return 1;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
