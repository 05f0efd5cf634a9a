/*
 * Names new capture folders; two calls within one second get the same name unless the first folder
 * was created meanwhile.
 */
#include "brain/jobs/SongCapture.h"

namespace vesk::brain
{
juce::File SongCapture::newSessionDir() const
{
    const auto base = "s-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto candidate = sessions.getChildFile (base);
    for (int n = 2; candidate.exists(); ++n)
        candidate = sessions.getChildFile (base + "-" + juce::String (n));
    return candidate;
}
} // namespace vesk::brain
