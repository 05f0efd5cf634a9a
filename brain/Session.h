#pragma once

#include "brain/Connection.h"
#include "brain/base/Instance.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::brain
{
// The result of a parameter write that waits for the plug-in.
struct WriteOutcome
{
    bool applied = false;            // set_params was sent to the instance
    juce::StringArray unconfirmed;   // requested ids not confirmed in time, in request order
};

// The brain's registry of connected plug-in instances and consoles. One mutex
// guards it; records are copied out, and no message is ever sent with the mutex held.
class Session
{
public:
    using ParamValues = std::map<juce::String, double>;

    Session() = default;
    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    // Registers an instance from its hello. Returns its id, or empty when refused;
    // sets *identityConflict when the id belongs to another open connection.
    juce::String registerInstance (const juce::var& hello, std::shared_ptr<Connection> connection, bool* identityConflict = nullptr);

    // Removes the instance and the console under this id, each only when it is on
    // this very connection.
    void removeInstance (const juce::String& id, const Connection* connection);

    void registerConsole (const juce::String& id, std::shared_ptr<Connection> connection);

    void updateParams (const juce::String& id, const juce::var& params);
    void setTrackName (const juce::String& id, const juce::String& name);
    void updateMetrics (const juce::String& id, const juce::var& metrics);
    void updateCaptureStatus (const juce::String& id, const juce::var& message);

    // Sends set_params; true when it went out. A send that fails leaves the values
    // the session holds as they were, so the same write goes out again next time.
    bool applyParams (const juce::String& id, const ParamValues& values);

    // Sends set_params and waits up to timeoutMs for the plug-in to report every
    // value; the wait ends early once *cancelled is set (when given).
    WriteOutcome applyParamsConfirmed (const juce::String& id, const ParamValues& values, int timeoutMs,
                                       const std::atomic<bool>* cancelled = nullptr);

    // Every record, by track name ignoring case, then by id.
    std::vector<Instance> instances() const;
    std::vector<Instance> liveInstances() const;
    bool isGhost (const juce::String& id) const;
    static bool ghostIn (const std::map<juce::String, Instance>& map, const Instance& record);

    std::optional<Instance> find (const juce::String& id) const;
    std::vector<Instance> findByTrack (const juce::String& trackName, std::optional<Role> role = std::nullopt) const;

    // To the instance with this id, else the console with this id.
    bool sendTo (const juce::String& id, const juce::var& message);

    // To every registered instance (not to consoles).
    void broadcast (const juce::var& message);

    bool isGarageBand() const;
    juce::String garageBandSongId() const;

    // How many registrations (and first-processing events) there have been.
    std::uint64_t registrationCounter() const;

private:
    struct SongTally
    {
        int count = 0;
        std::uint64_t earliest = ~std::uint64_t {};
    };
    using SongIdMessages = std::vector<std::pair<std::shared_ptr<Connection>, juce::String>>;

    std::map<juce::String, SongTally> tallySongIds() const;
    std::pair<juce::String, int> electLocked (const std::map<juce::String, SongTally>& tallies) const;
    juce::String songIdLocked() const;
    SongIdMessages settleSongIdsLocked();
    static void sendSongIds (const SongIdMessages& messages);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t counter = 0;
    std::map<juce::String, Instance> records;
    std::map<juce::String, std::shared_ptr<Connection>> consoles;
};
} // namespace vesk::brain
