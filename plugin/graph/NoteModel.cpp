/*
 * Converts between frequency and MIDI pitch, looks up pitches and notes in an analysis, maintains
 * the per-note edits, and stores both as binary blocks. Curve lookups rely on points sorted by
 * sample. When the audio is analysed again, rebindTo moves the edits to the new notes by overlap
 * in time. The blocks hold bare fields in a fixed order, so a write method and its read must
 * change together, along with the byte sizes the read checks against.
 */
#include "plugin/graph/NoteModel.h"

#include "plugin/tune/PitchCorrector.h"

#include <algorithm>
#include <cmath>

namespace vesk::graph
{
namespace
{
// Reserved in both 16-bit curve fields: as a distance it announces a full 64-bit position, as a
// pitch it means unvoiced. Ordinary values therefore end at 65534.
constexpr std::uint16_t escape = 0xFFFF;

// Streams of unknown length count as empty: every count in a block is checked
// against the bytes that are really there before anything is read or reserved.
std::int64_t remaining (juce::InputStream& in)
{
    return std::max<std::int64_t> (0, in.getNumBytesRemaining());
}
} // namespace

double hzFromMidi (double midi) noexcept
{
    // Twelve steps double the frequency around 69 = 440 Hz, so 81 gives 880 Hz.
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

double midiFromHz (double hz) noexcept
{
    return vesk::tune::PitchCorrector::midiFromHz (hz, 0.0);
}

// Finds the first point at or after the sample and interpolates from the one before it. Points at
// 1000 with pitch 60 and at 1128 with pitch 61 give 60.25 at sample 1032. The result is -1 outside
// the curve or when either neighbour is unvoiced.
float NoteAnalysis::curveMidiAt (std::int64_t sample) const noexcept
{
    const auto it = std::lower_bound (curve.begin(), curve.end(), sample,
                                      [] (const CurvePoint& p, std::int64_t s) { return p.sample < s; });
    if (it == curve.end())
        return -1.0f;
    // Tested before the neighbours, so a voiced point beside an unvoiced one still returns its own
    // pitch. It also means the division below has two distinct positions.
    if (it->sample == sample)
        return it->midi;
    if (it == curve.begin())
        return -1.0f;
    const auto& before = *(it - 1);
    if (before.midi < 0.0f || it->midi < 0.0f)
        return -1.0f;
    const double t = (double) (sample - before.sample) / (double) (it->sample - before.sample);
    return (float) ((double) before.midi + ((double) it->midi - (double) before.midi) * t);
}

// The pointer leads into the notes vector and is good only while that vector is unchanged.
const Note* NoteAnalysis::findNote (std::int32_t id) const noexcept
{
    for (const auto& n : notes)
        if (n.id == id)
            return &n;
    return nullptr;
}

// The end is exclusive, so a sample where one note ends and the next begins belongs to the later
// one. Should notes overlap, the first in the list wins.
const Note* NoteAnalysis::noteAt (std::int64_t sample) const noexcept
{
    for (const auto& n : notes)
        if (n.startSample <= sample && sample < n.endSample)
            return &n;
    return nullptr;
}

// Compares exactly, with no tolerance. The negated equality tests make a NaN count as different,
// even from itself.
bool NoteAnalysis::operator== (const NoteAnalysis& other) const noexcept
{
    if (! (sampleRate == other.sampleRate) || lengthSamples != other.lengthSamples
        || curve.size() != other.curve.size() || notes.size() != other.notes.size())
        return false;
    for (size_t i = 0; i < curve.size(); ++i)
        if (curve[i].sample != other.curve[i].sample || ! (curve[i].midi == other.curve[i].midi))
            return false;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& a = notes[i];
        const auto& b = other.notes[i];
        if (a.id != b.id || a.startSample != b.startSample || a.endSample != b.endSample || ! (a.midi == b.midi)
            || ! (a.driftCentsPerSecond == b.driftCentsPerSecond) || ! (a.vibratoRateHz == b.vibratoRateHz)
            || ! (a.vibratoDepthCents == b.vibratoDepthCents))
            return false;
    }
    return true;
}

// The fixed head takes 24 bytes, a note 36 and the point count 8; a curve point takes 4 bytes, or
// 12 with a full position. The checks in read use these same sizes.
void NoteAnalysis::write (juce::OutputStream& out) const
{
    out.writeInt (magic);
    out.writeDouble (sampleRate);
    out.writeInt64 (lengthSamples);
    out.writeInt ((int) notes.size());
    for (const auto& n : notes)
    {
        out.writeInt (n.id);
        out.writeInt64 (n.startSample);
        out.writeInt64 (n.endSample);
        out.writeFloat (n.midi);
        out.writeFloat (n.driftCentsPerSecond);
        out.writeFloat (n.vibratoRateHz);
        out.writeFloat (n.vibratoDepthCents);
    }
    out.writeInt64 ((juce::int64) curve.size());
    std::int64_t previous = 0;
    for (const auto& p : curve)
    {
        // Unsigned subtraction cannot overflow, and a position that steps backwards wraps to a
        // huge distance and so takes the escape branch. A step of 128 fits in two bytes; a gap of
        // 70000 needs ten.
        const auto delta = (std::uint64_t) p.sample - (std::uint64_t) previous;
        if (delta <= 0xFFFEu)
        {
            out.writeShort ((short) (std::uint16_t) delta);
        }
        else
        {
            out.writeShort ((short) escape);
            out.writeInt64 (p.sample);
        }
        if (p.midi >= 0.0f)
        {
            // Stored in whole cents, so 60.25 becomes 6025. The upper clamp keeps a voiced pitch
            // from turning into the unvoiced mark.
            const double v = std::clamp (std::round ((double) p.midi * 100.0), 0.0, 65534.0);
            out.writeShort ((short) (std::uint16_t) v);
        }
        else
        {
            out.writeShort ((short) escape);
        }
        previous = p.sample;
    }
}

std::shared_ptr<const NoteAnalysis> NoteAnalysis::read (juce::InputStream& in)
{
    // The size test comes first, so nothing is read from a stream too short for the fixed head.
    if (remaining (in) < 24 || in.readInt() != magic)
        return nullptr;
    auto analysis = std::make_shared<NoteAnalysis>();
    analysis->sampleRate = in.readDouble();
    analysis->lengthSamples = in.readInt64();
    const std::int64_t noteCount = in.readInt();
    // Written as a negated comparison so that a NaN rate is refused too.
    if (noteCount < 0 || ! (analysis->sampleRate > 0.0) || analysis->lengthSamples < 0)
        return nullptr;
    // Sets aside 8 bytes for the point count and divides instead of multiplying, so a huge count
    // cannot overflow. With 100 bytes left, (100 - 8) / 36 allows 2 notes and a count of 3 is
    // refused before any memory is taken.
    if (remaining (in) < 8 || (remaining (in) - 8) / 36 < noteCount)
        return nullptr;

    analysis->notes.resize ((size_t) noteCount);
    for (auto& n : analysis->notes)
    {
        n.id = in.readInt();
        n.startSample = in.readInt64();
        n.endSample = in.readInt64();
        n.midi = in.readFloat();
        n.driftCentsPerSecond = in.readFloat();
        n.vibratoRateHz = in.readFloat();
        n.vibratoDepthCents = in.readFloat();
        // A note outside the analysed audio would make its users index or
        // allocate by its span.
        if (! (0 <= n.startSample && n.startSample < n.endSample && n.endSample <= analysis->lengthSamples))
            return nullptr;
    }

    const std::int64_t pointCount = in.readInt64();
    // Four bytes is the smallest point, so this bounds the reserve below; escaped points are
    // longer, which is why the loop checks again as it reads.
    if (pointCount < 0 || remaining (in) / 4 < pointCount)
        return nullptr;
    analysis->curve.reserve ((size_t) pointCount);
    std::int64_t position = 0;
    for (std::int64_t i = 0; i < pointCount; ++i)
    {
        if (remaining (in) < 2)
            return nullptr;
        const auto field = (std::uint16_t) in.readShort();
        if (field == escape)
        {
            // Eight bytes of position plus the two of the pitch that follows.
            if (remaining (in) < 10)
                return nullptr;
            position = in.readInt64();
        }
        else
        {
            // Added as unsigned because the starting position comes from the stream, and a signed
            // sum could overflow.
            position = (std::int64_t) ((std::uint64_t) position + field);
        }
        if (remaining (in) < 2)
            return nullptr;
        const auto pitch = (std::uint16_t) in.readShort();
        analysis->curve.push_back ({ position, pitch == escape ? -1.0f : (float) pitch / 100.0f });
    }
    return analysis;
}

bool NoteEdit::operator== (const NoteEdit& other) const noexcept
{
    return noteId == other.noteId && targetMidi == other.targetMidi && retuneMs == other.retuneMs;
}

// The pointer leads into edits, so do not keep it across a call that changes the list.
const NoteEdit* NoteEdits::find (std::int32_t noteId) const noexcept
{
    for (const auto& e : edits)
        if (e.noteId == noteId)
            return &e;
    return nullptr;
}

// Replaces the edit of a known note in place and appends otherwise. Sorting after an append makes
// the order independent of the order of calls, which matters because operator== compares the lists
// position by position.
void NoteEdits::set (const NoteEdit& edit)
{
    for (auto& e : edits)
    {
        if (e.noteId == edit.noteId)
        {
            e = edit;
            return;
        }
    }
    edits.push_back (edit);
    std::stable_sort (edits.begin(), edits.end(), [] (const NoteEdit& a, const NoteEdit& b) { return a.noteId < b.noteId; });
}

void NoteEdits::remove (std::int32_t noteId)
{
    edits.erase (std::remove_if (edits.begin(), edits.end(), [noteId] (const NoteEdit& e) { return e.noteId == noteId; }),
                 edits.end());
}

// Matches an edit's old note to the new note sharing the most samples with it, so both analyses
// must count samples from the same origin. Edits without a match are dropped; if either analysis
// has no notes, the list ends up empty.
void NoteEdits::rebindTo (const NoteAnalysis& previous, const NoteAnalysis& next)
{
    std::vector<NoteEdit> moved;
    if (! edits.empty() && ! previous.notes.empty())
    {
        for (const auto& edit : edits)
        {
            const auto* old = previous.findNote (edit.noteId);
            if (old == nullptr || next.notes.empty())
                continue;
            const Note* best = nullptr;
            std::int64_t bestOverlap = 0;
            for (const auto& candidate : next.notes)
            {
                const auto overlap = std::min (old->endSample, candidate.endSample) - std::max (old->startSample, candidate.startSample);
                // Starting from 0 with a strict comparison, notes that merely touch do not match,
                // and the earlier of two equal overlaps is kept.
                if (overlap > bestOverlap)
                {
                    bestOverlap = overlap;
                    best = &candidate;
                }
            }
            // At least half of the old note must be covered. For an old note 1000 to 2000, a new
            // one starting at 1500 overlaps by 500 and keeps the edit; one starting at 1501
            // overlaps by 499 and loses it.
            if (best != nullptr && 2 * bestOverlap >= old->endSample - old->startSample)
                moved.push_back ({ best->id, edit.targetMidi, edit.retuneMs });
        }
    }
    std::stable_sort (moved.begin(), moved.end(), [] (const NoteEdit& a, const NoteEdit& b) { return a.noteId < b.noteId; });
    edits = std::move (moved);
}

void NoteEdits::write (juce::OutputStream& out) const
{
    out.writeInt (magic);
    out.writeInt ((int) edits.size());
    for (const auto& e : edits)
    {
        out.writeInt (e.noteId);
        out.writeFloat (e.targetMidi);
        out.writeFloat (e.retuneMs);
    }
}

bool NoteEdits::read (juce::InputStream& in, NoteEdits& target)
{
    if (remaining (in) < 8 || in.readInt() != magic)
        return false;
    const std::int64_t count = in.readInt();
    // An edit is 12 bytes, so 30 remaining bytes allow at most 2.
    if (count < 0 || remaining (in) / 12 < count)
        return false;
    std::vector<NoteEdit> read ((size_t) count);
    for (auto& e : read)
    {
        e.noteId = in.readInt();
        e.targetMidi = in.readFloat();
        e.retuneMs = in.readFloat();
    }
    // The edits are read into a local list first, so a refused block leaves the target as it was.
    target.edits = std::move (read);
    return true;
}
} // namespace vesk::graph
