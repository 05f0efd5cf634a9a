/*
 * Runs the duplicate_track tool from call to undo against a fake Logic, a fake mixer and fake
 * plug-ins. The tool writes the source's captured audio to a WAV file, makes a track, imports the
 * file and inserts VeskEQ; the rig's callback then connects a fake plug-in, which receives the
 * source's settings. The tests read the JSON result, the file, the messages to that plug-in and
 * the recorded changes. A call that stops before the track exists must record nothing, and one
 * that stops after it must leave a change that undo can take back. UncapturedRig removes the
 * prepared capture, so the tool has to record first.
 */
#include "DeskRig.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/jobs/JobArrange.h"
#include "testing/CaptureFolderWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
namespace capture = vesk::testing;

namespace
{
// The rate of the captured takes and of the fake exports, which the duplicate's file must keep.
constexpr double rate = 48000.0;

// step is in radians per sample, so 0.01 at 48000 is about 76 Hz. Each take and channel below gets
// its own level and step, so a swapped channel or a misplaced take shows up as differing samples.
std::vector<float> tone (int n, float level, double step)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = level * (float) std::sin (step * i);
    return out;
}

// A desk whose Logic has the source track, a capture of it in the workspace and
// a VeskEQ that connects on every new track at once (unless told otherwise).
struct DuplicateRig : DeskRig
{
    juce::File folder = support.file ("Sessions/s-1");
    std::shared_ptr<FakePlugin> source;
    // Null until VeskEQ lands on a new track, and still null after that when connects is false, so
    // only a test whose call got that far may use it.
    std::shared_ptr<FakePlugin> copy;
    // This and copyMode are read when VeskEQ is inserted, not when the rig is built, so a case can
    // still change them before it calls the tool.
    bool connects = true;
    FakePlugin::Mode copyMode = FakePlugin::Mode::Confirm;
    juce::StringArray progress;

    DuplicateRig()
    {
        source = add ("lead", "Lead", 0, R"({"retuneSpeed": 35, "hpfFreq": 110})");
        // One map is empty and the other has one span. Both must reach the copy, the empty one as
        // a message without spans.
        source->reportMetrics ("levelMap", json ("[]"));
        source->reportMetrics ("paramMap", json (R"([{"startBar": 5, "endBar": 9, "param": "outputGain", "value": -3}])"));
        add ("keys", "Keys", 1, R"({"width": 140})");
        logic.setTracks ({ logicTrack ("Lead"), logicTrack ("Keys") });
        // The callback keeps this, so the rig must not be copied or moved after it is built.
        logic.onVeskEqInserted = [this] (const FakeLogicSession::Track& t) {
            if (! connects)
                return;
            copy = add ("copy", t.name, 0);
            copy->mode = copyMode;
        };
        // Lead sits away from 0 dB and centre, so a copy that took over its fader and pan can be
        // told from one left where new tracks start.
        mixer.strips = { strip ("Lead", 0, -4.5f, 0.3f), strip ("Keys", 1) };

        // Two stereo takes with a gap, then a mono one past two whole blocks.
        capture::CaptureFolderWriter writer (folder);
        // The takes cover host samples 1000 to 3000, 70000 to 70500 and 140000 to 143000. The
        // duplicate is therefore 143000 samples long, with silence before and between the takes.
        writer.write (capture::CaptureInstance ("lead", "Lead", 0, rate,
                                                { capture::CaptureSegment::stereo (1000, tone (2000, 0.5f, 0.01), tone (2000, 0.25f, 0.02)),
                                                  capture::CaptureSegment::stereo (70000, tone (500, 0.4f, 0.03), tone (500, 0.1f, 0.05)),
                                                  capture::CaptureSegment::mono (140000, tone (3000, 0.3f, 0.07)) }));
        // Makes this the workspace's current capture; without one the tool would record Lead
        // first.
        tools.workspace().begin (folder);
    }

    // changes and progress add up over the calls made on one rig, which is why the table tests
    // build a new rig for each case. Without a cancelled flag the call cannot be cancelled.
    juce::var run (const juce::String& args, const std::atomic<bool>* cancelled = nullptr)
    {
        return tools.call ("duplicate_track", json (args), changes, [this] (const juce::String& t) { progress.add (t); },
                           cancelled);
    }

    // A track made in the fake Logic brings no strip to the fake mixer. A test that expects the
    // fader and pan to be copied must add one first, under the exact name the tool will choose.
    void addCopyStrip (const juce::String& name) { mixer.strips.push_back (strip (name, 2)); }
};

// The file as JUCE's own WAV reader reads it.
std::unique_ptr<juce::AudioBuffer<float>> readWav (const juce::File& file, double& sampleRate)
{
    // createReaderFor takes over the raw stream, hence release(); the true makes it delete the
    // stream if the file cannot be opened as WAV. The result is then null and sampleRate is left
    // as it was.
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return nullptr;
    sampleRate = reader->sampleRate;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (buffer.get(), 0, (int) reader->lengthInSamples, 0, true, true);
    return buffer;
}

// Gives one entry for each change in the order recorded, such as "3 Lead copy (VeskEQ)". The digit
// is the value behind ChangeKind, so renumbering that enum changes the strings the tests expect.
juce::StringArray kindsOf (const ChangeSet& changes)
{
    juce::StringArray out;
    for (const auto& c : changes.changes())
        out.add (juce::String ((int) c.kind) + " " + c.logicTrack);
    return out;
}
} // namespace

TEST (DuplicateTrack, CopiesTheCaptureOntoANewTrackWithTheSourcesSettings)
{
    DuplicateRig rig;
    // The third track already has the default name apart from case and an outer blank, so the tool
    // must go on to "Lead copy 2 (VeskEQ)".
    rig.logic.setTracks ({ logicTrack ("Lead"), logicTrack ("Keys"), logicTrack (" lead copy (veskeq)") });
    const juce::String name = "Lead copy 2 (VeskEQ)";
    rig.addCopyStrip (name);

    const auto result = rig.run (R"({"track": "Lead", "mute_source": true})");
    // The whole result is compared as text, so an unexpected key such as warnings fails too. The
    // 143000 samples at 48000 are 2.98 seconds, given as 3.0.
    const auto expected = json (R"j({"track": "Lead copy 2 (VeskEQ)", "copiedFrom": "Lead", "seconds": 3.0, "instanceId": "copy",
        "settingsFrom": "Lead", "settingsCopied": true, "faderPanCopied": true, "capturedFirst": false, "sourceMuted": true,
        "note": "The new track is called Lead copy 2 (VeskEQ). It starts at bar 1 with the same recording as Lead and carries its own VeskEQ. Undo deletes it."})j");
    EXPECT_EQ (text (result), text (expected));
    // Just these two messages: a capture is at hand, so there is none about recording Lead.
    EXPECT_EQ (rig.progress, juce::StringArray (juce::Array<juce::String> { "Adding " + name + " to Logic...", "Waiting for VeskEQ on " + name + " to connect..." }));

    // Below the source, with the duplicate imported and VeskEQ on it.
    const auto tracks = rig.logic.tracks();
    ASSERT_EQ (tracks.size(), 4u);
    EXPECT_EQ (tracks[1].name, name);
    EXPECT_TRUE (tracks[1].hasVeskEq);
    // The path must go through the same JUCE function as the tool's, which drops characters that
    // file names may not hold.
    const auto file = rig.folder.getChildFile ("duplicates/" + juce::File::createLegalFileName (name) + ".wav");
    EXPECT_EQ (tracks[1].audioFile, file);

    // The file is the capture store's reading, sample for sample, from host sample 0.
    double fileRate = 0.0;
    const auto audio = readWav (file, fileRate);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (fileRate, rate);
    ASSERT_EQ (audio->getNumChannels(), 2);
    // The length runs from host sample 0 to the end of the last take, 140000 + 3000. Keeping the
    // leading silence is what lets the file start at bar 1 and still line up with the source.
    ASSERT_EQ (audio->getNumSamples(), 143000);
    juce::StringArray errors;
    auto store = arrange::CaptureStore::open (rig.folder, errors);
    std::vector<float> left (143000), right (143000);
    ASSERT_TRUE (store->readStereo ("lead", 0, 143000, left.data(), right.data()));
    int differing = 0;
    // The comparison is exact, without a tolerance, so rounding to fewer bits or a shift by one
    // sample would be counted.
    for (int i = 0; i < 143000; ++i)
        if (audio->getSample (0, i) != left[(size_t) i] || audio->getSample (1, i) != right[(size_t) i])
            ++differing;
    EXPECT_EQ (differing, 0);
    for (const auto& [from, to] : { std::pair { 0, 1000 }, std::pair { 3000, 70000 }, std::pair { 70500, 140000 } })
        EXPECT_EQ (audio->getMagnitude (from, to - from), 0.0f) << "silence in the gap from " << from;
    // Channel 1 is the right one. The mono take peaks near 0.3, so anything above 0.25 shows it
    // was written there and not only on the left.
    EXPECT_GT (audio->getMagnitude (1, 140000, 3000), 0.25f) << "a mono take sounds on both channels";

    // The settings went over with set_params for what differs, the maps as they were.
    const auto sets = rig.copy->messages ("set_params");
    ASSERT_EQ (sets.size(), 1u);
    // Only the two settings given to Lead's plug-in differ from those of the newly connected copy,
    // so just these are sent.
    EXPECT_EQ (keysOf (sets[0]["params"]), juce::StringArray ({ "hpfFreq", "retuneSpeed" }));
    ASSERT_EQ (rig.copy->messages ("level_map").size(), 1u);
    EXPECT_EQ (rig.copy->messages ("level_map")[0]["spans"].size(), 0);
    ASSERT_EQ (rig.copy->messages ("param_map").size(), 1u);
    // The workspace links the new track's name to the instance whose audio it holds.
    EXPECT_EQ (rig.tools.workspace().importedTracks[name], "lead");

    // Created, fader, pan, muted source; each undone, in reverse, through the desk's restore.
    EXPECT_EQ (kindsOf (rig.changes), juce::StringArray (juce::Array<juce::String> { "3 " + name, "1 " + name, "2 " + name, "4 Lead" }));
    EXPECT_FLOAT_EQ (rig.mixer.getStrips()[2].faderDb, -4.5f);
    // Undo works from the last change back: mute, pan, fader, then the track. Deleting the track
    // first would leave the fader and pan steps without one to act on.
    auto all = rig.changes.changes();
    std::reverse (all.begin(), all.end());
    for (const auto& c : all)
    {
        const auto undone = rig.tools.restore (c);
        EXPECT_TRUE (undone.restored.has_value()) << undone.error;
    }
    EXPECT_EQ (rig.logic.tracks().size(), 3u);
    EXPECT_FALSE (rig.mixer.getStrips()[0].mute.value_or (false));
}

TEST (DuplicateTrack, NamesTheCopySoItIsFreeAndEndsOnce)
{
    struct Case
    {
        const char* name;
        juce::String args;
        juce::StringArray others; // Logic tracks besides Lead
        juce::String made;
    };
    // The tool trims a wanted name, adds the ending if it is missing and counts up until the name
    // is free, with the number in front of the ending. With "Double (VeskEQ)" and "Double 2
    // (VeskEQ)" both taken, it arrives at "Double 3 (VeskEQ)".
    const Case cases[] = {
        { "the source name and copy by default", R"({"track": "lead"})", {}, "Lead copy (VeskEQ)" },
        { "a wanted name gets the ending", R"({"track": "Lead", "name": " Double "})", {}, "Double (VeskEQ)" },
        { "taken, ignoring case and outer blanks", R"({"track": "Lead", "name": "Double"})", { " double (VESKEQ) " },
          "Double 2 (VeskEQ)" },
        { "an ending already there is not doubled", R"j({"track": "Lead", "name": "Double (VeskEQ)"})j",
          { "Double (VeskEQ)", "Double 2 (VeskEQ)" }, "Double 3 (VeskEQ)" },
        { "a name of nothing usable falls back, ending included", R"({"track": "Lead", "name": "***"})", {},
          "Lead copy (VeskEQ)" },
        { "a name that is no text counts as empty", R"({"track": "Lead", "name": 7})", {}, "Lead copy (VeskEQ)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DuplicateRig rig;
        std::vector<FakeLogicSession::Track> tracks { logicTrack ("Lead") };
        for (const auto& o : c.others)
            tracks.push_back (logicTrack (o));
        // Replaces the rig's own list, so only Lead and the tracks of this case can take a name.
        rig.logic.setTracks (tracks);
        const auto result = rig.run (c.args);
        EXPECT_EQ (result["track"].toString(), c.made) << text (result);
        // The arranger tells an engineer's track by its name alone, so each form the tool makes
        // must pass its check.
        EXPECT_TRUE (VocalArranger::isEngineerTrack (c.made));
    }
}

TEST (DuplicateTrack, ChangesNothingWhenItStopsBeforeTheTrack)
{
    struct Case
    {
        const char* name;
        juce::String args;
        std::function<void (DuplicateRig&)> setUp;
        // Left empty where only the presence of an error is checked; the resolver's wording is
        // compared after the loop instead.
        juce::String error;
    };
    const auto none = [] (DuplicateRig&) {};
    // The cases follow the call step by step, from finding the source to making the track, and all
    // end before a track exists.
    const Case cases[] = {
        { "an unknown source", R"({"track": "Drums"})", none, {} },
        { "an unknown settings source", R"({"track": "Lead", "copy_settings_from": "Drums"})", none, {} },
        { "Logic cannot be driven", R"({"track": "Lead"})",
          [] (DuplicateRig& r) { r.logic.setAvailable (false, "Logic Pro is not running."); },
          "Logic cannot be driven right now (Logic Pro is not running.), so the copy of Lead was not made and nothing was "
          "changed. This needs Logic open with Accessibility allowed for VeskBrain; once that is sorted, ask again. "
          "Meanwhile set_section_params can change the style over bars on Lead itself." },
        { "no track list", R"({"track": "Lead"})", [] (DuplicateRig& r) { r.logic.refuseNext ("listTracks", "Logic is busy."); },
          "Could not read Logic's track list: Logic is busy. Nothing was changed." },
        { "two tracks of the source's name", R"({"track": "Lead"})",
          [] (DuplicateRig& r) { r.logic.setTracks ({ logicTrack ("Lead"), logicTrack ("lead") }); },
          "No single Logic track is called Lead, so I cannot tell which one to copy. Nothing was changed." },
        { "the track cannot be made", R"({"track": "Lead"})",
          [] (DuplicateRig& r) { r.logic.refuseNext ("newAudioTrack", "The track menu did not open."); },
          "Could not create the track Lead copy (VeskEQ): The track menu did not open. Nothing was changed." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DuplicateRig rig;
        c.setUp (rig);
        const auto result = rig.run (c.args);
        ASSERT_TRUE (result.hasProperty ("error"));
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ (result["error"].toString(), c.error);
        }
        EXPECT_TRUE (rig.changes.empty());
        // Each case starts with two tracks, including the one where both are called Lead, so two
        // must remain.
        EXPECT_EQ (rig.logic.tracks().size(), 2u);
    }

    // The resolver's own sentence, after the argument's name for the settings source.
    DuplicateRig rig;
    // The expected text is taken from the resolver itself, so rewording its message does not break
    // this test.
    const auto direct = rig.tools.resolve (juce::var ("Drums"), {}, {});
    EXPECT_EQ (rig.run (R"({"track": "Lead", "copy_settings_from": "Drums"})")["error"].toString(),
               "copy_settings_from: " + direct.error);

    // A cancel while the file is written.
    std::atomic<bool> cancelled { true };
    // The flag is set before the call. Finding the source still works, and the call ends while
    // preparing the audio, before Logic is touched.
    EXPECT_EQ (rig.run (R"({"track": "Lead"})", &cancelled)["error"].toString(),
               "Could not prepare the audio of Lead: it was cancelled. Nothing was changed in Logic.");
    // Holds for both calls made on this rig: neither got as far as asking Logic for a track.
    EXPECT_FALSE (rig.logic.calls().joinIntoString (",").contains ("newAudioTrack"));
}

TEST (DuplicateTrack, OnceTheTrackIsThereUndoRemovesIt)
{
    struct Case
    {
        const char* refused;
        juce::String error;
    };
    // The first field is both the driver call to refuse and the name in the trace. By then the
    // track exists, so the error has to say that it stays and that Undo removes it.
    const Case cases[] = {
        { "importAudio", "Could not import the audio onto Lead copy (VeskEQ): No region. The track Lead copy (VeskEQ) is in "
                         "Logic and Undo removes it." },
        { "insertVeskEq", "Imported the audio onto Lead copy (VeskEQ) but could not insert VeskEQ on it: No region. The "
                          "track Lead copy (VeskEQ) is in Logic and Undo removes it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.refused);
        DuplicateRig rig;
        rig.logic.refuseNext (c.refused, "No region.");
        EXPECT_EQ (rig.run (R"({"track": "Lead"})")["error"].toString(), c.error);
        // Exactly one change, the created track: it was recorded before the refused step, and the
        // call ended without touching the fader, pan or mute.
        ASSERT_EQ (kindsOf (rig.changes), juce::StringArray ({ "3 Lead copy (VeskEQ)" }));
        EXPECT_TRUE (rig.tools.restore (rig.changes.changes()[0]).restored.has_value());
        EXPECT_EQ (rig.logic.tracks().size(), 2u);
    }
}

TEST (DuplicateTrack, WarnsOfWhatDidNotFollow)
{
    struct Case
    {
        const char* name;
        juce::String args;
        std::function<void (DuplicateRig&)> setUp;
        juce::String instanceId;
        juce::String settingsFrom;
        bool settingsCopied;
        bool faderPanCopied;
        bool muted;
        // What the result must hold, in this order; an empty list means that there are no warnings
        // at all.
        juce::StringArray warnings;
    };
    const juce::String name = "Lead copy (VeskEQ)";
    const auto noStrip = "Could not read Lead's fader and pan (Logic's mixer is not connected or the track is not on the "
                         "control surface), so " + name + " starts at 0 dB and centred. balance_vocals sets its level in "
                         "the plug-in anyway.";
    // The tool passes over a selection refused with "Not supported." in silence but reports other
    // refusals. The settings source is named even when nothing was copied, and fader and pan are
    // judged apart from the settings, so one can fail while the other succeeds.
    const Case cases[] = {
        { "a Logic that cannot select tracks says nothing of it", R"({"track": "Lead"})",
          [&] (DuplicateRig& r) { r.logic.refuseNext ("selectTrack", "Not supported."); r.addCopyStrip (name); }, "copy",
          "Lead", true, true, false, {} },
        { "a failed selection is told", R"({"track": "Lead"})",
          [&] (DuplicateRig& r) { r.logic.refuseNext ("selectTrack", "The track list is hidden."); r.addCopyStrip (name); },
          "copy", "Lead", true, true, false,
          { "Could not select Lead first (The track list is hidden.), so " + name + " may not sit right below it." } },
        { "no connection: the settings source is named, the fader still comes from the source",
          R"({"track": "Lead", "copy_settings_from": "Keys"})",
          [&] (DuplicateRig& r) { r.connects = false; r.addCopyStrip (name); }, "", "Keys", false, true, false,
          { "VeskEQ did not connect on " + name + " in time, so Keys's settings were not copied to it." } },
        { "settings the new plug-in does not confirm", R"({"track": "Lead"})",
          [&] (DuplicateRig& r) { r.copyMode = FakePlugin::Mode::Silent; r.addCopyStrip (name); }, "copy", "Lead", false,
          true, false, { "the settings of Lead were only partly copied to " + name + ": 2 settings were not confirmed." } },
        { "a source that cannot be muted", R"({"track": "Lead", "mute_source": true})",
          [&] (DuplicateRig& r) {
              // Muting has two ways, the control surface and the Logic driver. Closing both gives
              // the warning, while the next case closes only the surface and the driver still
              // mutes Lead.
              r.mixer.connected = false;
              r.logic.refuseNext ("muteTrack", "No answer.");
          },
          "copy", "Lead", true, false, false,
          { "Could not read Lead's fader and pan (Logic's mixer is not connected or the track is not on the control "
            "surface), so " + name + " starts at 0 dB and centred. balance_vocals sets its level in the plug-in anyway.",
            "Could not mute Lead." } },
        { "muted through the driver when the surface is not connected", R"({"track": "Lead", "mute_source": true})",
          [] (DuplicateRig& r) { r.mixer.connected = false; }, "copy", "Lead", true, false, true, { noStrip } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DuplicateRig rig;
        c.setUp (rig);
        const auto result = rig.run (c.args);
        // None of these troubles may fail the call, because the track with its audio is already
        // there.
        ASSERT_FALSE (result.hasProperty ("error")) << text (result);
        EXPECT_EQ (result["instanceId"].toString(), c.instanceId);
        EXPECT_EQ (result["settingsFrom"].toString(), c.settingsFrom);
        EXPECT_EQ ((bool) result["settingsCopied"], c.settingsCopied);
        EXPECT_EQ ((bool) result["faderPanCopied"], c.faderPanCopied);
        EXPECT_EQ ((bool) result["sourceMuted"], c.muted);
        juce::StringArray warnings;
        // The key is absent when there is nothing to warn of, which leaves the list empty.
        if (result.hasProperty ("warnings"))
            for (const auto& w : *result["warnings"].getArray())
                warnings.add (w.toString());
        EXPECT_EQ (warnings.joinIntoString ("\n"), c.warnings.joinIntoString ("\n"));
        // Reads the mute from the fake Logic rather than the mixer strip, as the only case that
        // succeeds in muting goes through the driver.
        EXPECT_EQ (rig.logic.tracks()[0].muted, c.muted);
    }
}

namespace
{
// A desk with no capture yet, whose Logic exports every track when asked.
struct UncapturedRig : DuplicateRig
{
    // The tracks the fake export writes and whether each is audible. A track taken out of the map
    // gets no file.
    std::map<juce::String, bool> sounding { { "Lead", true }, { "Keys", true } };

    UncapturedRig()
    {
        // The base constructor has already set a capture, so it has to be cleared here for the
        // tool to find none.
        tools.workspace().folder = juce::File();
        addCopyStrip ("Lead copy (VeskEQ)");
        logic.setTempo (LogicTempo { true, {}, 120.0, 4, 4, false });
        logic.exporter = [this] (const juce::File& into) {
            std::vector<juce::File> written;
            for (const auto& [track, audible] : sounding)
                if (writeFakeExport (into.getChildFile (track + ".wav"), rate, audible))
                    written.push_back (into.getChildFile (track + ".wav"));
            // Only files that were really written are handed back.
            return written;
        };
    }
};
} // namespace

TEST (DuplicateTrack, TakesACaptureFirstWhenThereIsNone)
{
    UncapturedRig rig;
    const auto result = rig.run (R"({"track": "Lead"})");
    ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    EXPECT_TRUE ((bool) result["capturedFirst"]);
    EXPECT_EQ (rig.progress[0], "Recording Lead first...");

    // The capture is the workspace's now, and the duplicate is its reading of Lead.
    const auto folder = rig.tools.workspace().folder;
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_TRUE (folder.isAChildOf (rig.support.file ("Sessions")));
    juce::StringArray errors;
    auto store = arrange::CaptureStore::open (folder, errors);
    const auto* lead = store->find ("lead");
    ASSERT_NE (lead, nullptr);
    // The end of the last segment, counted from host sample 0, is the length the duplicate must
    // have; by the same rule the takes of DuplicateRig come to 143000.
    juce::int64 length = 0;
    for (const auto& s : lead->segments)
        length = std::max (length, s.hostStartSample + s.numSamples);
    double fileRate = 0.0;
    const auto audio = readWav (folder.getChildFile ("duplicates/Lead copy (VeskEQ).wav"), fileRate);
    ASSERT_NE (audio, nullptr);
    ASSERT_EQ (audio->getNumSamples(), (int) length);
    std::vector<float> left ((size_t) length), right ((size_t) length);
    ASSERT_TRUE (store->readStereo ("lead", 0, (int) length, left.data(), right.data()));
    int differing = 0;
    for (int i = 0; i < (int) length; ++i)
        if (audio->getSample (0, i) != left[(size_t) i] || audio->getSample (1, i) != right[(size_t) i])
            ++differing;
    EXPECT_EQ (differing, 0);
    // Two silent readings would also be equal, so this makes sure that there was sound to compare.
    EXPECT_GT (audio->getMagnitude (0, (int) length), 0.2f);
    // Seconds are rounded to one decimal: 2.979 becomes 29.79, then 30, then 3.0.
    EXPECT_DOUBLE_EQ ((double) result["seconds"], std::round ((double) length / lead->sampleRate * 10.0) / 10.0);
}

TEST (DuplicateTrack, ACaptureThatFailsOrHoldsNothingStopsTheCall)
{
    struct Case
    {
        const char* name;
        std::function<void (UncapturedRig&)> setUp;
        // Only the start is fixed here; the loop checks separately that each message ends by
        // saying nothing was changed.
        juce::String starts;
    };
    // Drums has no connected VeskEQ, unlike Lead and Keys, which makes the capture itself fail. In
    // the second case the capture succeeds but has nothing of Lead in it.
    const Case cases[] = {
        { "the capture fails",
          [] (UncapturedRig& r) { r.logic.setTracks ({ logicTrack ("Lead"), logicTrack ("Keys"), logicTrack ("Drums") }); },
          "There is no recording of Lead to copy, and taking one failed: VeskEQ is missing on 1 track: Drums." },
        { "Lead is muted, so the capture has none of it",
          [] (UncapturedRig& r) {
              // The fake exporter goes by sounding and does not look at a track's mute, so the
              // case sets both to match.
              auto lead = logicTrack ("Lead");
              lead.muted = true;
              r.logic.setTracks ({ lead, logicTrack ("Keys") });
              r.sounding.erase ("Lead");
          },
          "The recording holds no audio for Lead (is it silent, or is VeskEQ not first on its strip?). Nothing was changed." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UncapturedRig rig;
        c.setUp (rig);
        const auto error = rig.run (R"({"track": "Lead"})")["error"].toString();
        EXPECT_TRUE (error.startsWith (c.starts)) << error;
        EXPECT_TRUE (error.endsWith (" Nothing was changed.")) << error;
        EXPECT_TRUE (rig.changes.empty());
        EXPECT_FALSE (rig.logic.calls().joinIntoString (",").contains ("newAudioTrack"));
    }
}
