#pragma once

// A small analysed song for the arranger's tests: hand-written song JSON (bars
// only, with or without a bar origin), the analysis model it stands for, and a
// capture folder of steady audio for every instance it names.

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/arrange/ArrangeModel.h"
#include "testing/CaptureFolderWriter.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk::brain::arrangetest
{
constexpr double rate = 48000.0;
constexpr double bar = 48000.0; // 60 bpm in 4/4: one second a bar

// Five sections: verse 1-5, hook 5-9, verse 9-13, hook 13-17, hook 17-21.
inline juce::String songJson (const juce::String& takes, const juce::String& adlibs = "[]", juce::int64 origin = -1)
{
    const auto originKey = origin >= 0 ? ", \"originSample\": " + juce::String (origin) : juce::String();
    return R"({"sampleRate": 48000, "tempo": {"bpm": 60, "timeSigNum": 4, "timeSigDen": 4, "barSamples": 48000)" + originKey
           + R"(}, "lengthBars": 20,
      "sections": [{"index": 0, "label": "verse", "startBar": 1, "endBar": 5},
                   {"index": 1, "label": "hook", "startBar": 5, "endBar": 9},
                   {"index": 2, "label": "verse", "startBar": 9, "endBar": 13},
                   {"index": 3, "label": "hook", "startBar": 13, "endBar": 17},
                   {"index": 4, "label": "hook", "startBar": 17, "endBar": 21}],
      "vocalTakes": )"
           + takes + R"(, "adlibs": )" + adlibs + "}";
}

// The lead's three takes with room between them, and two adlibs.
inline const char* leadTakes()
{
    return R"([{"instanceId": "v1", "track": "Lead", "role": "verse", "startBar": 1, "endBar": 4.5, "sectionIndex": 0},
               {"instanceId": "v1", "track": "Lead", "role": "hook", "startBar": 5, "endBar": 8.5, "sectionIndex": 1},
               {"instanceId": "v1", "track": "Lead", "role": "verse", "startBar": 9, "endBar": 12.5, "sectionIndex": 2}])";
}

inline const char* twoAdlibs()
{
    return R"([{"instanceId": "a1", "track": "Adlibs", "startBar": 6.5, "endBar": 6.75, "sectionIndex": 1, "slot": "free", "rmsDb": -20},
               {"instanceId": "a1", "track": "Adlibs", "startBar": 10.5, "endBar": 10.75, "sectionIndex": 2, "slot": "free", "rmsDb": -20}])";
}

inline arrange::Song parseSong (const juce::String& text)
{
    juce::StringArray errors;
    auto song = arrange::Song::fromJson (juce::JSON::parse (text), errors);
    EXPECT_TRUE (song.has_value()) << errors.joinIntoString ("\n");
    return song.value_or (arrange::Song {});
}

// The analysis model the song JSON stands for (takes and adlibs in the same order).
inline analysis::SongModel modelOf (const arrange::Song& song)
{
    analysis::SongModel model;
    model.sampleRate = song.sampleRate;
    model.bpm = song.tempo.bpm;
    model.timeSigNum = song.tempo.timeSigNum;
    model.timeSigDen = song.tempo.timeSigDen;
    model.barSamples = song.tempo.barSamples;
    model.origin = (double) song.tempo.originSample;
    model.lengthBars = song.lengthBars;
    for (const auto& s : song.sections)
        model.sections.push_back ({ s.index, s.label, s.group, (int) s.startBar, (int) s.endBar, 0.9 });
    for (const auto& t : song.vocalTakes)
    {
        analysis::SongModel::VocalTake take;
        take.instanceId = t.instanceId;
        take.track = t.track;
        take.startBar = t.startBar;
        take.endBar = t.endBar;
        take.startSample = t.startSample;
        take.endSample = t.endSample;
        take.sectionIndex = t.sectionIndex;
        take.role = t.role;
        take.pickupBeats = t.pickupBeats;
        take.tailBeats = t.tailBeats;
        model.vocalTakes.push_back (take);
    }
    for (const auto& a : song.adlibs)
    {
        analysis::SongModel::Adlib adlib;
        adlib.instanceId = a.instanceId;
        adlib.track = a.track;
        adlib.startBar = a.startBar;
        adlib.endBar = a.endBar;
        adlib.startSample = a.startSample;
        adlib.endSample = a.endSample;
        adlib.sectionIndex = a.sectionIndex;
        adlib.slot = a.slot;
        adlib.rmsDb = a.rmsDb;
        model.adlibs.push_back (adlib);
    }
    return model;
}

// Steady audio (no zero crossings, so clip edges stay where the bars put them)
// for every instance, from sample 0 to the end of bar 20 past the origin.
inline void writeCapture (const juce::File& folder, const std::map<juce::String, juce::String>& tracksById, juce::int64 origin)
{
    vesk::testing::CaptureFolderWriter writer (folder);
    const std::vector<float> steady ((size_t) (origin + (juce::int64) (21 * bar)), 0.25f);
    for (const auto& [id, track] : tracksById)
        writer.write (vesk::testing::CaptureInstance (id, track, 0, rate, { vesk::testing::CaptureSegment::mono (0, steady) }));
}
} // namespace vesk::brain::arrangetest
