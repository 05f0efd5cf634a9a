/*
 * Plays the host's side of the conversation, so a control surface can be tested against a mixer
 * held in memory. Messages from the surface arrive in receive, which logs them, updates the strips
 * or the bank position, and sends LCD text, fader positions and LEDs back through the port pair. A
 * confirmed handshake, which connect sets going, brings the whole bank and the Play LED. Strips
 * are kept by mixer index but touches by surface slot, and first is the distance between the two.
 * One mutex guards this state: receive holds it for a whole message, replies included, so the
 * helpers ending in Locked must not take it again.
 */
#pragma once

#include "brain/logic/mcu/MackieProtocol.h"
#include "testing/InMemoryMidiPorts.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::testing
{
namespace mcu = vesk::brain::mcu;

// Logic as a Mackie Control host, scripted: a mixer of named strips (tracks and
// buses, as the surface sees them) shown 8 at a time, with banking, fader
// echoes, level and pan texts on the LCD, V-Pot rings, Mute, pan-mode and Play
// LEDs. It answers the surface over an in-memory port pair.
class MackieLogicStandIn
{
public:
    struct Strip
    {
        std::string name;
        int fader = 12441;  // 0 dB
        int pan = 0;        // V-Pot units
        bool mute = false;
    };

    MackieLogicStandIn (InMemoryMidiPortPair& portPair, const std::vector<std::string>& stripNames) : pair (portPair)
    {
        // The strips are complete before the handler goes in, so even the first message finds the
        // full mixer.
        for (const auto& n : stripNames)
            strips.push_back ({ n });
        pair.setFarEnd ([this] (const juce::MidiMessage& m) { receive (m); });
    }

    ~MackieLogicStandIn() { pair.setFarEnd (nullptr); }

    // What this Logic does; set before connecting.
    float faderErrorDb = 0.0f;      // where a commanded level lands, off by this
    bool echoFaders = true;
    bool showLevels = true;         // the level on the lower row while a fader is touched
    bool rewriteNamesAtEnd = true;  // a bank move at an end rewrites the same names
    int unitsPerTick = 1;
    bool ignoreCorrections = false; // a fader keeps its first landing for the rest of a touch
    bool showPanText = true;
    bool sendRings = true;

    // Logic starts talking: a device query.
    void connect() { sendPayload (mcu::deviceQueryPayload()); }
    // Only a message goes out, the device query with its type byte replaced. Strips, bank position
    // and confirmed() keep their values.
    void goOffline()
    {
        auto payload = mcu::deviceQueryPayload();
        payload[4] = 0x0f;
        sendPayload (payload);
    }
    void writeLcd (int offset, const std::string& text) { sendPayload (mcu::lcdWritePayload (offset, text)); }
    void sendForModel (std::uint8_t model, mcu::Bytes payload)
    {
        payload[3] = model;
        sendPayload (payload);
    }
    void sendPayload (const mcu::Bytes& payload)
    {
        // JUCE adds the F0 and F7 around the payload, so payloads here start at the manufacturer
        // bytes, with the model at index 3 and the message type at index 4.
        pair.sendToSurface (juce::MidiMessage::createSysExMessage (payload.data(), (int) payload.size()));
    }
    void send (const juce::MidiMessage& m) { pair.sendToSurface (m); }

    // The index counts from the start of the mixer, not of the visible bank, and must name an
    // existing strip.
    Strip strip (int index) const
    {
        std::lock_guard<std::mutex> g (lock);
        return strips[(size_t) index];
    }
    // Nothing is sent from here; the surface learns of the change when the strip is next shown or
    // answered for.
    void setStrip (int index, const Strip& s)
    {
        std::lock_guard<std::mutex> g (lock);
        strips[(size_t) index] = s;
    }
    int offset() const
    {
        std::lock_guard<std::mutex> g (lock);
        return first;
    }
    bool isPlaying() const
    {
        std::lock_guard<std::mutex> g (lock);
        return playing;
    }
    bool confirmed() const
    {
        std::lock_guard<std::mutex> g (lock);
        return handshakeConfirmed;
    }
    std::vector<juce::MidiMessage> received() const
    {
        std::lock_guard<std::mutex> g (lock);
        return log;
    }
    int queries() const
    {
        std::lock_guard<std::mutex> g (lock);
        return queryCount;
    }

    static std::string levelText (int faderValue)
    {
        const float db = mcu::faderValueToDb (faderValue);
        if (db <= -100.0f)
            return "-inf";
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f", (double) db);
        std::string out (text);
        // The unit is added only where the text still fits a cell's six characters: "-3.2" becomes
        // "-3.2dB", while "-12.5" stays bare.
        return out.size() <= 4 ? out + "dB" : out;
    }

    static std::string panText (int units)
    {
        if (units == 0)
            return "C";
        return (units < 0 ? "<" : ">") + std::to_string (std::abs (units));
    }

private:
    // A value in a lower cell: right-aligned in six characters and a space.
    static std::string cellText (const std::string& value)
    {
        // Cutting to six first keeps the unsigned 6 - size from wrapping. "C" becomes five spaces,
        // the letter and a space, seven characters in all.
        auto v = value.substr (0, 6);
        return std::string (6 - v.size(), ' ') + v + " ";
    }

    int visible (int s) const { return first + s; }
    bool exists (int index) const { return index >= 0 && index < (int) strips.size(); }

    void writeNamesLocked()
    {
        std::string row;
        for (int s = 0; s < 8; ++s)
        {
            // Each slot fills exactly seven characters, so the row is 56 long and slots past the
            // last strip blank out whatever name stood there.
            const auto name = exists (visible (s)) ? strips[(size_t) visible (s)].name.substr (0, 7) : std::string();
            row += name + std::string (7 - name.size(), ' ');
        }
        sendPayload (mcu::lcdWritePayload (0, row));
    }

    // A touched fader's level wins over the pan text. With neither to show, the cell is still
    // written, as blanks, which clears the old value.
    void writeLowerLocked (int s)
    {
        std::string text;
        if (exists (visible (s)))
        {
            const auto& st = strips[(size_t) visible (s)];
            if (touched[(size_t) s] && showLevels)
                text = levelText (st.fader);
            else if (panMode && showPanText)
                text = panText (st.pan);
        }
        // The lower row starts at 56, after eight cells of seven, so slot 3 is written at 77.
        sendPayload (mcu::lcdWritePayload (56 + 7 * s, cellText (text)));
    }

    void sendStripStateLocked (int s)
    {
        if (! exists (visible (s)))
            return;
        const auto& st = strips[(size_t) visible (s)];
        send (juce::MidiMessage::pitchWheel (s + 1, st.fader));
        send (juce::MidiMessage (0x90, mcu::note::muteFirst + s, st.mute ? 127 : 0));
        sendRingLocked (s);
    }

    void sendRingLocked (int s)
    {
        if (! sendRings || ! exists (visible (s)))
            return;
        const int units = strips[(size_t) visible (s)].pan;
        const float pan = mcu::unitsToPan (units);
        // Centre is position 6, and a pan of 0.5 gives 2.5, rounded away from zero to 3, so
        // position 9.
        const int position = 6 + (int) std::lround (pan * 5.0f);
        send (juce::MidiMessage::controllerEvent (1, mcu::cc::vpotRingFirst + s, 0x10 | position));
    }

    void showBankLocked()
    {
        writeNamesLocked();
        for (int s = 0; s < 8; ++s)
        {
            writeLowerLocked (s);
            sendStripStateLocked (s);
        }
    }

    void moveLocked (int by)
    {
        // The last bank is always full if there are eight strips or more. With 20 strips, two
        // moves right from 0 stop at 8 and then 12, and a move left from there shows 4, not 8.
        const int last = std::max (0, (int) strips.size() - 8);
        const int next = std::clamp (first + by, 0, last);
        const bool changed = next != first;
        first = next;
        if (changed || rewriteNamesAtEnd)
            showBankLocked();
    }

    void receive (const juce::MidiMessage& m)
    {
        std::lock_guard<std::mutex> g (lock);
        // Logged before parsing, so messages that are ignored below still appear in received().
        log.push_back (m);
        if (m.isSysEx())
        {
            const auto message = mcu::parseSysex (m.getSysExData(), (size_t) m.getSysExDataSize());
            if (! message)
                return;
            if (message->type == mcu::SysexType::hostConnectionQuery)
            {
                // Counted even when no answer is given, so a test can see a surface asking again.
                ++queryCount;
                if (answerQueries)
                    sendPayload (mcu::hostConnectionReplyPayload (message->serial, { 1, 2, 3, 4 }));
            }
            else if (message->type == mcu::SysexType::hostConnectionConfirm)
            {
                handshakeConfirmed = true;
                showBankLocked();
                send (juce::MidiMessage (0x90, mcu::note::play, playing ? 127 : 0));
            }
            return;
        }
        // False leaves out Note Ons with velocity 0, which fall through to the release branch
        // below.
        if (m.isNoteOn (false))
        {
            const int note = m.getNoteNumber();
            if (note == mcu::note::bankLeft || note == mcu::note::bankRight)
                moveLocked (note == mcu::note::bankRight ? 8 : -8);
            else if (note == mcu::note::channelLeft || note == mcu::note::channelRight)
                moveLocked (note == mcu::note::channelRight ? 1 : -1);
            else if (note >= mcu::note::faderTouchFirst && note < mcu::note::faderTouchFirst + 8)
            {
                touched[(size_t) (note - mcu::note::faderTouchFirst)] = true;
                // A new touch may land once more, even with ignoreCorrections set.
                landed[(size_t) (note - mcu::note::faderTouchFirst)] = false;
                writeLowerLocked (note - mcu::note::faderTouchFirst);
            }
            else if (note >= mcu::note::muteFirst && note < mcu::note::muteFirst + 8)
            {
                const int s = note - mcu::note::muteFirst;
                if (exists (visible (s)))
                {
                    auto& st = strips[(size_t) visible (s)];
                    st.mute = ! st.mute;
                    send (juce::MidiMessage (0x90, note, st.mute ? 127 : 0));
                }
            }
            else if (note == mcu::note::panAssign)
            {
                panMode = true;
                send (juce::MidiMessage (0x90, note, 127));
                for (int s = 0; s < 8; ++s)
                    writeLowerLocked (s);
            }
            else if (note == mcu::note::play || note == mcu::note::stop)
            {
                playing = note == mcu::note::play;
                send (juce::MidiMessage (0x90, mcu::note::play, playing ? 127 : 0));
            }
            return;
        }
        // Only releases get this far, and only a fader's matters: its cell goes back from level to
        // pan text or blank.
        if (m.isNoteOnOrOff())
        {
            const int note = m.getNoteNumber();
            if (note >= mcu::note::faderTouchFirst && note < mcu::note::faderTouchFirst + 8)
            {
                touched[(size_t) (note - mcu::note::faderTouchFirst)] = false;
                writeLowerLocked (note - mcu::note::faderTouchFirst);
            }
            return;
        }
        if (m.isPitchWheel())
        {
            // Channels 1 to 8 are the slots; a ninth fader is ignored.
            const int s = m.getChannel() - 1;
            if (s < 0 || s >= 8 || ! exists (visible (s)))
                return;
            auto& st = strips[(size_t) visible (s)];
            if (! (ignoreCorrections && landed[(size_t) s]))
            {
                const float db = mcu::faderValueToDb (m.getPitchWheelValue()) + faderErrorDb;
                // The bottom of the travel stays exactly 0, whatever faderErrorDb says.
                st.fader = m.getPitchWheelValue() == 0 ? 0 : mcu::dbToFaderValue (db);
                // Latches only during a touch, so moves without one are never held back by
                // ignoreCorrections.
                landed[(size_t) s] = touched[(size_t) s];
            }
            // The echo carries where the fader landed, not what was asked, so the surface can
            // notice the error or an ignored correction.
            if (echoFaders)
                send (juce::MidiMessage::pitchWheel (s + 1, st.fader));
            if (touched[(size_t) s])
                writeLowerLocked (s);
            return;
        }
        if (m.isController())
        {
            const int s = m.getControllerNumber() - mcu::cc::vpotRotateFirst;
            if (s < 0 || s >= 8 || ! exists (visible (s)))
                return;
            auto& st = strips[(size_t) visible (s)];
            // The pan stops at the ends: 5 ticks up from 60 at one unit each would be 65 and
            // becomes 63.
            st.pan = std::clamp (st.pan + mcu::decodeVpotTicks ((std::uint8_t) m.getControllerValue()) * unitsPerTick, -64, 63);
            writeLowerLocked (s);
            sendRingLocked (s);
        }
    }

public:
    // Atomic because, unlike the plain switches above, it can be changed while messages are being
    // handled.
    std::atomic<bool> answerQueries { true };

private:
    InMemoryMidiPortPair& pair;
    mutable std::mutex lock;
    std::vector<Strip> strips;
    // Indexed by slot, so a touch held through a bank move applies to the strip that moves in
    // under it.
    std::array<bool, 8> touched {};
    std::array<bool, 8> landed {};
    std::vector<juce::MidiMessage> log;
    int first = 0;
    int queryCount = 0;
    bool panMode = false, playing = false, handshakeConfirmed = false;
};
} // namespace vesk::testing
