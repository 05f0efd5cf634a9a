/*
 * Keeps the naming scheme that ties a stem to its capture: the file name, the instance id and the
 * way back from that id. stemCapture applies it to a whole capture, so a stem can be reassembled
 * and classified like a recorded one. withoutStemVocals uses the reverse lookup to tell stem
 * entries from recorded ones.
 */
#include "brain/analysis/AnalysisStems.h"

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisTimeline.h"

#include <algorithm>

namespace vesk::brain::analysis
{
juce::String stemName (int index)
{
    static const char* const names[stemCount] { "drums", "bass", "other", "vocals" };
    return index >= 0 && index < stemCount ? juce::String (names[index]) : juce::String();
}

juce::File stemFile (const juce::File& segment, int stem)
{
    // For stem 0, "take.wav" becomes "take-drums.wav" in the same folder.
    return segment.getSiblingFile (segment.getFileNameWithoutExtension() + "-" + stemName (stem) + ".wav");
}

juce::String stemInstanceId (const juce::String& instanceId, int stem) { return instanceId + "#" + stemName (stem); }

std::optional<juce::String> baseInstanceOf (const juce::String& id, int* stem)
{
    // The last '#' counts, so an id may contain one itself: "a#b#vocals" gives "a#b" and stem 3. A
    // hash at position 0 would leave an empty id and is refused.
    const int hash = id.lastIndexOfChar ('#');
    if (hash < 1)
        return std::nullopt;
    const auto name = id.substring (hash + 1);
    for (int k = 0; k < stemCount; ++k)
        if (name == stemName (k))
        {
            if (stem != nullptr)
                *stem = k;
            return id.substring (0, hash);
        }
    return std::nullopt;
}

// Only names, mode, roles and files change; the rest of each segment is kept, so the stem lines up
// with its capture.
InstanceCapture stemCapture (const InstanceCapture& capture, int stem)
{
    auto copy = capture;
    copy.instanceId = stemInstanceId (capture.instanceId, stem);
    copy.trackName = capture.trackName + " (" + stemName (stem) + " stem)";
    copy.mode = stem == 3 ? 0 : 1;
    copy.isAdlib = false;
    copy.musicianRole = 0;
    for (auto& segment : copy.segments)
        segment.file = stemFile (segment.file, stem);
    return copy;
}

// Works on a copy; sections and key stay, even where they came from stems.
SongModel withoutStemVocals (const SongModel& song)
{
    auto copy = song;
    const auto isStem = [] (const auto& item) { return baseInstanceOf (item.instanceId).has_value(); };
    copy.vocalTakes.erase (std::remove_if (copy.vocalTakes.begin(), copy.vocalTakes.end(), isStem), copy.vocalTakes.end());
    copy.adlibs.erase (std::remove_if (copy.adlibs.begin(), copy.adlibs.end(), isStem), copy.adlibs.end());
    copy.instances.erase (std::remove_if (copy.instances.begin(), copy.instances.end(), isStem), copy.instances.end());
    return copy;
}

juce::String separationCaveat()
{
    return "This was separated from a mix, so separation artefacts (thin, watery or ghosted sound, a little drum or bass "
           "leaking into the vocal) may be audible. A vocal recorded on its own track is better: record it separately.";
}
} // namespace vesk::brain::analysis
