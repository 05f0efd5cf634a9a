#pragma once

#include "brain/logic/LogicMixer.h"
#include "brain/logic/mcu/MackieProtocol.h"
#include "brain/logic/mcu/SurfaceAlignment.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::brain
{
// Waits of the emulated surface, in milliseconds.
struct MackieTiming
{
    int settleMs = 40;          // quiet this long: the surface has settled
    int responseMs = 400;       // Logic's answer to a press, bank move or V-Pot turn
    int valueShowMs = 150;      // the LCD showing a value after a touch or move
    int namesMs = 500;          // strip names after a bank change
    int queryFirstMs = 1000;    // first interval of the announcements
    int queryMaxMs = 15000;     // longest interval of the announcements
    int deviceQueryGapMs = 50;  // device queries closer than this before LCD text: one
    int nameHoldMs = 4000;      // a strip keeps its name this long after the surface moved it
};

// The emulated Mackie Control main unit: the surface's state as Logic drives it,
// the announcements until Logic answers, the handling of Logic's MIDI, and the
// operations on named tracks. It knows no ports: MIDI comes in through
// handleMessage and goes out through the output given at construction.
//
// Locks: the operation lock (one operation at a time) before the state lock; the
// send lock alone, with the state lock released around every send.
// onConnectionChange runs with no engine lock held.
class MackieEngine
{
public:
    using Output = std::function<void (const juce::MidiMessage&)>;
    using Clock = std::chrono::steady_clock;

    explicit MackieEngine (Output output, MackieTiming timing = {});
    ~MackieEngine();

    MackieEngine (const MackieEngine&) = delete;
    MackieEngine& operator= (const MackieEngine&) = delete;

    std::function<void (bool)> onConnectionChange;

    void send (const juce::MidiMessage& message);
    void start();
    void stop();
    void handleMessage (const juce::MidiMessage& message);

    bool isConnected() const;
    std::vector<MackieStrip> getStrips() const;
    std::optional<bool> isPlaying() const;
    bool play();
    bool stopPlayback();
    bool returnToZero();
    juce::String surfaceProblem() const;

    std::optional<MackieStrip> findTrack (const juce::String& name, int timeoutMs);
    bool setFaderDb (const juce::String& name, float db, int timeoutMs);
    bool setPan (const juce::String& name, float pan, int timeoutMs);
    bool setMute (const juce::String& name, bool on, int timeoutMs);
    void noteTrackIndex (const juce::String& name, int position);
    void noteTrackInList (const juce::String& name, int index, const std::vector<std::string>& trackNames);
    void forgetTrackIndexes();

    struct ListNote
    {
        int index = 0;
        std::vector<std::string> trackNames;
    };

    // How far the visible bank has moved by the engine's count.
    int bankPosition() const;

private:
    using Lock = std::unique_lock<std::mutex>;
    using TimePoint = Clock::time_point;

    struct Strip
    {
        int faderValue = -1;
        std::int64_t faderUpdates = 0;
        float faderDb = 0.0f;
        mcu::RingState ring;
        std::int64_t ringUpdates = 0;
        std::optional<float> ringPan;
    };

    enum class Scan
    {
        none,
        found,
        ambiguous
    };

    static std::int64_t nowMs();
    static std::int64_t msOf (TimePoint t);
    bool connectedLocked() const;
    void sendLocked (Lock& lock, const juce::MidiMessage& message);
    void pressLocked (Lock& lock, int note);
    void resetLocked (TimePoint now);
    // Takes the LCD's upper cells as names where no hold or label stops it; true when a name changed.
    bool refreshNamesLocked (TimePoint now, int firstStrip, int lastStrip);
    // Reports a change of the connection after input; returns the new state when it changed.
    std::optional<bool> connectionChangeLocked();
    void handshakeLoop();

    // Waits on the state lock's condition; input wakes only waiting threads.
    template <typename Predicate>
    bool waitLocked (Lock& lock, TimePoint until, Predicate predicate);
    void waitLocked (Lock& lock, TimePoint until);
    void noteTrafficLocked();
    void beginOperationLocked();
    bool waitSettledLocked (Lock& lock, TimePoint deadline);
    bool waitLcdChangeLocked (Lock& lock, std::int64_t generation, TimePoint until);
    bool moveBankLocked (Lock& lock, int direction, int count, TimePoint deadline);
    void locateOriginLocked (Lock& lock, TimePoint deadline);
    MackieStrip readStripLocked (int strip) const;
    bool pressHeld (int note);

    template <typename Result, typename Act>
    Result operate (const juce::String& name, int timeoutMs, Result failed, Act&& act);
    std::optional<int> resolveLocked (Lock& lock, const juce::String& name, TimePoint& deadline);
    Scan scanLocked (const juce::String& name, bool exactOnly, int& strip) const;
    std::optional<int> searchByNameLocked (Lock& lock, const juce::String& name, TimePoint deadline, bool exactOnly, bool logAmbiguity);
    std::optional<int> resolveByIndexLocked (Lock& lock, const juce::String& name, int position, TimePoint deadline);
    std::optional<int> resolveByAlignmentLocked (Lock& lock, const juce::String& name, const ListNote& note, TimePoint& deadline);
    bool readSurfaceLocked (Lock& lock, TimePoint deadline);
    void returnToBankLocked (Lock& lock, int position);

    bool sendFaderLocked (Lock& lock, int strip, int value, TimePoint deadline);
    bool driveFaderLocked (Lock& lock, int strip, float db, TimePoint deadline);
    void ensurePanModeLocked (Lock& lock, TimePoint deadline);
    std::optional<std::pair<int, int>> readPanLocked (int strip) const;
    bool steerPanLocked (Lock& lock, int strip, int target, TimePoint deadline);
    bool driveMuteLocked (Lock& lock, int strip, bool on, TimePoint deadline);
    void holdNameLocked (int strip);

    Output output;
    const MackieTiming timing;

    std::mutex sendLock;
    std::mutex operationLock;
    mutable std::mutex stateLock;
    std::condition_variable changed;
    // The handshake thread waits on its own, so input does not wake it for nothing.
    std::condition_variable handshakeWake;

    mcu::Handshake handshake;
    mcu::LcdModel lcd;
    std::array<std::string, 8> names;
    std::array<TimePoint, 8> nameHoldUntil {};
    bool namesStale = false;        // a hold may have kept a changed cell from its name
    bool idleNamesPending = false;  // names changed since the detector last heard them
    std::array<Strip, 8> strips;
    std::array<std::optional<bool>, 8> mutes;
    std::array<std::int64_t, 8> muteUpdates {};
    std::optional<bool> panModeLed, playLed;
    bool running = false, surfaceActive = false, hostActive = false, foreignLogged = false, reportedConnected = false;
    TimePoint lastQueryAt {}, lastDeviceQueryAt {}, lastTrafficAt {};
    int waiting = 0;                // threads waiting on `changed`
    bool operationActive = false;   // an operation holds the operation lock
    bool trafficUnstamped = false;  // traffic came while no operation ran
    int queryIntervalMs = 0;
    std::int64_t lcdGeneration = 0;
    int bank = 0;
    int origin = 0;
    bool originKnown = false;
    mcu::DuplicateSurfaceDetector detector;

    std::map<std::string, int> indexNotes;
    std::map<std::string, ListNote> listNotes;
    std::vector<std::string> surfaceNames;
    std::vector<std::string> surfaceNamesList;

    std::thread handshakeThread;
};
} // namespace vesk::brain
