/*
 * Drives the offline capture through a scripted Logic: the fake exporter writes WAV files
 * described by a list, and the capture matches them to plug-in instances, cuts them into segments
 * and writes a JSON index per instance. The fixture owns the temporary session folder, the
 * warnings and the progress texts that the tests read afterwards. A test fills the file list first
 * and then runs the attempt, because the exporter reads that list when the capture calls it.
 * Results are checked as a reason text, as files on disk and by reading the folder back through
 * the analysis loader.
 */
#include "brain/jobs/JobCaptureExport.h"
#include "brain/jobs/JobCapture.h"

#include "brain/Session.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/FakeLogicMixer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using vesk::brain::mixtest::instanceWith;

// One exported track: its file name, rate, channels, bits and where it sounds (seconds).
struct ExportFile
{
    juce::String name;
    double rate = 48000.0;
    int channels = 2;
    int bits = 32;
    double seconds = 2.0;
    // Ranges count from the file's start. An empty list leaves the file silent, which is how the
    // Pad track below is made.
    std::vector<std::pair<double, double>> sounding { { 0.0, 1.0 } };
};

// Returns false when the stream, the writer or the write fails, so the exporter can leave that
// file out of its answer. The writer is destroyed on return, which completes the WAV header, so
// the file can be read as soon as this returns true.
bool writeExport (const juce::File& file, const ExportFile& spec)
{
    const auto frames = (int) (spec.seconds * spec.rate);
    juce::AudioBuffer<float> audio (spec.channels, frames);
    audio.clear();
    // Each range gets a sine with a peak of 0.25, and the channel number shifts its phase so that
    // the channels differ. The end is held at the file's last frame; the default range up to 1.0 s
    // at 48000 Hz fills samples 0 to 47999.
    for (const auto& [from, to] : spec.sounding)
        for (int c = 0; c < spec.channels; ++c)
            for (int i = (int) (from * spec.rate); i < std::min (frames, (int) (to * spec.rate)); ++i)
                audio.setSample (c, i, 0.25f * (float) std::sin (0.05 * i + c));
    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    // The writer takes over the released stream, so from here the file is closed by destroying the
    // writer.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.release(), spec.rate, (unsigned) spec.channels, spec.bits, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// Members are built in this order and later ones use earlier ones: jobs is given the session, the
// mixer, the fake Logic and a path inside the temporary folder, so it has to stay below them.
struct Export : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    JobEnvironment jobs { session, mixer, logic, temp.file ("data/VeskEQ/Sessions"), {} };
    juce::File folder = temp.file ("data/VeskEQ/Sessions/s-1");
    std::vector<ExportFile> files;
    juce::StringArray warnings;
    // Grows over a whole test: run() empties the warnings but not this list, so a test that
    // compares it exactly has to run once.
    juce::StringArray progress;

    Export()
    {
        // XDG_DATA_HOME is where Linux programs look for user data; pointing it at the temporary
        // folder keeps such lookups inside the test.
        env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString());
        folder.createDirectory();
        // Reads the list at the time of the call and answers with the files that were written, so
        // a test can change the list between runs, and an empty list acts as an export that
        // produced nothing.
        logic.exporter = [this] (const juce::File& into)
        {
            std::vector<juce::File> written;
            for (const auto& f : files)
                if (writeExport (into.getChildFile (f.name), f))
                    written.push_back (into.getChildFile (f.name));
            return written;
        };
    }

    // Gives an instance the metrics of a plug-in that has played: a timeline with tempo and
    // signature, and the time of the report. The signature is pasted in as raw JSON members, so a
    // test can drop one or send 0. The larger the time, the newer the report.
    static Instance played (Instance instance, double bpm = 120.0, const juce::String& signature = R"("timeSigNum": 4, "timeSigDen": 4)",
                            std::int64_t at = 1)
    {
        instance.metrics = juce::JSON::parse (R"({"timeline": {"bpm": )" + juce::String (bpm) + ", " + signature + "}}");
        instance.metricsAt = at;
        return instance;
    }

    // Runs one attempt into the shared folder, which is not emptied here, so indexes from an
    // earlier run in the same test remain unless the test removes them.
    ExportCapture::Attempt run (const std::vector<Instance>& instances)
    {
        warnings.clear();
        JobContext ctx;
        ctx.progress = [this] (const juce::String& t) { progress.add (t); };
        return ExportCapture (jobs).run (instances, folder, ctx, warnings);
    }
};

TEST_F (Export, TracksMatchTheirFilesOrTheAttemptSaysWhy)
{
    struct Row
    {
        const char* what;
        std::vector<juce::String> files;
        std::vector<std::pair<const char*, bool>> tracks; // name, muted in Logic
        std::vector<juce::String> instanceTracks;
        const char* reason;    // empty: success
        juce::StringArray captured; // instance ids with an index
    };
    const Row rows[] = {
        { "exact keys: Vox and Vox 2", { "Vox.wav", "Vox 2.wav" }, {}, { "Vox", "Vox 2" }, "", { "i0", "i1" } },
        { "a base key with one file", { "Bass_03.wav" }, {}, { "Bass" }, "", { "i0" } },
        { "a base key with two files is never guessed", { "Vox_1.wav", "Vox_2.wav" }, {}, { "Vox" },
          "Logic's export has no file for Vox (files: Vox_1.wav, Vox_2.wav)", {} },
        { "a muted track without a file is left out", { "Keys.wav" }, { { "Pad", true } }, { "Keys", "Pad" }, "", { "i0" } },
        { "all muted", { "Other.wav" }, { { "Pad", true } }, { "Pad" }, "every track is muted, so Logic exported nothing to capture", {} },
        { "an unnamed track", { "Keys.wav" }, {}, { "Keys", "" }, "Logic's export has no file for an unnamed track (files: Keys.wav)", {} },
        { "only the Stereo Out", { "Keys.wav" }, {}, { "Stereo Out" }, "there is no track plug-in to capture", {} },
    };
    for (const auto& row : rows)
    {
        // An index left by the row before would count as captured, so every row starts with an
        // empty folder.
        folder.deleteRecursively();
        folder.createDirectory();
        files.clear();
        for (const auto& name : row.files)
            files.push_back ({ name });
        std::vector<FakeLogicSession::Track> tracks;
        for (const auto& [name, isMuted] : row.tracks)
        {
            FakeLogicSession::Track t;
            t.name = name;
            t.muted = isMuted;
            tracks.push_back (t);
        }
        logic.setTracks (tracks);
        std::vector<Instance> instances;
        // Ids follow the position in the row, i0, then i1, which is what the captured list names.
        // All get mode 1, the Stereo Out as well, so in its row the track name is what excludes
        // it.
        for (std::size_t i = 0; i < row.instanceTracks.size(); ++i)
            instances.push_back (played (instanceWith ("i" + juce::String ((int) i), row.instanceTracks[i], 1)));

        const auto attempt = run (instances);
        EXPECT_EQ (attempt.ok, juce::String (row.reason).isEmpty()) << row.what << ": " << attempt.reason;
        EXPECT_EQ (attempt.reason, row.reason) << row.what;
        juce::StringArray indexed;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
            indexed.add (f.getFileNameWithoutExtension());
        // Directory listings come in no fixed order, while the expected ids are ascending.
        indexed.sort (false);
        EXPECT_EQ (indexed, row.captured) << row.what;
        // The temporary export folder has to go on success and on failure alike.
        EXPECT_FALSE (folder.getChildFile ("export").exists()) << row.what;
    }
}

// Lead Vox and lead-vox differ in case and punctuation yet mean the same file, so two instances
// compete for it and one gets the index. With neither processing audio the higher registration
// serial wins, b with 2 over a with 1. Processing audio outranks the serial, which then picks a.
TEST_F (Export, OneInstancePerTrackName)
{
    files = { { "Lead Vox.wav" } };
    auto first = played (instanceWith ("a", "Lead Vox", 0));
    auto second = played (instanceWith ("b", "lead-vox", 0));
    first.registrationSerial = 1;
    second.registrationSerial = 2;
    ASSERT_TRUE (run ({ first, second }).ok);
    EXPECT_TRUE (folder.getChildFile ("b.json").existsAsFile()); // the later registered
    EXPECT_FALSE (folder.getChildFile ("a.json").existsAsFile());

    folder.getChildFile ("b.json").deleteFile();
    first.processing = true; // the one processing audio wins
    ASSERT_TRUE (run ({ first, second }).ok);
    EXPECT_TRUE (folder.getChildFile ("a.json").existsAsFile());
}

TEST_F (Export, SegmentsAndIndexesAsThePlugInWritesThem)
{
    // Bars 1-8 and from bar 40 at 120 BPM (2 s a bar), at 8 kHz to keep it small; a silent track; 16-bit mono.
    files = { { "Vox.wav", 8000.0, 2, 32, 82.0, { { 0.0, 16.0 }, { 78.0, 80.0 } } },
              { "Pad.wav", 48000.0, 2, 32, 3.0, {} },
              { "Gtr.wav", 44100.0, 1, 16, 2.0, { { 0.5, 1.0 } } } };
    auto vox = played (instanceWith ("vox", "Vox", 0));
    // The plug-in's 48000 Hz disagrees with the 8000 Hz file, which must give a warning while the
    // sample positions follow the file.
    vox.sampleRate = 48000.0;
    const auto attempt = run ({ vox, played (instanceWith ("pad", "Pad", 1)), played (instanceWith ("gtr", "Gtr", 1)),
                                played (instanceWith ("out", "Stereo Out", 2)) });
    ASSERT_TRUE (attempt.ok) << attempt.reason;
    EXPECT_EQ (progress, juce::StringArray { "Having Logic export every track..." });
    EXPECT_FALSE (folder.getChildFile ("export").exists());

    const auto& r = attempt.result;
    EXPECT_EQ (r["sessionDir"].toString(), folder.getFullPathName());
    EXPECT_EQ (r["method"].toString(), "export");
    EXPECT_EQ (r["endedBecause"].toString(), "Logic exported every track");
    EXPECT_EQ ((double) r["capturedBars"], 43.5); // the vox's last segment ends 7 s after its sound: 87 s, past the file's end
    // Three of the four instances: the Stereo Out gets a warning in place of an entry.
    ASSERT_EQ (r["instances"].size(), 3);

    EXPECT_TRUE (warnings.contains (juce::String (juce::CharPointer_UTF8 ("Vox \u00b7 Vocal runs at 48000 Hz but Logic exported 8000 Hz; the export's rate is used."))))
        << warnings.joinIntoString ("\n");
    EXPECT_TRUE (warnings.contains ("The Stereo Out has no capture in an offline export (Logic exports tracks, not the master); the master's "
                                    "loudness is measured from the tracks instead."));

    juce::StringArray notes;
    // Reads the folder with the loader of the analysis, so index and segments are checked against
    // the code that consumes them.
    const auto captures = analysis::loadSession (folder, {}, notes);
    ASSERT_EQ (captures.size(), 3u) << notes.joinIntoString ("\n");
    std::map<juce::String, analysis::InstanceCapture> byId;
    for (const auto& c : captures)
        byId[c.instanceId] = c;

    const auto& v = byId["vox"];
    ASSERT_EQ (v.segments.size(), 2u); // the silence between is longer than eight seconds
    EXPECT_EQ (v.segments[0].hostStartSample, 0);
    EXPECT_NEAR ((double) v.segments[0].numSamples, (16.0 + 7.0) * 8000.0, 2.0);
    // 77 s at 8000 Hz is sample 616000. At 120 BPM two quarter notes pass each second, so the same
    // point is quarter note 154.
    EXPECT_NEAR ((double) v.segments[1].hostStartSample, 77.0 * 8000.0, 2.0);
    EXPECT_NEAR (*v.segments[1].ppqStart, 77.0 * 2.0, 0.01);
    EXPECT_EQ (*v.segments[1].bpm, 120.0);
    EXPECT_EQ (byId["pad"].segments.size(), 1u); // silent: the whole file
    EXPECT_EQ (byId["pad"].segments[0].numSamples, 144000);
    EXPECT_EQ (byId["gtr"].sampleRate, 44100.0);

    // The segments read back through both readers; the index has CRLF lines and the keys in order.
    vesk::brain::wav::Info info;
    std::vector<std::vector<float>> channels;
    ASSERT_TRUE (vesk::brain::wav::readAll (byId["gtr"].segments[0].file, info, channels));
    EXPECT_EQ (info.channels, 1);
    // The exported file was 16-bit integer; the segment holds float samples all the same.
    EXPECT_TRUE (info.isFloat);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (byId["gtr"].segments[0].file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // JUCE's reader and the project's own must find the same length, which fails when the sizes in
    // the header do not match the data.
    EXPECT_EQ (reader->lengthInSamples, info.frames);
    const auto text = folder.getChildFile ("gtr.json").loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With each CRLF pair removed, a line feed that is left over would be a bare one.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    // Copies the properties, because the parsed object dies at the end of this statement and a
    // reference would dangle. JUCE keeps properties in the order they were read, so the names show
    // the order in the file.
    const auto keys = juce::JSON::parse (text).getDynamicObject()->getProperties();
    juce::StringArray names;
    for (const auto& p : keys)
        names.add (p.name.toString());
    EXPECT_EQ (names.joinIntoString (","), "version,instanceId,trackName,mode,sampleRate,channels,segments");
    EXPECT_EQ (folder.getChildFile ("gtr-0001.wav").existsAsFile(), true);
}

// A plug-in's last report gives the tempo when there is one, and the control bar fills in when
// there is none; without either, the attempt fails and names both causes. Tempo changes reported
// by Logic stop the attempt in both cases.
TEST_F (Export, TheTempoComesFromThePlugInsOrTheControlBar)
{
    files = { { "Keys.wav" } };
    const auto keys = instanceWith ("k", "Keys", 1);

    // 92 BPM in 6/8; the last flag says whether the project has tempo changes.
    logic.setTempo (LogicTempo { true, {}, 92.0, 6, 8, false });
    ASSERT_TRUE (run ({ keys }).ok);
    EXPECT_TRUE (warnings.contains ("Tempo 92.00 BPM, 6/8 was read from Logic's control bar because no plug-in had played yet."));
    juce::StringArray notes;
    auto captures = analysis::loadSession (folder, {}, notes);
    ASSERT_EQ (captures.size(), 1u);
    EXPECT_EQ (*captures[0].segments[0].bpm, 92.0);
    EXPECT_EQ (captures[0].segments[0].timeSigNum, 6);
    EXPECT_EQ (captures[0].segments[0].timeSigDen, 8);

    // A plug-in's timeline reporting signature 0 reads as 4/4.
    const auto tempo = ExportCapture::lastKnownTempo ({ played (keys, 100.0, R"("timeSigNum": 0, "timeSigDen": 8)") });
    ASSERT_TRUE (tempo.has_value());
    EXPECT_EQ (tempo->bpm, 100.0);
    // A numerator of 0 discards the whole signature, so the 8 sent with it does not survive as
    // 4/8.
    EXPECT_EQ (tempo->timeSigNum, 4);
    EXPECT_EQ (tempo->timeSigDen, 4);
    // The newer report, at time 9, wins with 90 BPM over the one at time 5.
    EXPECT_EQ (ExportCapture::lastKnownTempo ({ played (keys, 100.0, "\"timeSigNum\": 3", 5), played (keys, 90.0, "\"timeSigNum\": 4", 9) })->bpm, 90.0);
    EXPECT_FALSE (ExportCapture::lastKnownTempo ({ keys }).has_value());

    // Tempo changes are refused even when a plug-in knows a tempo, as long as Logic can be asked.
    logic.setTempo (LogicTempo { true, {}, 92.0, 4, 4, true });
    EXPECT_EQ (run ({ played (keys) }).reason, "the project has tempo changes, which an offline export cannot place; play it instead");
    EXPECT_EQ (run ({ keys }).reason, "the project has tempo changes, which an offline export cannot place; play it instead");
    logic.setTempo (std::nullopt); // a failed read keeps the plug-in's tempo
    EXPECT_TRUE (run ({ played (keys) }).ok);
    EXPECT_EQ (run ({ keys }).reason, "no plug-in has seen the transport yet (it has not played since Logic started), and Logic's control "
                                      "bar tempo could not be read: Not supported.");
}

// An exporter that returns no files counts as a failed export, and the text about it is carried
// into the reason.
TEST_F (Export, TheExportFailingIsAReason)
{
    files = {};
    const auto attempt = run ({ played (instanceWith ("k", "Keys", 1)) });
    EXPECT_FALSE (attempt.ok);
    EXPECT_EQ (attempt.reason, "Logic's export did not run: Logic wrote no files.");
    EXPECT_FALSE (folder.getChildFile ("export").exists());
}

// An index must not name segments that do not exist, so a failed segment write ends with no ranges
// and no JSON. The same source then goes into a folder that exists, which shows that the folder
// was the cause. Its sounds at 0 to 1 s and 15 to 16 s lie far enough apart to become two
// segments.
TEST_F (Export, AnUnwritableSegmentLeavesNoIndex)
{
    const auto source = temp.file ("Keys.wav");
    ASSERT_TRUE (writeExport (source, { "Keys.wav", 48000.0, 2, 32, 20.0, { { 0.0, 1.0 }, { 15.0, 16.0 } } }));
    const auto info = vesk::brain::wav::readInfo (source);
    // A capture folder that is gone: the first segment cannot be written.
    const auto gone = temp.file ("gone");
    const auto ranges = ExportCapture::writeCapture (source, info, gone, "k", "Keys", Role::Track, {});
    EXPECT_TRUE (ranges.empty());
    EXPECT_FALSE (gone.getChildFile ("k.json").exists());
    EXPECT_EQ (ExportCapture::writeCapture (source, info, folder, "k", "Keys", Role::Track, {}).size(), 2u);
    EXPECT_TRUE (folder.getChildFile ("k.json").existsAsFile());
}

// Folder names carry a time stamp, so two choices within one second collide and the later one
// takes the suffix -2, then -3. Choosing reserves nothing: the caller has to create the folder
// before the next choice sees the name as taken.
TEST_F (Export, NewCaptureFoldersTakeTheNextFreeName)
{
    const SongCapture capture (jobs);
    const auto first = capture.newSessionDir();
    EXPECT_TRUE (first.getFileName().startsWith ("s-"));
    EXPECT_FALSE (first.exists()); // choosing creates nothing
    const auto stamp = first.getFileName();
    first.createDirectory();
    auto second = capture.newSessionDir();
    // A later second gives a new stamp without a suffix, so the expectations below would not
    // apply.
    if (! second.getFileName().startsWith (stamp))
        GTEST_SKIP() << "the clock moved to the next second";
    EXPECT_EQ (second.getFileName(), stamp + "-2");
    // A plain file occupies the name just as a folder does, so the search for a free name has to
    // skip both.
    second.replaceWithText ("a plain file in the way");
    EXPECT_EQ (capture.newSessionDir().getFileName(), stamp + "-3");
}
} // namespace
