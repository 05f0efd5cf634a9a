/*
 * Looks up, lists and deletes finished render jobs, where a job is a folder under the store's root
 * named by its id. Both get and remove check the id with isValidJobId before it becomes part of a
 * path, and list reads manifests through get, so a folder with an unusable name or manifest drops
 * out of the result.
 */
#include "brain/arrange/RenderJobStore.h"

#include <algorithm>

namespace vesk::brain::arrange
{
bool isValidJobId (const juce::String& id)
{
    // With no leading dot, "." and ".." are refused, and the set below has no slash, so an
    // accepted id names a direct child of the root.
    if (id.isEmpty() || id.startsWithChar ('.'))
        return false;
    for (const auto c : id)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (! ok)
            return false;
    }
    return true;
}

juce::String JobStore::newJobId()
{
    const auto draw = juce::Random::getSystemRandom().nextInt (0x10000);
    return "job-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + "-" + juce::String::toHexString (draw).paddedLeft ('0', 4);
}

std::optional<RenderManifest> JobStore::get (const juce::String& id) const
{
    if (! isValidJobId (id))
        return std::nullopt;
    const auto file = root.getChildFile (id).getChildFile ("manifest.json");
    if (! file.existsAsFile())
        return std::nullopt;
    juce::StringArray ignored;
    return RenderManifest::fromJson (juce::JSON::parse (file), ignored);
}

std::vector<RenderManifest> JobStore::list() const
{
    std::vector<RenderManifest> jobs;
    if (! root.isDirectory())
        return jobs;
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        const auto name = folder.getFileName();
        // A name like "job-1.partial" passes isValidJobId, so an unfinished render has to be
        // skipped by its suffix.
        if (name.endsWith (".partial"))
            continue;
        if (auto manifest = get (name))
            jobs.push_back (std::move (*manifest));
    }
    std::sort (jobs.begin(), jobs.end(), [] (const RenderManifest& a, const RenderManifest& b) {
        const auto byTime = a.createdAt.compare (b.createdAt);
        return byTime != 0 ? byTime < 0 : a.jobId.compare (b.jobId) < 0;
    });
    return jobs;
}

bool JobStore::remove (const juce::String& id)
{
    if (! isValidJobId (id))
        return false;
    const auto folder = root.getChildFile (id);
    return folder.isDirectory() && folder.deleteRecursively();
}
} // namespace vesk::brain::arrange
