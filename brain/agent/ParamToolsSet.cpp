// set_plugin_params: the one way tools write plug-in parameters, through the guard.
#include "brain/agent/ParamTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"

#include <cmath>
#include <map>
#include <set>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Turns a request of parameter ids and values into confirmed plug-in changes. The instance is
// resolved, the tuning mix is added if new tuning would be inaudible, and the guard caps the
// values; then they are parsed and sorted into rejected, unchanged and to be sent. What goes out
// is sent in one batch, and changes are recorded only after the session answers, so a lost
// connection leaves no entries behind. The answer keeps confirmed and unconfirmed values apart,
// and its 'error' property is what the mode and key tools test.
const std::set<juce::String>& tuningIds()
{
    static const std::set<juce::String> ids { "key", "scale", "retuneSpeed", "humanize", "flexTune", "formant",
                                              "transpose", "detune" };
    return ids;
}

// Choices are compared as index numbers, where a quarter step is clearly the same choice. Other
// values get a ten-thousandth of their range: 0.006 for a range of -60 to 0.
double toleranceOf (const ParamSpec& spec)
{
    return spec.isChoice() ? 0.25 : (spec.max - spec.min) * 0.0001;
}

// Builds a new object because juce::var shares objects by reference, so setting the key in place
// would change the caller's arguments. An existing value under the key is replaced.
juce::var copyWith (const juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    auto* copy = new juce::DynamicObject();
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            copy->setProperty (p.name, p.value);
    copy->setProperty (key, value);
    return juce::var (copy);
}
} // namespace

juce::var ParamTools::setPluginParams (const juce::var& args, ChangeSet& changes)
{
    const auto requested = args.getProperty ("params", {});
    auto* requestedObject = requested.getDynamicObject();
    if (requestedObject == nullptr || requestedObject->getProperties().isEmpty())
        return errorResult ("'params' must be an object mapping parameter ids to values.");
    if (requestedObject->getProperties().size() > 64)
        return errorResult ("Too many parameters in one call.");

    // All the ids go to the resolver along with the instance and role.
    juce::StringArray ids;
    for (const auto& p : requestedObject->getProperties())
        ids.add (p.name.toString());

    const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), ids);
    if (! resolution.instance)
        return errorResult (resolution.error);
    const auto& instance = *resolution.instance;
    const auto role = instance.role();

    const auto generalReason = cleanReason (args.getProperty ("reason", {}));
    const auto reasons = args.getProperty ("reasons", {});

    // Tuning is inaudible while the tuning mix is off: switch it on with the tuning.
    auto request = requested;
    // A mix value named by the caller is left to the caller, even if it keeps the tuning off.
    const bool namesMix = requestedObject->hasProperty ("mix");
    if (role == Role::Vocal && ! namesMix)
        if (const auto* mixSpec = instance.findSpec ("mix"); mixSpec != nullptr && instance.valueOf (*mixSpec) < 1.0)
        {
            bool tuningChanges = false;
            for (const auto& p : requestedObject->getProperties())
            {
                if (tuningIds().count (p.name.toString()) == 0)
                    continue;
                const auto* spec = instance.findSpec (p.name.toString());
                if (spec == nullptr)
                    continue;
                // Only a real change counts: sending the key that is already set does not switch
                // the mix on.
                if (const auto parsed = spec->parse (p.value);
                    parsed && std::abs (parsed->value - instance.valueOf (*spec)) > toleranceOf (*spec))
                    tuningChanges = true;
            }
            if (tuningChanges)
                request = copyWith (requested, "mix", 100);
        }

    std::vector<guard::Capped> capped;
    // Runs after the mix is added, so that value passes the guard too, and before parsing, so the
    // loop below sees only capped values.
    request = applyGuardrails (instance, request, capped);
    // Every answer says what the caps changed, whatever else went wrong.
    const auto withCapped = [&capped] (juce::var result)
    {
        if (! capped.empty())
        {
            juce::Array<juce::var> list;
            for (const auto& c : capped)
                list.add (c.toVar());
            set (result, "capped", list);
            set (result, "note", "Some values were capped (see 'capped': what was asked, what was set, why). Tell the "
                                 "musician plainly, and do not send the same value again; they can ask for the effect "
                                 "in words to lift a cap.");
        }
        return result;
    };
    // Borrowed from request, which has to stay alive and unassigned while the loop runs.
    auto* requestObject = request.getDynamicObject();
    if (requestObject == nullptr)
        return errorResult ("'params' must be an object mapping parameter ids to values.");

    // appliedVar owns the object and the raw pointer is a second way into it, so later edits
    // through the pointer show up in the answer.
    auto* applied = new juce::DynamicObject();
    juce::var appliedVar (applied);
    juce::Array<juce::var> rejected;
    juce::StringArray warnings;
    Session::ParamValues toSend;
    std::vector<Change> pending;
    bool somethingToApply = false;

    for (const auto& p : requestObject->getProperties())
    {
        const auto id = p.name.toString();
        const auto* spec = instance.findSpec (id);
        // An unknown id or unreadable value is listed and skipped; the other parameters still go
        // through.
        if (spec == nullptr)
        {
            rejected.add (object ({ { "param", id }, { "reason", "unknown parameter id for this plug-in" } }));
            continue;
        }
        const auto parsed = spec->parse (p.value);
        if (! parsed)
        {
            rejected.add (object ({ { "param", id },
                                    { "reason", spec->isChoice() ? "expected one of the choice names or an index"
                                                                 : "expected a number" } }));
            continue;
        }
        // Only a warning: the value is still sent and recorded.
        if (! EngineerTools::paramUsedIn (id, role))
            warnings.add (id + " has no effect while " + instance.trackName + " is in " + roleName (role)
                          + " mode; it keeps the value for if the mode changes.");

        // Set before the unchanged check, so a request whose values are all in place already
        // succeeds with nothing sent, instead of ending in the error below.
        somethingToApply = true;
        const double current = instance.valueOf (*spec);
        if (std::abs (parsed->value - current) <= toleranceOf (*spec))
        {
            applied->setProperty (p.name, object ({ { "name", spec->name },
                                                    { "value", spec->display (current) },
                                                    { "unchanged", true } }));
            continue;
        }

        // toSend and pending grow together, one entry each per changed parameter, so every value
        // sent has a record to go with it.
        toSend[id] = parsed->value;
        auto entry = object ({ { "name", spec->name }, { "from", spec->display (current) }, { "to", spec->display (parsed->value) } });
        if (parsed->clamped)
            set (entry, "clampedToRange", true);
        applied->setProperty (p.name, entry);

        Change change;
        change.kind = ChangeKind::pluginParam;
        change.instanceId = instance.id;
        change.instanceTrack = instance.trackName;
        change.instanceRole = role;
        change.paramId = id;
        change.targetLabel = instance.label();
        change.paramLabel = spec->name;
        change.unit = spec->unit;
        // Both the number and its display text are taken before anything is sent, while the
        // instance still holds the old value.
        change.from = current;
        change.to = parsed->value;
        change.fromDisplay = spec->display (current);
        change.toDisplay = spec->display (parsed->value);

        juce::String reason;
        if (reasons.isObject())
            reason = cleanReason (reasons.getProperty (p.name, {}));
        if (reason.isEmpty())
            reason = generalReason;
        // The cap is added to the reason, not put in its place: 'More punch' with 9 requested
        // becomes 'More punch. Capped from 9.0 (do-no-harm limit)'.
        for (const auto& c : capped)
            if (c.param == id)
                reason = (reason.isNotEmpty() ? reason + ". " : juce::String()) + "Capped from "
                       + juce::String (c.requested, 1) + " (do-no-harm limit)";
        // Applies only when the mix was added above and neither the caller nor a cap gave a
        // reason.
        if (reason.isEmpty() && id == "mix" && ! namesMix)
            reason = "Switched tuning on so the correction is heard";
        change.reason = reason;
        pending.push_back (std::move (change));
    }

    if (! somethingToApply)
        return withCapped (object ({ { "error", "No parameter was applied." }, { "rejected", rejected } }));

    // One missing reason is enough for the warning, and the break keeps it to one per call.
    for (const auto& change : pending)
        if (change.reason.isEmpty())
        {
            warnNoReason ("set_plugin_params", instance.label());
            break;
        }

    juce::StringArray unconfirmed;
    if (! toSend.empty())
    {
        const auto outcome = session.applyParamsConfirmed (instance.id, toSend, env.timing.paramConfirmMs);
        // Returns before anything is recorded, so Undo gets no entry for a write that was not
        // applied.
        if (! outcome.applied)
            return errorResult (instance.label() + " is no longer connected; nothing was changed.");
        unconfirmed = outcome.unconfirmed;
    }

    // Values that went out but were not confirmed may still have reached the plug-in:
    // they are recorded too, so Undo can put them back.
    for (auto& change : pending)
    {
        if (unconfirmed.contains (change.paramId))
            change.reason = cleanReason (change.reason.isNotEmpty() ? change.reason + " (sent, not confirmed by the plug-in)"
                                                                    : juce::String ("Sent, not confirmed by the plug-in"));
        changes.record (change);
    }

    // Unconfirmed values leave "applied" for "unconfirmed": applied lists only what
    // the plug-in reported back.
    auto* unconfirmedObject = new juce::DynamicObject();
    juce::var unconfirmedVar (unconfirmedObject);
    for (const auto& id : unconfirmed)
    {
        // The entry is copied out before it is removed from 'applied', which keeps it alive for
        // its new place.
        auto entry = applied->getProperty (id);
        set (entry, "sentNotConfirmed", true);
        unconfirmedObject->setProperty (id, entry);
        applied->removeProperty (id);
    }
    // Measured against what was sent, not what was asked: with one value unchanged and two sent,
    // two unconfirmed ones mean none confirmed, and 'applied' still lists the unchanged one.
    const bool noneConfirmed = ! unconfirmed.isEmpty() && unconfirmed.size() == (int) toSend.size();

    // Reported as an error so that setMode and applyDetectedKey count the target as failed, even
    // though the changes are already recorded.
    if (noneConfirmed)
        return withCapped (object ({ { "instance", instance.id },
                         { "target", instance.label() },
                         { "error", "The plug-in did not confirm " + unconfirmed.joinIntoString (", ")
                                        + " in time, so nothing is confirmed as changed. The values were sent and are "
                                          "recorded so Undo can put them back, but they may not have taken effect. Do "
                                          "not tell the user it was done; this instance may not be the one Logic is "
                                          "playing." },
                         { "applied", appliedVar },
                         { "unconfirmed", unconfirmedVar } }));

    {
        auto result = object ({ { "instance", instance.id }, { "target", instance.label() }, { "applied", appliedVar } });
        // Some values were confirmed or nothing had to be sent, so the result is no error; the
        // unconfirmed ones are named separately with a note.
        if (! unconfirmed.isEmpty())
        {
            set (result, "unconfirmed", unconfirmedVar);
            set (result, "unconfirmedNote",
                 "The plug-in confirmed the values under 'applied'. It did not confirm " + unconfirmed.joinIntoString (", ")
                     + " in time: those were sent and are recorded so Undo can put them back, but they may not have "
                       "taken effect. Tell the musician only the confirmed part is done; this instance may not be the "
                       "one Logic is playing.");
        }
        if (! rejected.isEmpty())
            set (result, "rejected", rejected);
        if (! warnings.isEmpty())
        {
            juce::Array<juce::var> list;
            for (const auto& w : warnings)
                list.add (w);
            set (result, "warnings", list);
        }
        return withCapped (result);
    }
}
} // namespace vesk::brain
