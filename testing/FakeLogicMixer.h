#pragma once

// Logic's mixer for tests: scripted strips that moves change unless told not
// to confirm, a mixer that cannot be reached, strips whose mute is unknown,
// and lookups that take a while as the control surface banks.

#include "brain/logic/LogicMixer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesk::testing
{
class FakeLogicMixer : public brain::LogicMixer
{
public:
    bool isConnected() const override { return connected; }
    juce::String surfaceProblem() const override { return problem; }
    std::vector<brain::MackieStrip> getStrips() const override
    {
        std::lock_guard guard (lock);
        return strips;
    }
    std::optional<brain::MackieStrip> findTrack (const juce::String& name) override
    {
        if (findDelay.count() > 0)
            std::this_thread::sleep_for (findDelay);
        std::lock_guard guard (lock);
        ++finds;
        if (unreachable)
            return std::nullopt;
        if (hiddenFinds > 0)
        {
            --hiddenFinds;
            return std::nullopt;
        }
        for (const auto& s : strips)
            if (s.name.equalsIgnoreCase (name))
                return s;
        return std::nullopt;
    }
    void noteTrackIndex (const juce::String&, int) override {}
    void noteTrackInList (const juce::String& name, int index, const std::vector<std::string>&) override
    {
        std::lock_guard guard (lock);
        noted.add (name + "@" + juce::String (index));
    }
    void forgetTrackIndexes() override { ++forgets; }
    bool setFaderDb (const juce::String& name, float db) override
    {
        return move (name, [db] (brain::MackieStrip& s) { s.faderDb = db; }, "fader " + name + " " + juce::String (db, 1));
    }
    bool setPan (const juce::String& name, float pan) override
    {
        return move (name, [pan] (brain::MackieStrip& s) { s.pan = pan; }, "pan " + name + " " + juce::String (pan, 2));
    }
    bool setMute (const juce::String& name, bool on) override
    {
        return move (name, [on] (brain::MackieStrip& s) { s.mute = on; }, "mute " + name + (on ? " on" : " off"));
    }
    std::optional<bool> isPlaying() const override { return std::nullopt; }
    bool play() override { return false; }
    bool stopPlayback() override { return false; }
    bool returnToZero() override { return false; }

    juce::StringArray moves() const
    {
        std::lock_guard guard (lock);
        return log;
    }

    std::atomic<bool> connected { true };
    std::atomic<bool> unreachable { false }; // every lookup finds nothing, as in GarageBand
    std::chrono::milliseconds findDelay { 0 }; // each lookup waits this long, as the surface banks
    juce::String problem;
    std::vector<brain::MackieStrip> strips;
    int unconfirmedMoves = 0; // this many moves are not confirmed (and not made)
    int hiddenFinds = 0;      // this many lookups find nothing
    // Called after a confirmed move of the named strip, to drag others along.
    std::function<void (std::vector<brain::MackieStrip>&, const juce::String&)> sideEffect;
    int finds = 0;
    int forgets = 0;
    juce::StringArray noted;

private:
    bool move (const juce::String& name, const std::function<void (brain::MackieStrip&)>& apply, const juce::String& line)
    {
        std::lock_guard guard (lock);
        log.add (line);
        if (! connected)
            return false;
        if (unconfirmedMoves > 0)
        {
            --unconfirmedMoves;
            return false;
        }
        for (auto& s : strips)
            if (s.name.equalsIgnoreCase (name))
            {
                apply (s);
                if (sideEffect)
                    sideEffect (strips, name);
                return true;
            }
        return false;
    }

    mutable std::mutex lock;
    juce::StringArray log;
};

// A strip at this place; the mute stays unknown unless given.
inline brain::MackieStrip strip (const juce::String& name, int place, float faderDb = 0.0f, float pan = 0.0f,
                                 std::optional<bool> mute = std::nullopt)
{
    brain::MackieStrip s;
    s.strip = place;
    s.name = name;
    s.faderDb = faderDb;
    s.pan = pan;
    s.mute = mute;
    return s;
}
} // namespace vesk::testing
