// One track's take written as a capture folder on the song's grid and put
// through the take review, for the take review's tests.
#pragma once

#include "brain/analysis/AnalysisTakeReview.h"
#include "testing/CaptureFolderWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::testing
{
// The review of `audio` as the one take of a lead vocal track named `name`,
// at the song's tempo and rate; a test failure and an empty take unless the
// review holds exactly that one take.
inline brain::analysis::ReviewedTake reviewOneTake (const juce::File& folder, brain::analysis::SongModel& song, std::vector<float> audio,
                                                    const char* name)
{
    auto segment = CaptureSegment::mono (0, std::move (audio));
    segment.onGrid (song.bpm, song.sampleRate);
    CaptureFolderWriter (folder).write (CaptureInstance ("v1", name, 0, song.sampleRate, { segment }));
    song.instances = { { "v1", name, "lead_vocal", 0.9, 0.0, {} } };
    const auto r = brain::analysis::reviewTakes (folder, song);
    if (r.tracks.size() != 1 || r.tracks[0].takes.size() != 1)
    {
        ADD_FAILURE() << "expected one take, the review says " << juce::JSON::toString (r.toVar(), true);
        return {};
    }
    return r.tracks[0].takes[0];
}
} // namespace vesk::testing
