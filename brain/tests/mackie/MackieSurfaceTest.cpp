#include "brain/logic/MackieControl.h"
#include "brain/logic/MackieMixer.h"
#include "testing/Eventually.h"
#include "testing/InMemoryMidiPorts.h"
#include "testing/LogCapture.h"
#include "testing/MackieLogicStandIn.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vesk::brain;
using vesk::testing::InMemoryMidiPortPair;
using vesk::testing::MackieLogicStandIn;
using vesk::testing::eventually;

namespace
{
// Short waits keep the tests quick. Fields not set here, such as the query intervals, keep their
// defaults.
MackieTiming fastTiming()
{
    MackieTiming t;
    t.settleMs = 10;
    t.responseMs = 250;
    t.valueShowMs = 120;
    t.namesMs = 200;
    // NamesSurviveTransientLabelsAndHolds relies on this value: its write after 50 ms falls inside
    // the hold and the one after about 1150 ms falls outside. Change them together.
    t.nameHoldMs = 1000;
    return t;
}

// Logic's mixer as the surface sees it: 7-character names, buses between tracks.
const std::vector<std::string> mixerNames { "Kick", "Snare", "HiHat", "Bass", "Keys", "Pad", "Bus 1", "Lead",
                                            "Vox 2", "Gtr", "Bus 2", "Strings", "Choir", "Vox", "FX", "Bus 3",
                                            "Perc", "Sub" };

// One connected set of ports, simulated Logic and surface. Connection changes are counted in ups
// and downs, so a test can tell one change from several.
struct Rig
{
    explicit Rig (std::vector<std::string> names = mixerNames, int latencyMs = 0)
        : pair (latencyMs), logic (pair, names), control (pair.surfacePorts(), fastTiming())
    {
        control.onConnectionChange = [this] (bool connected) {
            (connected ? ups : downs)++;
        };
    }

    // The counters are declared after control and so are destroyed before it. The callback that
    // uses them is taken away first, since stop() on a connected surface reports a disconnection.
    ~Rig()
    {
        control.onConnectionChange = nullptr;
        control.stop();
    }

    // Logic hears the surface's first announcement without answering it, then
    // starts talking with a device query, as it does when the surface is set up;
    // so the surface connects once, through that query.
    bool connect()
    {
        logic.answerQueries = false;
        juce::String error;
        if (! control.start (error) || ! eventually ([this] { return logic.queries() >= 1; }))
            return false;
        logic.answerQueries = true;
        logic.connect();
        return eventually ([this] { return control.isConnected(); });
    }

    // Note 104 plus the strip number is the touch of that strip's fader, so strip 1 is note 105.
    // isNoteOn (false) does not accept velocity 0, so a note-on with velocity 0 counts as a
    // release, just like a note-off.
    int touchReleases (int strip) const
    {
        int releases = 0;
        for (const auto& m : logic.received())
            if (m.isNoteOnOrOff() && ! m.isNoteOn (false) && m.getNoteNumber() == 104 + strip)
                ++releases;
        return releases;
    }

    // Counts presses only: a button's release, sent as velocity 0 or as a note-off, is left out.
    int sentOfNote (int note) const
    {
        int n = 0;
        for (const auto& m : logic.received())
            if (m.isNoteOn (false) && m.getNoteNumber() == note)
                ++n;
        return n;
    }

    // The order matters: logic and control are both built on pair, so it has to be constructed
    // before them and destroyed after them.
    InMemoryMidiPortPair pair;
    MackieLogicStandIn logic;
    MackieControl control;
    // Atomic because the connection callback may run on another thread than the test.
    std::atomic<int> ups { 0 }, downs { 0 };
};
} // namespace

TEST (MackieSurface, ConnectsOnlyOnceLogicWritesTheLcd)
{
    Rig rig;
    rig.logic.answerQueries = false;
    juce::String error;
    ASSERT_TRUE (rig.control.start (error)) << error;
    // The surface announces itself before Logic says anything.
    ASSERT_TRUE (eventually ([&] { return rig.logic.queries() >= 1; }));
    EXPECT_FALSE (rig.control.isConnected());

    rig.logic.answerQueries = true;
    rig.logic.connect();
    ASSERT_TRUE (eventually ([&] { return rig.control.isConnected(); }));
    EXPECT_TRUE (rig.logic.confirmed());
    // Polled on its own, because isConnected() may turn true a moment before the callback has
    // counted it.
    EXPECT_TRUE (eventually ([&] { return rig.ups == 1; }));

    const auto strips = rig.control.getStrips();
    // A surface shows eight strips at a time. Buses take strips like tracks do: "Bus 1" is strip
    // 6, which puts "Lead" on strip 7.
    ASSERT_EQ (strips.size(), 8u);
    EXPECT_EQ (strips[0].name, "Kick");
    EXPECT_EQ (strips[7].name, "Lead");

    rig.logic.goOffline();
    ASSERT_TRUE (eventually ([&] { return ! rig.control.isConnected(); }));
    EXPECT_TRUE (eventually ([&] { return rig.downs == 1; }));
    // The names go when the connection does, so no strip can be found by what an earlier session
    // showed.
    EXPECT_EQ (rig.control.getStrips()[0].name, "");
    EXPECT_EQ (rig.ups, 1);
}

// No Rig here: the far end is a bare handler that records when each announcement arrives and never
// answers.
TEST (MackieSurface, AnnouncesItselfAtGrowingIntervalsUntilLogicTalks)
{
    InMemoryMidiPortPair pair;
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> queries;
    pair.setFarEnd ([&] (const juce::MidiMessage& m) {
        // getSysExData() leaves out the F0 and F7 around the message, so index 4 is the byte after
        // the four-byte header 00 00 66 14. The value 0x01 there together with the length of 16
        // marks the surface's announcement.
        if (m.isSysEx() && m.getSysExDataSize() == 16 && m.getSysExData()[4] == 0x01)
        {
            std::lock_guard<std::mutex> g (lock);
            queries.push_back (std::chrono::steady_clock::now());
        }
    });
    auto timing = fastTiming();
    timing.queryFirstMs = 50;
    timing.queryMaxMs = 300;
    MackieControl control (pair.surfacePorts(), timing);
    juce::String error;
    ASSERT_TRUE (control.start (error));
    ASSERT_TRUE (eventually ([&] { std::lock_guard<std::mutex> g (lock); return queries.size() >= 6; }, 3000));
    {
        std::lock_guard<std::mutex> g (lock);
        // Six announcements give five gaps. Each is twice the one before until queryMaxMs: 100,
        // 200, then 300 instead of 400.
        const int expected[] = { 100, 200, 300, 300, 300 };
        for (size_t i = 0; i < 5; ++i)
        {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds> (queries[i + 1] - queries[i]).count();
            EXPECT_GE (gap, expected[i] - 30) << i; // delivery jitter of the port pair
            EXPECT_LE (gap, expected[i] + 250) << i;
        }
    }
    // Logic talking stops the announcements.
    const auto device = vesk::brain::mcu::deviceQueryPayload();
    pair.sendToSurface (juce::MidiMessage::createSysExMessage (device.data(), (int) device.size()));
    // Gives the device query time to arrive, and an announcement already under way time to be
    // counted, before the number is taken.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> g (lock);
        seen = queries.size();
    }
    // At one announcement every 300 ms, two would fall into this time if they had not stopped.
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    std::lock_guard<std::mutex> g (lock);
    EXPECT_EQ (queries.size(), seen);
    // The handler refers to lock and queries, which are destroyed before pair, so it must not
    // outlive this scope.
    pair.setFarEnd (nullptr);
}

// Two device queries are sent 10 ms and then 80 ms apart. The surface's answer is counted by
// queries() like its announcements.
TEST (MackieSurface, DeviceQueriesTooCloseTogetherAreAnsweredOnce)
{
    for (const int gapMs : { 10, 80 })
    {
        SCOPED_TRACE (gapMs);
        Rig rig;
        rig.logic.answerQueries = false;
        juce::String error;
        ASSERT_TRUE (rig.control.start (error));
        ASSERT_TRUE (eventually ([&] { return rig.logic.queries() >= 1; }));
        // Announcements already sent are part of the count, so only the difference from here on
        // says how many answers came.
        const int before = rig.logic.queries();
        rig.logic.connect();
        std::this_thread::sleep_for (std::chrono::milliseconds (gapMs));
        rig.logic.connect();
        // The limit lies between the two gaps tried: the pair 10 ms apart gets one answer, the
        // pair 80 ms apart gets two.
        const int expected = gapMs < 50 ? 1 : 2;
        // eventually() only shows that enough answers came. The pause and the exact comparison
        // after it show that no more did.
        EXPECT_TRUE (eventually ([&] { return rig.logic.queries() - before >= expected; }));
        std::this_thread::sleep_for (std::chrono::milliseconds (60)); // a second answer to a close pair would be here by now
        EXPECT_EQ (rig.logic.queries() - before, expected);
    }
}

TEST (MackieSurface, NamesSurviveTransientLabelsAndHolds)
{
    Rig rig;
    ASSERT_TRUE (rig.connect());
    // Each strip has seven characters on the display, so position 14 is strip 2 and 21 is strip 3.
    // "Other" is sent second: once it shows, "Volume" has been dealt with too, and strip 2 can be
    // checked without a sleep.
    rig.logic.writeLcd (14, "Volume ");
    rig.logic.writeLcd (21, "Other  ");
    ASSERT_TRUE (eventually ([&] { return rig.control.getStrips()[3].name == "Other"; }));
    EXPECT_EQ (rig.control.getStrips()[2].name, "HiHat") << "a transient label is not a name";

    // Moving a fader holds its strip's name against what Logic writes meanwhile.
    ASSERT_TRUE (rig.control.setFaderDb ("Kick", -3.0f, 1500));
    rig.logic.writeLcd (0, "Renamed");
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (rig.control.getStrips()[0].name, "Kick");
    // With the 50 ms above this makes 1150 ms, past the hold of 1000 ms. The name is then written
    // again, since the first write was not to count.
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    rig.logic.writeLcd (0, "Renamed");
    EXPECT_TRUE (eventually ([&] { return rig.control.getStrips()[0].name == "Renamed"; }));
}

TEST (MackieSurface, FacadeMakesPortsOnceTracesAndFailsFastAfterStop)
{
    vesk::testing::ScopedEnvironment env;
    // Set before the Rig builds its control, so the setting is there from the first message on.
    env.set ("VESK_MACKIE_TRACE", "1");
    vesk::testing::LogCapture log;
    Rig rig;
    ASSERT_TRUE (rig.connect());
    juce::String error;
    // A second start() succeeds without opening the ports again, which openCount() confirms.
    EXPECT_TRUE (rig.control.start (error));
    EXPECT_EQ (rig.pair.openCount(), 1);

    EXPECT_TRUE (eventually ([&] { return log.contains ("Mackie in  f0 00 00 66 14 00 f7"); })) << log.all();
    EXPECT_TRUE (log.contains ("Mackie out f0 00 00 66 14 01 56 45 53 4b 30 30 31")) << log.all();

    rig.control.stop();
    EXPECT_FALSE (rig.control.isConnected());
    EXPECT_FALSE (rig.pair.isOpen());
    // Read without polling: stop() has to report the disconnection before it returns.
    EXPECT_EQ (rig.downs, 1);
    const auto sentBefore = rig.logic.received().size();
    const auto started = std::chrono::steady_clock::now();
    MackieMixer mixer (rig.control);
    EXPECT_FALSE (mixer.setFaderDb ("Kick", -3.0f));
    EXPECT_FALSE (mixer.findTrack ("Kick").has_value());
    EXPECT_FALSE (mixer.play());
    EXPECT_FALSE (mixer.isPlaying().has_value());
    // One bound for all four calls together. If a single one waited for Logic until its usual
    // time-out, the sum could exceed it.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (500));
    // Leaves time for a stray message to arrive before the count is compared.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (rig.logic.received().size(), sentBefore);
}

// Connecting exchanges several messages, so a trace that was on would have left lines in the log.
TEST (MackieSurface, TraceIsOffUnlessSetToOne)
{
    vesk::testing::ScopedEnvironment env;
    env.set ("VESK_MACKIE_TRACE", "yes");
    vesk::testing::LogCapture log;
    Rig rig;
    ASSERT_TRUE (rig.connect());
    EXPECT_FALSE (log.contains ("Mackie in")) << log.all();
}

TEST (MackieSurface, WithoutASequencerStartSaysWhyAndTheMixerMovesNothing)
{
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this machine has a MIDI sequencer; the failure path needs one missing";
    // Built without ports, so the control tries to create real virtual ones, which is what fails
    // here.
    MackieControl control;
    juce::String error;
    EXPECT_FALSE (control.start (error));
    EXPECT_EQ (error, "Could not create the virtual MIDI ports \"Vesk Control\": this system has no MIDI sequencer (/dev/snd/seq is missing)");
    MackieMixer mixer (control);
    EXPECT_FALSE (mixer.isConnected());
    EXPECT_FALSE (mixer.setFaderDb ("Lead", -3.0f));
    // Stopping a control that never started has to be harmless, as an owner may do so on its way
    // out.
    control.stop();
}

TEST (MackieSurface, FindsTracksAcrossBanksAndGivesTheBankBack)
{
    vesk::testing::LogCapture log;
    Rig rig;
    ASSERT_TRUE (rig.connect());

    const auto strings = rig.control.findTrack ("Strings", 3000);
    ASSERT_TRUE (strings.has_value());
    EXPECT_EQ (strings->name, "Strings");
    // The position in the mixer is the bank offset plus the strip within the bank. Only the sum is
    // checked, since the same strip can be reached from different offsets. "Strings" is entry 11
    // of mixerNames, counted from 0.
    EXPECT_EQ (strings->bankOffset + strings->strip, 11);
    EXPECT_EQ (rig.logic.offset(), 0) << "the bank is given back";

    // "Vox 2" shows on the first bank, "Vox" a bank away: the exact name wins.
    const auto vox = rig.control.findTrack ("Vox", 3000);
    ASSERT_TRUE (vox.has_value());
    EXPECT_EQ (vox->name, "Vox");
    EXPECT_EQ (vox->bankOffset + vox->strip, 13);
    EXPECT_EQ (rig.logic.offset(), 0);

    // A longer name is matched by the start the cell shows.
    const auto strings2 = rig.control.findTrack ("Strings Hi", 3000);
    ASSERT_TRUE (strings2.has_value());
    EXPECT_EQ (strings2->name, "Strings");

    // A name that is nowhere makes the search leave the first bank as well, so the offset is
    // checked again after the failure.
    EXPECT_FALSE (rig.control.findTrack ("Trumpet", 3000).has_value());
    EXPECT_EQ (rig.logic.offset(), 0);
}

TEST (MackieSurface, RefusesANameThatFitsTwoStrips)
{
    vesk::testing::LogCapture log;
    // Logic cuts both names to the same seven letters.
    Rig rig ({ "Kick", "Backing L", "Backing R", "Bass" });
    ASSERT_TRUE (rig.connect());
    EXPECT_FALSE (rig.control.setFaderDb ("Backing Vocals", -3.0f, 1500));
    EXPECT_TRUE (log.contains ("Mackie: 'Backing Vocals' matches more than one strip on the surface; not moving any")) << log.all();
    // Notes 46 and 47 are the two bank buttons. The ambiguity already shows on the first bank, so
    // no search is needed.
    EXPECT_EQ (rig.sentOfNote (46) + rig.sentOfNote (47), 0) << "no bank is moved";
    // 12441 is the fader value for 0 dB, where the strip stood before.
    EXPECT_EQ (rig.logic.strip (1).fader, 12441);
}

TEST (MackieSurface, DrivesFadersAndCorrectsFromTheLcd)
{
    struct Row
    {
        const char* what;
        float errorDb;
        float target;
        bool ok;
        float landedDb;
    };
    // The ends of the fader's travel limit the target: -120 dB lands on the bottom, which converts
    // back as -100, and +10 dB lands on the top at +6.
    const Row rows[] = {
        { "a level Logic takes as sent", 0.0f, -6.0f, true, -6.0f },
        { "0.4 dB off is corrected", 0.4f, -6.0f, true, -6.0f },
        { "-120 dB goes to -inf", 0.0f, -120.0f, true, -100.0f },
        { "+10 dB goes to the top", 0.0f, 10.0f, true, 6.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Rig rig;
        rig.logic.faderErrorDb = row.errorDb;
        ASSERT_TRUE (rig.connect());
        EXPECT_EQ (rig.control.setFaderDb ("Snare", row.target, 1500), row.ok);
        // The tolerance of 0.3 dB is tighter than the 0.4 dB error of the second row, so that row
        // passes only if the level was really corrected.
        EXPECT_NEAR (vesk::brain::mcu::faderValueToDb (rig.logic.strip (1).fader), row.landedDb, 0.3f);
        EXPECT_TRUE (eventually ([&] { return rig.touchReleases (1) >= 1; })) << "the touch is released";
    }
}

TEST (MackieSurface, CorrectsAtMostTwiceAndAcceptsHalfADecibel)
{
    struct Row
    {
        float errorDb;
        bool ok;
    };
    for (const auto& row : { Row { 0.2f, true }, Row { 0.4f, true }, Row { 0.6f, false } })
    {
        SCOPED_TRACE (row.errorDb);
        Rig rig;
        rig.logic.faderErrorDb = row.errorDb;
        rig.logic.ignoreCorrections = true;
        ASSERT_TRUE (rig.connect());
        EXPECT_EQ (rig.control.setFaderDb ("Snare", -6.0f, 2000), row.ok);
        int bends = 0;
        // JUCE counts MIDI channels from 1, so channel 2 is strip 1, "Snare".
        for (const auto& m : rig.logic.received())
            bends += m.isPitchWheel() && m.getChannel() == 2;
        // 0.2 dB off ends the corrections at once; otherwise two corrections follow.
        EXPECT_EQ (bends, row.errorDb < 0.25f ? 1 : 3);
    }
}

TEST (MackieSurface, AFaderLogicNeverEchoesFailsAndIsReleased)
{
    Rig rig;
    rig.logic.echoFaders = false;
    ASSERT_TRUE (rig.connect());
    EXPECT_FALSE (rig.control.setFaderDb ("Kick", -3.0f, 600));
    // Exactly one release, on the failing path too. A fader left touched would keep Logic from
    // moving it by itself.
    EXPECT_TRUE (eventually ([&] { return rig.touchReleases (0) == 1; }));
}

// Pans and mutes are steered by what Logic shows: the surface compares the shown state with the
// wanted one and sends only what is needed.
TEST (MackieSurface, SteersPansAndMutes)
{
    Rig rig;
    ASSERT_TRUE (rig.connect());

    EXPECT_TRUE (rig.control.setPan ("Bass", 0.0f, 1500));
    int turns = 0;
    // Controller 16 plus the strip number is that strip's pan knob, so "Bass" on strip 3 is
    // controller 19.
    for (const auto& m : rig.logic.received())
        turns += m.isController() && m.getControllerNumber() == 16 + 3;
    EXPECT_EQ (turns, 0) << "centre already shows C";

    EXPECT_TRUE (rig.control.setPan ("Bass", 0.5f, 1500));
    // Logic's pan runs to 64 on either side, so 0.5 is 32 and -1 is -64. One step of difference is
    // allowed.
    EXPECT_NEAR (rig.logic.strip (3).pan, 32, 1);
    EXPECT_TRUE (rig.control.setPan ("Keys", -1.0f, 1500));
    EXPECT_NEAR (rig.logic.strip (4).pan, -64, 1);

    EXPECT_TRUE (rig.control.setMute ("Pad", true, 1500));
    EXPECT_TRUE (rig.logic.strip (5).mute);
    // Note 16 plus the strip number is the mute button, 21 for "Pad" on strip 5. The button
    // toggles, so a press too many would undo the mute.
    const auto presses = rig.sentOfNote (16 + 5);
    EXPECT_TRUE (rig.control.setMute ("Pad", true, 1500));
    EXPECT_EQ (rig.sentOfNote (16 + 5), presses) << "a mute already showing is not pressed";
    EXPECT_TRUE (rig.control.setMute ("Pad", false, 1500));
    EXPECT_FALSE (rig.logic.strip (5).mute);
}

// Neither the display text nor the ring around the knob tells where the pan stands. The knob sends
// relative turns, so without a reading the target cannot be confirmed.
TEST (MackieSurface, APanWithoutAnyReadingFails)
{
    Rig rig;
    rig.logic.showPanText = false;
    rig.logic.sendRings = false;
    ASSERT_TRUE (rig.connect());
    EXPECT_FALSE (rig.control.setPan ("Bass", 0.5f, 800));
}

TEST (MackieSurface, AlignsLogicsTrackListWithTheStripsItShows)
{
    // 12 tracks of Logic's list against 14 strips, two of them buses.
    const std::vector<std::string> strips { "Kick", "Snare", "Bus 1", "Bass", "Keys", "Pad", "Lead", "Vox",
                                            "Bus 2", "Gtr", "Organ", "Choir", "Horns", "FX" };
    const std::vector<std::string> tracks { "Kick", "Snare", "Bass", "Keys", "Pad", "Lead Vocal", "Vox",
                                            "Gtr", "Organ", "Choir", "Horns", "FX" };
    Rig rig (strips);
    ASSERT_TRUE (rig.connect());
    // "Choir" is entry 9 of the track list. Two buses stand before it in the mixer, so its strip
    // is 11; taking 9 as the strip would give "Gtr".
    rig.control.noteTrackInList ("Choir", 9, tracks);
    const auto choir = rig.control.findTrack ("Choir", 3000);
    ASSERT_TRUE (choir.has_value());
    EXPECT_EQ (choir->bankOffset + choir->strip, 11);
    EXPECT_EQ (choir->name, "Choir");
    EXPECT_EQ (rig.logic.offset(), 0);

    // A position known from the track list: strip 3 of the mixer.
    rig.control.noteTrackIndex ("Bass", 3);
    EXPECT_TRUE (rig.control.setFaderDb ("Bass", -10.0f, 1500));
    EXPECT_NEAR (vesk::brain::mcu::faderValueToDb (rig.logic.strip (3).fader), -10.0f, 0.3f);
}

// The noted position is wrong on purpose: strip 2 is "HiHat", while "Choir" is strip 12. A noted
// position is checked against the name shown before anything moves.
TEST (MackieSurface, AStripShowingAnotherNameIsNotMoved)
{
    vesk::testing::LogCapture log;
    Rig rig;
    ASSERT_TRUE (rig.connect());
    rig.control.noteTrackIndex ("Choir", 2);
    EXPECT_FALSE (rig.control.setFaderDb ("Choir", -3.0f, 1500));
    EXPECT_TRUE (log.contains ("Mackie: strip 2 shows 'HiHat', which is not 'Choir'; not moving it")) << log.all();
    EXPECT_EQ (rig.logic.strip (2).fader, 12441);
}

TEST (MackieSurface, TransportAndEchoedFaders)
{
    Rig rig;
    ASSERT_TRUE (rig.connect());
    // isPlaying() returns an optional. Comparing with a filled one waits until Logic has really
    // reported a state, since an unset value does not equal false.
    EXPECT_TRUE (eventually ([&] { return rig.control.isPlaying() == std::optional<bool> (false); }));
    EXPECT_TRUE (rig.control.play());
    EXPECT_TRUE (eventually ([&] { return rig.control.isPlaying() == std::optional<bool> (true); }));
    EXPECT_TRUE (rig.control.returnToZero());
    EXPECT_FALSE (rig.logic.isPlaying());
    // Note 93 is the stop button. The count covers the whole test, so both presses belong to
    // returnToZero().
    EXPECT_EQ (rig.sentOfNote (93), 2);

    // Channel 3 is strip 2. A fader moved in Logic arrives as a pitch bend, and 12441 converts to
    // exactly 0 dB.
    rig.logic.send (juce::MidiMessage::pitchWheel (3, 12441));
    EXPECT_TRUE (eventually ([&] { return rig.control.getStrips()[2].faderDb == 0.0f; }));
}

// The surface's own messages carry model 0x14, so 0x15 belongs to another unit on the same ports.
// From then on moves are refused.
TEST (MackieSurface, ASecondUnitOnThePortsIsLoggedOnceAndStopsMoves)
{
    vesk::testing::LogCapture log;
    Rig rig;
    ASSERT_TRUE (rig.connect());
    rig.logic.sendForModel (0x15, vesk::brain::mcu::lcdWritePayload (0, "Other  "));
    rig.logic.sendForModel (0x15, vesk::brain::mcu::lcdWritePayload (0, "Other  "));
    ASSERT_TRUE (eventually ([&] { return ! rig.control.surfaceProblem().isEmpty(); }));
    // The same message is sent twice, and a single log line covers the whole test so far.
    EXPECT_EQ (log.lines().size(), 1) << log.all();
    EXPECT_TRUE (log.contains ("Mackie: ignoring a message for model 0x15; Logic is addressing a second unit on Vesk Control"));
    EXPECT_EQ (rig.control.getStrips()[0].name, "Kick") << "the other unit's LCD is not ours";

    EXPECT_FALSE (rig.control.setFaderDb ("Kick", -3.0f, 1500));
    EXPECT_TRUE (log.contains ("; not moving 'Kick'")) << log.all();
}

// "Kick" and "Bass" are on the first bank, "Strings" and "Vox" are not. If two moves overlapped,
// one could change the bank while the other was on its way to a strip.
TEST (MackieSurface, OperationsFromSeveralThreadsTakeTurns)
{
    Rig rig;
    ASSERT_TRUE (rig.connect());
    std::atomic<bool> reading { true };
    std::thread reader ([&] {
        while (reading)
        {
            (void) rig.control.getStrips();
            (void) rig.control.isConnected();
            (void) rig.control.surfaceProblem();
        }
    });
    std::atomic<int> moved { 0 };
    std::vector<std::thread> callers;
    for (const char* name : { "Kick", "Strings", "Bass", "Vox" })
        callers.emplace_back ([&, name] { moved += rig.control.setFaderDb (name, -9.0f, 5000) ? 1 : 0; });
    for (auto& t : callers)
        t.join();
    // The reader is stopped only after all the moves are done, so the getters ran alongside every
    // one of them.
    reading = false;
    reader.join();
    EXPECT_EQ (moved, 4);
    EXPECT_NEAR (vesk::brain::mcu::faderValueToDb (rig.logic.strip (11).fader), -9.0f, 0.3f);
    EXPECT_NEAR (vesk::brain::mcu::faderValueToDb (rig.logic.strip (13).fader), -9.0f, 0.3f);
    EXPECT_EQ (rig.logic.offset(), 0);
}

// With the echo off the move waits for an answer that never comes, so only its own deadline of 10
// seconds or stop() can end it.
TEST (MackieSurface, StopEndsAnOperationThatIsWaiting)
{
    Rig rig;
    rig.logic.echoFaders = false;
    ASSERT_TRUE (rig.connect());
    // Starts as true, so the false checked below can only come from the call itself.
    std::atomic<bool> result { true };
    std::thread caller ([&] { result = rig.control.setFaderDb ("Kick", -3.0f, 10000); });
    // Gives the caller time to send the fader and begin waiting before stop() is called.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto stopping = std::chrono::steady_clock::now();
    rig.control.stop();
    caller.join();
    EXPECT_FALSE (result);
    // Five seconds is generous for a slow machine but still half the deadline of the waiting call.
    EXPECT_LT (std::chrono::steady_clock::now() - stopping, std::chrono::seconds (5)) << "stop does not wait out the deadline";
    EXPECT_EQ (rig.downs, 1);
}
