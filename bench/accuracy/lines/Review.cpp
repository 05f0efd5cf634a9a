/*
 * Runs the take review on one signal laid on a steady grid and merges the findings, counts and
 * reasons of its takes into a single LineReview. The same audio is then measured again, phrase by
 * phrase, to collect note starts in seconds. findingOf looks up the first finding of a kind in
 * that result and returns a pointer into it, so the review must outlive the pointer.
 */
#include "Readers.h"

#include "testing/AnalysisSignals.h"

namespace vesk::accuracy::lines
{
using namespace vesk::brain::analysis;

LineReview reviewLine (const std::vector<float>& x, double rate, double bpm, const char* tonic)
{
    SongModel song;
    song.sampleRate = rate;
    song.bpm = bpm;
    // Four beats of 60 / bpm seconds, in samples: 48000 Hz at 120 bpm gives 96000.
    song.barSamples = 4.0 * rate * 60.0 / bpm;
    song.key = { tonic, "Major", 0.8, "Beat" };
    const auto g = vesk::brain::analysis::testing::grid (rate, bpm);
    const auto audio = vesk::brain::analysis::testing::covered (x);

    ReviewedTrack track;
    reviewTrack (audio, g, song, takereview::scaleOf (song.key), track);
    LineReview r;
    for (const auto& take : track.takes)
    {
        r.findings.insert (r.findings.end(), take.findings.begin(), take.findings.end());
        r.phrases += take.phrases;
        r.judged += take.phrasesJudgedForPitch;
        r.reason << (r.reason.isEmpty() ? "" : " / ") << take.reason;
    }

    // The starts the review's timing is read from, found the way it finds them.
    const auto measures = takereview::measureTrack (audio, g);
    for (const auto& phrase : measures.phrases)
    {
        const auto pitches = takereview::pitchTrack (audio, rate, phrase.start, phrase.end);
        auto notes = takereview::notesOf (pitches);
        takereview::refineNoteStarts (audio, rate, pitches, notes.notes);
        for (const auto& n : notes.notes)
            r.noteStarts.push_back ((double) n.start / rate);
    }
    return r;
}

const TakeFinding* findingOf (const LineReview& review, const char* kind)
{
    for (const auto& f : review.findings)
        if (f.kind == kind)
            return &f;
    return nullptr;
}
} // namespace vesk::accuracy::lines
