/*
 * Ties the plug-in's saved state, its identity and the brain link together, and keeps each piece
 * of work on the thread that may do it. A restored state enters the tree at once, with the message
 * thread held; the link follows in posted calls, which reach the processor through the shared
 * alive token. The audio thread records its position and counts blocks, and the housekeeping timer
 * turns a moved count into a metrics report.
 */
#include "plugin/processor/ProcessorBase.h"

#include "common/InstanceId.h"

namespace vesk::plugin
{
// These names are the keys under which the values sit in saved sessions; with a changed name, the
// value in an older session would no longer be found.
const juce::Identifier ProcessorBase::hostTrackNameId { "hostTrackName" };
const juce::Identifier ProcessorBase::instanceIdId { "instanceId" };
const juce::Identifier ProcessorBase::songIdId { "songId" };

juce::AudioProcessor::BusesProperties ProcessorBase::defaultBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

// The order of the members matters here: the hold comes first, and parameters must exist before
// link, because loadOrCreateInstanceId() reads and writes the tree to get the link's id. The hold
// is let go once all the members are made.
ProcessorBase::ProcessorBase (const char* kind, juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor (defaultBuses()),
      messageThreadHold (holdMessageThread()),
      parameters (*this, nullptr, "state", std::move (layout)),
      link (kind, *this, parameters, loadOrCreateInstanceId()),
      alive (std::make_shared<std::atomic<ProcessorBase*>> (this))
{
    messageThreadHold.reset();
}

ProcessorBase::~ProcessorBase()
{
    // Calls still in the queue own a share of the token, not of the processor. Once it holds null
    // they return without touching this object.
    alive->store (nullptr);
    beginTeardown(); // a concrete processor has already; this holds for one that did not
    link.removeListener (this);
    alive.reset();
}

std::unique_ptr<juce::MessageManagerLock> ProcessorBase::holdMessageThread()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return nullptr;
    return std::make_unique<juce::MessageManagerLock>();
}

void ProcessorBase::beginTeardown()
{
    // A hold already taken is kept, so the second call, from the base destructor, changes nothing.
    // The hold comes before stopTimer() so that no tick is half way through when the timer stops.
    if (messageThreadHold == nullptr)
        messageThreadHold = holdMessageThread();
    stopTimer();
}

void ProcessorBase::handleBrainMessage (const juce::var&) {}
void ProcessorBase::stateRestored() {}
void ProcessorBase::timerTick() {}

juce::String ProcessorBase::loadOrCreateInstanceId()
{
    auto id = parameters.state.getProperty (instanceIdId).toString();
    if (id.isEmpty())
    {
        id = vesk::ids::newInstanceId();
        parameters.state.setProperty (instanceIdId, id, nullptr);
    }
    return id;
}

void ProcessorBase::adoptStoredInstanceId()
{
    const auto stored = parameters.state.getProperty (instanceIdId).toString();
    // A state saved without an id leaves the link's id in force and writes it into the tree, so
    // the next save carries it.
    if (stored.isEmpty())
    {
        parameters.state.setProperty (instanceIdId, link.getInstanceId(), nullptr);
        return;
    }

    // setStateInformation has already replaced an id that fails the rules.
    link.setInstanceId (stored);
}

// A stored song id wins over the link's. Without one, the link's id is copied into the tree; when
// both are empty, neither changes.
void ProcessorBase::adoptStoredSongId()
{
    const auto stored = parameters.state.getProperty (songIdId).toString();
    if (stored.isNotEmpty())
    {
        link.setSongId (stored);
        return;
    }

    const auto known = link.getSongId();
    if (known.isNotEmpty())
        parameters.state.setProperty (songIdId, known, nullptr);
}

void ProcessorBase::engageBrain()
{
    // The exchange lets only the first caller through, so repeated restores post a single start().
    if (engaged.exchange (true))
        return;
    postToMessageThread ([] (ProcessorBase& self) { self.link.start(); });
}

void ProcessorBase::requestMetricsReport()
{
    postToMessageThread ([] (ProcessorBase& self) { self.reportMetricsNow(); });
}

void ProcessorBase::reportMetricsNow()
{
    auto body = buildMetrics();
    // Metrics that are not an object are posted as they are, without the two extra properties.
    if (auto* object = body.getDynamicObject())
    {
        // Says whether a block has been counted so far, not whether audio runs now: it stays true
        // after playback stops unless the counter is set back.
        object->setProperty ("processing", blockCounter.load() != 0);
        const auto timelineValue = timeline.read().toVar();
        if (! timelineValue.isVoid())
            object->setProperty ("timeline", timelineValue);
    }
    link.postMetrics (body);
}

void ProcessorBase::getStateInformation (juce::MemoryBlock& block)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, block);
}

void ProcessorBase::setStateInformation (const void* data, int size)
{
    auto xml = getXmlFromBinary (data, size);
    if (xml == nullptr)
        return;
    // Data that parses but belongs to another kind of state is ignored here, and the present state
    // stays.
    if (! xml->hasTagName (parameters.state.getType()))
        return;

    // The message thread reads the tree (work an earlier restore posted among
    // it): the tree changes with the message thread held.
    const auto holdTheMessageThread = holdMessageThread();
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    // The id ends up in file names and in the brain's session, so a damaged or
    // hostile chunk must not carry an arbitrary text into either; it is replaced
    // here, at once, so that a save before the message thread adopts it never
    // writes it back.
    const auto stored = parameters.state.getProperty (instanceIdId).toString();
    if (stored.isNotEmpty() && ! vesk::ids::isValidInstanceId (stored))
        parameters.state.setProperty (instanceIdId, vesk::ids::newInstanceId(), nullptr);
    engageBrain();

    // The ids are adopted before stateRestored(), so an override finds the link already using the
    // restored ones.
    postToMessageThread ([] (ProcessorBase& self) {
        self.adoptStoredInstanceId();
        self.adoptStoredSongId();
        self.stateRestored();
    });

    // The link is told directly, since setHostTrackName() would find the name equal to the one
    // just restored in the tree and return before reaching the link.
    const auto trackName = parameters.state.getProperty (hostTrackNameId).toString();
    if (trackName.isNotEmpty())
        postToMessageThread ([trackName] (ProcessorBase& self) { self.link.setTrackName (trackName); });
}

void ProcessorBase::instanceIdChanged (const juce::String& id)
{
    parameters.state.setProperty (instanceIdId, id, nullptr);
}

void ProcessorBase::songIdChanged (const juce::String& id)
{
    parameters.state.setProperty (songIdId, id, nullptr);
    // The song id is in the saved state but is no parameter, so the host has to be told that there
    // is something new to save.
    updateHostDisplay (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
}

void ProcessorBase::brainMessageReceived (const juce::var& message)
{
    handleBrainMessage (message);
}

void ProcessorBase::brainInfoChanged (const vesk::BrainInfo&) {}

void ProcessorBase::setHostTrackName (const juce::String& name)
{
    if (name.isEmpty() || name == parameters.state.getProperty (hostTrackNameId).toString())
        return;
    parameters.state.setProperty (hostTrackNameId, name, nullptr);
    link.setTrackName (name);
}

void ProcessorBase::updateTrackProperties (const TrackProperties& properties)
{
    const auto name = properties.name;
    if (name.isEmpty())
        return;

    // The host may call from a thread of its own, so the link is reached directly only on the
    // message thread. Unlike setHostTrackName(), this leaves the tree alone, and the name is not
    // saved.
    if (juce::MessageManager::existsAndIsCurrentThread())
        link.setTrackName (name);
    else
        postToMessageThread ([name] (ProcessorBase& self) { self.link.setTrackName (name); });
}

// Mono to mono and stereo to stereo are accepted. Mono in with stereo out is refused, as is a
// disabled output.
bool ProcessorBase::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layout.getMainInputChannelSet() == output;
}

void ProcessorBase::beginBlock (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    lastTimeline.update (position);
    // The timeline is written before the count goes up, so a tick that sees the new count reports
    // a position at least as recent.
    timeline.write (lastTimeline);
    blockCounter.fetch_add (1);
}

void ProcessorBase::timerCallback()
{
    const auto count = blockCounter.load();
    // With no new blocks the report is skipped: if the count goes from 0 to 10 and stays there,
    // one tick reports and the next does not. timerTick() runs either way.
    if (count != lastReportedCount)
    {
        lastReportedCount = count;
        reportMetricsNow();
    }
    timerTick();
}
} // namespace vesk::plugin
