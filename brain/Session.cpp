/*
 * Keeps the table of plug-in instances and consoles by id, turning incoming reports into record
 * changes and outgoing requests into messages. Methods that both change state and send work in two
 * steps: under the mutex they alter records and pick connections, then they release it and send.
 * Parameter reports raise a count per parameter and wake the condition variable, which is how
 * applyParamsConfirmed, waiting on another thread, learns that its write arrived. One counter
 * stamps registrations and first-processing events alike, so their order can be compared when
 * looking for ghosts and when electing the song id that GarageBand instances share.
 */
#include "brain/Session.h"

#include "brain/base/Json.h"
#include "common/InstanceId.h"
#include "protocol/Json.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <chrono>

namespace vesk::brain
{
namespace
{
const juce::Identifier idSongId ("songId");
const juce::Identifier idParams ("params");
const juce::Identifier idProcessing ("processing");
const juce::Identifier idArmed ("armed");
const juce::Identifier idSeconds ("seconds");
const juce::Identifier idDroppedBlocks ("droppedBlocks");
const juce::Identifier idIndexFile ("indexFile");
const juce::Identifier idType ("type");

// Applied by setTrackName after trimming; the name in a hello is stored as the wire reader
// returned it.
constexpr int maxTrackNameLength = 200;

std::int64_t nowMs()
{
    return juce::Time::currentTimeMillis();
}
} // namespace

// Builds the whole record before taking the mutex, then checks for a conflict and stores it under
// one lock, so two hellos with the same id cannot both pass the check. A known id whose old
// connection is null, closed or this same one gets a completely new record; nothing of the old one
// is carried over.
juce::String Session::registerInstance (const juce::var& hello, std::shared_ptr<Connection> connection, bool* identityConflict)
{
    if (identityConflict != nullptr)
        *identityConflict = false;

    // The wire protocol's reading of the hello: ids only of the safe alphabet (they
    // end up in file names and log lines), lenient about everything else.
    const auto parsed = wire::readHello (hello);
    if (! parsed)
        return {};

    Instance record;
    record.id = parsed->instanceId;
    record.trackName = parsed->trackName;
    record.sampleRate = parsed->sampleRate;
    record.host = parsed->host;
    record.reportsSongId = parsed->hasSongId;
    record.songId = parsed->songId;
    // Only an id that the plug-in brought itself counts as a vote in tallySongIds; one handed out
    // by settleSongIdsLocked does not.
    record.songIdFromPlugin = parsed->songId.isNotEmpty();
    record.processing = parsed->processing;
    record.connection = connection;

    for (const auto& s : parsed->paramSpec)
    {
        ParamSpec spec;
        spec.id = s.id;
        spec.name = s.name;
        spec.unit = s.unit;
        spec.min = s.min;
        spec.max = s.max;
        spec.defaultValue = s.defaultValue;
        spec.choices = s.choices;
        record.specs.push_back (std::move (spec));
    }
    for (const auto& v : parsed->params)
    {
        record.params[v.id] = v.value;
        // A value not marked as reported is still held in params, but it has no report count, so
        // it cannot pass for a confirmation later.
        if (v.reported)
        {
            record.reportedParams[v.id] = v.value;
            record.reportCounts[v.id] = 1;
        }
    }
    // Copied here because record is moved into the map below, while the id is still needed for the
    // callback and the return value.
    const auto id = record.id;

    SongIdMessages songMessages;
    {
        std::lock_guard lock (mutex);
        const auto existing = records.find (id);
        if (existing != records.end())
        {
            const auto& old = existing->second.connection;
            if (old != nullptr && old != connection && old->isOpen())
            {
                if (identityConflict != nullptr)
                    *identityConflict = true;
                return {};
            }
        }
        // An instance that is already processing gets the same number in both serials. If a silent
        // instance registered as 5 and this one as 6, then 6 is later than 5, which is the
        // comparison ghostIn makes.
        ++counter;
        record.registrationSerial = counter;
        record.processingSerial = record.processing ? counter : 0;
        records[id] = std::move (record);
        changed.notify_all();
        // Has to follow the insert, so that the new record takes part in the vote and can itself
        // be given an id.
        songMessages = settleSongIdsLocked();
    }

    // Both calls below run after the lock is released. registered receives the session itself, and
    // the mutex is not recursive, so calling back into a locking method with it held would
    // deadlock.
    sendSongIds (songMessages);
    if (connection != nullptr)
        connection->registered (*this, id);
    return id;
}

void Session::removeInstance (const juce::String& id, const Connection* connection)
{
    SongIdMessages songMessages;
    bool removedRecord = false;
    {
        std::lock_guard lock (mutex);
        const auto it = records.find (id);
        // Compares the connection as well as the id: when a peer has already registered again over
        // a new connection, the late removal for its old one finds another pointer and leaves the
        // new record alone.
        if (it != records.end() && it->second.connection.get() == connection)
        {
            records.erase (it);
            removedRecord = true;
        }
        const auto c = consoles.find (id);
        if (c != consoles.end() && c->second.get() == connection)
            consoles.erase (c);
        // A waiting applyParamsConfirmed must see that the record is gone, and losing a voter can
        // change the elected song id. Removing only a console affects neither.
        if (removedRecord)
        {
            changed.notify_all();
            songMessages = settleSongIdsLocked();
        }
    }
    sendSongIds (songMessages);
}

// The latest console under an id takes the place of an earlier one; removeInstance called for the
// earlier connection then leaves the new one in place.
void Session::registerConsole (const juce::String& id, std::shared_ptr<Connection> connection)
{
    std::lock_guard lock (mutex);
    consoles[id] = std::move (connection);
}

// Takes in values reported by the plug-in. Each one is clamped by its spec and becomes both the
// session's value and the last reported one; ids without a spec and values that do not read as
// numbers are skipped one by one, without rejecting the rest.
void Session::updateParams (const juce::String& id, const juce::var& params)
{
    auto* object = params.getDynamicObject();
    if (object == nullptr || ! params.isObject())
        return;
    std::lock_guard lock (mutex);
    const auto it = records.find (id);
    if (it == records.end())
        return;
    auto& record = it->second;
    for (const auto& property : object->getProperties())
    {
        const auto* spec = record.findSpec (property.name.toString());
        const auto value = json::number (property.value);
        if (spec == nullptr || ! value)
            continue;
        const auto v = spec->clamp (*value);
        record.params[spec->id] = v;
        record.reportedParams[spec->id] = v;
        // Rises even when the value is unchanged, so a waiting write can tell a new report from
        // one that was there before it.
        record.reportCounts[spec->id] += 1;
    }
    changed.notify_all();
}

void Session::setTrackName (const juce::String& id, const juce::String& name)
{
    std::lock_guard lock (mutex);
    const auto it = records.find (id);
    if (it != records.end())
        it->second.trackName = name.trim().substring (0, maxTrackNameLength);
}

// Merges at the top level only: with {a: 1, b: 2} held and {b: 3} arriving, the record ends up
// with {a: 1, b: 3}, while a nested object is replaced as a whole.
void Session::updateMetrics (const juce::String& id, const juce::var& metrics)
{
    auto* incoming = metrics.getDynamicObject();
    if (incoming == nullptr || ! metrics.isObject())
        return;
    std::lock_guard lock (mutex);
    const auto it = records.find (id);
    if (it == records.end())
        return;
    auto& record = it->second;

    // A new object every time: copies handed out earlier share the old one and
    // must never see it change.
    auto* merged = new juce::DynamicObject();
    if (auto* old = record.metrics.getDynamicObject())
        merged->getProperties() = old->getProperties();
    for (const auto& property : incoming->getProperties())
        merged->setProperty (property.name, property.value);
    record.metrics = juce::var (merged);
    // Arrival time by the local clock, against which readTimeline measures the age of the metrics.
    record.metricsAt = nowMs();

    // Works as a latch: the first metrics with a processing value of 1 set the flag and take a new
    // serial, and later metrics do not clear it. From then on this record is no ghost itself, but
    // it can turn silent records that registered before this moment into ghosts.
    if (! record.processing && json::number (metrics[idProcessing]) == 1.0)
    {
        record.processing = true;
        ++counter;
        record.processingSerial = counter;
    }
}

// Replaces the whole capture status from one message, so nothing carries over from the previous
// one. Without a boolean armed the message is ignored; numbers that cannot be read become 0, and
// error keeps its default unless the message has it as a string.
void Session::updateCaptureStatus (const juce::String& id, const juce::var& message)
{
    if (! message.isObject())
        return;
    const auto& armed = message[idArmed];
    if (! armed.isBool())
        return;
    CaptureStatus status;
    status.armed = static_cast<bool> (armed);
    status.seconds = json::number (message[idSeconds]).value_or (0.0);
    status.droppedBlocks = json::number (message[idDroppedBlocks]).value_or (0.0);
    status.indexFile = message[idIndexFile].toString();
    if (message[wire::key::error].isString())
        status.error = message[wire::key::error].toString();
    status.at = nowMs();

    std::lock_guard lock (mutex);
    const auto it = records.find (id);
    if (it != records.end())
        it->second.capture = status;
}

// Returns false with nothing changed when the id is unknown or the instance has no connection.
// Otherwise the values are stored first and sent afterwards, so that a quick report from the
// plug-in lands on top of them instead of being overwritten by them.
bool Session::applyParams (const juce::String& id, const ParamValues& values)
{
    std::shared_ptr<Connection> connection;
    auto* body = new juce::DynamicObject();
    juce::var bodyVar (body);
    std::map<juce::String, std::optional<double>> previous;
    {
        std::lock_guard lock (mutex);
        const auto it = records.find (id);
        if (it == records.end())
            return false;
        connection = it->second.connection;
        if (connection == nullptr)
            return false;
        for (const auto& [paramId, value] : values)
        {
            auto& params = it->second.params;
            const auto old = params.find (paramId);
            // An empty optional marks a parameter that had no value before, so the rollback erases
            // it instead of leaving the unsent value behind.
            previous[paramId] = old != params.end() ? std::optional<double> (old->second) : std::nullopt;
            params[paramId] = value;
            body->setProperty (juce::Identifier (paramId), value);
        }
    }
    if (connection->send (json::object ({ { idType, "set_params" }, { idParams, bodyVar } })))
        return true;

    // Nothing reached the plug-in: put back what the session held, unless a report
    // from the plug-in has replaced the written value meanwhile.
    std::lock_guard lock (mutex);
    if (const auto it = records.find (id); it != records.end())
        for (const auto& [paramId, old] : previous)
        {
            auto& params = it->second.params;
            const auto now = params.find (paramId);
            // With 3 held, 5 written and a failed send, 5 is still there and goes back to 3; had a
            // report put 4 there meanwhile, 4 would stay.
            if (now == params.end() || now->second != values.at (paramId))
                continue;
            if (old)
                now->second = *old;
            else
                params.erase (now);
        }
    return false;
}

// A value is confirmed by a report newer than the write that also matches the requested value. The
// method notes the values and report counts, sends through applyParams, waits until nothing is
// pending, then takes back what was not confirmed. For an unknown id or a failed send it returns
// at once, with applied false and an empty list.
WriteOutcome Session::applyParamsConfirmed (const juce::String& id, const ParamValues& values, int timeoutMs,
                                            const std::atomic<bool>* cancelled)
{
    WriteOutcome outcome;
    std::map<juce::String, double> before;
    std::map<juce::String, std::uint64_t> baseline;
    {
        // The counts must be read before the send. A plug-in that answers at once would otherwise
        // raise them first, and its report would look like an old one.
        std::lock_guard lock (mutex);
        const auto it = records.find (id);
        if (it == records.end())
            return outcome;
        const auto& record = it->second;
        for (const auto& [paramId, value] : values)
        {
            if (const auto p = record.params.find (paramId); p != record.params.end())
                before[paramId] = p->second;
            if (const auto c = record.reportCounts.find (paramId); c != record.reportCounts.end())
                baseline[paramId] = c->second;
        }
    }

    outcome.applied = applyParams (id, values);
    if (! outcome.applied)
        return outcome;

    // Refills list with the ids still open and returns whether the instance still exists; the
    // mutex must be held. If the instance is gone, all requested ids are listed and the false
    // result ends the wait, instead of letting it run to the deadline.
    const auto pending = [&] (juce::StringArray& list) -> bool
    {
        list.clear();
        const auto it = records.find (id);
        if (it == records.end())
        {
            for (const auto& entry : values)
                list.add (entry.first);
            return false;
        }
        const auto& record = it->second;
        for (const auto& [paramId, requested] : values)
        {
            const auto count = record.reportCounts.find (paramId);
            const auto reported = record.reportedParams.find (paramId);
            bool confirmed = count != record.reportCounts.end() && reported != record.reportedParams.end();
            if (confirmed)
            {
                const auto base = baseline.find (paramId);
                // With a baseline of 4 the count must reach 5; a parameter that had never been
                // reported starts from 0, so its first report is enough.
                confirmed = count->second > (base != baseline.end() ? base->second : 0);
            }
            // A new report alone is not enough when there is a spec: the plug-in may have reported
            // another value, so sameValue has the last word.
            if (confirmed)
                if (const auto* spec = record.findSpec (paramId))
                    confirmed = spec->sameValue (reported->second, requested);
            if (! confirmed)
                list.add (paramId);
        }
        return true;
    };

    std::unique_lock lock (mutex);
    // The steady clock keeps changes of the system time from stretching or cutting the wait. A
    // negative timeout counts as 0, which still checks the state once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
    juce::StringArray list;
    const auto settled = [&] { return ! pending (list) || list.isEmpty(); };
    if (cancelled == nullptr)
    {
        changed.wait_until (lock, deadline, settled);
    }
    else
    {
        // Reports wake the wait; the slices only bound how late a cancel is seen.
        while (! settled() && ! cancelled->load() && std::chrono::steady_clock::now() < deadline)
            changed.wait_until (lock, std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (20)));
    }
    // Called once more for the existence flag, which settled does not pass on. The lock stays held
    // from here to the end, so the lookup below cannot miss.
    const bool exists = pending (list);

    outcome.unconfirmed = list;
    if (exists)
    {
        auto& record = records.find (id)->second;
        for (const auto& paramId : list)
        {
            // An unconfirmed value must not stay as if the plug-in had it. The last report wins,
            // else the value from before the write returns. With 0.5 held, 0.8 requested and 0.6
            // reported, params ends at 0.6 and the id stays in unconfirmed, provided sameValue
            // tells 0.6 from 0.8.
            if (const auto r = record.reportedParams.find (paramId); r != record.reportedParams.end())
                record.params[paramId] = r->second;
            else if (const auto b = before.find (paramId); b != before.end())
                record.params[paramId] = b->second;
        }
    }
    return outcome;
}

std::vector<Instance> Session::instances() const
{
    std::vector<Instance> copies;
    {
        std::lock_guard lock (mutex);
        copies.reserve (records.size());
        for (const auto& entry : records)
            copies.push_back (entry.second);
    }
    // Sorts the copies after the lock is released, so other callers are not held up. The id breaks
    // ties between equal names, which makes the order the same on each call.
    std::sort (copies.begin(), copies.end(), [] (const Instance& a, const Instance& b)
    {
        const auto byName = a.trackName.compareIgnoreCase (b.trackName);
        if (byName != 0)
            return byName < 0;
        return a.id.compare (b.id) < 0;
    });
    return copies;
}

// A record is a ghost when it is not processing and another record began processing after it
// registered, under the same track name or with either name empty. If silent A registered as 5 and
// B began processing as 7, A is a ghost when the names fit; had B begun as 4, A would not be. It
// takes no lock, so a caller passing the session's own records must hold the mutex.
bool Session::ghostIn (const std::map<juce::String, Instance>& map, const Instance& record)
{
    if (record.processing)
        return false;
    for (const auto& [otherId, other] : map)
    {
        if (otherId == record.id || ! other.processing || other.processingSerial <= record.registrationSerial)
            continue;
        if (record.trackName.isEmpty() || other.trackName.isEmpty() || record.trackName.equalsIgnoreCase (other.trackName))
            return true;
    }
    return false;
}

std::vector<Instance> Session::liveInstances() const
{
    auto all = instances();
    // Taken only now because instances locks the same mutex itself. The copies are therefore
    // judged against the records as they stand at this second lock.
    std::lock_guard lock (mutex);
    all.erase (std::remove_if (all.begin(), all.end(), [this] (const Instance& r) { return ghostIn (records, r); }), all.end());
    return all;
}

bool Session::isGhost (const juce::String& id) const
{
    std::lock_guard lock (mutex);
    const auto it = records.find (id);
    return it != records.end() && ghostIn (records, it->second);
}

std::optional<Instance> Session::find (const juce::String& id) const
{
    std::lock_guard lock (mutex);
    const auto it = records.find (id);
    if (it == records.end())
        return std::nullopt;
    return it->second;
}

std::vector<Instance> Session::findByTrack (const juce::String& trackName, std::optional<Role> role) const
{
    const auto wanted = trackName.trim();
    std::vector<Instance> found;
    // Moves records out of the temporary copies, so the registry is untouched and the order of
    // instances is kept. Ghosts are included.
    for (auto& record : instances())
        if (record.trackName.equalsIgnoreCase (wanted) && (! role || record.role() == *role))
            found.push_back (std::move (record));
    return found;
}

// An instance hides a console with the same id, even if that instance has no connection; the
// result is then false and the console gets nothing.
bool Session::sendTo (const juce::String& id, const juce::var& message)
{
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock (mutex);
        if (const auto it = records.find (id); it != records.end())
            connection = it->second.connection;
        else if (const auto c = consoles.find (id); c != consoles.end())
            connection = c->second;
        else
            return false;
    }
    // The shared pointer copied above keeps the connection alive here, even if the record is
    // removed as soon as the lock is released.
    return connection != nullptr && connection->send (message);
}

void Session::broadcast (const juce::var& message)
{
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock (mutex);
        targets.reserve (records.size());
        for (const auto& entry : records)
            if (entry.second.connection != nullptr)
                targets.push_back (entry.second.connection);
    }
    if (targets.empty())
        return;
    // Turned into text once and shared by all targets, so this cost does not grow with the number
    // of instances.
    const auto line = wire::toLine (message);
    for (const auto& c : targets)
        c->sendPrepared (message, line);
}

bool Session::isGarageBand() const
{
    // Asked on every hello: looked up in place, since copying every record each
    // time made a song of a hundred plug-ins take seconds to connect.
    std::lock_guard lock (mutex);
    bool garageBand = false;
    for (const auto& [id, record] : records)
    {
        const bool logic = record.host == "logic";
        if ((! logic && record.host != "garageband") || ghostIn (records, record))
            continue;
        // A single Logic instance that is not a ghost settles the answer, however many GarageBand
        // ones there are. With neither host present the result is false.
        if (logic)
            return false;
        garageBand = true;
    }
    return garageBand;
}

juce::String Session::garageBandSongId() const
{
    std::lock_guard lock (mutex);
    return songIdLocked();
}

std::uint64_t Session::registrationCounter() const
{
    std::lock_guard lock (mutex);
    return counter;
}

// Expects the mutex to be held. An id that was only handed out still gets an entry, with count 0,
// so it can win when no plug-in brought one of its own.
std::map<juce::String, Session::SongTally> Session::tallySongIds() const
{
    std::map<juce::String, SongTally> tallies;
    for (const auto& [id, record] : records)
    {
        if (! record.reportsSongId || record.host != "garageband" || record.songId.isEmpty())
            continue;
        auto& tally = tallies[record.songId];
        tally.count += record.songIdFromPlugin ? 1 : 0;
        tally.earliest = std::min (tally.earliest, record.registrationSerial);
    }
    return tallies;
}

// The most votes win, and a tie goes to the id whose holder registered first: with two votes each
// and earliest serials 4 and 1, the second wins. An empty table gives an empty id and 0.
std::pair<juce::String, int> Session::electLocked (const std::map<juce::String, SongTally>& tallies) const
{
    const SongTally* best = nullptr;
    juce::String winner;
    for (const auto& [songId, tally] : tallies)
    {
        if (best == nullptr || tally.count > best->count || (tally.count == best->count && tally.earliest < best->earliest))
        {
            best = &tally;
            winner = songId;
        }
    }
    return { winner, best != nullptr ? best->count : 0 };
}

juce::String Session::songIdLocked() const
{
    return electLocked (tallySongIds()).first;
}

// Moves GarageBand records towards the elected song id and returns the messages for the caller to
// send once the mutex is released. Records of other hosts, and those that do not report a song id,
// are left out.
Session::SongIdMessages Session::settleSongIdsLocked()
{
    const auto tallies = tallySongIds();
    auto [winner, winningCount] = electLocked (tallies);
    SongIdMessages messages;
    for (auto& [id, record] : records)
    {
        if (! record.reportsSongId || record.host != "garageband")
            continue;
        if (winner.isNotEmpty() && record.songId == winner)
            continue;
        if (record.songId.isNotEmpty())
        {
            const auto own = tallies.find (record.songId);
            // Only an id with fewer votes gives way. With two votes against one, the single record
            // is moved; with one each, both keep their own.
            if (own != tallies.end() && own->second.count >= winningCount)
                continue;
        }
        // Reached only when no record taking part holds an id. The first one creates it, and since
        // winner is now set, the others in this loop receive the same.
        if (winner.isEmpty())
            winner = ids::newInstanceId().toLowerCase();
        record.songId = winner;
        // Without a vote, a handed-out id gives way to a real one: three records sharing it count
        // 0, so a single plug-in that arrives with its own id wins with 1 and the three are moved
        // to it.
        record.songIdFromPlugin = false;
        messages.emplace_back (record.connection, winner);
    }
    return messages;
}

// Works only on the list it is given, so it needs no lock and is to be called after the mutex is
// released.
void Session::sendSongIds (const SongIdMessages& messages)
{
    for (const auto& [connection, songId] : messages)
        if (connection != nullptr)
            connection->send (json::object ({ { idType, "song_id" }, { idSongId, songId } }));
}
} // namespace vesk::brain
