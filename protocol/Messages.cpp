/*
 * Builds the messages of the link as juce::var objects and reads received ones back into plain
 * structs. Builders fill a fresh DynamicObject through shared helpers: pluginObject writes type
 * and instanceId, objectWithType the type alone. Readers fetch fields through property, which
 * yields a void var for a missing one, and then convert it, fall back to a default or refuse the
 * message. The hello is the most involved: its parameter specs are read first, and the reported
 * values are then looked up by spec id and clamped. Smaller helpers compare versions, choose the
 * port and format dates.
 */
#include "protocol/Messages.h"

#include "common/InstanceId.h"
#include "common/Version.h"
#include "protocol/Limits.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace vesk::wire
{
namespace
{
// An empty list gives an empty array and not a void var, so the field is written as [] and not as
// null.
juce::var arrayOf (const juce::StringArray& texts)
{
    juce::Array<juce::var> items;
    for (const auto& t : texts)
        items.add (t);
    return items;
}

void put (juce::DynamicObject& object, const char* name, const juce::var& value)
{
    object.setProperty (juce::Identifier (name), value);
}

// The type goes in first and so heads the written line. The juce::var returned takes over the new
// object by reference count, so nothing here deletes it.
juce::var objectWithType (const char* typeWord, std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto* object = new juce::DynamicObject();
    put (*object, key::type, juce::String (typeWord));
    for (const auto& [name, value] : pairs)
        put (*object, name, value);
    return juce::var (object);
}

// Like objectWithType, but instanceId follows the type. The pairs are set afterwards, so a pair
// with one of these two names would overwrite the value.
juce::var pluginObject (const char* typeWord, const juce::String& instanceId,
                        std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto* object = new juce::DynamicObject();
    put (*object, key::type, juce::String (typeWord));
    put (*object, key::instanceId, instanceId);
    for (const auto& [name, value] : pairs)
        put (*object, name, value);
    return juce::var (object);
}

// Returns a reference into the message, or to one shared void var when the message is not an
// object or lacks the name. Callers can therefore test the type at once without a null check, but
// must keep the message alive while they use the result.
const juce::var& property (const juce::var& message, const char* name)
{
    static const juce::var none;
    if (auto* object = message.getDynamicObject())
        if (const auto* value = object->getProperties().getVarPointer (juce::Identifier (name)))
            return *value;
    return none;
}

// Booleans do not count as numbers here; readers that accept them test isBool separately.
bool isNumber (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Reads digits up to the first other character: "12b" gives 12, and a part without a leading digit
// gives 0.
juce::int64 leadingNumber (const juce::String& part)
{
    juce::int64 value = 0;
    for (auto p = part.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        // Below max / 10 - 10 there is room for ten times the value plus nine, so the sum cannot
        // overflow. Once the value is larger, further digits are passed over and it stays as it
        // is.
        if (value < std::numeric_limits<juce::int64>::max() / 10 - 10)
            value = value * 10 + (c - '0');
    }
    return value;
}

// Halves go away from zero whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway (double value) noexcept
{
    return std::round (value);
}
} // namespace

//==============================================================================
juce::String protocolVersion()
{
    return juce::String (vesk::versionText());
}

// Gives -1, 0 or 1 by comparing the dot-separated parts as numbers, so 1.10 is above 1.9. Missing
// parts count as 0, which makes 1.2 equal to 1.2.0. Everything from the first dash on is cut off,
// so 1.2.0-beta equals 1.2.0 as well.
int compareVersions (const juce::String& a, const juce::String& b)
{
    auto partsOf = [] (const juce::String& version)
    {
        const auto dash = version.indexOfChar ('-');
        const auto core = (dash >= 0 ? version.substring (0, dash) : version).trim();
        juce::StringArray parts;
        parts.addTokens (core, ".", {});
        return parts;
    };

    const auto left = partsOf (a);
    const auto right = partsOf (b);
    const auto count = juce::jmax (left.size(), right.size());
    for (int i = 0; i < count; ++i)
    {
        const auto l = i < left.size() ? leadingNumber (left[i].trim()) : 0;
        const auto r = i < right.size() ? leadingNumber (right[i].trim()) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool versionMismatch (const juce::String& pluginVersion)
{
    // A blank version must be caught here, because compareVersions would treat it as all zeros.
    // Older and newer versions both count as a mismatch.
    const auto trimmed = pluginVersion.trim();
    return trimmed.isEmpty() || compareVersions (trimmed, protocolVersion()) != 0;
}

juce::String newUuid()
{
    return juce::Uuid().toDashedString();
}

juce::String newRequestId()
{
    return "r-" + newUuid();
}

// Counter 7 gives "c-7". Unlike newRequestId this has no random part, so ids are distinct only as
// long as the caller does not repeat a counter.
juce::String consentId (juce::uint64 counter)
{
    return "c-" + juce::String (counter);
}

// Empty text, or text with anything but digits in it, gives the default port; a sign or a blank is
// enough for that.
int portFromText (const juce::String& text)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return limits::defaultPort;
    // No range check: a port nobody listens on simply never connects. Values too
    // large for an int read as 0, which never connects either.
    const auto value = text.getLargeIntValue();
    // The length test covers digit runs too long for 64 bits, where the parsed value cannot be
    // relied on to look large. 47811 is returned as it is, while 2147483648 and anything longer
    // than ten digits give 0.
    return value > std::numeric_limits<int>::max() || text.length() > 10 ? 0 : static_cast<int> (value);
}

std::optional<int> portFromEnvironment()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("VESK_BRAIN_PORT", {});
    // Repeats the test of portFromText, which would answer with the default port. Here an unset or
    // malformed variable has to stay distinguishable from a port that was given.
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;
    return portFromText (text);
}

int brainPort()
{
    return portFromEnvironment().value_or (limits::defaultPort);
}

//==============================================================================
namespace read
{
// Lenient reading: numbers and booleans are turned into text. A missing field, null, an array or
// an object gives an empty string, so the caller cannot tell these from an empty text.
juce::String text (const juce::var& message, const char* name)
{
    const auto& v = property (message, name);
    if (v.isString())
        return v.toString();
    if (isNumber (v))
        return v.toString();
    if (v.isBool())
        return static_cast<bool> (v) ? "true" : "false";
    return {};
}

// A number is true when it is not zero. Text does not count, so the string "true" reads as false.
bool flag (const juce::var& message, const char* name)
{
    const auto& v = property (message, name);
    if (v.isBool())
        return static_cast<bool> (v);
    if (isNumber (v))
        return static_cast<double> (v) != 0.0;
    return false;
}

// Accepts integers, booleans (1 or 0) and finite doubles. Anything else gives 0, including text
// made of digits.
juce::int64 integer (const juce::var& message, const char* name)
{
    const auto& v = property (message, name);
    if (v.isInt() || v.isInt64())
        return static_cast<juce::int64> (v);
    if (v.isBool())
        return static_cast<bool> (v) ? 1 : 0;
    if (v.isDouble())
    {
        const auto d = static_cast<double> (v);
        if (! std::isfinite (d))
            return 0;
        // Converting a double outside the int64 range is undefined behaviour, so both ends are cut
        // off first, slightly inside the true limit of about 9.223e18. Between them the cast drops
        // the fraction: 2.9 gives 2 and -2.9 gives -2.
        if (d >= 9.2e18)
            return std::numeric_limits<juce::int64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<juce::int64>::min();
        return static_cast<juce::int64> (d);
    }
    return 0;
}

// 0.0 stands for a missing, non-numeric or non-finite value as well as for a real zero. Code that
// has to tell them apart uses finiteNumber on the field.
double number (const juce::var& message, const char* name)
{
    return finiteNumber (property (message, name)).value_or (0.0);
}

// The finite test matters for received messages too, because parseJson turns a literal such as
// 1e999 into an infinity. Booleans give nothing.
std::optional<double> finiteNumber (const juce::var& value)
{
    if (! isNumber (value))
        return std::nullopt;
    const auto d = static_cast<double> (value);
    if (! std::isfinite (d))
        return std::nullopt;
    return d;
}

juce::StringArray texts (const juce::var& message, const char* name)
{
    juce::StringArray result;
    if (const auto* items = property (message, name).getArray())
    {
        // An item with no text form, such as null or a nested object, becomes an empty string and
        // is not skipped. Positions in the result thus match the array, which matters for choices,
        // where a value is an index into the list. A field that is not an array gives an empty
        // list.
        for (const auto& item : *items)
        {
            if (item.isString() || isNumber (item))
                result.add (item.toString());
            else if (item.isBool())
                result.add (static_cast<bool> (item) ? "true" : "false");
            else
                result.add ({});
        }
    }
    return result;
}

// Stricter than text: a number or boolean in the type field gives an empty type and so matches no
// type word.
juce::String typeOf (const juce::var& message)
{
    const auto& v = property (message, key::type);
    return v.isString() ? v.toString() : juce::String();
}
} // namespace read

// Adds no type of its own, which suits the records and fields nested inside other messages.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : pairs)
        put (*object, name, value);
    return juce::var (object);
}

//==============================================================================
double ParamSpec::clamp (double value) const noexcept
{
    // jlimit needs its bounds in order. With a max below min, jmax makes both bounds min, and
    // every value ends up there.
    auto v = juce::jlimit (min, juce::jmax (min, max), value);
    // A choice value is an index, so it has to be whole: 1.5 in a range of 0 to 2 becomes 2.
    // Rounding can step past a fractional bound, hence the second limit.
    if (isChoice())
        v = juce::jlimit (min, juce::jmax (min, max), roundHalfAway (v));
    return v;
}

juce::var toVar (const ParamSpec& spec)
{
    auto* object = new juce::DynamicObject();
    put (*object, key::id, spec.id);
    // The name is cut to 64 characters on the way out; readSpec takes whatever length arrives.
    put (*object, key::name, spec.name.substring (0, limits::paramNameLength));
    put (*object, key::min, spec.min);
    put (*object, key::max, spec.max);
    put (*object, key::defaultValue, spec.defaultValue);
    // An empty unit is left out, and readSpec reads a missing one as empty. Choices are likewise
    // sent only for a choice parameter; without them the receiver relies on min and max.
    if (spec.unit.isNotEmpty())
        put (*object, key::unit, spec.unit);
    if (spec.isChoice())
        put (*object, key::choices, arrayOf (spec.choices));
    return juce::var (object);
}

juce::var helloMessage (const Hello& hello)
{
    juce::Array<juce::var> specs;
    for (const auto& spec : hello.paramSpec)
        specs.add (toVar (spec));

    // The values form an object keyed by parameter id and not a list, so readHello can look each
    // one up by the ids from paramSpec. If an id occurs twice, the later value stays.
    auto* values = new juce::DynamicObject();
    for (const auto& value : hello.params)
        put (*values, value.id.toRawUTF8(), value.value);

    auto message = pluginObject (type::hello, hello.instanceId,
                                 { { key::kind, hello.kind },
                                   { key::trackName, hello.trackName },
                                   { key::sampleRate, hello.sampleRate },
                                   { key::processing, hello.processing },
                                   { key::version, hello.version },
                                   { key::host, hello.host },
                                   { key::songId, hello.songId },
                                   { key::paramSpec, specs },
                                   { key::params, juce::var (values) } });
    // The nonce and proof are left out when empty, and readHello turns a missing one back into an
    // empty string, so the two forms mean the same.
    if (hello.linkNonce.isNotEmpty())
        put (*message.getDynamicObject(), key::linkNonce, hello.linkNonce);
    if (hello.linkProof.isNotEmpty())
        put (*message.getDynamicObject(), key::linkProof, hello.linkProof);
    return message;
}

namespace
{
// An entry needs a text id of 1 to 128 characters and, unless it is a choice, finite bounds in
// order. Otherwise nothing comes back, and readHello drops this one entry while the rest of the
// hello stands.
std::optional<ParamSpec> readSpec (const juce::var& entry)
{
    if (entry.getDynamicObject() == nullptr)
        return std::nullopt;
    const auto& idValue = property (entry, key::id);
    if (! idValue.isString())
        return std::nullopt;
    ParamSpec spec;
    spec.id = idValue.toString();
    if (spec.id.isEmpty() || spec.id.length() > limits::paramIdLength)
        return std::nullopt;

    const auto& nameValue = property (entry, key::name);
    // Without a name in text form the id takes its place, so the name is not left unset. An empty
    // text name is kept as it is.
    spec.name = nameValue.isString() ? nameValue.toString() : spec.id;
    const auto& unitValue = property (entry, key::unit);
    spec.unit = unitValue.isString() ? unitValue.toString() : juce::String();

    spec.choices = read::texts (entry, key::choices);
    if (spec.isChoice())
    {
        // For a choice the bounds follow from the list and any min or max sent along is ignored:
        // three choices give 0 to 2.
        spec.min = 0.0;
        spec.max = static_cast<double> (spec.choices.size() - 1);
    }
    else
    {
        const auto low = read::finiteNumber (property (entry, key::min));
        const auto high = read::finiteNumber (property (entry, key::max));
        // Equal bounds are accepted; only a high below the low is refused.
        if (! low || ! high || *high < *low)
            return std::nullopt;
        spec.min = *low;
        spec.max = *high;
    }
    // Must come after the bounds and choices are set, because clamp works with them. A missing
    // default becomes min, and one outside the range moves to the nearest bound.
    spec.defaultValue = spec.clamp (read::finiteNumber (property (entry, key::defaultValue)).value_or (spec.min));
    return spec;
}
} // namespace

// Only a wrong type, a bad instanceId or a kind other than kindPlugin refuses the hello; other
// unusable fields fall back one by one. A console's hello gives nothing here and is read through
// readConsoleId.
std::optional<Hello> readHello (const juce::var& message)
{
    if (message.getDynamicObject() == nullptr || read::typeOf (message) != type::hello)
        return std::nullopt;

    const auto& idValue = property (message, key::instanceId);
    if (! idValue.isString() || ! ids::isValidInstanceId (idValue.toString()))
        return std::nullopt;
    const auto& kindValue = property (message, key::kind);
    if (! kindValue.isString() || kindValue.toString() != words::kindPlugin)
        return std::nullopt;

    Hello hello;
    hello.instanceId = idValue.toString();
    hello.kind = kindValue.toString();

    const auto& trackValue = property (message, key::trackName);
    // The second trim is needed because cutting at 200 characters can leave a blank at the new
    // end.
    if (trackValue.isString())
        hello.trackName = trackValue.toString().trim().substring (0, limits::trackNameLength).trim();
    // A missing, non-numeric or non-finite rate becomes 0.0. The range is not checked, so users of
    // the value must expect zero and odd rates.
    hello.sampleRate = read::finiteNumber (property (message, key::sampleRate)).value_or (0.0);

    const auto& hostValue = property (message, key::host);
    if (hostValue.isString())
    {
        // Case and outer blanks do not matter. Any word other than the three listed leaves
        // hello.host at its initial value, so an unfamiliar host does not refuse the hello.
        const auto host = hostValue.toString().trim().toLowerCase();
        if (host == words::hostLogic || host == words::hostGarageBand || host == words::hostOther)
            hello.host = host;
    }

    // Tells a hello without the field from one whose songId is empty or unusable. In the second
    // case hasSongId is true while songId keeps its initial value.
    if (const auto* object = message.getDynamicObject())
        hello.hasSongId = object->hasProperty (juce::Identifier (key::songId));
    const auto& songValue = property (message, key::songId);
    if (songValue.isString())
    {
        // An id above 128 characters is dropped and not cut, since a shortened id would be a
        // different id.
        const auto song = songValue.toString().trim();
        if (song.length() <= limits::songIdLength)
            hello.songId = song;
    }

    const auto& processingValue = property (message, key::processing);
    // Takes a real boolean only: 1 gives false here, where read::flag would give true.
    hello.processing = processingValue.isBool() && static_cast<bool> (processingValue);

    const auto& versionValue = property (message, key::version);
    hello.version = versionValue.isString() ? versionValue.toString().trim() : juce::String();
    const auto& nonceValue = property (message, key::linkNonce);
    hello.linkNonce = nonceValue.isString() ? nonceValue.toString() : juce::String();
    const auto& proofValue = property (message, key::linkProof);
    hello.linkProof = proofValue.isString() ? proofValue.toString() : juce::String();

    if (const auto* entries = property (message, key::paramSpec).getArray())
    {
        for (const auto& entry : *entries)
        {
            // Only object entries count towards the limit; the rest are skipped.
            if (entry.getDynamicObject() == nullptr)
                continue;
            if (static_cast<int> (hello.paramSpec.size()) >= limits::paramSpecEntries)
                break;
            if (auto spec = readSpec (entry))
                hello.paramSpec.push_back (std::move (*spec));
        }
    }

    const auto& values = property (message, key::params);
    // Goes by the specs and not by the received values, so each accepted spec gets one entry, in
    // the same order, and ids without a spec are ignored. If params is missing or not an object,
    // the lookups give void and the defaults stand.
    for (const auto& spec : hello.paramSpec)
    {
        // The last member, reported, stays false while the value is only the spec's default, so
        // users of the hello can tell a default from a value that was sent.
        ParamValue value { spec.id, spec.defaultValue, false };
        // Switch parameters report their plain value as a boolean.
        const auto& raw = property (values, spec.id.toRawUTF8());
        auto given = read::finiteNumber (raw);
        if (! given && raw.isBool())
            given = static_cast<bool> (raw) ? 1.0 : 0.0;
        if (given)
        {
            // Sent values get the same treatment as defaults: 30 against a range of -24 to 24 is
            // stored as 24, and a choice is rounded to a whole index.
            value.value = spec.clamp (*given);
            value.reported = true;
        }
        hello.params.push_back (value);
    }
    return hello;
}

// Looks at type and kind alone and says nothing about the instanceId. The isString test keeps a
// number or boolean from being compared as text.
bool isConsoleHello (const juce::var& message)
{
    return read::typeOf (message) == type::hello
        && property (message, key::kind).isString()
        && property (message, key::kind).toString() == words::kindConsole;
}

// Adds the instanceId check to isConsoleHello. Nothing comes back both for a hello of another kind
// and for a console with a bad id; isConsoleHello tells the two apart.
std::optional<juce::String> readConsoleId (const juce::var& message)
{
    if (! isConsoleHello (message))
        return std::nullopt;
    const auto& idValue = property (message, key::instanceId);
    if (! idValue.isString() || ! ids::isValidInstanceId (idValue.toString()))
        return std::nullopt;
    return idValue.toString();
}

//==============================================================================
juce::var paramsMessage (const juce::String& instanceId, const juce::var& params)
{
    // The values are nested under their own key, so a parameter id equal to "type" cannot clash
    // with the message's own fields.
    return pluginObject (type::params, instanceId, { { key::params, params } });
}

juce::var trackMessage (const juce::String& instanceId, const juce::String& trackName)
{
    return pluginObject (type::track, instanceId, { { key::trackName, trackName } });
}

juce::var metricsMessage (const juce::String& instanceId, const juce::var& metrics)
{
    return pluginObject (type::metrics, instanceId, { { key::metrics, metrics } });
}

juce::var captureStatusMessage (const juce::String& instanceId, bool armed, double seconds,
                                juce::int64 droppedBlocks, const juce::String& indexFile)
{
    // The four fields go out whatever their value, so an empty indexFile is written as "" and not
    // left out.
    return pluginObject (type::captureStatus, instanceId,
                         { { key::armed, armed },
                           { key::seconds, seconds },
                           { key::droppedBlocks, droppedBlocks },
                           { key::indexFile, indexFile } });
}

juce::var promptMessage (const juce::String& instanceId, const juce::String& requestId, const juce::String& text)
{
    // The text is sent at full length; the cut to 8000 characters happens in readPrompt on the
    // receiving end.
    return pluginObject (type::prompt, instanceId, { { key::requestId, requestId }, { key::text, text } });
}

juce::var undoMessage (const juce::String& instanceId, const juce::String& requestId)
{
    return pluginObject (type::undo, instanceId, { { key::requestId, requestId } });
}

juce::var compareMessage (const juce::String& instanceId, bool active, const juce::String& mode)
{
    return pluginObject (type::compare, instanceId, { { key::active, active }, { key::mode, mode } });
}

juce::var consentAnswerMessage (const juce::String& instanceId, const juce::String& id,
                                const juce::String& answer, bool session)
{
    auto message = pluginObject (type::consent, instanceId, { { key::id, id }, { key::answer, answer } });
    // The session field goes only with these two answers, and it is true only for "go": a "not
    // now" with session set still sends false. For other answers the field is absent, which
    // readConsentAnswer reads as false.
    if (answer == words::answerGo || answer == words::answerNotNow)
        put (*message.getDynamicObject(), key::session, session && answer == words::answerGo);
    return message;
}

juce::var consentModeMessage (const juce::String& instanceId, bool allowSession)
{
    return pluginObject (type::consentMode, instanceId, { { key::allowSession, allowSession } });
}

juce::var accountMessage (const juce::String& instanceId, const juce::String& action)
{
    return pluginObject (type::account, instanceId, { { key::action, action } });
}

juce::var crashReportsMessage (const juce::String& instanceId, bool enabled)
{
    return pluginObject (type::crashReports, instanceId, { { key::enabled, enabled } });
}

juce::var listPreferencesMessage (const juce::String& instanceId)
{
    // The type and instanceId are the whole message, as in listMyStylesMessage.
    return pluginObject (type::listPreferences, instanceId, {});
}

juce::var deletePreferenceMessage (const juce::String& instanceId, const juce::String& id)
{
    return pluginObject (type::deletePreference, instanceId, { { key::id, id } });
}

juce::var listMyStylesMessage (const juce::String& instanceId)
{
    return pluginObject (type::listMyStyles, instanceId, {});
}

juce::var renameMyStyleMessage (const juce::String& instanceId, const juce::String& name, const juce::String& newName)
{
    // Saved styles are addressed by name, here and in deleteMyStyleMessage, whereas
    // deletePreferenceMessage goes by id.
    return pluginObject (type::renameMyStyle, instanceId, { { key::name, name }, { key::newName, newName } });
}

juce::var deleteMyStyleMessage (const juce::String& instanceId, const juce::String& name)
{
    return pluginObject (type::deleteMyStyle, instanceId, { { key::name, name } });
}

// Wraps a ready-made body. Its own type and instanceId are skipped and the arguments set instead,
// so a body cannot change either. A body that is not an object gives a message with just these two
// fields. The body's top level is copied and left unchanged, but objects nested in it are shared
// with the new message.
juce::var pluginMessage (const juce::String& typeWord, const juce::String& instanceId, const juce::var& body)
{
    auto* object = new juce::DynamicObject();
    if (auto* given = body.getDynamicObject())
        for (const auto& p : given->getProperties())
            if (p.name.toString() != key::type && p.name.toString() != key::instanceId)
                object->setProperty (p.name, p.value);
    put (*object, key::type, typeWord);
    put (*object, key::instanceId, instanceId);
    return juce::var (object);
}

// Does not refuse anything: missing fields come back as empty strings, so the caller has to test
// for them. Text beyond 8000 characters is cut off without notice.
PromptRequest readPrompt (const juce::var& message)
{
    return { read::text (message, key::requestId),
             read::text (message, key::text).substring (0, limits::promptTextLength) };
}

// The mode word becomes a boolean: only compareDry gives true, and a missing or unfamiliar word
// gives false. compareMessage sends no requestId, so for its messages that member is empty. The
// values are positional and must follow the order of the struct's members.
CompareRequest readCompare (const juce::var& message)
{
    return { read::flag (message, key::active),
             read::text (message, key::mode) == words::compareDry,
             read::text (message, key::requestId) };
}

// The answer word is handed on as it came and is not checked against the known answers, so the
// caller must deal with an unfamiliar or empty one.
ConsentAnswer readConsentAnswer (const juce::var& message)
{
    return { read::text (message, key::id), read::text (message, key::answer), read::flag (message, key::session) };
}

//==============================================================================
juce::var identityConflictMessage()
{
    return objectWithType (type::identityConflict, {});
}

juce::var restartNeededMessage (const juce::String& message)
{
    return objectWithType (type::restartNeeded, { { key::message, message } });
}

juce::var songIdMessage (const juce::String& songId)
{
    return objectWithType (type::songId, { { key::songId, songId } });
}

juce::var setParamsMessage (const juce::var& params)
{
    return objectWithType (type::setParams, { { key::params, params } });
}

juce::var linkRefusedMessage (const juce::String& message)
{
    return objectWithType (type::linkRefused, { { key::message, message } });
}

juce::var linkProofMessage (const juce::String& proof)
{
    return objectWithType (type::linkProof, { { key::proof, proof } });
}

// from and to are juce::var, so a record can hold numbers, text or booleans alike. An empty reason
// is left out, while an empty unit is still written.
juce::var changeRecord (const juce::String& target, const juce::String& param, const juce::String& name,
                        const juce::String& unit, const juce::var& from, const juce::var& to,
                        const juce::String& reason)
{
    auto record = makeObject ({ { key::target, target },
                                { key::param, param },
                                { key::name, name },
                                { key::unit, unit },
                                { key::from, from },
                                { key::to, to } });
    if (reason.isNotEmpty())
        put (*record.getDynamicObject(), key::reason, reason);
    return record;
}

juce::var measureRecord (const juce::String& scope, const juce::String& label, const juce::String& unit,
                         double from, double to)
{
    return makeObject ({ { key::scope, scope }, { key::label, label }, { key::unit, unit },
                         { key::from, from }, { key::to, to } });
}

// For measures, no value leaves the field out, while an empty array is written as [].
// promptStatusMessage differs here: it leaves an empty array out.
juce::var conversationEntry (const juce::String& requestId, juce::int64 timeMs, const juce::String& track,
                             bool isUndo, const juce::String& prompt, const juce::String& state,
                             const juce::String& summary, const juce::Array<juce::var>& changes,
                             const std::optional<juce::Array<juce::var>>& measures)
{
    auto entry = makeObject ({ { key::requestId, requestId },
                               { key::time, timeMs },
                               { key::track, track },
                               { key::kind, juce::String (isUndo ? words::kindUndo : words::kindPrompt) },
                               { key::prompt, prompt },
                               { key::state, state },
                               { key::summary, summary },
                               { key::changes, changes } });
    if (measures)
        put (*entry.getDynamicObject(), key::measures, *measures);
    return entry;
}

juce::String wireDate (juce::int64 millisecondsSince1970)
{
    // Integer division rounds towards zero, so times before 1970 with a remainder need one second
    // less: -1 ms becomes -1 s, which falls on 1969-12-31 and not on 1970-01-01.
    auto seconds = millisecondsSince1970 / 1000;
    if (millisecondsSince1970 < 0 && millisecondsSince1970 % 1000 != 0)
        --seconds;
    const auto t = static_cast<std::time_t> (seconds);
    std::tm parts {};
    // The date is in UTC, so it can differ from the local one around midnight. gmtime_r fills the
    // caller's struct and no shared buffer; it fails when the year does not fit, and the result is
    // then empty.
    if (::gmtime_r (&t, &parts) == nullptr)
        return {};
    return juce::String::formatted ("%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

juce::var preferenceLine (const juce::String& id, const juce::String& text, juce::int64 evidence,
                          const juce::String& lastSeenDate)
{
    return makeObject ({ { key::id, id }, { key::text, text }, { key::evidence, evidence },
                         { key::lastSeen, lastSeenDate } });
}

juce::var savedStyleRecord (const juce::String& name, const juce::String& description,
                            const juce::String& scope, const juce::String& createdDate)
{
    return makeObject ({ { key::name, name }, { key::description, description }, { key::scope, scope },
                         { key::created, createdDate } });
}

juce::var accountField (const juce::String& state, const juce::String& email, const juce::String& message,
                       const juce::String& signInUrl)
{
    // An empty email keeps its key and is written as null, whereas an empty signInUrl leaves its
    // key out altogether. A reader has to handle both forms of absence.
    auto field = makeObject ({ { key::state, state },
                               { key::email, email.isEmpty() ? juce::var() : juce::var (email) },
                               { key::message, message } });
    if (signInUrl.isNotEmpty())
        field.getDynamicObject()->setProperty (key::signInUrl, signInUrl);
    return field;
}

juce::var updateField (const juce::String& version, const juce::String& url, const juce::String& notes)
{
    // Only the notes are shortened, to their first 2000 characters; version and url go out in
    // full.
    return makeObject ({ { key::version, version }, { key::url, url }, { key::notes, notes.substring (0, 2000) } });
}

juce::var crashReportsField (bool askConsent, bool enabled)
{
    return makeObject ({ { key::askConsent, askConsent }, { key::enabled, enabled } });
}

// The first eight fields are sent every time. The rest depend on the struct: a void or empty
// member leaves its key out, so a missing key means nothing was said about it.
juce::var brainInfoMessage (const BrainInfoFields& info)
{
    auto message = objectWithType (type::brainInfo,
                                   { { key::aiAvailable, info.aiAvailable },
                                     { key::model, info.model },
                                     { key::mackieConnected, info.mackieConnected },
                                     { key::driverAvailable, info.driverAvailable },
                                     { key::driverReason, info.driverReason },
                                     { key::brainPath, info.brainPath },
                                     { key::settingsUrl, info.settingsUrl },
                                     { key::setupRisks, arrayOf (info.setupRisks) } });
    // The reference stays good because message holds the object until the return, and setting
    // properties does not replace it.
    auto& object = *message.getDynamicObject();
    if (! info.account.isVoid())
        put (object, key::accountInfo, info.account);
    // includeUpdate sends the key even when there is no update. It is then written as null, which
    // a reader can tell from a message without the key.
    if (info.includeUpdate || ! info.update.isVoid())
        put (object, key::update, info.update);
    if (! info.crashReports.isVoid())
        put (object, key::crashReports, info.crashReports);
    if (info.logicInterface.isNotEmpty())
        put (object, key::logicInterface, info.logicInterface);
    // Written only when true; a missing key stands for false.
    if (info.fakeLogic)
        put (object, key::fakeLogic, true);
    return message;
}

juce::var lastRequestMessage (const LastRequestFields& fields)
{
    // A params member that is not an object is replaced by an empty one, so the reader finds {}
    // and not null. The dry state is nested in an object of its own with both of its flags.
    auto message = objectWithType (type::lastRequest,
                                   { { key::requestId, fields.requestId },
                                     { key::total, fields.total },
                                     { key::comparing, fields.comparing },
                                     { key::error, fields.error },
                                     { key::params, fields.params.getDynamicObject() != nullptr ? fields.params : makeObject ({}) },
                                     { key::dry, makeObject ({ { key::active, fields.dryActive },
                                                               { key::levelMatched, fields.levelMatched } }) },
                                     { key::notSwitched, arrayOf (fields.notSwitched) } });
    auto& object = *message.getDynamicObject();
    if (fields.levelMap.getDynamicObject() != nullptr)
        put (object, key::levelMap, fields.levelMap);
    if (fields.paramMap.getDynamicObject() != nullptr)
        put (object, key::paramMap, fields.paramMap);
    return message;
}

// changes is written even when empty, as [], while measures and needsAccount appear only when they
// hold something.
juce::var promptStatusMessage (const juce::String& requestId, const juce::String& state, const juce::String& summary,
                               const juce::Array<juce::var>& changes, const juce::Array<juce::var>& measures,
                               const juce::String& needsAccount)
{
    auto message = objectWithType (type::promptStatus,
                                   { { key::requestId, requestId },
                                     { key::state, state },
                                     { key::summary, summary },
                                     { key::changes, changes } });
    auto& object = *message.getDynamicObject();
    if (! measures.isEmpty())
        put (object, key::measures, measures);
    if (needsAccount.isNotEmpty())
        put (object, key::needsAccount, needsAccount);
    return message;
}

juce::var conversationMessage (bool replace, const juce::Array<juce::var>& entries)
{
    return objectWithType (type::conversation, { { key::replace, replace }, { key::entries, entries } });
}

juce::var dryMessage (bool active, double trimDb)
{
    return objectWithType (type::dry, { { key::active, active }, { key::trimDb, trimDb } });
}

juce::var consentRequestMessage (const juce::String& id, const juce::String& what, int seconds,
                                 const juce::StringArray& steps, const juce::String& state)
{
    // Uses the same type word as consentAnswerMessage. The two can be told apart by their fields:
    // this one has what, steps and state, the answer has instanceId and answer.
    return objectWithType (type::consent, { { key::id, id },
                                            { key::what, what },
                                            { key::seconds, seconds },
                                            { key::state, state },
                                            { key::steps, arrayOf (steps) } });
}

juce::var consentDoneMessage (const juce::String& id, const juce::String& outcome)
{
    return objectWithType (type::consentDone, { { key::id, id }, { key::outcome, outcome } });
}

juce::var preferencesMessage (const juce::Array<juce::var>& lines)
{
    return objectWithType (type::preferences, { { key::lines, lines } });
}

// styles is sent along with an error as well, so a reader that knows only the list still finds it.
juce::var myStylesMessage (const juce::Array<juce::var>& styles, const juce::String& error)
{
    auto message = objectWithType (type::myStyles, { { key::styles, styles } });
    if (error.isNotEmpty())
        put (*message.getDynamicObject(), key::error, error);
    return message;
}

// Loading and clearing share one type and differ in the action word, so a reader must look at
// action first: the clear message has no file, jobId or label.
juce::var arrangementLoadMessage (const juce::String& file, const juce::String& jobId, const juce::String& label)
{
    return objectWithType (type::arrangement, { { key::action, juce::String (words::actionLoad) },
                                                { key::file, file },
                                                { key::jobId, jobId },
                                                { key::label, label } });
}

juce::var arrangementClearMessage()
{
    return objectWithType (type::arrangement, { { key::action, juce::String (words::actionClear) } });
}

// An empty list of spans is still sent as a set and not turned into a clear; the same holds for
// paramMapSetMessage.
juce::var levelMapSetMessage (const juce::Array<juce::var>& spans)
{
    return objectWithType (type::levelMap, { { key::action, juce::String (words::actionSet) }, { key::spans, spans } });
}

juce::var levelMapClearMessage()
{
    return objectWithType (type::levelMap, { { key::action, juce::String (words::actionClear) } });
}

juce::var paramMapSetMessage (const juce::Array<juce::var>& spans)
{
    return objectWithType (type::paramMap, { { key::action, juce::String (words::actionSet) }, { key::spans, spans } });
}

juce::var paramMapClearMessage()
{
    return objectWithType (type::paramMap, { { key::action, juce::String (words::actionClear) } });
}

// The action word comes from the caller and is not checked, unlike in the map and arrangement
// builders, which fix it themselves.
juce::var noteEditMessage (const juce::String& action, const juce::Array<juce::var>& edits)
{
    return objectWithType (type::noteEdit, { { key::action, action }, { key::edits, edits } });
}

// sessionDir goes only with the arm action; disarming sends the action word alone.
juce::var captureArmMessage (const juce::String& sessionDir)
{
    return objectWithType (type::captureControl, { { key::action, juce::String (words::actionArm) },
                                                   { key::sessionDir, sessionDir } });
}

juce::var captureDisarmMessage()
{
    return objectWithType (type::captureControl, { { key::action, juce::String (words::actionDisarm) } });
}
} // namespace vesk::wire
