/*
 * Emulates a Mackie Control unit: it mirrors the LCD, faders, rings and LEDs the host sends, and
 * finds and adjusts named tracks by pressing surface controls. handleMessage() updates that mirror
 * under stateLock and wakes waiters; an operation sends a control, then waits for the echo and for
 * traffic to settle. operationLock admits one operation at a time and is taken before stateLock.
 * Methods ending in Locked expect stateLock to be held, and those given a Lock may release it
 * while sending or waiting, so state can change across them. A handshake thread sends queries
 * until the host speaks.
 */
#include "brain/logic/MackieEngine.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain
{
namespace
{
    using std::chrono::milliseconds;

    // The payload carries no 0xf0 or 0xf7, because createSysExMessage adds both.
    juce::MidiMessage sysex (const mcu::Bytes& payload)
    {
        return juce::MidiMessage::createSysExMessage (payload.data(), static_cast<int> (payload.size()));
    }

    // Built from raw bytes on channel 1, so a release goes out as 0x90 with velocity 0 and not as
    // a note-off status.
    juce::MidiMessage noteOn (int note, int velocity)
    {
        return juce::MidiMessage (0x90, note & 0x7f, velocity & 0x7f);
    }

    void log (const juce::String& line)
    {
        juce::Logger::writeToLog (line);
    }

    // Tests plain ASCII ranges, so the bytes of an accented UTF-8 letter do not count and the
    // locale has no effect.
    bool isLetterOrDigit (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // A name of at most seven letters and digits shows whole in a cell.
    bool showsWhole (const juce::String& name)
    {
        // Spaces and punctuation are not counted: "My Vox 2" has six letters and digits and
        // passes, although it is eight characters long.
        const auto text = name.toStdString();
        return std::count_if (text.begin(), text.end(), isLetterOrDigit) <= mcu::cellWidth;
    }

    // Lower case makes the track notes independent of how the caller capitalises a name.
    std::string key (const juce::String& name)
    {
        return name.toLowerCase().toStdString();
    }
} // namespace

// Only an operation waits for the surface to settle; between operations the
// time of the last traffic is taken as the start of the next one.
inline void MackieEngine::noteTrafficLocked()
{
    if (operationActive)
        lastTrafficAt = Clock::now();
    else
        trafficUnstamped = true;
}

MackieEngine::MackieEngine (Output out, MackieTiming t) : output (std::move (out)), timing (t)
{
    lcd.clear();
}

// The handshake thread must be joined before its std::thread member is destroyed, or the program
// would terminate.
MackieEngine::~MackieEngine()
{
    stop();
}

std::int64_t MackieEngine::msOf (TimePoint t)
{
    return std::chrono::duration_cast<milliseconds> (t.time_since_epoch()).count();
}

std::int64_t MackieEngine::nowMs()
{
    return msOf (Clock::now());
}

void MackieEngine::send (const juce::MidiMessage& message)
{
    // Operations, the handshake thread and handleMessage() can all send at once; sendLock puts
    // their messages one after another. Callers do not hold stateLock here, so input is still
    // handled while the output is busy.
    std::lock_guard<std::mutex> g (sendLock);
    if (output)
        output (message);
}

// Gives up the state lock for the length of the send. Incoming messages can change anything
// meanwhile, so a caller that waits for a reply must note its counter or generation before calling
// this, or a quick reply would be missed.
void MackieEngine::sendLocked (Lock& lock, const juce::MidiMessage& message)
{
    lock.unlock();
    send (message);
    lock.lock();
}

void MackieEngine::pressLocked (Lock& lock, int note)
{
    sendLocked (lock, noteOn (note, 127));
    sendLocked (lock, noteOn (note, 0));
}

void MackieEngine::start()
{
    std::lock_guard<std::mutex> g (stateLock);
    if (running)
        return;
    // Set before the thread starts, because handshakeLoop() ends as soon as it finds running
    // false.
    running = true;
    handshakeThread = std::thread ([this] { handshakeLoop(); });
}

void MackieEngine::stop()
{
    bool wasReported = false;
    {
        std::lock_guard<std::mutex> g (stateLock);
        if (! running)
            return;
        running = false;
        // The reported state is taken and cleared under the lock, so the disconnection is
        // announced once, by this call, and a later start() begins as disconnected.
        wasReported = reportedConnected;
        reportedConnected = false;
    }
    changed.notify_all();
    handshakeWake.notify_all();
    if (handshakeThread.joinable())
        handshakeThread.join();
    // An operation in progress sees running false at its next wait and ends.
    {
        // Taking and dropping the lock waits for that operation to finish. stateLock must not be
        // held here, since operations take operationLock first and stateLock second.
        std::lock_guard<std::mutex> g (operationLock);
    }
    if (wasReported && onConnectionChange)
        onConnectionChange (false);
}

// A handshake alone is not enough: surfaceActive becomes true only with an LCD write, and each
// reset clears it again.
bool MackieEngine::connectedLocked() const
{
    return running && handshake.connected && surfaceActive;
}

bool MackieEngine::isConnected() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return connectedLocked();
}

// The number counts strips from where the surface stood at the last reset, so it can be negative;
// it is not measured from the first track.
int MackieEngine::bankPosition() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return bank;
}

// Sends device queries at growing intervals while no host is heard. With a first interval of 500
// ms and a maximum of 4000, the waits run 500, 1000, 2000, 4000 and then stay at 4000.
void MackieEngine::handshakeLoop()
{
    Lock lock (stateLock);
    queryIntervalMs = timing.queryFirstMs;
    while (running)
    {
        const auto now = Clock::now();
        if (handshake.connected || hostActive || now - lastQueryAt < milliseconds (queryIntervalMs))
        {
            // Only stop() signals handshakeWake, so changes to hostActive or the interval are
            // noticed by looking again at least every 250 ms.
            const auto until = now + milliseconds (std::min (timing.queryFirstMs, 250));
            handshakeWake.wait_until (lock, until, [this] { return ! running; });
            continue;
        }
        // Both values are set before the send, which releases the lock: a goOffline handled during
        // it may set them anew, and that must not be overwritten.
        lastQueryAt = now;
        queryIntervalMs = std::min (2 * queryIntervalMs, std::max (timing.queryFirstMs, timing.queryMaxMs));
        sendLocked (lock, sysex (handshake.queryPayload()));
    }
}

// Forgets what belonged to the previous session. The surface's present place becomes bank 0 with
// its origin unknown, and the next query is put off by a full interval. Fader values, ring values
// and the play LED keep their last state.
void MackieEngine::resetLocked (TimePoint now)
{
    lastQueryAt = now;
    lcd.clear();
    names.fill ({});
    idleNamesPending = true;
    nameHoldUntil.fill ({});
    surfaceActive = false;
    panModeLed.reset();
    mutes.fill (std::nullopt);
    bank = 0;
    originKnown = false;
    // Counts as an LCD change, so an operation waiting for one wakes and then finds the surface
    // disconnected.
    ++lcdGeneration;
}

// Copies name cells from the LCD into names and tells whether any changed. A held strip keeps its
// remembered name, and a transient label never replaces one, so names goes on identifying tracks
// while the display shows something else.
bool MackieEngine::refreshNamesLocked (TimePoint now, int firstStrip, int lastStrip)
{
    bool namesChanged = false;
    bool holding = false;
    for (int i = 0; i < mcu::stripCount; ++i)
    {
        const auto slot = static_cast<size_t> (i);
        const bool held = now < nameHoldUntil[slot];
        holding = holding || held;
        // Only cells this write touched can differ, unless a hold has kept a
        // strip's name back since its cell changed.
        if (held || ((i < firstStrip || i > lastStrip) && ! namesStale))
            continue;
        auto shown = lcd.name (i);
        if (! mcu::isTransientLabel (shown) && shown != names[slot])
        {
            names[slot] = std::move (shown);
            namesChanged = true;
        }
    }
    // Stays true while any hold is running. The end of a hold triggers nothing by itself; the
    // first LCD write after it sees this flag and reads every strip again.
    namesStale = holding;
    return namesChanged;
}

// Yields a value only when the state differs from the one last reported, so repeated messages do
// not repeat the callback.
std::optional<bool> MackieEngine::connectionChangeLocked()
{
    const bool now = connectedLocked();
    if (now == reportedConnected)
        return std::nullopt;
    reportedConnected = now;
    return now;
}

// Gathers the answers and the connection change under stateLock and acts on them after releasing
// it, so the output and the callback can take their own locks or call the engine.
void MackieEngine::handleMessage (const juce::MidiMessage& message)
{
    std::vector<mcu::Bytes> answers;
    std::optional<bool> change;
    bool wake = false;
    // Only system-exclusive input can change the connection.
    bool mayChangeConnection = false;
    {
        Lock lock (stateLock);
        if (! running)
            return;
        // The clock is read only when something needs it: most of Logic's
        // traffic is LCD values that need no time stamp.
        std::optional<TimePoint> stamp;
        const auto now = [&stamp] {
            if (! stamp)
                stamp = Clock::now();
            return *stamp;
        };

        // Read through the raw bytes: this path carries every LCD write Logic sends.
        const auto* raw = message.getRawData();
        const int rawSize = message.getRawDataSize();
        if (rawSize > 0 && raw[0] == 0xf0)
        {
            // Leaves out the leading 0xf0 and the final byte: a message of 10 raw bytes passes 8
            // to the parser. A lone 0xf0 passes none.
            const auto parsed = mcu::parseSysex (raw + 1, static_cast<size_t> (std::max (0, rawSize - 2)));
            if (! parsed)
                return;
            if (parsed->model != mcu::ownModel)
            {
                // A message for another model changes none of the mirrored state. Its LCD writes
                // are still evidence for the duplicate detector, and the log line is written just
                // once per engine.
                if (parsed->type == mcu::SysexType::lcdWrite)
                    detector.noteForeignLcdWrite (msOf (now()), parsed->model);
                if (! foreignLogged)
                {
                    foreignLogged = true;
                    log ("Mackie: ignoring a message for model 0x" + juce::String::toHexString (static_cast<int> (parsed->model))
                         + "; Logic is addressing a second unit on Vesk Control");
                }
                return;
            }

            const auto type = parsed->type;
            // An LCD write to a surface that is already connected cannot change the connection, so
            // the frequent case skips the check.
            mayChangeConnection = type != mcu::SysexType::lcdWrite || ! surfaceActive || ! handshake.connected;
            if (type == mcu::SysexType::deviceQuery)
            {
                // Before the surface is active, a query that closely follows an accepted one is
                // dropped, as it would cause another reset and answer. The gap runs from the last
                // accepted query, so a stream of repeats cannot extend it. On an active surface a
                // query is always handled.
                if (! surfaceActive && now() - lastDeviceQueryAt < milliseconds (timing.deviceQueryGapMs))
                    return;
                hostActive = true;
                // Has to come before resetLocked(), which clears surfaceActive.
                if (surfaceActive)
                    detector.noteSurfaceReset (msOf (now()));
                lastDeviceQueryAt = now();
                resetLocked (now());
                answers = handshake.handle (*parsed);
            }
            else if (type == mcu::SysexType::goOffline)
            {
                if (surfaceActive)
                    detector.noteSurfaceReset (msOf (now()));
                // With hostActive false the handshake loop asks again, starting from the shortest
                // interval.
                hostActive = false;
                queryIntervalMs = timing.queryFirstMs;
                resetLocked (now());
                answers = handshake.handle (*parsed);
            }
            else if (type == mcu::SysexType::lcdWrite)
            {
                hostActive = true;
                lcd.write (parsed->lcdOffset, parsed->lcdText);
                // Turns a character range into cell numbers. With cells 7 wide, 5 characters at
                // offset 10 cover positions 10 to 14, which are cells 1 and 2. Numbers from
                // stripCount up lie beyond the name cells and matter here only when a name is
                // stale.
                const int first = parsed->lcdOffset / mcu::cellWidth;
                const int last = (parsed->lcdOffset + static_cast<int> (parsed->lcdText.size()) - 1) / mcu::cellWidth;
                if (first < mcu::stripCount || namesStale)
                    idleNamesPending = refreshNamesLocked (now(), first, std::min (last, mcu::stripCount - 1)) || idleNamesPending;
                // An operation's own bank moves change the names: only idle ones count.
                // Unchanged names would be no news to the detector.
                if (idleNamesPending && operationLock.try_lock())
                {
                    // The lock only shows whether an operation is running, and it is released at
                    // once. It is tried, not waited for, because stateLock is already held and the
                    // usual order is the reverse. If it is taken, idleNamesPending stays set and a
                    // later LCD write tries again.
                    operationLock.unlock();
                    detector.noteIdleNames (msOf (now()), names);
                    idleNamesPending = false;
                }
                // An LCD write proves that the host is using this surface, so it completes the
                // connection whatever the handshake had reached.
                handshake.connected = true;
                surfaceActive = true;
                ++lcdGeneration;
                noteTrafficLocked();
            }
            else
            {
                hostActive = true;
                answers = handshake.handle (*parsed);
            }
        }
        else if (message.isPitchWheel())
        {
            // Channels are numbered from 1, one per strip; those above stripCount are ignored.
            const int channel = message.getChannel();
            if (channel >= 1 && channel <= mcu::stripCount)
            {
                auto& strip = strips[static_cast<size_t> (channel - 1)];
                strip.faderValue = message.getPitchWheelValue();
                strip.faderDb = mcu::faderValueToDb (strip.faderValue);
                // Counts messages, not changes, so sendFaderLocked() recognises an echo even when
                // the value is the same as before.
                ++strip.faderUpdates;
                noteTrafficLocked();
            }
        }
        else if (message.isNoteOnOrOff())
        {
            const int note = message.getNoteNumber();
            // Velocity 0 means the LED is off; any other velocity counts as lit. LED messages are
            // not noted as traffic, so they do not prolong settling.
            const bool lit = message.isNoteOn (false);
            if (note >= mcu::note::muteFirst && note < mcu::note::muteFirst + mcu::stripCount)
            {
                mutes[static_cast<size_t> (note - mcu::note::muteFirst)] = lit;
                ++muteUpdates[static_cast<size_t> (note - mcu::note::muteFirst)];
            }
            else if (note == mcu::note::panAssign)
                panModeLed = lit;
            else if (note == mcu::note::play)
                playLed = lit;
        }
        else if (message.isController())
        {
            const int number = message.getControllerNumber();
            if (number >= mcu::cc::vpotRingFirst && number < mcu::cc::vpotRingFirst + mcu::stripCount)
            {
                auto& strip = strips[static_cast<size_t> (number - mcu::cc::vpotRingFirst)];
                strip.ring = mcu::decodeRing (static_cast<std::uint8_t> (message.getControllerValue()));
                // A ring pattern that gives no pan leaves the last known pan in place.
                if (const auto pan = mcu::ringToPan (strip.ring))
                    strip.ringPan = pan;
                ++strip.ringUpdates;
                noteTrafficLocked();
            }
        }
        if (mayChangeConnection)
            change = connectionChangeLocked();
        // Read under the lock: a thread that starts waiting later has already seen this message's
        // effects and needs no signal.
        wake = waiting > 0;
    }
    if (wake)
        changed.notify_all();
    for (const auto& answer : answers)
        send (sysex (answer));
    if (change && onConnectionChange)
        onConnectionChange (*change);
}

template <typename Predicate>
bool MackieEngine::waitLocked (Lock& lock, TimePoint until, Predicate predicate)
{
    // The count changes only under stateLock, which is what lets handleMessage() skip the
    // notification when nobody waits.
    ++waiting;
    const bool result = changed.wait_until (lock, until, predicate);
    --waiting;
    return result;
}

// Without a predicate this can return on any message or for no reason, so the caller has to test
// its condition again in a loop.
void MackieEngine::waitLocked (Lock& lock, TimePoint until)
{
    ++waiting;
    changed.wait_until (lock, until);
    --waiting;
}


void MackieEngine::beginOperationLocked()
{
    operationActive = true;
    if (trafficUnstamped)
    {
        lastTrafficAt = Clock::now();
        trafficUnstamped = false;
    }
}

// Waits until no LCD, fader or ring message has come for settleMs. With 50 ms and the last message
// at 100, it waits until 150; a message at 140 moves that to 190. False means the deadline or a
// disconnection came first.
bool MackieEngine::waitSettledLocked (Lock& lock, TimePoint deadline)
{
    for (;;)
    {
        if (! connectedLocked())
            return false;
        const auto now = Clock::now();
        const auto settledAt = lastTrafficAt + milliseconds (timing.settleMs);
        if (now >= settledAt)
            return true;
        if (now >= deadline)
            return false;
        waitLocked (lock, std::min (settledAt, deadline));
    }
}

// The generation must be read before the message that should cause the change, or a fast answer
// would go unseen.
bool MackieEngine::waitLcdChangeLocked (Lock& lock, std::int64_t generation, TimePoint until)
{
    waitLocked (lock, until, [&] { return ! connectedLocked() || lcdGeneration != generation; });
    return connectedLocked() && lcdGeneration != generation;
}

// Presses one bank or channel button and updates bank by the shift seen in the names, since a move
// near an end can be shorter than asked. A shift of 4 on a move left from bank 8 gives bank 4.
// False means no answer came or the names stayed the same, which callers take as the end of the
// surface.
bool MackieEngine::moveBankLocked (Lock& lock, int direction, int count, TimePoint deadline)
{
    const auto before = names;
    const auto generation = lcdGeneration;
    // After the move the cells belong to other tracks, so a hold would keep a wrong name, and the
    // old mute states become unknown until new LED messages arrive.
    nameHoldUntil.fill ({});
    mutes.fill (std::nullopt);

    const bool right = direction > 0;
    // Only 8 selects the bank buttons; any other count presses a channel button, which moves by
    // one.
    pressLocked (lock, count == 8 ? (right ? mcu::note::bankRight : mcu::note::bankLeft)
                                  : (right ? mcu::note::channelRight : mcu::note::channelLeft));
    if (! waitLcdChangeLocked (lock, generation, std::min (Clock::now() + milliseconds (timing.responseMs), deadline)))
        return false;
    waitSettledLocked (lock, deadline);
    if (names == before)
        return false;
    bank += direction * mcu::inferShift (before, names, direction, count);
    return true;
}

// Moves left until nothing moves and takes that bank number as the origin. If a surface at bank 0
// can go 16 strips left, bank and origin both become -16, and the strip at position p is reached
// through p - 16.
void MackieEngine::locateOriginLocked (Lock& lock, TimePoint deadline)
{
    while (Clock::now() < deadline && moveBankLocked (lock, -1, 8, deadline))
    {
    }
    if (connectedLocked())
    {
        origin = bank;
        originKnown = true;
    }
}

MackieStrip MackieEngine::readStripLocked (int i) const
{
    const auto& s = strips[static_cast<size_t> (i)];
    MackieStrip out;
    out.bankOffset = bank - (originKnown ? origin : 0);
    out.strip = i;
    out.name = juce::String::fromUTF8 (names[static_cast<size_t> (i)].c_str());
    out.faderDb = s.faderDb;
    std::optional<float> pan;
    // The lower cell is read as pan unless the LED says that pan mode is off; an unknown LED does
    // not rule it out. Failing that, the last ring pan is used, then 0 for centre.
    if (panModeLed != std::optional<bool> (false))
        if (const auto units = mcu::parsePanText (lcd.lowerCellTrimmed (i)))
            pan = mcu::unitsToPan (*units);
    out.pan = pan.value_or (s.ringPan.value_or (0.0f));
    out.mute = mutes[static_cast<size_t> (i)];
    return out;
}

std::vector<MackieStrip> MackieEngine::getStrips() const
{
    std::lock_guard<std::mutex> g (stateLock);
    std::vector<MackieStrip> out;
    for (int i = 0; i < mcu::stripCount; ++i)
        out.push_back (readStripLocked (i));
    return out;
}

std::optional<bool> MackieEngine::isPlaying() const
{
    std::lock_guard<std::mutex> g (stateLock);
    // Empty when disconnected, and also while no play LED message has been received.
    return connectedLocked() ? playLed : std::nullopt;
}

juce::String MackieEngine::surfaceProblem() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return juce::String (detector.problem (nowMs()));
}

bool MackieEngine::pressHeld (int note)
{
    // operationLock stays held through the pause, so no track operation can slip in between press
    // and release, while stateLock is freed so that input is still handled.
    std::lock_guard<std::mutex> op (operationLock);
    Lock lock (stateLock);
    if (! connectedLocked())
        return false;
    sendLocked (lock, noteOn (note, 127));
    lock.unlock();
    std::this_thread::sleep_for (milliseconds (80));
    lock.lock();
    sendLocked (lock, noteOn (note, 0));
    // True means the connection lasted through the press, not that the transport is known to have
    // obeyed.
    return connectedLocked();
}

bool MackieEngine::play()
{
    return pressHeld (mcu::note::play);
}

bool MackieEngine::stopPlayback()
{
    return pressHeld (mcu::note::stop);
}

// Presses stop twice, with a pause between. operationLock is free during the pause, so another
// operation may run there.
bool MackieEngine::returnToZero()
{
    if (! stopPlayback())
        return false;
    std::this_thread::sleep_for (milliseconds (150));
    return stopPlayback();
}

void MackieEngine::noteTrackIndex (const juce::String& name, int position)
{
    std::lock_guard<std::mutex> g (stateLock);
    const auto k = key (name);
    // A name keeps one kind of note. resolveLocked() looks at listNotes first, so an older list
    // note left here would override this newer position.
    listNotes.erase (k);
    indexNotes[k] = position;
}

void MackieEngine::noteTrackInList (const juce::String& name, int index, const std::vector<std::string>& trackNames)
{
    std::lock_guard<std::mutex> g (stateLock);
    const auto k = key (name);
    indexNotes.erase (k);
    listNotes[k] = ListNote { index, trackNames };
}

void MackieEngine::forgetTrackIndexes()
{
    std::lock_guard<std::mutex> g (stateLock);
    indexNotes.clear();
    listNotes.clear();
    // Dropping the names read from the surface makes the next alignment walk all banks again.
    surfaceNames.clear();
}

// Frames each track operation: find the strip, let act work on it, then bring the surface back to
// the bank it showed before. The value in failed is returned when the surface is disconnected or
// the track is not found.
template <typename Result, typename Act>
Result MackieEngine::operate (const juce::String& name, int timeoutMs, Result failed, Act&& act)
{
    // Set before operationLock is taken, so time spent waiting for another operation counts
    // against the timeout. resolveLocked() receives it by reference and may extend it for act as
    // well.
    auto deadline = Clock::now() + milliseconds (std::max (0, timeoutMs));
    std::lock_guard<std::mutex> op (operationLock);
    Lock lock (stateLock);
    if (! connectedLocked())
        return failed;
    beginOperationLocked();
    const int remembered = bank;
    Result result = failed;
    if (const auto strip = resolveLocked (lock, name, deadline))
        result = act (lock, *strip, deadline);
    returnToBankLocked (lock, remembered);
    operationActive = false;
    return result;
}

std::optional<MackieStrip> MackieEngine::findTrack (const juce::String& name, int timeoutMs)
{
    // The strip is read while its own bank is still showing, so the result describes where the
    // track was found and not where the surface stands afterwards.
    return operate<std::optional<MackieStrip>> (name, timeoutMs, std::nullopt, [this] (Lock&, int strip, TimePoint) {
        return std::optional<MackieStrip> (readStripLocked (strip));
    });
}

bool MackieEngine::setFaderDb (const juce::String& name, float db, int timeoutMs)
{
    return operate<bool> (name, timeoutMs, false, [this, db] (Lock& lock, int strip, TimePoint deadline) {
        return driveFaderLocked (lock, strip, db, deadline);
    });
}

bool MackieEngine::setPan (const juce::String& name, float pan, int timeoutMs)
{
    return operate<bool> (name, timeoutMs, false, [this, pan] (Lock& lock, int strip, TimePoint deadline) {
        // The rotary controls follow the surface's current assignment, so pan mode has to be
        // requested before they are turned.
        ensurePanModeLocked (lock, deadline);
        return steerPanLocked (lock, strip, mcu::panToUnits (pan), deadline);
    });
}

bool MackieEngine::setMute (const juce::String& name, bool on, int timeoutMs)
{
    return operate<bool> (name, timeoutMs, false, [this, on] (Lock& lock, int strip, TimePoint deadline) {
        return driveMuteLocked (lock, strip, on, deadline);
    });
}

// Picks the strip by the most specific knowledge available: a noted track list, then a noted
// index, then the names on the LCD. A note that fails does not fall back to a name search, which
// might hit a different track with a similar name.
std::optional<int> MackieEngine::resolveLocked (Lock& lock, const juce::String& name, TimePoint& deadline)
{
    if (detector.interleaved (nowMs()))
    {
        log ("Mackie: " + juce::String (mcu::DuplicateSurfaceDetector::advice()) + "; not moving '" + name + "'");
        return std::nullopt;
    }
    const auto k = key (name);
    if (const auto it = listNotes.find (k); it != listNotes.end())
    {
        // Copied because the lock is released during the search, and another thread may then
        // replace or erase the entry.
        const auto note = it->second;
        return resolveByAlignmentLocked (lock, name, note, deadline);
    }
    if (const auto it = indexNotes.find (k); it != indexNotes.end())
        return resolveByIndexLocked (lock, name, it->second, deadline);

    // A name that shows whole in a cell takes a partial match only once no bank
    // shows it exactly: otherwise "Vox" would move "Vox 2" while "Vox" sits a bank away.
    if (showsWhole (name))
    {
        // This first pass searches all reachable banks for an exact match. The second starts from
        // wherever this one left the surface.
        const auto exact = searchByNameLocked (lock, name, deadline, true, false);
        if (exact || Clock::now() >= deadline || ! connectedLocked())
            return exact;
    }
    return searchByNameLocked (lock, name, deadline, false, true);
}

// Rates the eight visible names; 0 is no match, 1 a partial one and 2 or more an exact one. Scores
// of 1 and 1 are ambiguous, while 1, 2, 2 gives the first strip with 2. strip is written only when
// the result is found.
MackieEngine::Scan MackieEngine::scanLocked (const juce::String& name, bool exactOnly, int& strip) const
{
    const auto wanted = name.toStdString();
    int best = 0, bestStrip = -1, bestCount = 0;
    for (int i = 0; i < mcu::stripCount; ++i)
    {
        const int score = mcu::matchTrackName (wanted, names[static_cast<size_t> (i)]);
        if (score > best)
        {
            best = score;
            bestStrip = i;
            bestCount = 1;
        }
        else if (score == best && score > 0)
            ++bestCount;
    }
    if (best == 0 || (exactOnly && best < 2))
        return Scan::none;
    if (best == 1 && bestCount > 1)
        return Scan::ambiguous;
    strip = bestStrip;
    return Scan::found;
}

// Tries the visible bank first, then steps right by eights to the end, then left. Ambiguity on the
// first bank ends the search when logAmbiguity is set; on later banks an ambiguous result is
// passed over.
std::optional<int> MackieEngine::searchByNameLocked (Lock& lock, const juce::String& name, TimePoint deadline, bool exactOnly,
                                                     bool logAmbiguity)
{
    int strip = -1;
    switch (scanLocked (name, exactOnly, strip))
    {
        case Scan::found:
            return strip;
        case Scan::ambiguous:
            if (logAmbiguity)
            {
                log ("Mackie: '" + name + "' matches more than one strip on the surface; not moving any");
                return std::nullopt;
            }
            break;
        case Scan::none:
            break;
    }
    for (const int direction : { +1, -1 })
    {
        while (connectedLocked())
        {
            if (Clock::now() >= deadline || ! moveBankLocked (lock, direction, 8, deadline))
                break;
            if (scanLocked (name, exactOnly, strip) == Scan::found)
                return strip;
        }
    }
    return std::nullopt;
}

// Brings a zero-based position into view and returns its strip. With origin -16, position 10 and
// bank 0, d is -6; one bank left gives bank -8 and d = 2, so strip 2 is the answer.
std::optional<int> MackieEngine::resolveByIndexLocked (Lock& lock, const juce::String& name, int position, TimePoint deadline)
{
    if (! originKnown)
    {
        locateOriginLocked (lock, deadline);
        if (! connectedLocked())
            return std::nullopt;
    }
    for (int round = 0; round < 64; ++round)
    {
        if (! connectedLocked() || Clock::now() >= deadline)
            return std::nullopt;
        const int d = origin + position - bank;
        if (d >= 0 && d < mcu::stripCount)
        {
            const auto slot = static_cast<size_t> (d);
            // The name may arrive later than the bank move, so an empty cell gets up to namesMs to
            // fill.
            waitLocked (lock, std::min (Clock::now() + milliseconds (timing.namesMs), deadline),
                                [&] { return ! connectedLocked() || ! names[slot].empty(); });
            // Guards against a stale index: if the cell cannot be a short form of the wanted name,
            // the track is left alone.
            if (mcu::couldAbbreviate (name.toStdString(), names[slot]))
                return d;
            log ("Mackie: strip " + juce::String (position) + " shows '" + juce::String::fromUTF8 (names[slot].c_str())
                 + "', which is not '" + name + "'; not moving it");
            return std::nullopt;
        }
        const int direction = d < 0 ? -1 : +1;
        // A strip just outside either edge needs a single channel step: at d = 8, one step right
        // makes it 7.
        const int count = (d == -1 || d == 8) ? 1 : 8;
        if (! moveBankLocked (lock, direction, count, deadline))
            return std::nullopt;
    }
    return std::nullopt;
}

// Matches the noted track list against the names on the surface, then goes to the position found.
// The surface reading is kept and reused as long as the same track list is noted.
std::optional<int> MackieEngine::resolveByAlignmentLocked (Lock& lock, const juce::String& name, const ListNote& note,
                                                           TimePoint& deadline)
{
    if (surfaceNames.empty() || surfaceNamesList != note.trackNames)
    {
        // Walking all banks can take longer than the caller allowed, so the deadline is moved to
        // at least 20 seconds from now. Once the names are read, at least 3 seconds remain for
        // reaching and adjusting the strip.
        deadline = std::max (deadline, Clock::now() + milliseconds (20000));
        surfaceNames.clear();
        if (! readSurfaceLocked (lock, deadline))
            return std::nullopt;
        surfaceNamesList = note.trackNames;
        deadline = std::max (deadline, Clock::now() + milliseconds (3000));
    }
    const auto position = mcu::alignTrackToSurface (note.trackNames, surfaceNames, note.index);
    if (! position)
    {
        log ("Mackie: Logic's track list has '" + name + "' at " + juce::String (note.index + 1)
             + ", but it cannot be placed on exactly one control surface strip (" + juce::String ((int) surfaceNames.size())
             + " strips against " + juce::String ((int) note.trackNames.size()) + " tracks); not moving it");
        return std::nullopt;
    }
    auto strip = resolveByIndexLocked (lock, name, *position, deadline);
    // The strip was not reached or did not show the expected name, so the stored reading is
    // dropped and the next call reads the surface again.
    if (! strip)
        surfaceNames.clear();
    return strip;
}

// Goes to the left end and walks right, filing each name under its position from the origin.
// surfaceNames is replaced only after a complete walk.
bool MackieEngine::readSurfaceLocked (Lock& lock, TimePoint deadline)
{
    originKnown = false;
    locateOriginLocked (lock, deadline);
    if (! connectedLocked())
        return false;

    std::vector<std::string> list;
    for (int round = 0; round < 512; ++round)
    {
        if (! connectedLocked() || Clock::now() >= deadline)
            return false;
        // An empty cell may not have been drawn yet, so it is worth one wait. Cells that are
        // really empty cost no more than namesMs per bank.
        if (std::any_of (names.begin(), names.end(), [] (const std::string& n) { return n.empty(); }))
            waitLcdChangeLocked (lock, lcdGeneration, std::min (Clock::now() + milliseconds (timing.namesMs), deadline));
        for (int j = 0; j < mcu::stripCount; ++j)
        {
            // With origin -16, bank -8 and j = 3, the position is 11. Filing by position lets
            // banks overlap, as they do when the last move is shorter than 8.
            const auto position = static_cast<size_t> (std::max (0, bank + j - origin));
            const auto& shown = names[static_cast<size_t> (j)];
            if (list.size() < position)
                list.resize (position);
            if (! shown.empty())
            {
                if (list.size() <= position)
                    list.resize (position + 1);
                list[position] = shown;
            }
        }
        if (moveBankLocked (lock, +1, 8, deadline))
            continue;
        if (! connectedLocked())
            return false;
        // Empty entries at the end are no strips; those in the middle stay, because later
        // positions depend on them.
        while (! list.empty() && list.back().empty())
            list.pop_back();
        surfaceNames = list;
        return true;
    }
    return false;
}

void MackieEngine::returnToBankLocked (Lock& lock, int position)
{
    // Has its own time limit, since the operation may have used up its deadline and the surface
    // should still go back.
    const auto deadline = Clock::now() + milliseconds (2000);
    for (int k = 0; k < 64 && bank != position && connectedLocked(); ++k)
    {
        // A distance of 13 takes one bank step and then five single steps.
        const int distance = position - bank;
        if (! moveBankLocked (lock, distance > 0 ? +1 : -1, std::abs (distance) < 8 ? 1 : 8, deadline))
            break;
    }
}

void MackieEngine::holdNameLocked (int strip)
{
    nameHoldUntil[static_cast<size_t> (strip)] = Clock::now() + milliseconds (timing.nameHoldMs);
    // Makes the LCD writes that follow keep checking this strip, so its name is read again once
    // the hold is over.
    namesStale = true;
}

// Waits for a fader message for this strip as proof that the host took the position. Any value
// counts, since the host may settle on a nearby one; no answer by the deadline is a failure.
bool MackieEngine::sendFaderLocked (Lock& lock, int strip, int value, TimePoint deadline)
{
    const auto updates = strips[static_cast<size_t> (strip)].faderUpdates;
    sendLocked (lock, juce::MidiMessage::pitchWheel (strip + 1, std::clamp (value, 0, 16383)));
    waitLocked (lock, deadline,
                        [&] { return ! connectedLocked() || strips[static_cast<size_t> (strip)].faderUpdates != updates; });
    return connectedLocked() && strips[static_cast<size_t> (strip)].faderUpdates != updates;
}

// Touches the fader, sends the position, then compares the dB text on the LCD with the target and
// corrects at most twice.
bool MackieEngine::driveFaderLocked (Lock& lock, int s, float db, TimePoint deadline)
{
    auto& strip = strips[static_cast<size_t> (s)];
    auto generation = lcdGeneration;
    holdNameLocked (s);
    sendLocked (lock, noteOn (mcu::note::faderTouchFirst + s, 127));

    // NaN becomes the lowest level, and other values are limited to -100 to +6 dB.
    const float target = std::isnan (db) ? -100.0f : std::clamp (db, -100.0f, 6.0f);
    // The touch itself may change the display. Letting that pass first keeps its text from being
    // taken as the reading for the new position.
    waitLcdChangeLocked (lock, generation, std::min (Clock::now() + milliseconds (timing.valueShowMs), deadline));
    if (running)
        waitSettledLocked (lock, deadline);

    generation = lcdGeneration;
    bool result = false;
    if (sendFaderLocked (lock, s, mcu::dbToFaderValue (target), deadline))
    {
        float commanded = target, error = 0.0f;
        int corrections = 0;
        for (;;)
        {
            strip.faderDb = mcu::faderValueToDb (strip.faderValue);
            if (! waitLcdChangeLocked (lock, generation, std::min (Clock::now() + milliseconds (timing.valueShowMs), deadline)))
            {
                // No new text came to check against. The echoed position is accepted if nothing
                // has been corrected; otherwise the last measured error must be within 0.5 dB.
                result = corrections == 0 || std::abs (error) <= 0.5f;
                break;
            }
            waitSettledLocked (lock, deadline);
            generation = lcdGeneration;
            const auto reading = mcu::parseDbText (lcd.lowerSpanTrimmed (s, 8));
            if (! reading)
            {
                // Text that is not a dB value cannot guide a correction, so the echoed position
                // stands.
                result = true;
                break;
            }
            strip.faderDb = *reading;
            error = *reading - target;
            // Within 0.25 dB is close enough, and at the bottom of the range both values only need
            // to be -100 or lower.
            if (std::abs (error) <= 0.25f || (*reading <= -100.0f && target <= -100.0f))
            {
                result = true;
                break;
            }
            if (corrections == 2)
            {
                result = std::abs (error) <= 0.5f;
                break;
            }
            // Shifts the command by the error: for target -6 and reading -5.2 the error is 0.8, so
            // -6.8 is sent. If the text then shows -6.1, the error of -0.1 ends the loop. The
            // limit of 12 dB either side keeps odd readings from driving the fader far away.
            commanded = std::clamp (commanded - error, target - 12.0f, target + 12.0f);
            ++corrections;
            if (! sendFaderLocked (lock, s, mcu::dbToFaderValue (commanded), deadline))
            {
                result = std::abs (error) <= 0.5f;
                break;
            }
        }
    }
    // The touch is always released, whatever happened.
    holdNameLocked (s);
    sendLocked (lock, noteOn (mcu::note::faderTouchFirst + s, 0));
    return result;
}

void MackieEngine::ensurePanModeLocked (Lock& lock, TimePoint deadline)
{
    // An unknown LED state is treated like an unlit one, so the button is pressed then too.
    if (panModeLed == std::optional<bool> (true))
        return;
    pressLocked (lock, mcu::note::panAssign);
    waitLocked (lock, std::min (Clock::now() + milliseconds (timing.responseMs), deadline),
                        [&] { return ! connectedLocked() || panModeLed == std::optional<bool> (true); });
    if (running)
        waitSettledLocked (lock, deadline);
}

// Returns the pan in units with the tolerance that fits its source: 1 for the LCD text, 7 for the
// coarser ring. A ring that was never updated is no reading.
std::optional<std::pair<int, int>> MackieEngine::readPanLocked (int s) const
{
    if (const auto units = mcu::parsePanText (lcd.lowerCellTrimmed (s)))
        return std::make_pair (*units, 1);
    const auto& strip = strips[static_cast<size_t> (s)];
    if (strip.ringUpdates > 0)
        if (const auto pan = mcu::ringToPan (strip.ring))
            return std::make_pair (mcu::panToUnits (*pan), 7);
    return std::nullopt;
}

// Turns the rotary control in relative ticks and learns how many ticks make a unit. For target 30
// from 0, 30 ticks are sent; if the pan moves 15, gain becomes 2 and the remaining 15 units take
// 30 ticks more.
bool MackieEngine::steerPanLocked (Lock& lock, int s, int target, TimePoint deadline)
{
    auto reading = readPanLocked (s);
    double gain = 1.0;
    for (int round = 0; round < 8; ++round)
    {
        if (Clock::now() >= deadline || ! connectedLocked() || ! reading)
            break;
        if (std::abs (target - reading->first) <= reading->second)
            break;
        int ticks = static_cast<int> (std::round ((target - reading->first) * gain));
        // A small difference times a low gain can round to 0, as 3 times 0.1 does; one tick keeps
        // the pan moving.
        if (ticks == 0)
            ticks = target > reading->first ? 1 : -1;

        const auto generation = lcdGeneration;
        const auto ringUpdates = strips[static_cast<size_t> (s)].ringUpdates;
        holdNameLocked (s);
        for (int left = ticks; left != 0;)
        {
            // A message carries at most 63 ticks either way, so 150 goes out as 63, 63 and 24.
            const int piece = std::clamp (left, -63, 63);
            sendLocked (lock, juce::MidiMessage::controllerEvent (1, mcu::cc::vpotRotateFirst + s, mcu::encodeVpotTicks (piece)));
            left -= piece;
        }
        waitLocked (lock, std::min (Clock::now() + milliseconds (timing.responseMs), deadline), [&] {
            return ! connectedLocked() || lcdGeneration != generation || strips[static_cast<size_t> (s)].ringUpdates != ringUpdates;
        });
        if (running)
            waitSettledLocked (lock, deadline);

        const auto previous = reading;
        reading = readPanLocked (s);
        const int moved = reading ? reading->first - previous->first : 0;
        // Movement the right way sets the gain from what was measured; no movement doubles it.
        // Movement the wrong way leaves it as it was.
        if (reading && moved != 0 && (moved > 0) == (ticks > 0))
            gain = std::clamp (static_cast<double> (ticks) / moved, 0.05, 20.0);
        else if (! reading || moved == 0)
            gain = std::min (gain * 2.0, 20.0);
    }
    // Tested again after the loop, because the last round's reading has not been compared yet.
    if (reading && std::abs (target - reading->first) <= reading->second)
    {
        // Stored so that a strip read later, when the LCD shows no pan text, still reports the pan
        // reached here.
        strips[static_cast<size_t> (s)].ringPan = mcu::unitsToPan (reading->first);
        return true;
    }
    return false;
}

// The button toggles, so it is pressed only when the LED is unknown or wrong. If an unknown mute
// is in fact on and should be on, the first press turns it off, the LED shows this, and the second
// press turns it on again.
bool MackieEngine::driveMuteLocked (Lock& lock, int s, bool on, TimePoint deadline)
{
    const auto slot = static_cast<size_t> (s);
    if (mutes[slot] == std::optional<bool> (on))
        return true;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto updates = muteUpdates[slot];
        pressLocked (lock, mcu::note::muteFirst + s);
        waitLocked (lock, std::min (Clock::now() + milliseconds (timing.responseMs), deadline),
                            [&] { return ! connectedLocked() || muteUpdates[slot] != updates; });
        // Without an LED answer the state is unknown, and a second press could undo the first.
        if (! connectedLocked() || muteUpdates[slot] == updates)
            return false;
        if (mutes[slot] == std::optional<bool> (on))
            return true;
    }
    return false;
}
} // namespace vesk::brain
