/*
 * Checks how track names are matched to the shortened names on a surface's strips, and how signs
 * of a second surface are recognised. Name scores come first, then placing a track by the order of
 * all names, then working out how far a bank move really went. The detector tests feed timestamps
 * by hand, in milliseconds, so the edges of its time windows can be tested without waiting.
 */
#include "brain/logic/mcu/SurfaceAlignment.h"

#include <gtest/gtest.h>

using namespace vesk::brain::mcu;

TEST (SurfaceAlignment, MatchesShownNames)
{
    struct Row
    {
        const char* wanted;
        const char* shown;
        // 2 is the same name once normalised, 1 a plausible shortening or extension, 0 no match.
        int score;
        const char* why;
    };
    // The six-character minimum applies to shown shortenings, not to a wanted name that begins the
    // shown one: "Vox" against "Vox 2" still scores 1 with three letters.
    const Row rows[] = {
        { "Lead Vocal", "LeadVoc", 1, "the shown 7 letters begin the wanted name" },
        { "Vox", "Vox", 2, "the same name" },
        { "vox!", "VOX", 2, "case and punctuation do not count" },
        { "Vox", "Vox 2", 1, "the wanted name begins the shown one" },
        { "Piano", "Pno", 0, "shortenings under six characters are not trusted" },
        { "Background Vocals", "BkgdVcl", 1, "a shortening of seven characters" },
        { "Vox", "", 0, "an empty shown name" },
        { "", "Vox", 0, "an empty wanted name" },
        { "Vox Double", "VoxD", 0, "a cut under six characters is not trusted" },
        { "Guitars", "Bass", 0, "unrelated names" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (matchTrackName (row.wanted, row.shown), row.score) << row.why;

    // An empty text is refused explicitly, although its letters would trivially occur in order in
    // anything.
    EXPECT_FALSE (couldAbbreviate ("Vox", ""));
    EXPECT_FALSE (couldAbbreviate ("", ""));
    EXPECT_TRUE (couldAbbreviate ("Vox Dbl", "VoxDbl"));
    EXPECT_FALSE (couldAbbreviate ("Vox", "VoxDbl"));
    // Letters are lowered, digits kept, and spaces, punctuation and the two non-ASCII bytes
    // dropped.
    EXPECT_EQ (normalised ("Bus 1 - Vocals \xc3\xa9!"), "bus1vocals");
}

TEST (SurfaceAlignment, PlacesATrackOnlyWhenEveryBestAlignmentAgrees)
{
    const std::vector<std::string> tracks { "Kick", "Snare", "Vox", "Vox Dbl" };
    const std::vector<std::string> strips { "Kick", "Snare", "Bus 1", "Vox", "VoxDbl" };
    // The result is a strip index, not a track index. "Bus 1" matches no track and is skipped, so
    // track 2 lands on strip 3. "Vox" also begins "VoxDbl", but taking that strip would leave none
    // for "Vox Dbl".
    EXPECT_EQ (alignTrackToSurface (tracks, strips, 2), 3);
    EXPECT_EQ (alignTrackToSurface (tracks, strips, 3), 4);
    EXPECT_EQ (alignTrackToSurface (tracks, strips, 0), 0);

    // Two strips fit the track equally well.
    EXPECT_EQ (alignTrackToSurface ({ "Vox" }, { "Vox", "Vox" }, 0), std::nullopt);
    // No strips, a track index past either end, or no tracks all give no position.
    EXPECT_EQ (alignTrackToSurface (tracks, {}, 0), std::nullopt);
    EXPECT_EQ (alignTrackToSurface (tracks, strips, 4), std::nullopt);
    EXPECT_EQ (alignTrackToSurface (tracks, strips, -1), std::nullopt);
    EXPECT_EQ (alignTrackToSurface ({}, strips, 0), std::nullopt);

    // A track no strip shows stays unplaced, and the others still place.
    const std::vector<std::string> withHidden { "Kick", "Shaker", "Snare" };
    EXPECT_EQ (alignTrackToSurface (withHidden, { "Kick", "Snare" }, 1), std::nullopt);
    // Snare is track 2 but strip 1, because the track missing from the surface takes up no strip.
    EXPECT_EQ (alignTrackToSurface (withHidden, { "Kick", "Snare" }, 2), 1);

    // Order decides between two equal names: the second Vox track sits on the
    // second Vox strip.
    EXPECT_EQ (alignTrackToSurface ({ "Vox", "Kick", "Vox" }, { "Vox", "Kick", "Vox" }, 2), 2);
}

TEST (SurfaceAlignment, InfersTheRealShiftOfABankMove)
{
    const StripNames before { "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8" };
    // At the end of the mixer a move right of 8 shifted by 3: the last five
    // names before are the first five after.
    const StripNames afterThree { "T4", "T5", "T6", "T7", "T8", "T9", "T10", "T11" };
    // The arguments are the names before, the names after, the direction and the requested
    // distance. The result is a distance without sign, so the move left below also gives 3.
    EXPECT_EQ (inferShift (before, afterThree, +1, 8), 3);
    // The same seen from the other side: a move left.
    EXPECT_EQ (inferShift (afterThree, before, -1, 8), 3);

    const StripNames unrelated { "A", "B", "C", "D", "E", "F", "G", "H" };
    // Without a common name there is no evidence of a shorter move, so the requested distance is
    // returned, here 8 and then 1.
    EXPECT_EQ (inferShift (before, unrelated, +1, 8), 8);
    EXPECT_EQ (inferShift (before, unrelated, +1, 1), 1);

    // An overlap of empty names says nothing.
    const StripNames sparse { "T1", "", "", "", "", "", "", "" };
    const StripNames empty {};
    // Shifted by one, seven empty names would line up with seven empty names; that must not pass
    // for a move of 1.
    EXPECT_EQ (inferShift (sparse, empty, +1, 8), 8);
}

TEST (SurfaceAlignment, DetectorCountsResetsInTheirWindow)
{
    DuplicateSurfaceDetector detector;
    EXPECT_EQ (detector.problem (0), "");
    // Three resets are needed, so the two at 0 and 10000 raise nothing. At 30000 the first one
    // still counts; at 31000 it has dropped out and only two are left.
    detector.noteSurfaceReset (0);
    detector.noteSurfaceReset (10000);
    EXPECT_EQ (detector.problem (10000), "");
    detector.noteSurfaceReset (20000);
    EXPECT_EQ (detector.problem (30000), DuplicateSurfaceDetector::advice());
    EXPECT_EQ (detector.problem (31000), "");
    // The full text is pinned, so a change to the advice has to be made here too.
    EXPECT_EQ (DuplicateSurfaceDetector::advice(),
               "Logic has two Mackie Control devices on Vesk Control; remove 'Mackie Control #2' in Logic > Control Surfaces > Setup");
}

TEST (SurfaceAlignment, DetectorSeesAlternatingBanks)
{
    const StripNames a { "Kick", "Snare" };
    const StripNames b { "Vox", "Bass" };

    {
        DuplicateSurfaceDetector detector;
        // Alternates a and b and ends on a at 4000, so the sixth snapshot, b at 5000, completes
        // the pattern.
        for (int k = 0; k < 5; ++k)
            detector.noteIdleNames (k * 1000, k % 2 == 0 ? a : b);
        EXPECT_EQ (detector.flipFlopAtMs, -1) << "five snapshots are not enough";
        detector.noteIdleNames (5000, b);
        EXPECT_EQ (detector.flipFlopAtMs, 5000);
        // The finding holds for 60000 ms after the flip-flop, with the last millisecond included.
        EXPECT_TRUE (detector.interleaved (65000));
        EXPECT_FALSE (detector.interleaved (65001));
        EXPECT_EQ (detector.problem (6000), DuplicateSurfaceDetector::advice());
    }
    {
        DuplicateSurfaceDetector detector;
        // The same six alternations, but spread too far apart in time to count.
        for (int k = 0; k < 6; ++k)
            detector.noteIdleNames (k * 5000, k % 2 == 0 ? a : b);
        EXPECT_EQ (detector.flipFlopAtMs, -1) << "six snapshots over 25 seconds";
    }
    {
        DuplicateSurfaceDetector detector;
        detector.noteIdleNames (0, a);
        detector.noteIdleNames (100, a);
        EXPECT_EQ (detector.idleNames.size(), 1u) << "a repeated snapshot is not recorded";
    }
}

TEST (SurfaceAlignment, DetectorHoldsAForeignLcdWriteForAMinute)
{
    DuplicateSurfaceDetector detector;
    // Model 0x14 is the surface's own, so a write addressed to it is no sign of another unit; 0x15
    // is.
    detector.noteForeignLcdWrite (1000, 0x14);
    EXPECT_FALSE (detector.interleaved (1000));
    detector.noteForeignLcdWrite (1000, 0x15);
    EXPECT_TRUE (detector.interleaved (1000));
    EXPECT_TRUE (detector.interleaved (61000));
    EXPECT_FALSE (detector.interleaved (61001));
    EXPECT_EQ (detector.problem (61001), "");
}
