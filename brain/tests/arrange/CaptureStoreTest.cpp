// The capture store: segments of a capture folder on the host timeline, the
// index lines it reports, what it refuses to open, and reads from many threads.
#include "brain/analysis/WavPcm.h"
#include "brain/arrange/RenderCapture.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/LogCapture.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace vesk::brain::arrange;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
namespace tw = vesk::testing;

// Each value is computed from its index rather than summed up, so a test can write the same float
// expression and compare exactly. A step of 0 gives a constant signal, and the base keeps the
// signals of different segments apart.
std::vector<float> ramp (int n, float base, float step)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = base + step * (float) i;
    return v;
}

// Instance a holds 1000 to 1499 and 1300 to 1699 on the host timeline, so the two segments share
// 1300 to 1499; instance m is mono and starts at host zero.
TEST (CaptureStore, GapsOverlapsAndMono)
{
    tw::TempFolder temp;
    CaptureFolderWriter writer (temp.path());
    // The right channel is the negative of the left, so swapped or averaged channels show at once.
    // The first segment stays between 0.1 and 0.15 and the second starts at 0.5, so a sample also
    // tells which segment it came from.
    const auto a1l = ramp (500, 0.1f, 1e-4f), a1r = ramp (500, -0.1f, -1e-4f);
    const auto a2l = ramp (400, 0.5f, 1e-4f), a2r = ramp (400, -0.5f, -1e-4f);
    writer.write (CaptureInstance ("a", "Lead", 0, 48000.0, { tw::CaptureSegment::stereo (1000, a1l, a1r), tw::CaptureSegment::stereo (1300, a2l, a2r) }));
    const auto m = ramp (300, 0.2f, 1e-3f);
    writer.write (CaptureInstance ("m", "Mono", 1, 48000.0, { tw::CaptureSegment::mono (0, m) }));

    juce::StringArray errors;
    auto store = CaptureStore::open (temp.path(), errors);
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_EQ (store->instanceIds(), (std::set<juce::String> { "a", "m" }));
    ASSERT_NE (store->find ("a"), nullptr);
    EXPECT_EQ (store->find ("a")->trackName, "Lead");
    EXPECT_EQ (store->find ("a")->channels, 2);
    EXPECT_EQ (store->find ("zz"), nullptr);

    // The 9.0 is a value no segment holds: gaps have to be written as zeros, not just skipped.
    std::vector<float> left (900, 9.0f), right (900, 9.0f);
    // The window runs from 900 to 1799 and crosses every kind of stretch: silence up to 999, the
    // first segment up to 1299, the second up to 1699, then silence again.
    ASSERT_TRUE (store->readStereo ("a", 900, 900, left.data(), right.data()));
    for (int i = 0; i < 900; ++i)
    {
        const auto t = 900 + i;
        float l = 0.0f, r = 0.0f;
        // The second segment is tested first because both conditions hold from 1300 to 1499, and
        // there its samples are the expected ones.
        if (t >= 1300 && t < 1700)
            l = a2l[(size_t) (t - 1300)], r = a2r[(size_t) (t - 1300)]; // the later segment wins
        else if (t >= 1000 && t < 1500)
            l = a1l[(size_t) (t - 1000)], r = a1r[(size_t) (t - 1000)];
        // There is no tolerance here: the samples have to come back exactly as they were written.
        ASSERT_EQ (left[(size_t) i], l) << t;
        ASSERT_EQ (right[(size_t) i], r) << t;
    }
    std::vector<float> mono (10);
    // Host sample 1495 lies in the overlap, 195 samples into the second segment. The expected
    // value is its left sample, about 0.52; an average of both channels would be 0.
    ASSERT_TRUE (store->readMono ("a", 1495, 10, mono.data()));
    EXPECT_EQ (mono[0], a2l[195]);

    // A read may start before host zero. With a start of -5, output samples 0 to 4 are silence and
    // sample 5 is the first one of the segment.
    ASSERT_TRUE (store->readStereo ("m", -5, 20, left.data(), right.data()));
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (left[(size_t) i], i < 5 ? 0.0f : m[(size_t) (i - 5)]);
        // A mono capture fills both outputs with the same samples.
        EXPECT_EQ (right[(size_t) i], left[(size_t) i]);
    }

    EXPECT_EQ (store->coveredSamples ("a", 0, 5000), 700); // the overlap counted once
    // The end of the range is exclusive: 1200 to 1399 gives 200, although the second segment
    // covers 1300 to 1399 a second time.
    EXPECT_EQ (store->coveredSamples ("a", 1200, 1400), 200);
    EXPECT_EQ (store->coveredSamples ("a", 1400, 1400), 0);
    // A range whose end lies before its start counts as empty, not as a negative number.
    EXPECT_EQ (store->coveredSamples ("a", 2000, 1000), 0);
    EXPECT_EQ (store->coveredSamples ("zz", 0, 5000), 0);

    std::vector<float> untouched (4, 7.0f);
    // An unknown instance makes the read return false and leaves the caller's buffer as it was,
    // unlike a gap in a known instance, which succeeds with zeros.
    EXPECT_FALSE (store->readMono ("zz", 0, 4, untouched.data()));
    EXPECT_EQ (untouched, std::vector<float> (4, 7.0f));
}

TEST (CaptureStore, IndexLinesAndSilentSegments)
{
    tw::TempFolder temp, outside;
    CaptureFolderWriter writer (temp.path());

    // A deleted segment; a 16-bit one (silent, no line); and a 44-byte analysis segment.
    auto deleted = tw::CaptureSegment::mono (0, ramp (100, 0.1f, 0.0f));
    // The index still names the segment but its file is not written, which is what a deleted file
    // looks like to the store.
    deleted.writeFile = false;
    auto pcm = tw::CaptureSegment::mono (0, ramp (100, 0.25f, 0.0f));
    pcm.wav.encoding = tw::WavEncoding::pcm16;
    writer.write (CaptureInstance ("gone", "", 0, 48000.0, { deleted }));
    writer.write (CaptureInstance ("pcm", "", 0, 48000.0, { pcm }));

    tw::writeWav (temp.file ("src.wav"), { ramp (200, 0.3f, 1e-3f) }, 48000.0);
    const auto info = vesk::brain::wav::readInfo (temp.file ("src.wav"));
    // Frames 50 to 149 of the source go into the new file, so its first sample is 0.3 + 50 *
    // 0.001, about 0.35.
    ASSERT_TRUE (vesk::brain::wav::writeFloatSegment (temp.file ("src.wav"), info, { 50, 150 }, temp.file ("short-0001.wav")));
    // The index is written by hand because this segment file did not come from the folder writer.
    // It places the 100 frames at host sample 10.
    writer.writeIndexText ("short.json", R"({"version": 1, "instanceId": "short", "sampleRate": 48000, "segments": [{"file": "short-0001.wav", "hostStartSample": 10, "numSamples": 100}]})");

    // Names that lead out of the folder: never opened.
    tw::writeWav (outside.file ("secret.wav"), { ramp (100, 0.9f, 0.0f) }, 48000.0);
    // The link's own name has no folder part, so only the place it leads to shows that it is
    // outside.
    ASSERT_TRUE (outside.file ("secret.wav").createSymbolicLink (temp.file ("link.wav"), true));
    // Four segments, each unusable for its own reason: a relative path that climbs out, an
    // absolute path, the link, and a length of 0. The absolute path goes through the JSON writer
    // so that its quotes and backslashes are escaped.
    writer.writeIndexText ("out.json", "{\"instanceId\": \"out\", \"sampleRate\": 48000, \"segments\": [{\"file\": \"../x.wav\", \"numSamples\": 10}, {\"file\": "
                                           + juce::JSON::toString (outside.file ("secret.wav").getFullPathName()) + ", \"numSamples\": 10}, {\"file\": \"link.wav\", \"numSamples\": 10}, "
                                           "{\"file\": \"empty.wav\", \"numSamples\": 0}]}");
    writer.writeIndexText ("norate.json", R"({"instanceId": "x", "segments": []})");
    // A JSON file without an instance, and the unreadable one after it, yield neither an instance
    // nor an error line.
    writer.writeIndexText ("reference-song.json", R"({"version": 1, "name": "song"})");
    writer.writeIndexText ("broken.json", "{not json");

    // The log has to be captured before the store opens, since the lines checked below are logged
    // during open.
    vesk::testing::LogCapture log;
    juce::StringArray errors;
    auto store = CaptureStore::open (temp.path(), errors);
    // The order in which the folder's files are visited is not part of the contract, so the lines
    // are sorted before the comparison.
    errors.sort (false);
    // Segments are named by file name alone, never by a path from outside.
    EXPECT_EQ (errors, (juce::StringArray { "gone.json: segment file missing or empty: gone-0001.wav", "norate.json: missing instanceId or sampleRate",
                                            "out.json: segment file missing or empty: empty.wav", "out.json: segment file missing or empty: link.wav",
                                            "out.json: segment file missing or empty: secret.wav", "out.json: segment file missing or empty: x.wav" }));
    // The log holds the name as the index gave it, while the error line for the same segment has
    // only x.wav.
    EXPECT_TRUE (log.contains ("names a segment outside its capture folder (../x.wav)")) << log.all();
    EXPECT_TRUE (log.contains ("(link.wav)")) << log.all();
    // An instance stays listed even when none of its segments could be used; only the index
    // without a sample rate drops out.
    EXPECT_EQ (store->instanceIds(), (std::set<juce::String> { "gone", "out", "pcm", "short" }));
    EXPECT_TRUE (store->find ("gone")->segments.empty());

    // All three ids are known, so the reads succeed, and the 5.0 has to be overwritten with
    // silence.
    std::vector<float> left (100, 5.0f), right (100, 5.0f);
    for (const auto* id : { "gone", "pcm", "out" })
    {
        ASSERT_TRUE (store->readStereo (id, 0, 100, left.data(), right.data())) << id;
        EXPECT_EQ (left, std::vector<float> (100, 0.0f)) << id;
    }
    // Starting at host sample 10 lines the output up with the file: output 0 is source frame 50
    // and output 99 is source frame 149.
    ASSERT_TRUE (store->readMono ("short", 10, 100, left.data()));
    EXPECT_EQ (left[0], 0.3f + 50 * 1e-3f);
    EXPECT_EQ (left[99], 0.3f + 149 * 1e-3f);

    // A missing folder: an empty store and one line.
    errors.clear();
    auto none = CaptureStore::open (temp.file ("nowhere"), errors);
    EXPECT_EQ (errors, juce::StringArray { "session directory not found: " + temp.file ("nowhere").getFullPathName() });
    EXPECT_TRUE (none->instanceIds().empty());
}

TEST (CaptureStore, SameIdTwiceKeepsOneIndexWhole)
{
    tw::TempFolder temp;
    CaptureFolderWriter writer (temp.path());
    // The two indexes differ in name, segment count and sample rate, so the result shows which one
    // was kept and whether anything was mixed in from the other.
    auto first = CaptureInstance ("dup", "First", 0, 48000.0, { tw::CaptureSegment::mono (0, ramp (10, 0.1f, 0.0f)), tw::CaptureSegment::mono (100, ramp (10, 0.1f, 0.0f)) });
    first.indexName = "a.json";
    auto second = CaptureInstance ("dup", "Second", 0, 44100.0, { tw::CaptureSegment::mono (500, ramp (10, 0.2f, 0.0f)) });
    second.indexName = "b.json";
    // Default segment names are built from the instance id, which both share, so the second
    // capture needs its own file name to keep from writing over the first one's.
    second.segments[0].fileName = "b-0001.wav";
    writer.write (first);
    writer.write (second);

    juce::StringArray errors;
    auto store = CaptureStore::open (temp.path(), errors);
    ASSERT_EQ (store->instanceIds().size(), 1u);
    const auto* dup = store->find ("dup");
    // Whichever index is read later replaces the earlier one wholly.
    const bool firstWon = dup->trackName == "First";
    // Merged indexes would give three segments. The count and the rate must both belong to the
    // index whose track name was found.
    EXPECT_EQ (dup->segments.size(), firstWon ? 2u : 1u);
    EXPECT_EQ (dup->sampleRate, firstWon ? 48000.0 : 44100.0);
}

TEST (CaptureStore, ReadsFromManyThreadsAgree)
{
    tw::TempFolder temp;
    CaptureFolderWriter writer (temp.path());
    const auto l = ramp (48000, -0.5f, 2e-5f), r = ramp (48000, 0.5f, -2e-5f);
    writer.write (CaptureInstance ("a", "A", 0, 48000.0, { tw::CaptureSegment::stereo (0, l, r) }));
    // The mono capture begins at 24000, so reads of b fall before it, across its start or inside
    // it.
    writer.write (CaptureInstance ("b", "B", 0, 48000.0, { tw::CaptureSegment::mono (24000, l) }));
    juce::StringArray errors;
    auto store = CaptureStore::open (temp.path(), errors);

    // The workers only count mismatches, in an atomic because all eight add to it; the one
    // expectation runs on the test thread after the joins.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t] {
            std::vector<float> a (96), b (96);
            // Seeding with the thread number gives each thread its own positions, the same ones on
            // each run.
            juce::Random random (t);
            for (int i = 0; i < 300; ++i)
            {
                // The largest start is 46999, so a read ends at 47094 at the latest and the index
                // into the 48000 expected samples stays in range.
                const auto start = (juce::int64) random.nextInt (47000);
                // Parity picks the kind of read and every third pass picks b, so each thread goes
                // through all four pairings within six passes.
                const bool stereo = (i + t) % 2 == 0;
                const juce::String id = (i % 3 == 0) ? "b" : "a";
                if (stereo)
                    store->readStereo (id, start, 96, a.data(), b.data());
                else
                    store->readMono (id, start, 96, a.data());
                for (int k = 0; k < 96; ++k)
                {
                    const auto n = start + k;
                    // Both kinds of read put the left channel in the first buffer, so one expected
                    // value serves both. Instance b is silent before 24000 and then starts at the
                    // first sample of the ramp.
                    const float expected = id == "a" ? l[(size_t) n] : (n >= 24000 ? l[(size_t) (n - 24000)] : 0.0f);
                    if (a[(size_t) k] != expected)
                        ++mismatches;
                }
                // Coverage queries run among the reads so that both kinds of call meet on the one
                // shared store.
                store->coveredSamples (id, start, start + 96);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (mismatches.load(), 0);
}
} // namespace
