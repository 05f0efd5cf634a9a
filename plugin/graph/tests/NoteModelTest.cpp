/*
 * Pins down the stored form of NoteAnalysis and NoteEdits byte by byte, then checks how reading
 * treats damaged data and how the edit list and the curve behave in memory. The bytesOf and
 * readBlock helpers wrap write and read, so a test can go from object to bytes and back, altering
 * the bytes in between. Several tests share the analysis from small, and the byte offsets they
 * patch depend on its having exactly one note. A refused analysis block reads as null, while a
 * refused edits block returns false and leaves the target list alone.
 */
#include "plugin/graph/NoteModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace vesk::graph;

namespace
{
juce::MemoryBlock bytesOf (const NoteAnalysis& a)
{
    juce::MemoryOutputStream out;
    a.write (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock bytesOf (const NoteEdits& e)
{
    juce::MemoryOutputStream out;
    e.write (out);
    return out.getMemoryBlock();
}

std::shared_ptr<const NoteAnalysis> readBlock (const void* data, size_t size)
{
    // The false means the stream does not copy the data, so the bytes must stay alive until read
    // returns.
    juce::MemoryInputStream in (data, size, false);
    return NoteAnalysis::read (in);
}

std::shared_ptr<const NoteAnalysis> readBlock (const juce::MemoryBlock& b)
{
    return readBlock (b.getData(), b.getSize());
}

// The three points exercise three encodings: a short step with a pitch, an unvoiced point, and a
// step too long for 16 bits. Adding a note would move the point count away from offset 60, which
// the damage test patches.
NoteAnalysis small()
{
    NoteAnalysis a;
    a.sampleRate = 48000.0;
    a.lengthSamples = 100000;
    a.notes.push_back ({ 0, 256, 1280, 57.25f, 1.5f, 5.5f, 40.0f });
    a.curve = { { 128, 57.0f }, { 256, -1.0f }, { 80000, 60.5f } };
    return a;
}
} // namespace

TEST (NoteModel, AnalysisBlockHasTheDocumentedBytes)
{
    const auto block = bytesOf (small());
    juce::MemoryOutputStream expected;
    const unsigned char head[] = { 0x31, 0x41, 0x47, 0x4E };
    expected.write (head, 4);
    expected.writeDouble (48000.0);
    expected.writeInt64 (100000);
    expected.writeInt (1);
    expected.writeInt (0);
    expected.writeInt64 (256);
    expected.writeInt64 (1280);
    expected.writeFloat (57.25f);
    expected.writeFloat (1.5f);
    expected.writeFloat (5.5f);
    expected.writeFloat (40.0f);
    expected.writeInt64 (3);
    // 128 from 0 as a delta; 128 more; 79744 needs the escape and the absolute position.
    const unsigned char points[] = { 0x80, 0x00, 0x44, 0x16, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x80, 0x38, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x17 };
    expected.write (points, sizeof (points));
    // The header takes 24 bytes, a note 36, the point count 8, the two short points 4 each and the
    // escaped one 2 + 8 + 2 = 12, making 88.
    EXPECT_EQ (block.getSize(), (size_t) (24 + 36 + 8 + 4 + 4 + 12));
    EXPECT_TRUE (block == expected.getMemoryBlock());
}

TEST (NoteModel, EditsBlockHasTheDocumentedBytes)
{
    NoteEdits e;
    e.edits = { { 3, 60.0f, -1.0f } };
    const auto block = bytesOf (e);
    // Four bytes of magic and a count of 1 are followed by 12 bytes per edit: the id 3, then 60.0f
    // as 0x42700000 and -1.0f as 0xBF800000.
    const unsigned char expected[] = { 0x31, 0x45, 0x47, 0x4E, 1, 0, 0, 0, 3, 0, 0, 0,
                                       0x00, 0x00, 0x70, 0x42, 0x00, 0x00, 0x80, 0xBF };
    ASSERT_EQ (block.getSize(), sizeof (expected));
    EXPECT_EQ (0, memcmp (block.getData(), expected, sizeof (expected)));
}

TEST (NoteModel, AnalysisRoundTripQuantisesPitchesOnly)
{
    NoteAnalysis a;
    a.sampleRate = 44100.0;
    a.lengthSamples = 1'000'000;
    a.notes = { { 0, 0, 500, 60.0f, 0, 0, 0 }, { 1, 400, 900000, 61.5f, -3.0f, 0, 0 } };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Covers rounding down (60.004 to 60.00) and up (61.006 to 61.01), a pitch above the largest
    // storable value, and two that must become unvoiced: NaN and a negative pitch other than -1.
    a.curve = { { 100, 60.004f }, { 65634, 61.006f }, { 135634, 700.0f }, { 135700, nan }, { 135800, -5.0f } };

    const auto back = readBlock (bytesOf (a));
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->notes.size(), 2u);
    EXPECT_TRUE (back->notes[1].endSample == 900000 && back->notes[1].midi == 61.5f && back->notes[1].driftCentsPerSecond == -3.0f);
    ASSERT_EQ (back->curve.size(), 5u);
    // Delta 65534 goes in directly, 70000 through the escape: both positions survive.
    EXPECT_EQ (back->curve[1].sample, 65634);
    EXPECT_EQ (back->curve[2].sample, 135634);
    EXPECT_FLOAT_EQ (back->curve[0].midi, 60.0f);
    EXPECT_FLOAT_EQ (back->curve[1].midi, 61.01f);
    EXPECT_FLOAT_EQ (back->curve[2].midi, 655.34f);
    EXPECT_EQ (back->curve[3].midi, -1.0f);
    EXPECT_EQ (back->curve[4].midi, -1.0f);

    // What was read writes the same bytes again.
    EXPECT_TRUE (bytesOf (*back) == bytesOf (*readBlock (bytesOf (*back))));
}

TEST (NoteModel, DamagedAnalysisBlocksReadAsNothing)
{
    const auto good = bytesOf (small());
    ASSERT_NE (readBlock (good), nullptr);

    // Overwrites a few bytes in a copy of the good block. The offsets are 0 for the magic, 4 for
    // the rate, 12 for the length, 20 for the note count, 24 for the note and 60 for the point
    // count.
    auto patched = [&good] (size_t offset, const void* value, size_t size) {
        juce::MemoryBlock b (good);
        b.copyFrom (value, (int) offset, size);
        return b;
    };
    // The wrong magic differs from the real one in its lowest byte only.
    const int minusOne = -1, wrongMagic = 0x4E474132;
    const double zeroRate = 0.0;
    // After the point count 20 bytes remain, and a point takes at least 4, so 5 is the most that
    // could fit and 6 must be refused. The length 1000 lies before the note's end at 1280.
    const std::int64_t tooManyPoints = 6, negativeLength = -1, shortLength = 1000;
    // The cuts are placed on purpose: 23 is one byte short of the header, and 40 is 16 bytes into
    // the note. Dropping 5 of the 88 bytes leaves 15 for the points, enough for a count of 3, so
    // that case gets as far as the escaped position at bytes 78 to 85.
    const struct
    {
        const char* what;
        juce::MemoryBlock block;
    } cases[] = {
        { "23 bytes", juce::MemoryBlock (good.getData(), 23) },
        { "wrong magic", patched (0, &wrongMagic, 4) },
        { "note count -1", patched (20, &minusOne, 4) },
        { "sample rate 0", patched (4, &zeroRate, 8) },
        { "more points than a quarter of the bytes left", patched (60, &tooManyPoints, 8) },
        { "a note ending after the analysed length", patched (12, &shortLength, 8) },
        { "a negative length", patched (12, &negativeLength, 8) },
        { "cut inside the notes", juce::MemoryBlock (good.getData(), 40) },
        { "cut inside an escaped position", juce::MemoryBlock (good.getData(), good.getSize() - 5) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readBlock (c.block), nullptr) << c.what;

    // A note that starts after it ends is refused too.
    NoteAnalysis inverted = small();
    // Writing does not check the note, which now runs from 2000 to 1280; the refusal comes from
    // read.
    inverted.notes[0].startSample = 2000;
    EXPECT_EQ (readBlock (bytesOf (inverted)), nullptr);
}

TEST (NoteModel, RandomAndMutatedBlocksNeverCrashOrOverAllocate)
{
    const auto good = bytesOf (small());
    // The fixed seed gives the same blocks on every run, so a failing round can be repeated.
    std::mt19937 rng (7);
    for (int round = 0; round < 20000; ++round)
    {
        juce::MemoryBlock b (good);
        const int flips = 1 + (int) (rng() % 6);
        for (int f = 0; f < flips; ++f)
            static_cast<unsigned char*> (b.getData())[rng() % b.getSize()] = (unsigned char) rng();
        // About a third of the rounds also cut the block, to any length from nothing to the full
        // size.
        const size_t size = rng() % 3 == 0 ? rng() % (b.getSize() + 1) : b.getSize();
        if (auto a = readBlock (b.getData(), size))
        {
            // Whatever reads back is bounded by the bytes it came from.
            EXPECT_LE (a->curve.size() * 4 + a->notes.size() * 36, size);
            for (const auto& n : a->notes)
                EXPECT_TRUE (0 <= n.startSample && n.startSample < n.endSample && n.endSample <= a->lengthSamples);
        }
        NoteEdits edits;
        juce::MemoryInputStream in (b.getData(), size, false);
        // The return value is ignored: whether the block is accepted or refused, the list must
        // stay within 12 bytes per edit.
        NoteEdits::read (in, edits);
        EXPECT_LE (edits.edits.size() * 12, size);
    }
}

TEST (NoteModel, EditsBlockReadReplacesOrLeavesTheList)
{
    NoteEdits target;
    // The list starts non-empty so that both outcomes show: a valid block with no edits must clear
    // it, and a refused one must keep it.
    target.edits = { { 1, 60.0f, -1.0f } };

    NoteEdits empty;
    const auto emptyBlock = bytesOf (empty);
    juce::MemoryInputStream in (emptyBlock, false);
    EXPECT_TRUE (NoteEdits::read (in, target));
    EXPECT_TRUE (target.edits.empty());

    target.edits = { { 1, 60.0f, -1.0f } };
    NoteEdits two;
    two.edits = { { 5, 61.0f, 10.0f }, { 2, 59.0f, -1.0f } }; // stored order is kept
    auto block = bytesOf (two);
    // 7 bytes end inside the 8-byte header and 31 of 32 end inside the second edit. In the latter
    // the first edit is complete, yet it must not reach the target.
    for (size_t cut : { (size_t) 7, block.getSize() - 1 })
    {
        juce::MemoryInputStream shortIn (block.getData(), cut, false);
        EXPECT_FALSE (NoteEdits::read (shortIn, target));
        EXPECT_EQ (target.edits.size(), 1u);
    }
    juce::MemoryInputStream full (block, false);
    EXPECT_TRUE (NoteEdits::read (full, target));
    EXPECT_EQ (target, two);
}

TEST (NoteModel, SetRemoveAndFindKeepTheListInNoteOrder)
{
    NoteEdits e;
    e.set ({ 4, 60.0f, -1.0f });
    e.set ({ 1, 62.0f, 5.0f });
    // Setting an id that is already present replaces its edit, so the list still holds two
    // entries.
    e.set ({ 4, 61.0f, 30.0f });
    ASSERT_EQ (e.edits.size(), 2u);
    EXPECT_EQ (e.edits[0].noteId, 1);
    EXPECT_EQ (e.edits[1], (NoteEdit { 4, 61.0f, 30.0f }));

    // A duplicate is pushed past set on purpose: find returns the first match, and remove must
    // take out both.
    e.edits.push_back ({ 4, 63.0f, -1.0f });
    EXPECT_EQ (e.find (4)->targetMidi, 61.0f);
    e.remove (4);
    ASSERT_EQ (e.edits.size(), 1u);
    EXPECT_EQ (e.find (4), nullptr);
}

TEST (NoteModel, RebindingFollowsTheBestOverlap)
{
    NoteAnalysis previous;
    previous.sampleRate = 48000.0;
    // The old note covers 1000 samples. In the first case the new notes share 400 and 600 with it,
    // so id 1 wins; in the second both share 400, below half, and the edit is dropped; sharing
    // exactly 500 still keeps it.
    previous.notes = { { 0, 1000, 2000, 60.0f, 0, 0, 0 } };
    auto next = [] (std::vector<std::pair<int, int>> spans) {
        NoteAnalysis a;
        a.sampleRate = 48000.0;
        int id = 0;
        for (auto [s, e] : spans)
            a.notes.push_back ({ id++, s, e, 60.0f, 0, 0, 0 });
        return a;
    };
    const struct
    {
        const char* what;
        NoteAnalysis next;
        int expectedId; // -1: dropped
    } cases[] = {
        { "600 against 400 samples", next ({ { 500, 1400 }, { 1400, 2600 } }), 1 },
        { "400 each, under half", next ({ { 0, 1400 }, { 1600, 3000 } }), -1 },
        { "exactly half", next ({ { 1500, 2500 } }), 0 },
        { "no notes", next ({}), -1 },
    };
    for (const auto& c : cases)
    {
        NoteEdits e;
        e.edits = { { 0, 62.0f, 15.0f }, { 9, 61.0f, -1.0f } }; // 9 is no note of the old analysis
        e.rebindTo (previous, c.next);
        if (c.expectedId < 0)
        {
            EXPECT_TRUE (e.edits.empty()) << c.what;
        }
        else
        {
            // A single remaining edit also shows that the one for id 9 was dropped.
            ASSERT_EQ (e.edits.size(), 1u) << c.what;
            // Only the id changes; the target pitch and the retune time carry over as they were.
            EXPECT_EQ (e.edits[0], (NoteEdit { c.expectedId, 62.0f, 15.0f })) << c.what;
        }
    }
}

TEST (NoteModel, CurveReadsInterpolateOnlyBetweenVoicedPoints)
{
    NoteAnalysis a;
    // At 150 the result is 60 + 0.5 * (62 - 60) = 61. At 250 a plain blend of 62 and the marker -1
    // would give 30.5, a pitch nobody sang, so one unvoiced neighbour makes the whole stretch
    // unvoiced.
    a.curve = { { 100, 60.0f }, { 200, 62.0f }, { 300, -1.0f }, { 400, 61.0f } };
    const struct
    {
        std::int64_t sample;
        float expected;
    } cases[] = {
        { 50, -1.0f },  // before the first point
        { 100, 60.0f }, // exactly on a point
        { 150, 61.0f }, // halfway between two voiced points
        { 250, -1.0f }, // next to an unvoiced point
        { 300, -1.0f },
        { 350, -1.0f },
        { 400, 61.0f },
        { 401, -1.0f }, // past the last point
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (a.curveMidiAt (c.sample), c.expected) << c.sample;
    EXPECT_NEAR (hzFromMidi (69.0), 440.0, 1e-12);
    EXPECT_NEAR (midiFromHz (220.0), 57.0, 1e-12);
}
