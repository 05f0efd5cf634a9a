#include "brain/jobs/JobCapture.h"

#include "brain/Json.h"
#include "brain/ToolResults.h"

#include <cmath>

namespace vesk::brain
{
SongCapture::Options SongCapture::parseOptions (const juce::var& args)
{
    Options options;
    if (const auto bars = json::number (args.getProperty ("bars", {})); bars && *bars >= 1.0)
        options.bars = (int) std::min (1000.0, std::trunc (*bars));
    if (const auto seconds = json::number (args.getProperty ("max_seconds", {})))
        options.maxSeconds = juce::jlimit (10.0, 3600.0, *seconds);
    const auto method = args.getProperty ("method", {}).toString().trim().toLowerCase();
    if (method == "playback")
        options.method = Method::playback;
    else if (method == "offline" || method == "export")
        options.method = Method::offline;
    options.allowMissing = (bool) args.getProperty ("allow_missing", {});
    return options;
}

juce::File SongCapture::newSessionDir() const
{
    const auto base = "s-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto candidate = env.sessionsDir.getChildFile (base);
    for (int n = 2; candidate.exists(); ++n)
        candidate = env.sessionsDir.getChildFile (base + "-" + juce::String (n));
    return candidate;
}

juce::var SongCapture::captureControl (const juce::String& action, const juce::File& folder)
{
    auto message = json::object ({ { "type", "capture_control" }, { "action", action } });
    if (const auto path = folder.getFullPathName(); path.isNotEmpty())
        message.getDynamicObject()->setProperty ("sessionDir", path);
    return message;
}

void SongCapture::attachWarnings (juce::var& result, const juce::StringArray& warnings)
{
    if (warnings.isEmpty() || ! result.isObject())
        return;
    juce::Array<juce::var> list;
    for (const auto& warning : warnings)
        list.add (warning);
    result.getDynamicObject()->setProperty ("warnings", list);
}

juce::String SongCapture::clock (double seconds)
{
    const auto whole = (long long) std::trunc (std::max (0.0, seconds));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::var SongCapture::run (const Options&, const JobContext&, SongWorkspace&)
{
    return errorResult ("capture_song is not ready yet.");
}
} // namespace vesk::brain
