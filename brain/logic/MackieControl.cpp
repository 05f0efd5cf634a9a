/*
 * Joins a MackieEngine to a set of MIDI ports and hands the surface calls to that engine. Incoming
 * messages go from the port callback through trace() to the engine's handleMessage(); outgoing
 * ones come from the engine through sendOut(), which drops them while the ports are not open.
 * start() opens the ports before the engine runs, and stop() undoes this in reverse order.
 * startLock serialises those two calls, while outputLock guards the open flag together with each
 * send.
 */
#include "brain/logic/MackieControl.h"

#include <mutex>

namespace vesk::brain
{
namespace
{
    juce::String hexBytes (const juce::MidiMessage& message)
    {
        // Each byte takes two digits, so the bytes 0x90 0x07 0x7f come out as "90 07 7f".
        juce::StringArray bytes;
        const auto* data = message.getRawData();
        for (int i = 0; i < message.getRawDataSize(); ++i)
            bytes.add (juce::String::toHexString (static_cast<int> (data[i])).paddedLeft ('0', 2));
        return bytes.joinIntoString (" ");
    }
} // namespace

struct MackieControl::Impl
{
    Impl (MackieControl& owner, std::unique_ptr<MidiPorts> midiPorts, MackieTiming timing)
        : engine ([this] (const juce::MidiMessage& m) { sendOut (m); }, timing),
          traceEnabled (juce::SystemStats::getEnvironmentVariable ("VESK_MACKIE_TRACE", {}) == "1"),
          control (owner),
          ports (std::move (midiPorts))
    {
        // The lambda looks up the owner's callback at each change, so it can be set or cleared
        // after this constructor has run.
        engine.onConnectionChange = [this] (bool connected) {
            if (control.onConnectionChange)
                control.onConnectionChange (connected);
        };
    }

    void trace (const char* direction, const juce::MidiMessage& message) const
    {
        if (traceEnabled)
            juce::Logger::writeToLog (juce::String ("Mackie ") + direction + " " + hexBytes (message));
    }

    void sendOut (const juce::MidiMessage& message)
    {
        trace ("out", message);
        // One lock over both the test and the send keeps stop() from closing the ports in the
        // middle of a send.
        std::lock_guard<std::mutex> g (outputLock);
        if (open)
            ports->send (message);
    }

    bool start (juce::String& error)
    {
        std::lock_guard<std::mutex> g (startLock);
        if (started)
            return true;
        juce::String why;
        if (ports == nullptr
            || ! ports->open (portName, [this] (const juce::MidiMessage& m) { trace ("in ", m); engine.handleMessage (m); }, why))
        {
            error = juce::String ("Could not create the virtual MIDI ports \"") + portName + "\"" + (why.isEmpty() ? "" : ": " + why);
            return false;
        }
        {
            // This must precede engine.start(): the handshake thread sends through sendOut(),
            // which would drop its queries while open is false. Input that arrives before the
            // engine runs is ignored by handleMessage().
            std::lock_guard<std::mutex> out (outputLock);
            open = true;
        }
        engine.start();
        started = true;
        return true;
    }

    void stop()
    {
        std::lock_guard<std::mutex> g (startLock);
        if (! started)
            return;
        // The engine stops first, while output still works, so an operation that is ending can
        // still release the button or fader it holds. onConnectionChange (false) may be called
        // from here with startLock held, so that callback must not call start() or stop().
        engine.stop();
        {
            // Taking the lock waits for a send in progress; later sends see open false and do not
            // reach the ports being closed.
            std::lock_guard<std::mutex> out (outputLock);
            open = false;
        }
        ports->close();
        started = false;
    }

    MackieEngine engine;
    const bool traceEnabled;
    MackieControl& control;
    std::unique_ptr<MidiPorts> ports;
    std::mutex startLock;
    std::mutex outputLock;
    bool open = false;
    bool started = false;
};

MackieControl::MackieControl (std::unique_ptr<MidiPorts> ports, MackieTiming timing)
    : impl (std::make_unique<Impl> (*this, std::move (ports), timing))
{
}

MackieControl::~MackieControl()
{
    // Closes the ports while the engine used by their callback still exists.
    impl->stop();
}

bool MackieControl::start (juce::String& error) { return impl->start (error); }
void MackieControl::stop() { impl->stop(); }
bool MackieControl::isConnected() const { return impl->engine.isConnected(); }
std::vector<MackieStrip> MackieControl::getStrips() const { return impl->engine.getStrips(); }
juce::String MackieControl::surfaceProblem() const { return impl->engine.surfaceProblem(); }
std::optional<bool> MackieControl::isPlaying() const { return impl->engine.isPlaying(); }
bool MackieControl::play() { return impl->engine.play(); }
bool MackieControl::stopPlayback() { return impl->engine.stopPlayback(); }
bool MackieControl::returnToZero() { return impl->engine.returnToZero(); }

std::optional<MackieStrip> MackieControl::findTrack (const juce::String& name, int timeoutMs)
{
    return impl->engine.findTrack (name, timeoutMs);
}

bool MackieControl::setFaderDb (const juce::String& name, float db, int timeoutMs)
{
    return impl->engine.setFaderDb (name, db, timeoutMs);
}

bool MackieControl::setPan (const juce::String& name, float pan, int timeoutMs)
{
    return impl->engine.setPan (name, pan, timeoutMs);
}

bool MackieControl::setMute (const juce::String& name, bool on, int timeoutMs)
{
    return impl->engine.setMute (name, on, timeoutMs);
}

void MackieControl::noteTrackIndex (const juce::String& name, int position) { impl->engine.noteTrackIndex (name, position); }

void MackieControl::noteTrackInList (const juce::String& name, int index, const std::vector<std::string>& trackNames)
{
    impl->engine.noteTrackInList (name, index, trackNames);
}

void MackieControl::forgetTrackIndexes() { impl->engine.forgetTrackIndexes(); }
int MackieControl::dbToFaderValue (float db) { return mcu::dbToFaderValue (db); }
float MackieControl::faderValueToDb (int value) { return mcu::faderValueToDb (value); }
} // namespace vesk::brain
