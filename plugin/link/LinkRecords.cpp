/*
 * Turns parsed JSON messages into the plain records the plugin holds. Most readers build a fresh
 * record from one message, while brainInfoFrom starts from the held record and mergeConversation
 * changes the held list in place. These two decide what a missing member means: keep the old
 * value, clear it or add nothing. Nested lists and objects go through member, which gives a void
 * value when there is nothing to find, so a missing list becomes an empty vector.
 */
#include "plugin/link/LinkRecords.h"

#include "protocol/Json.h"
#include "protocol/Limits.h"
#include "protocol/Messages.h"

#include <string>
#include <unordered_set>

namespace vesk
{
namespace wk = wire::key;
namespace rd = wire::read;

// Covers each field that brainInfoFrom writes. A field added there has to be added here too, or a
// report that differs only in it would count as the same.
bool BrainInfo::sameReport (const BrainInfo& o) const
{
    return aiAvailable == o.aiAvailable && mackieConnected == o.mackieConnected && model == o.model
        && driverAvailable == o.driverAvailable && driverReason == o.driverReason && fakeLogic == o.fakeLogic && settingsUrl == o.settingsUrl
        && brainPath == o.brainPath && logicInterface == o.logicInterface && setupRisks == o.setupRisks
        && account == o.account && update == o.update && crashReports == o.crashReports;
}

namespace records
{
namespace
{
// Returns a reference into the object, or to a shared void value if the object or the name is
// missing. It is valid only as long as the object keeps that member. A member that is present but
// void looks the same as a missing one; hasMember tells them apart.
const juce::var& member (const juce::var& object, const char* name)
{
    static const juce::var none;
    if (auto* o = object.getDynamicObject())
        if (const auto* v = o->getProperties().getVarPointer (juce::Identifier (name)))
            return *v;
    return none;
}

bool hasMember (const juce::var& object, const char* name)
{
    if (auto* o = object.getDynamicObject())
        return o->hasProperty (juce::Identifier (name));
    return false;
}

// A plain cast would wrap large values: with a 32-bit int, 3000000000 would turn negative, whereas
// here it becomes 2147483647.
int clampedInt (juce::int64 value)
{
    return static_cast<int> (juce::jlimit<juce::int64> (std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max(), value));
}
} // namespace

// A value that is not an array gives an empty list. Otherwise each item yields one change, so the
// order and the count match the message.
std::vector<PromptChange> changesFrom (const juce::var& list)
{
    std::vector<PromptChange> changes;
    if (const auto* items = list.getArray())
    {
        for (const auto& item : *items)
        {
            PromptChange c;
            c.target = rd::text (item, wk::target);
            c.param = rd::text (item, wk::param);
            // from and to stay as juce::var, so text, numbers and flags keep their type. In
            // measuresFrom both are read as numbers.
            c.from = member (item, wk::from);
            c.to = member (item, wk::to);
            c.name = rd::text (item, wk::name);
            c.unit = rd::text (item, wk::unit);
            c.reason = rd::text (item, wk::reason);
            changes.push_back (std::move (c));
        }
    }
    return changes;
}

std::vector<PromptMeasure> measuresFrom (const juce::var& list)
{
    std::vector<PromptMeasure> measures;
    if (const auto* items = list.getArray())
    {
        for (const auto& item : *items)
        {
            PromptMeasure m;
            m.scope = rd::text (item, wk::scope);
            m.label = rd::text (item, wk::label);
            m.unit = rd::text (item, wk::unit);
            m.from = rd::number (item, wk::from);
            m.to = rd::number (item, wk::to);
            measures.push_back (std::move (m));
        }
    }
    return measures;
}

PromptStatus promptStatusFrom (const juce::var& message)
{
    PromptStatus s;
    s.requestId = rd::text (message, wk::requestId);
    s.state = rd::text (message, wk::state);
    s.summary = rd::text (message, wk::summary);
    s.changes = changesFrom (member (message, wk::changes));
    s.measures = measuresFrom (member (message, wk::measures));
    s.needsAccount = rd::text (message, wk::needsAccount);
    return s;
}

ConsentRequest consentFrom (const juce::var& message)
{
    ConsentRequest r;
    r.id = rd::text (message, wk::id);
    r.what = rd::text (message, wk::what);
    r.seconds = clampedInt (rd::integer (message, wk::seconds));
    // Any other state word, or none, counts as not running.
    r.running = rd::text (message, wk::state) == wire::words::consentRunning;
    r.steps = rd::texts (message, wk::steps);
    return r;
}

LastRequestInfo lastRequestFrom (const juce::var& message)
{
    LastRequestInfo r;
    r.requestId = rd::text (message, wk::requestId);
    r.error = rd::text (message, wk::error);
    r.total = clampedInt (rd::integer (message, wk::total));
    r.comparing = rd::flag (message, wk::comparing);
    // The two dry flags come from this nested object, but notSwitched is read from the message
    // itself.
    const auto& dry = member (message, wk::dry);
    r.dryActive = rd::flag (dry, wk::active);
    r.levelMatched = rd::flag (dry, wk::levelMatched);
    r.notSwitched = rd::texts (message, wk::notSwitched);
    return r;
}

// Members of the message fall into three groups. The plain ones are overwritten by each message,
// with no fallback to the held value. account and update are kept if their key is absent and
// cleared if it is there without an object, so "update": null removes a held update. crashReports
// changes only when an object arrives, so null leaves it as it was.
BrainInfo brainInfoFrom (const BrainInfo& held, const juce::var& message)
{
    BrainInfo info = held;
    info.aiAvailable = rd::flag (message, wk::aiAvailable);
    info.mackieConnected = rd::flag (message, wk::mackieConnected);
    info.driverAvailable = rd::flag (message, wk::driverAvailable);
    info.model = rd::text (message, wk::model);
    info.driverReason = rd::text (message, wk::driverReason);
    info.fakeLogic = rd::flag (message, wk::fakeLogic);
    info.settingsUrl = rd::text (message, wk::settingsUrl);
    info.brainPath = rd::text (message, wk::brainPath);
    info.logicInterface = rd::text (message, wk::logicInterface);
    info.setupRisks = rd::texts (message, wk::setupRisks);

    if (hasMember (message, wk::accountInfo))
    {
        const auto& account = member (message, wk::accountInfo);
        // Cleared before reading, so a sign-out sent as null leaves no old email behind.
        info.account = {};
        if (wire::isObject (account))
        {
            info.account.state = rd::text (account, wk::state);
            info.account.email = rd::text (account, wk::email);
            info.account.message = rd::text (account, wk::message);
            info.account.signInUrl = rd::text (account, wk::signInUrl);
        }
    }

    if (hasMember (message, wk::update))
    {
        const auto& update = member (message, wk::update);
        info.update = {};
        if (wire::isObject (update))
        {
            info.update.version = rd::text (update, wk::version);
            info.update.url = rd::text (update, wk::url);
            info.update.notes = rd::text (update, wk::notes);
        }
    }

    const auto& crash = member (message, wk::crashReports);
    if (wire::isObject (crash))
        info.crashReports = CrashReportSettings { rd::flag (crash, wk::askConsent), rd::flag (crash, wk::enabled) };
    return info;
}

// Appends the entries that are not held yet and then cuts the list to the newest-added ones. Order
// is order of arrival; nothing is sorted by time. With replace set the list is emptied first, even
// if the message brings no entries.
void mergeConversation (std::vector<ConversationItem>& list, const juce::var& message)
{
    if (rd::flag (message, wk::replace))
        list.clear();

    const auto keep = wire::limits::conversationEntries;
    const auto* entries = member (message, wk::entries).getArray();
    if (entries != nullptr && ! entries->isEmpty())
    {
        // One pass with a set of keys, so a huge message costs time in
        // proportion to its size; only the entries that can survive the cut
        // are read in full.
        const auto keyOf = [] (const juce::String& requestId, juce::int64 time)
        { return requestId.toStdString() + '\n' + std::to_string (time); };
        std::unordered_set<std::string> seen;
        seen.reserve (list.size() + static_cast<size_t> (entries->size()));
        // Held entries go in first, so they win: an entry sent again with the same id and time is
        // dropped, even if its summary or state has changed.
        for (const auto& held : list)
            seen.insert (keyOf (held.requestId, held.time));

        // These point into the message's array, which is not changed while they are in use.
        std::vector<const juce::var*> fresh; // in order; the first of any repeats
        for (const auto& entry : *entries)
            if (seen.insert (keyOf (rd::text (entry, wk::requestId), rd::integer (entry, wk::time))).second)
                fresh.push_back (&entry);

        // With keep at 3 and five fresh entries, from is 2 and the last three are read. The sizes
        // are unsigned, so the comparison also stops the subtraction from wrapping to a huge start
        // index.
        const auto from = fresh.size() > keep ? fresh.size() - keep : 0;
        for (auto i = from; i < fresh.size(); ++i)
        {
            const auto& entry = *fresh[i];
            ConversationItem item;
            item.requestId = rd::text (entry, wk::requestId);
            item.track = rd::text (entry, wk::track);
            item.prompt = rd::text (entry, wk::prompt);
            item.summary = rd::text (entry, wk::summary);
            item.state = rd::text (entry, wk::state);
            item.isUndo = rd::text (entry, wk::kind) == wire::words::kindUndo;
            item.time = rd::integer (entry, wk::time);
            item.changes = changesFrom (member (entry, wk::changes));
            item.measures = measuresFrom (member (entry, wk::measures));
            list.push_back (std::move (item));
        }
    }

    // Needed even after the cut above, because held and fresh entries add up: with keep at 3,
    // three held and two fresh make five, and the first two go. The size check also keeps end() -
    // keep inside the list.
    if (list.size() > keep)
        list.erase (list.begin(), list.end() - static_cast<std::ptrdiff_t> (keep));
}
} // namespace records
} // namespace vesk
