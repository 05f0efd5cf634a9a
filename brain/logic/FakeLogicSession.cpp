/*
 * Acts out a Logic session in memory: setters load tracks, alerts, armed names and the rest, and
 * the session operations read or change that state instead of driving a program. Most operations
 * take the lock, pass through refuse, which logs the call and may turn it down, then check the
 * track index and only then change anything. State is guarded by the one lock, and the hooks and
 * the exporter are copied under it but run after it is released, so they can call back into the
 * session. A free function at the end writes a short WAV file as export material.
 */
#include "brain/logic/FakeLogicSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace vesk::brain
{
namespace
{
// An entry counts when it is a non-empty prefix of VeskEQ in any case, so a shortened "Vesk"
// matches while "VeskEQ 2" does not. The empty test is needed because every string starts with the
// empty string, and a free slot would otherwise pass as holding the plug-in.
bool slotHoldsVeskEq (const juce::String& entry)
{
    return entry.isNotEmpty() && juce::String ("VeskEQ").startsWithIgnoreCase (entry);
}

juce::String notHeldText (int slot)
{
    return "Slot " + juce::String (slot) + " does not hold VeskEQ; nothing was removed.";
}
} // namespace

void FakeLogicSession::setProject (std::optional<LogicProject> p)
{
    std::lock_guard guard (lock);
    project = std::move (p);
}

void FakeLogicSession::setCanMovePlugins (bool canMove)
{
    std::lock_guard guard (lock);
    canMovePlugins = canMove;
}

void FakeLogicSession::setTracks (std::vector<Track> t)
{
    std::lock_guard guard (lock);
    trackList = std::move (t);
}

// Hands out a copy, so changes to the returned vector do not reach the session; use setTracks for
// that.
std::vector<FakeLogicSession::Track> FakeLogicSession::tracks() const
{
    std::lock_guard guard (lock);
    return trackList;
}

// The index is stored unchecked; newAudioTrack treats one outside the list as no selection.
void FakeLogicSession::setSelectedIndex (int index)
{
    std::lock_guard guard (lock);
    selected = index;
}

int FakeLogicSession::selectedIndex() const
{
    std::lock_guard guard (lock);
    return selected;
}

void FakeLogicSession::setAvailable (bool a, const juce::String& text)
{
    std::lock_guard guard (lock);
    available = a;
    unavailableText = text;
}

// The key is the bare operation name, such as "selectTrack", without the arguments that appear in
// the call log. A second call for the same operation replaces the pending message and count.
void FakeLogicSession::refuseNext (const juce::String& operation, const juce::String& message, int count)
{
    std::lock_guard guard (lock);
    refusals[operation] = { message, count };
}

// Sets the state directly: neither the insert and removal counters nor onOutputInsert react.
void FakeLogicSession::setOutputVeskEq (bool on)
{
    std::lock_guard guard (lock);
    outputVeskEq = on;
}

int FakeLogicSession::outputInserts() const
{
    std::lock_guard guard (lock);
    return insertsOnOutput;
}

int FakeLogicSession::outputRemovals() const
{
    std::lock_guard guard (lock);
    return removalsFromOutput;
}

void FakeLogicSession::setPlaying (std::optional<bool> p)
{
    std::lock_guard guard (lock);
    playing = p;
}

void FakeLogicSession::setTempo (std::optional<LogicTempo> t)
{
    std::lock_guard guard (lock);
    tempo = std::move (t);
}

void FakeLogicSession::setArmedTracks (const juce::StringArray& names)
{
    std::lock_guard guard (lock);
    armed = names;
}

juce::StringArray FakeLogicSession::armedTracks() const
{
    std::lock_guard guard (lock);
    return armed;
}

// These names feed disarmTracks and preflight, and are separate from the index that selectTrack
// and newAudioTrack use.
void FakeLogicSession::setSelectedTracks (const juce::StringArray& names)
{
    std::lock_guard guard (lock);
    selectedNames = names;
}

void FakeLogicSession::setAlerts (const juce::StringArray& a)
{
    std::lock_guard guard (lock);
    alertTexts = a;
}

void FakeLogicSession::setMonitoredTracks (const juce::StringArray& names)
{
    std::lock_guard guard (lock);
    monitored = names;
}

void FakeLogicSession::setBlockingWindows (const juce::StringArray& windows)
{
    std::lock_guard guard (lock);
    blocking = windows;
}

juce::StringArray FakeLogicSession::blockingWindows() const
{
    std::lock_guard guard (lock);
    return blocking;
}

juce::StringArray FakeLogicSession::calls() const
{
    std::lock_guard guard (lock);
    return callLog;
}

juce::String FakeLogicSession::unavailableTextLocked() const
{
    return unavailableText.isNotEmpty() ? unavailableText : juce::String ("Logic is not available.");
}

// Call with the lock held. Returns the message to fail with, or nullopt when the operation may go
// on. The line is logged first, so refused calls show up in calls() too.
std::optional<juce::String> FakeLogicSession::refuse (const juce::String& operation, const juce::String& line)
{
    callLog.add (line);
    // Being unavailable wins over a scripted refusal and does not use up its count.
    if (! available)
        return unavailableTextLocked();
    const auto it = refusals.find (operation);
    if (it == refusals.end())
        return std::nullopt;
    // Copied before the erase below, which would destroy the stored string.
    const auto message = it->second.message;
    // With a count of 3 the next three calls are refused: 3 and 2 are decremented, and at 1 the
    // entry goes. A count of zero or less still refuses once.
    if (it->second.count <= 1)
        refusals.erase (it);
    else
        --it->second.count;
    return message;
}

bool FakeLogicSession::validIndex (int index) const
{
    return index >= 0 && index < static_cast<int> (trackList.size());
}

juce::String FakeLogicSession::noTrack (int index)
{
    return "There is no track " + juce::String (index) + ".";
}

// Takes the first empty slot, or appends one when none is empty, and returns its number counted
// from 1. Slots "Comp", "", "Gate" give 2; a lone "Comp" also gives 2, by appending. Call with the
// lock held, since the track lives in trackList.
int FakeLogicSession::placeVeskEq (Track& track)
{
    track.hasVeskEq = true;
    for (size_t i = 0; i < track.slots.size(); ++i)
    {
        if (track.slots[i].isEmpty())
        {
            track.slots[i] = "VeskEQ";
            return static_cast<int> (i) + 1;
        }
    }
    track.slots.push_back ("VeskEQ");
    return static_cast<int> (track.slots.size());
}

bool FakeLogicSession::isAvailable() const
{
    std::lock_guard guard (lock);
    return available;
}

juce::String FakeLogicSession::unavailableReason() const
{
    std::lock_guard guard (lock);
    return available ? juce::String() : unavailableTextLocked();
}

// An unavailable session reports no project even if one is set. The call is not logged and cannot
// be refused through refuseNext.
std::optional<LogicProject> FakeLogicSession::currentProject()
{
    std::lock_guard guard (lock);
    return available ? project : std::nullopt;
}

LogicTrackList FakeLogicSession::listTracks()
{
    std::lock_guard guard (lock);
    LogicTrackList list;
    if (auto refused = refuse ("listTracks", "listTracks"))
    {
        list.message = *refused;
        return list;
    }
    list.ok = true;
    for (size_t i = 0; i < trackList.size(); ++i)
        list.tracks.push_back ({ static_cast<int> (i), trackList[i].name, trackList[i].muted, trackList[i].type });
    return list;
}

LogicResult FakeLogicSession::selectTrack (int i)
{
    std::lock_guard guard (lock);
    if (auto refused = refuse ("selectTrack", "selectTrack " + juce::String (i)))
        return { false, *refused };
    if (! validIndex (i))
        return { false, noTrack (i) };
    selected = i;
    return { true, {} };
}

// Inserts right after the selected track, or at the end without a valid selection. With four
// tracks and index 1 selected the new one gets index 2; with nothing selected it gets 4.
NewLogicTrack FakeLogicSession::newAudioTrack (const juce::String& name)
{
    std::lock_guard guard (lock);
    NewLogicTrack result;
    if (auto refused = refuse ("newAudioTrack", "newAudioTrack " + name))
    {
        result.message = *refused;
        return result;
    }
    Track track;
    track.name = name;
    const auto position = validIndex (selected) ? selected + 1 : static_cast<int> (trackList.size());
    trackList.insert (trackList.begin() + position, std::move (track));
    // Clearing the selection makes the next new track go to the end of the list unless a track is
    // selected again first.
    selected = -1;
    result.ok = true;
    result.index = position;
    result.listPosition = position;
    return result;
}

// Only the file reference is stored on the track; the audio itself is not read. The index is
// checked before the file, so a bad index is the error reported when both are wrong.
LogicResult FakeLogicSession::importAudio (const juce::File& file, int i)
{
    std::lock_guard guard (lock);
    if (auto refused = refuse ("importAudio", "importAudio " + file.getFileName() + " -> " + juce::String (i)))
        return { false, *refused };
    if (! validIndex (i))
        return { false, noTrack (i) };
    if (! file.existsAsFile())
        return { false, file.getFullPathName() + " does not exist." };
    trackList[static_cast<size_t> (i)].audioFile = file;
    return { true, {} };
}

ExportedTracks FakeLogicSession::exportTracks (const juce::File& folder)
{
    ExportedTracks result;
    std::function<std::vector<juce::File> (const juce::File&)> produce;
    {
        std::lock_guard guard (lock);
        // Without an exporter the call ends before refuse, so it is neither logged nor counted
        // against a scripted refusal.
        if (! exporter)
        {
            result.message = "Not supported.";
            return result;
        }
        if (auto refused = refuse ("exportTracks", "exportTracks"))
        {
            result.message = *refused;
            return result;
        }
        produce = exporter;
    }
    // Runs unlocked on the copied function. Success depends only on whether it returned any files;
    // an empty result becomes a failure with a message.
    result.files = produce (folder);
    result.ok = ! result.files.empty();
    if (! result.ok)
        result.message = "Logic wrote no files.";
    return result;
}

// Uses the same placement as insertVeskEqInFirstFreeSlot but fires onVeskEqInserted rather than
// onVeskEqSlotted, and does not report the slot.
LogicResult FakeLogicSession::insertVeskEq (int i)
{
    Track copy;
    std::function<void (const Track&)> hook;
    {
        std::lock_guard guard (lock);
        if (auto refused = refuse ("insertVeskEq", "insertVeskEq " + juce::String (i)))
            return { false, *refused };
        if (! validIndex (i))
            return { false, noTrack (i) };
        auto& track = trackList[static_cast<size_t> (i)];
        placeVeskEq (track);
        // The hook gets a snapshot, because a reference into trackList could dangle once the lock
        // is released and another call changes the list.
        copy = track;
        hook = onVeskEqInserted;
    }
    if (hook)
        hook (copy);
    return { true, {} };
}

LogicResult FakeLogicSession::insertVeskEqOnOutput()
{
    std::function<void()> hook;
    {
        std::lock_guard guard (lock);
        if (auto refused = refuse ("insertVeskEqOnOutput", "insertVeskEqOnOutput"))
            return { false, *refused };
        // Already present counts as success, but the counter stays and the hook does not run, so
        // outputInserts() counts only real insertions.
        if (outputVeskEq)
            return { true, {} };
        outputVeskEq = true;
        ++insertsOnOutput;
        hook = onOutputInsert;
    }
    if (hook)
        hook();
    return { true, {} };
}

std::optional<bool> FakeLogicSession::outputHasVeskEq()
{
    std::lock_guard guard (lock);
    // A refusal becomes nullopt, meaning unknown, which callers must keep apart from false; the
    // message is dropped.
    if (refuse ("outputHasVeskEq", "outputHasVeskEq"))
        return std::nullopt;
    return outputVeskEq;
}

LogicPluginList FakeLogicSession::listPlugins (int i)
{
    std::lock_guard guard (lock);
    LogicPluginList list;
    if (auto refused = refuse ("listPlugins", "listPlugins " + juce::String (i)))
    {
        list.message = *refused;
        return list;
    }
    std::vector<juce::String> entries;
    // Index -1 stands for the output, which has a single slot here. It has to be handled before
    // validIndex, which rejects negative numbers.
    if (i == -1)
    {
        entries.push_back (outputVeskEq ? "VeskEQ" : "");
    }
    else
    {
        if (! validIndex (i))
        {
            list.message = noTrack (i);
            return list;
        }
        entries = trackList[static_cast<size_t> (i)].slots;
        list.audio = trackList[static_cast<size_t> (i)].audio;
    }
    // Guarantees that the list ends in a free slot: "Comp", "VeskEQ" is reported as slots 1 and 2
    // plus an empty slot 3, and a track without slots shows one empty slot. Only the local copy
    // grows, not the track.
    if (entries.empty() || entries.back().isNotEmpty())
        entries.push_back ({});
    list.ok = true;
    for (size_t s = 0; s < entries.size(); ++s)
        list.slots.push_back ({ static_cast<int> (s) + 1, entries[s] });
    return list;
}

LogicInsert FakeLogicSession::insertVeskEqInFirstFreeSlot (int i)
{
    Track copy;
    std::function<void (const Track&)> hook;
    LogicInsert result;
    {
        std::lock_guard guard (lock);
        if (auto refused = refuse ("insertVeskEqInFirstFreeSlot", "insertVeskEqInFirstFreeSlot " + juce::String (i)))
        {
            result.message = *refused;
            return result;
        }
        if (! validIndex (i))
        {
            result.message = noTrack (i);
            return result;
        }
        auto& track = trackList[static_cast<size_t> (i)];
        result.slot = placeVeskEq (track);
        copy = track;
        hook = onVeskEqSlotted;
    }
    result.ok = true;
    if (hook)
        hook (copy);
    return result;
}

LogicInsert FakeLogicSession::insertVeskEqInSlot (int i, int s)
{
    Track copy;
    std::function<void (const Track&)> hook;
    LogicInsert result;
    {
        std::lock_guard guard (lock);
        if (auto refused = refuse ("insertVeskEqInSlot", "insertVeskEqInSlot " + juce::String (i) + " " + juce::String (s)))
        {
            result.message = *refused;
            return result;
        }
        if (! validIndex (i))
        {
            result.message = noTrack (i);
            return result;
        }
        // Slots count from 1, and the upper bound also limits how far the resize below can grow
        // the track.
        if (s < 1 || s > 64)
        {
            result.message = "There is no slot " + juce::String (s) + ".";
            return result;
        }
        auto& track = trackList[static_cast<size_t> (i)];
        // Missing slots up to the wanted one are created empty. Asking for slot 3 on a track with
        // one slot leaves slot 2 free and puts the plug-in in 3.
        if (static_cast<int> (track.slots.size()) < s)
            track.slots.resize (static_cast<size_t> (s));
        auto& entry = track.slots[static_cast<size_t> (s - 1)];
        if (entry.isNotEmpty())
        {
            result.message = "Slot " + juce::String (s) + " is not free.";
            return result;
        }
        entry = "VeskEQ";
        track.hasVeskEq = true;
        result.slot = s;
        copy = track;
        hook = onVeskEqSlotted;
    }
    result.ok = true;
    if (hook)
        hook (copy);
    return result;
}

// Pushes the existing plug-ins down one slot instead of looking for a free one, so "Comp" moves
// from slot 1 to 2. It works only while canMovePlugins is set.
LogicInsert FakeLogicSession::insertVeskEqAtTop (int i)
{
    Track copy;
    std::function<void (const Track&)> hook;
    LogicInsert result;
    {
        std::lock_guard guard (lock);
        if (auto refused = refuse ("insertVeskEqAtTop", "insertVeskEqAtTop " + juce::String (i)))
        {
            result.message = *refused;
            return result;
        }
        if (! canMovePlugins)
        {
            result.message = cannotMakeRoomText();
            return result;
        }
        if (! validIndex (i))
        {
            result.message = noTrack (i);
            return result;
        }
        auto& track = trackList[static_cast<size_t> (i)];
        track.slots.insert (track.slots.begin(), "VeskEQ");
        track.hasVeskEq = true;
        result.slot = 1;
        copy = track;
        hook = onVeskEqSlotted;
    }
    result.ok = true;
    if (hook)
        hook (copy);
    return result;
}

LogicResult FakeLogicSession::removeVeskEqFromTop (int i)
{
    std::lock_guard guard (lock);
    if (auto refused = refuse ("removeVeskEqFromTop", "removeVeskEqFromTop " + juce::String (i)))
        return { false, *refused };
    if (! canMovePlugins)
        return { false, cannotMoveText() };
    if (! validIndex (i))
        return { false, noTrack (i) };
    auto& track = trackList[static_cast<size_t> (i)];
    if (track.slots.empty() || ! slotHoldsVeskEq (track.slots.front()))
        return { false, "Slot 1 does not hold VeskEQ; nothing was removed." };
    // Erasing closes the gap, so the remaining plug-ins move up one slot, which undoes the shift
    // made by insertVeskEqAtTop.
    track.slots.erase (track.slots.begin());
    track.hasVeskEq = false;
    return { true, {} };
}

LogicResult FakeLogicSession::removeVeskEq (int i, int s)
{
    std::lock_guard guard (lock);
    if (auto refused = refuse ("removeVeskEq", "removeVeskEq " + juce::String (i) + " " + juce::String (s)))
        return { false, *refused };
    if (i == -1)
    {
        // The output has only slot 1, and outputRemovals() grows only when the plug-in was really
        // there.
        if (s == 1 && outputVeskEq)
        {
            outputVeskEq = false;
            ++removalsFromOutput;
            return { true, {} };
        }
        return { false, notHeldText (s) };
    }
    if (! validIndex (i))
        return { false, noTrack (i) };
    auto& track = trackList[static_cast<size_t> (i)];
    // The range tests must come first, as they keep the slot access within the vector.
    if (s < 1 || s > static_cast<int> (track.slots.size()) || ! slotHoldsVeskEq (track.slots[static_cast<size_t> (s - 1)]))
        return { false, notHeldText (s) };
    // The slot is emptied, not erased, so the plug-ins below keep their numbers. Removing slot 2
    // of three leaves the third in slot 3.
    track.slots[static_cast<size_t> (s - 1)] = {};
    track.hasVeskEq = false;
    return { true, {} };
}

LogicResult FakeLogicSession::deleteTrack (int i)
{
    std::lock_guard guard (lock);
    // Looked up before the index check so that the log line can carry the name; a bad index logs
    // an empty one.
    const auto name = validIndex (i) ? trackList[static_cast<size_t> (i)].name : juce::String();
    if (auto refused = refuse ("deleteTrack", "deleteTrack " + juce::String (i) + " " + name))
        return { false, *refused };
    if (! validIndex (i))
        return { false, noTrack (i) };
    // Tracks after the deleted one move down by one index, so indices a caller kept from an
    // earlier listing no longer fit.
    trackList.erase (trackList.begin() + i);
    return { true, {} };
}

LogicResult FakeLogicSession::muteTrack (int i, bool on)
{
    std::lock_guard guard (lock);
    if (auto refused = refuse ("muteTrack", "muteTrack " + juce::String (i) + (on ? " on" : " off")))
        return { false, *refused };
    if (! validIndex (i))
        return { false, noTrack (i) };
    trackList[static_cast<size_t> (i)].muted = on;
    return { true, {} };
}

// Clears the blocking windows but not the alert texts, which preflight goes on reporting. It
// succeeds even when the session is unavailable and leaves no log entry.
LogicResult FakeLogicSession::dismissAlerts()
{
    std::lock_guard guard (lock);
    blocking.clear();
    return { true, {} };
}

// Shared by play, stop and goToStart; the operation name is both the refusal key and the log line.
// The hook arrives by reference so that the member is read only once the lock is held.
LogicResult FakeLogicSession::transport (const juce::String& operation, const std::function<void()>& hookField)
{
    std::function<void()> hook;
    {
        std::lock_guard guard (lock);
        if (auto refused = refuse (operation, operation))
            return { false, *refused };
        hook = hookField;
    }
    if (hook)
        hook();
    return { true, {} };
}

LogicResult FakeLogicSession::play() { return transport ("play", onPlay); }
LogicResult FakeLogicSession::stop() { return transport ("stop", onStop); }
LogicResult FakeLogicSession::goToStart() { return transport ("goToStart", onGoToStart); }

// Returns what setPlaying stored. play and stop do not change it themselves, so a hook that should
// do so has to call setPlaying.
std::optional<bool> FakeLogicSession::isPlaying()
{
    std::lock_guard guard (lock);
    return playing;
}

// Armed tracks that are also selected stay armed and produce the message; the others are listed as
// disarmed. With A and B armed and B and C selected, names holds A and the message is about B. If
// several stay armed, the message names the last.
std::optional<LogicSession::Disarmed> FakeLogicSession::disarmTracks()
{
    std::lock_guard guard (lock);
    Disarmed result;
    for (const auto& name : armed)
    {
        if (selectedNames.contains (name))
            result.message = juce::String (juce::CharPointer_UTF8 ("track \xe2\x80\x9c")) + name
                           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d is still record-enabled after clicking it"));
        else
            result.names.add (name);
    }
    // Selected tracks count as armed from here on, including ones that were not armed before: C in
    // the example above.
    armed = selectedNames;
    return result;
}

LogicTempo FakeLogicSession::readTempo()
{
    std::lock_guard guard (lock);
    if (tempo)
        return *tempo;
    LogicTempo none;
    none.message = "Not supported.";
    return none;
}

std::optional<LogicPreflight> FakeLogicSession::preflight()
{
    std::lock_guard guard (lock);
    LogicPreflight result;
    result.alerts = alertTexts;
    result.blockingWindows = blocking;
    // With an alert set the track list stays empty and only alerts and blocking windows are
    // reported.
    if (alertTexts.isEmpty())
    {
        for (const auto& track : trackList)
        {
            TrackInputState state;
            state.name = track.name;
            state.selected = selectedNames.contains (track.name);
            // Selection outranks arming: a selected track gives 2 whether or not it is armed, an
            // armed but unselected one 1, and the rest 0. Matching is by name, so tracks with the
            // same name share their state.
            state.recordEnable = state.selected ? 2 : (armed.contains (track.name) ? 1 : 0);
            state.inputMonitoring = monitored.contains (track.name) ? 1 : 0;
            result.tracks.push_back (state);
        }
    }
    return result;
}

// Writes two seconds of stereo audio and returns false if the file cannot be opened or written. At
// 48000 Hz that is 96000 frames.
bool writeFakeExport (const juce::File& file, double sampleRate, bool sounding)
{
    const auto frames = static_cast<int> (std::lround (2.0 * sampleRate));
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    if (sounding)
        for (int c = 0; c < 2; ++c)
            for (int i = frames / 4; i < 3 * frames / 4; ++i)
                audio.setSample (c, i, 0.25f * static_cast<float> (std::sin (0.05 * i + c)));
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    // Must come after the null check: the writer takes over the stream only when it is created,
    // and until then the unique_ptr has to delete it. Without the release both would delete it.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}
} // namespace vesk::brain
