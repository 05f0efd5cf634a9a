#pragma once

#include "brain/logic/MidiPorts.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk::testing
{
// A pair of MIDI ports in memory: the surface's side is a MidiPorts, the other
// side (a Logic stand-in) sends and receives through this object. Every message
// is delivered on the pair's own thread, in order; what goes to the surface
// arrives after the pair's latency.
class InMemoryMidiPortPair
{
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void (const juce::MidiMessage&)>;

    explicit InMemoryMidiPortPair (int latencyMs = 0) : latency (latencyMs)
    {
        worker = std::thread ([this] { run(); });
    }

    ~InMemoryMidiPortPair()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            quitting = true;
        }
        wake.notify_all();
        worker.join();
    }

    // The other side's handler of what the surface sends; set before use. A
    // delivery to the old handler is waited out, so its owner may go after this.
    void setFarEnd (Handler handler)
    {
        std::unique_lock<std::mutex> g (lock);
        idle.wait (g, [this] { return ! deliveringToFarEnd; });
        farEnd = std::move (handler);
    }

    // Sends to the surface, arriving after the latency when its port is open.
    void sendToSurface (const juce::MidiMessage& message) { post (message, true); }

    int openCount() const
    {
        std::lock_guard<std::mutex> g (lock);
        return opens;
    }

    bool isOpen() const
    {
        std::lock_guard<std::mutex> g (lock);
        return static_cast<bool> (surface);
    }

    // The surface's ports over this pair.
    std::unique_ptr<brain::MidiPorts> surfacePorts() { return std::make_unique<SurfaceSide> (*this); }

private:
    struct Item
    {
        Clock::time_point due;
        juce::MidiMessage message;
        bool toSurface;
    };

    class SurfaceSide final : public brain::MidiPorts
    {
    public:
        explicit SurfaceSide (InMemoryMidiPortPair& p) : pair (p) {}
        ~SurfaceSide() override { close(); }

        bool open (const juce::String&, Receiver receiver, juce::String&) override
        {
            std::lock_guard<std::mutex> g (pair.lock);
            pair.surface = std::move (receiver);
            ++pair.opens;
            return true;
        }

        void send (const juce::MidiMessage& message) override { pair.post (message, false); }

        void close() override
        {
            std::unique_lock<std::mutex> g (pair.lock);
            pair.surface = nullptr;
            // No delivery to the surface is running once close returns.
            pair.idle.wait (g, [this] { return ! pair.deliveringToSurface; });
        }

    private:
        InMemoryMidiPortPair& pair;
    };

    void post (const juce::MidiMessage& message, bool toSurface)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            queue.push_back ({ Clock::now() + std::chrono::milliseconds (toSurface ? latency : 0), message, toSurface });
        }
        wake.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> g (lock);
        while (! quitting)
        {
            if (queue.empty())
            {
                wake.wait (g);
                continue;
            }
            const auto due = queue.front().due;
            if (Clock::now() < due)
            {
                wake.wait_until (g, due);
                continue;
            }
            auto item = queue.front();
            queue.pop_front();
            auto handler = item.toSurface ? surface : farEnd;
            if (! handler)
                continue;
            deliveringToSurface = item.toSurface;
            deliveringToFarEnd = ! item.toSurface;
            g.unlock();
            handler (item.message);
            g.lock();
            deliveringToSurface = false;
            deliveringToFarEnd = false;
            idle.notify_all();
        }
    }

    const int latency;
    mutable std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<Item> queue;
    Handler farEnd;
    brain::MidiPorts::Receiver surface;
    bool deliveringToSurface = false;
    bool deliveringToFarEnd = false;
    bool quitting = false;
    int opens = 0;
    std::thread worker;
};
} // namespace vesk::testing
