#include "testing/TempFolder.h"

#include <cstdlib>
#include <string>

namespace vesk::testing
{
namespace
{
// mkdtemp picks and creates the name in one step, so test programs running in
// parallel never share (and then delete) one another's folder.
juce::File makeUniqueFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    base.createDirectory();
    auto pattern = base.getChildFile ("vesk-test-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}
} // namespace

TempFolder::TempFolder() : folder (makeUniqueFolder())
{
    jassert (folder.isDirectory());
}

TempFolder::~TempFolder()
{
    if (folder.isDirectory())
        folder.deleteRecursively();
}
} // namespace vesk::testing
