/*
 * Drives ProcessorBase through two small concrete processors and checks what it keeps in its
 * parameter tree, what it passes to its link and which thread its work runs on. The test thread
 * acts as the message thread: setStateInformation leaves part of its work posted, so tests pump
 * with runMessages before they look at the results. The last three tests create, restore and
 * destroy a processor on a second thread, and there the test thread must pump while the other one
 * works.
 */
#include "common/InstanceId.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/processor/ProcessorBase.h"
#include "testing/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{
using vesk::plugin::ProcessorBase;

// The smallest concrete processor: counts metrics builds.
struct TestProcessor final : ProcessorBase
{
    TestProcessor() : ProcessorBase ("veskeq", vesk::eq::param::createLayout())
    {
        link.addListener (this);
        link.setProcessingSource (blockCounter);
    }

    void prepareToPlay (double, int) override { engageBrain(); }
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
        if (auto* head = getPlayHead())
            position = head->getPosition();
        beginBlock (position);
    }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    juce::var buildMetrics() override
    {
        ++metricsBuilt;
        return juce::var (new juce::DynamicObject());
    }
    void stateRestored() override
    {
        ++restored;
        if (onRestored)
            onRestored();
    }

    void tick() { timerCallback(); }

    int metricsBuilt = 0;
    int restored = 0;
    std::function<void()> onRestored;
};

// Dispatches queued messages on the calling thread for about 20 ms. Work the processor has posted
// runs only inside such a pump, so a check placed before it sees what the host's call did by
// itself.
void runMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

juce::String stateId (ProcessorBase& p)
{
    return p.getParameterTree().state.getProperty (ProcessorBase::instanceIdId).toString();
}

// Turns XML text into the binary form that JUCE processors exchange with a host. The text must be
// well formed: parseXML returns null otherwise, and the result is dereferenced.
juce::MemoryBlock chunkOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// A dashed UUID has 32 hex digits and 4 dashes, hence 36 characters. The id must exist right after
// construction, before a message is pumped, and be the same in tree, link and saved chunk.
TEST (ProcessorBase, NewInstanceHasADashedLowerCaseUuidInItsFirstChunk)
{
    TestProcessor p;
    const auto id = stateId (p);
    EXPECT_EQ (id.length(), 36);
    EXPECT_EQ (id, id.toLowerCase());
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef-"));
    EXPECT_EQ (p.getLink().getInstanceId(), id);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("state"));
    EXPECT_EQ (xml->getStringAttribute ("instanceId"), id);
    EXPECT_EQ (xml->getNumChildElements(), vesk::eq::param::parameterCount);
    EXPECT_FALSE (p.isEngaged()); // saving alone does not connect
}

// Carries parameters, a free property of the tree and the host track name across. Parameters are
// set in the normalised 0 to 1 range and read back as plain values: 0.25 comes back as -45 for
// compThreshold, and 1.0 as 2 for mode.
TEST (ProcessorBase, StateRoundTripsIntoASecondInstance)
{
    TestProcessor a;
    a.getParameterTree().getParameter ("compThreshold")->setValueNotifyingHost (0.25f);
    a.getParameterTree().getParameter ("mode")->setValueNotifyingHost (1.0f);
    a.getParameterTree().state.setProperty ("promptHeight", 300, nullptr);
    a.setHostTrackName ("Lead Vox");
    juce::MemoryBlock block;
    a.getStateInformation (block);

    TestProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    // stateRestored waits on the message thread, so b.restored would still be 0 without this pump.
    runMessages();

    EXPECT_FLOAT_EQ (b.getParameterTree().getRawParameterValue ("compThreshold")->load(), -45.0f);
    EXPECT_FLOAT_EQ (b.getParameterTree().getRawParameterValue ("mode")->load(), 2.0f);
    EXPECT_EQ ((int) b.getParameterTree().state.getProperty ("promptHeight"), 300);
    EXPECT_EQ (b.getLink().getInstanceId(), a.getLink().getInstanceId());
    EXPECT_EQ (b.getLink().getTrackName(), "Lead Vox");
    EXPECT_EQ (b.restored, 1);
    EXPECT_TRUE (b.isEngaged());
}

// Restores each chunk into a new processor and checks which id survives: the stored one, the
// constructed one or a new one. A valid id need not be a UUID: abc-123_X has an upper-case letter
// and an underscore.
TEST (ProcessorBase, RestoredIdentityRules)
{
    struct Case
    {
        const char* name;
        const char* xml;
        bool keepsStoredId;
    };
    const Case cases[] = {
        { "stored id is adopted", R"(<state instanceId="abc-123_X"/>)", true },
        { "no id keeps the constructed one", R"(<state/>)", false },
        { "a path in the id is replaced", R"(<state instanceId="../../etc/passwd"/>)", false },
        { "spaces are replaced", R"(<state instanceId="a b"/>)", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor p;
        const auto constructed = stateId (p);
        auto block = chunkOf (c.xml);
        p.setStateInformation (block.getData(), (int) block.getSize());
        runMessages();

        const auto now = stateId (p);
        EXPECT_TRUE (vesk::ids::isValidInstanceId (now));
        EXPECT_EQ (p.getLink().getInstanceId(), now);
        // A stored but invalid id does not fall back to the constructed one; a new 36-character id
        // takes its place. The constructed id stands when the chunk has no id at all.
        if (c.keepsStoredId)
            EXPECT_EQ (now, "abc-123_X");
        else if (juce::String (c.xml).contains ("instanceId"))
            EXPECT_TRUE (now != constructed && now.length() == 36);
        else
            EXPECT_EQ (now, constructed);
    }
}

// The replacement cannot be left to the posted work, or a save made before the pump would hand the
// invalid id back to the host. The first bad id uses allowed letters throughout and fails by its
// length of 129.
TEST (ProcessorBase, InvalidRestoredIdsAreReplacedBeforeAnySave)
{
    for (const juce::String& bad : { juce::String::repeatedString ("a", 129), juce::String ("../../etc"), juce::String ("a b") })
    {
        SCOPED_TRACE (bad);
        TestProcessor p;
        auto block = chunkOf ("<state instanceId=\"" + bad + "\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());

        // The host may save before the message thread has run anything.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        const auto savedId = xml->getStringAttribute ("instanceId");
        EXPECT_NE (savedId, bad);
        EXPECT_TRUE (vesk::ids::isValidInstanceId (savedId));

        runMessages();
        EXPECT_EQ (stateId (p).length(), 36);
        // The posted half of the restore must keep the id that was already saved. A second
        // replacement would leave the project holding an id that the instance no longer uses.
        EXPECT_EQ (stateId (p), savedId);
        EXPECT_EQ (p.getLink().getInstanceId(), savedId);
    }
}

// A song id in the chunk goes to the link. When the chunk has none, the id flows the other way,
// from the link into the tree, so the restore does not lose it.
TEST (ProcessorBase, SongIdComesFromTheChunkOrFromTheLink)
{
    {
        TestProcessor p;
        auto block = chunkOf (R"(<state songId="song-7"/>)");
        p.setStateInformation (block.getData(), (int) block.getSize());
        runMessages();
        EXPECT_EQ (p.getLink().getSongId(), "song-7");
    }
    {
        TestProcessor p;
        p.getLink().setSongId ("from-brain");
        auto block = chunkOf (R"(<state/>)");
        p.setStateInformation (block.getData(), (int) block.getSize());
        runMessages();
        EXPECT_EQ (p.getParameterTree().state.getProperty (ProcessorBase::songIdId).toString(), "from-brain");
    }
}

TEST (ProcessorBase, BadChunksChangeNothingAndStartNoLink)
{
    juce::MemoryBlock random;
    juce::Random rng (7);
    for (int i = 0; i < 256; ++i)
        random.append (&i, 1);
    for (size_t i = 0; i < random.getSize(); ++i)
        static_cast<char*> (random.getData())[i] = (char) rng.nextInt (256);

    // Three unusable inputs: bytes that form no chunk, a well-formed chunk with the wrong root
    // tag, and an empty block of size 0. The second carries an id and a mode value, which must not
    // leak into the tree.
    const juce::MemoryBlock chunks[] = { random, chunkOf (R"(<other instanceId="x"><PARAM id="mode" value="2"/></other>)"), {} };
    for (const auto& chunk : chunks)
    {
        TestProcessor p;
        const auto before = p.getParameterTree().copyState().toXmlString();
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        runMessages();
        EXPECT_EQ (p.getParameterTree().copyState().toXmlString(), before);
        EXPECT_FALSE (p.isEngaged());
        EXPECT_EQ (p.restored, 0);
    }
}

// Both restores are requested before the first pump. Each must end in its own stateRestored, so
// the count is 2, and the processor is engaged afterwards.
TEST (ProcessorBase, RestoringTwiceEngagesOnce)
{
    TestProcessor p;
    auto block = chunkOf (R"(<state/>)");
    p.setStateInformation (block.getData(), (int) block.getSize());
    p.setStateInformation (block.getData(), (int) block.getSize());
    runMessages();
    EXPECT_TRUE (p.isEngaged());
    EXPECT_EQ (p.restored, 2);
}

TEST (ProcessorBase, PostedWorkForADestroyedProcessorDoesNothing)
{
    auto block = chunkOf (R"(<state instanceId="gone"/>)");
    // Lives outside the processor's scope, because p.restored can no longer be read once p is
    // gone.
    int restoredAfterDestruction = 0;
    {
        TestProcessor p;
        p.onRestored = [&restoredAfterDestruction] { ++restoredAfterDestruction; };
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p.restored, 0); // still waiting on the message thread
    }
    runMessages(); // must not touch the destroyed processor
    EXPECT_EQ (restoredAfterDestruction, 0);
}

// Input and output must be the same set, and that set mono or stereo. The 5.1 and disabled rows
// show that matching alone is not enough.
TEST (ProcessorBase, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };
    TestProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

// A tick builds metrics only if a block came since the last report, so two blocks between ticks
// give one build: 0, 1, 1, then 2 builds for 3 blocks. Nothing is pumped here, so the real timer
// adds no ticks.
TEST (ProcessorBase, TimerReportsOnlyWhileTheHostProcesses)
{
    TestProcessor p; // never prepared: unprepared calls count too
    // Zero samples long: blocks are counted by call, not by length.
    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;

    p.tick();
    EXPECT_EQ (p.metricsBuilt, 0);

    p.processBlock (buffer, midi);
    p.tick();
    EXPECT_EQ (p.metricsBuilt, 1);
    p.tick();
    EXPECT_EQ (p.metricsBuilt, 1);

    p.processBlock (buffer, midi);
    p.processBlock (buffer, midi);
    p.tick();
    EXPECT_EQ (p.metricsBuilt, 2);
    EXPECT_EQ (p.getBlockCounter().load(), 3u);
}

struct ChangeCatcher final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged && details.programChanged)
            ++stateChanges;
    }
    int stateChanges = 0;
};

// Calls the two callbacks directly, and both take effect without a pump. Both ids end up in the
// tree, but the song id also sends a change notice to the processor's listeners.
TEST (ProcessorBase, SongIdChangeMarksTheProjectButInstanceIdChangeDoesNot)
{
    TestProcessor p;
    ChangeCatcher catcher;
    p.addListener (&catcher);

    p.instanceIdChanged ("new-id");
    EXPECT_EQ (stateId (p), "new-id");
    EXPECT_EQ (catcher.stateChanges, 0);

    p.songIdChanged ("song-9");
    EXPECT_EQ (p.getParameterTree().state.getProperty (ProcessorBase::songIdId).toString(), "song-9");
    EXPECT_EQ (catcher.stateChanges, 1);
    // The catcher is declared after p and so destroyed before it; it has to leave the listener
    // list first.
    p.removeListener (&catcher);
}

// setHostTrackName stores a name in the tree and passes it to the link, while
// updateTrackProperties reaches the link alone. An empty name leaves the property absent.
TEST (ProcessorBase, TrackNames)
{
    TestProcessor p;
    p.setHostTrackName ("");
    EXPECT_FALSE (p.getParameterTree().state.hasProperty (ProcessorBase::hostTrackNameId));
    p.setHostTrackName ("Bass");
    EXPECT_EQ (p.getParameterTree().state.getProperty (ProcessorBase::hostTrackNameId).toString(), "Bass");
    EXPECT_EQ (p.getLink().getTrackName(), "Bass");

    juce::AudioProcessor::TrackProperties props;
    props.name = "Drums";
    p.updateTrackProperties (props); // on the message thread: at once, state untouched
    EXPECT_EQ (p.getLink().getTrackName(), "Drums");
    EXPECT_EQ (p.getParameterTree().state.getProperty (ProcessorBase::hostTrackNameId).toString(), "Bass");

    props.name = "Keys";
    std::thread host ([&] { p.updateTrackProperties (props); });
    host.join();
    runMessages();
    EXPECT_EQ (p.getLink().getTrackName(), "Keys");
}
} // namespace

namespace
{
// A concrete processor whose last member notes, as it goes, whether the thread
// destroying it holds the message thread.
struct HostDestroyed final : ProcessorBase
{
    // Writes a code when destroyed: 1 if the destroying thread is the message thread or holds its
    // lock, 2 if it is neither. A value still at 0 means the destructor has not run.
    struct Probe
    {
        std::atomic<int>& held;
        ~Probe() { held.store (juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager() ? 1 : 2); }
    };

    explicit HostDestroyed (std::atomic<int>& held,
                            juce::AudioProcessorValueTreeState::ParameterLayout layout = vesk::eq::param::createLayout())
        : ProcessorBase ("veskeq", std::move (layout)), probe { held }
    {
    }
    // Has to be called here and not left to the base destructor: this body runs before probe is
    // destroyed, the base destructor after it. Any later, and the derived members would already
    // have gone without the lock.
    ~HostDestroyed() override { beginTeardown(); }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    juce::var buildMetrics() override { return {}; }

    Probe probe;
};

// A parameter that notes whether the thread that first asks its default, as
// the parameter tree does when it takes it, holds the message thread.
struct ProbeParameter final : juce::AudioParameterFloat
{
    explicit ProbeParameter (std::atomic<int>& h) : juce::AudioParameterFloat (juce::ParameterID { "probe", 1 }, "Probe", 0.0f, 1.0f, 0.5f), held (h) {}

    float getDefaultValue() const override
    {
        int first = 0;
        // Stores only while the value is still 0, so the first caller's answer stands and later
        // calls cannot change it. 1 and 2 mean the same as in Probe.
        held.compare_exchange_strong (first, juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager() ? 1 : 2);
        return convertTo0to1 (0.5f);
    }

    std::atomic<int>& held;
};

// An LV2 host makes the plug-in on a thread of its own while the plug-in's
// message thread runs, and the parameter tree starts its timer (which walks
// its parameters) before it takes them: it takes them while the message thread
// is held.
TEST (ProcessorBase, MadeOnAHostThreadTheTreeTakesItsParametersWhileTheMessageThreadIsHeld)
{
    std::atomic<int> heldWhileMade { 0 }, heldWhileGoing { 0 };
    HostDestroyed* processor = nullptr;
    std::atomic<bool> made { false };
    std::thread host ([&] {
        auto layout = vesk::eq::param::createLayout();
        layout.add (std::make_unique<ProbeParameter> (heldWhileMade));
        processor = new HostDestroyed (heldWhileGoing, std::move (layout));
        made = true;
    });
    // This thread must pump while the host thread builds. Joining straight away would leave the
    // constructor waiting for a message thread that never gives way.
    EXPECT_TRUE (vesk::testing::pumpMessagesUntil ([&] { return made.load(); }));
    host.join();
    EXPECT_EQ (heldWhileMade.load(), 1) << "the tree took a parameter while the message thread could run";
    delete processor;
}

// An LV2 host restores on a thread of its own while the plug-in's message
// thread reads the tree (work a restore posted among it): the tree is
// replaced while the message thread is held.
TEST (ProcessorBase, RestoredOnAHostThreadTheTreeChangesWhileTheMessageThreadIsHeld)
{
    // Hears when the state is pointed at a new tree, as replacing it does, and records 1 if the
    // changing thread had the message thread held, 2 if not.
    struct Redirected final : juce::ValueTree::Listener
    {
        std::atomic<int> held { 0 };
        void valueTreeRedirected (juce::ValueTree&) override
        {
            held.store (juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager() ? 1 : 2);
        }
    } watch;
    TestProcessor p;
    p.getParameterTree().state.addListener (&watch);
    const auto block = chunkOf (R"(<state instanceId="restored-1"/>)");
    std::atomic<bool> done { false };
    std::thread host ([&] {
        p.setStateInformation (block.getData(), (int) block.getSize());
        done = true;
    });
    EXPECT_TRUE (vesk::testing::pumpMessagesUntil ([&] { return done.load(); }));
    host.join();
    p.getParameterTree().state.removeListener (&watch);
    EXPECT_EQ (watch.held.load(), 1) << "the tree changed while the message thread could read it";
    runMessages();
    EXPECT_EQ (stateId (p), "restored-1");
}

// An LV2 host destroys the plug-in on a thread of its own while the plug-in's
// message thread runs its timers (among them the parameter tree's, which
// flushes values into the tree under the tree's own lock): the members go
// while the message thread is held, so no timer reaches one that is going.
TEST (ProcessorBase, DestroyedOnAHostThreadItsMembersGoWhileTheMessageThreadIsHeld)
{
    std::atomic<int> held { 0 };
    auto* processor = new HostDestroyed (held);
    processor->getParameterTree().getParameter (vesk::eq::param::mode)->setValueNotifyingHost (1.0f); // a flush pending
    std::atomic<bool> gone { false };
    std::thread host ([&] {
        delete processor;
        // Set after the delete returns, so the pump lasts through the whole destruction and the
        // host thread can get the message lock during it.
        gone = true;
    });
    EXPECT_TRUE (vesk::testing::pumpMessagesUntil ([&] { return gone.load(); }));
    host.join();
    EXPECT_EQ (held.load(), 1) << "a member went while the message thread could run";
}
} // namespace
