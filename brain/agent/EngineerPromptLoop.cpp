/*
 * Runs one typed prompt from start to finish. runPrompt resets the compare state, snapshots the
 * live instances and assembles the system text, tools and first user turn. loop then alternates
 * model replies and tool calls until a reply has no calls or the step limit is reached. Each tool
 * result goes back to the model and into ClaimCheck, and the names of tools that succeeded decide
 * whether the closing mix checks run. One ChangeSet, owned by runPrompt, collects the changes and
 * is handed to finish whether the run is done, stopped or failed.
 */
#include "brain/ConversationLog.h"
#include "brain/LlmBackend.h"
#include "brain/PreferenceMemory.h"
#include "brain/Session.h"
#include "brain/agent/ClaimCheck.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/logic/LogicConsent.h"
#include "protocol/Json.h"

namespace vesk::brain
{
namespace
{
// Steps count model replies, starting at 1. With a limit of 12, tools can run in steps 1 to 11,
// and the twelfth request is sent with tools off so that it brings a reply in words.
constexpr int firstStepLimit = 12;
constexpr int jobStepLimit = 30;

juce::String oneLine (const juce::var& value)
{
    return juce::String::fromUTF8 (wire::toJson (value, true).c_str());
}

juce::var textPart (const juce::String& text)
{
    auto* part = new juce::DynamicObject();
    part->setProperty ("text", text);
    return juce::var (part);
}

// Ties a result to its call by name and, when there is one, by id; an empty id is left out rather
// than sent as an empty string. The result goes in as it is, so loop wraps anything that is not an
// object beforehand.
juce::var functionResponsePart (const FunctionCall& call, const juce::var& result)
{
    auto* response = new juce::DynamicObject();
    response->setProperty ("name", call.name);
    response->setProperty ("response", result);
    if (call.id.isNotEmpty())
        response->setProperty ("id", call.id);
    auto* part = new juce::DynamicObject();
    part->setProperty ("functionResponse", juce::var (response));
    return juce::var (part);
}

// Text from the model or the musician as one log line: control characters blanked.
juce::String boundedLogText (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto c : text)
        out << juce::String::charToString (c < 0x20 || c == 0x7f ? (juce::juce_wchar) ' ' : c);
    return out;
}

// A tool name as the model sent it, cut to the longest name the desk knows, so it
// can go into the log and a report.
juce::String boundedToolName (const juce::String& name)
{
    return boundedLogText (name.substring (0, EngineerTools::longestToolName()));
}

// Answers a call over the per-step cap, so that it still has a response part in the next turn.
// loop adds it without recording a failure or a claim, since the tool was never started.
juce::var refusedCall()
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("error", "Too many tool calls in one step: only the first "
                                 + juce::String (EngineerTools::maxCallsPerStep)
                                 + " were run and this one was not. Make fewer, larger calls.");
    o->setProperty ("notRun", true);
    return juce::var (o);
}

// Looks for the phrases anywhere in the prompt, so a limited wish such as "don't touch the drums"
// counts too. The curly apostrophe U+2019 is made straight first; otherwise "don’t" typed with
// smart punctuation would match nothing.
bool saysDoNotChange (const juce::String& prompt)
{
    const auto text = prompt.toLowerCase().replace (juce::String::charToString ((juce::juce_wchar) 0x2019), "'");
    for (const char* phrase : { "don't change", "dont change", "do not change", "change nothing", "without changing",
                                "don't touch", "dont touch", "do not touch", "touch nothing", "leave it as it is" })
        if (text.contains (phrase))
            return true;
    return false;
}
} // namespace

// A name absent from the table gets the mixer text. That includes names no tool has, since loop
// asks for the text before it runs the call.
juce::String EngineerAgent::progressTextFor (const juce::String& tool)
{
    static const std::map<juce::String, const char*> texts {
        { "get_session", "Listening to the session..." },
        { "get_track_detail", "Looking closely at a track..." },
        { "get_masking_report", "Checking which tracks compete..." },
        { "set_plugin_params", "Adjusting plug-in settings..." },
        { "set_mode", "Setting what each track is..." },
        { "apply_detected_key", "Setting the song's key..." },
        { "check_logic_ready", "Checking Logic is ready..." },
        { "capture_song", "Recording the song..." },
        { "add_veskeq_everywhere", "Putting VeskEQ on every track..." },
        { "get_song_structure", "Working out the song's structure..." },
        { "arrange_vocals", "Arranging the vocals..." },
        { "duplicate_track", "Making a copy of the track..." },
        { "measure_master", "Measuring the master..." },
        { "review_takes", "Listening to the vocal takes..." },
        { "separate_track", "Separating the track into stems..." },
        { "tighten_timing", "Tightening the timing..." },
        { "align_to_lead", "Lining a double up with the lead..." },
        { "judge_mix", "Listening to the mix..." },
        { "match_reference", "Listening to your reference record..." },
        { "get_style", "Looking up the style..." },
        { "save_style", "Saving your style..." },
        { "rename_style", "Renaming your style..." },
        { "delete_style", "Deleting your style..." },
        { "get_logic_mixer", "Reading Logic's mixer..." },
        { "set_section_level", "Setting a section's level..." },
        { "clear_section_levels", "Setting a section's level..." },
        { "ride_vocal", "Riding the vocal against the beat..." },
        { "balance_vocals", "Balancing the vocals against the beat..." },
        { "accent_vocal", "Accenting the vocal on the beat..." },
        { "gate_vocals", "Setting the gate on the vocals..." },
        { "throw_delay", "Throwing the delay on phrase ends..." },
        { "open_space", "Opening up the space..." },
        { "set_section_params", "Writing moves over time..." },
        { "clear_section_params", "Writing moves over time..." },
        { "sweep", "Writing moves over time..." },
        { "get_notes", "Reading the notes in the vocal..." },
        { "edit_notes", "Editing notes..." },
        { "ensure_graph_mode", "Setting up note editing on the track..." },
        { "fix_notes", "Fixing clearly out-of-tune notes..." },
    };
    const auto found = texts.find (tool);
    return found != texts.end() ? juce::String (found->second) : juce::String ("Moving Logic's mixer...");
}

EngineerAgent::Outcome EngineerAgent::runPrompt (const juce::String& typed, const Progress& progress, const Origin& origin)
{
    // Trimming comes before the cut, so leading blanks do not use up the 2000 characters and a
    // prompt of blanks counts as empty. That case returns before a Request exists, so it does not
    // go through finish.
    const auto text = typed.trim().substring (0, 2000);
    if (text.isEmpty())
        return { "error", "Type what you'd like done first.", {}, {} };

    juce::Logger::writeToLog ("Prompt: " + boundedLogText (text.substring (0, 200)));

    // Work always starts from the real settings.
    compareWanted = false;
    syncCompare();

    tools.useRequest (text);
    if (auto* consent = tools.consent())
        consent->beginRequest();

    Request request;
    request.project = currentProject();
    request.promptText = text;
    request.instanceId = origin.instanceId;
    request.requestId = origin.requestId;
    request.progress = progress;
    // Taken after the compare reset and before the first tool call, so it shows the state this
    // request started from.
    request.before = BeforeAfter::take (session.liveInstances(), juce::Time::currentTimeMillis());

    const bool garageBand = session.isGarageBand();
    LlmRequest model;
    model.system = systemPrompt (garageBand);
    if (preferenceMemory != nullptr)
        if (const auto section = preferenceMemory->promptSection(); section.isNotEmpty())
            model.system << "\n\n" << section;
    model.tools = EngineerTools::declarations (garageBand);
    // Lets the backend notice a stop while it is still generating; the flag is read afresh on each
    // call.
    model.cancelled = [this] { return cancelled.load(); };

    // The digest of earlier conversation for this project goes in as its own part ahead of the
    // prompt, within the same user turn.
    juce::Array<juce::var> firstParts;
    if (conversationLog != nullptr)
        if (const auto digest = conversationLog->digest (request.project); digest.isNotEmpty())
            firstParts.add (textPart (digest));
    firstParts.add (textPart (text));
    model.contents.add (userTurn (firstParts));

    progress ("Thinking...");

    // The change set lives outside the loop: a failure inside still leaves what was
    // changed on the undo stack and in the record.
    ChangeSet changes;
    try
    {
        return loop (request, model, changes, text, progress);
    }
    catch (const std::exception& e)
    {
        // If the request is already closed, the exception goes on to the caller instead of the
        // request being finished a second time.
        if (request.closed)
            throw;
        juce::Logger::writeToLog ("Engineer failed: " + juce::String (e.what()));
    }
    catch (...)
    {
        if (request.closed)
            throw;
        juce::Logger::writeToLog ("Engineer failed: an unknown error");
    }
    return finish (request, changes, "error", "Something went wrong inside the engineer.");
}

EngineerAgent::Outcome EngineerAgent::loop (Request& request, LlmRequest& model, ChangeSet& changes,
                                            const juce::String& text, const Progress& progress)
{
    ClaimCheck claims;
    juce::StringArray succeeded;
    int step = 1;
    int limit = firstStepLimit;
    LlmResponse response;

    // Changes made before the stop still go to finish. stopRequested only picks the wording,
    // telling the musician's own stop from a shutdown.
    auto stopped = [&] {
        return finish (request, changes, "error",
                       stopRequested ? "Stopped, as you asked." : "Stopped because VeskEQ is shutting down.");
    };

    for (;;)
    {
        if (cancelled)
            return stopped();

        // Tools are withheld at the last step. If the model sends calls anyway they are not run:
        // the loop breaks below and only the text of that response is used.
        model.allowTools = step != limit;
        response = backend.generate (model);
        if (! response.isOk())
        {
            // Cancelling can make generate come back as a failure, so the flag is checked before
            // the backend's message is reported as the cause.
            if (cancelled)
                return stopped();
            return finish (request, changes, "error", response.message);
        }

        // The model's turn must enter the history before the responses to its calls, because the
        // next request sends the conversation in this order.
        model.contents.add (response.content);
        if (response.functionCalls.empty() || step == limit)
            break;

        juce::Array<juce::var> parts;
        int callsRun = 0;
        // Each call is a copy, so cutting its name leaves the turn already stored in the history
        // as the model sent it.
        for (auto call : response.functionCalls)
        {
            call.name = boundedToolName (call.name);

            if (++callsRun > EngineerTools::maxCallsPerStep)
            {
                parts.add (functionResponsePart (call, refusedCall()));
                continue;
            }

            // Stop is honoured before every call: nothing more goes out after it.
            if (cancelled)
                return stopped();

            progress (progressTextFor (call.name));
            juce::Logger::writeToLog ("Tool: " + call.name + " " + oneLine (call.args).substring (0, 400));

            auto result = tools.call (call.name, call.args, changes, progress, &cancelled);
            // The checks below read named properties and the response part carries an object, so a
            // plain value or an array is put under "result".
            if (! result.isObject())
            {
                auto* wrapped = new juce::DynamicObject();
                wrapped->setProperty ("result", result);
                result = juce::var (wrapped);
            }

            // A refusal for want of consent or of Logic in GarageBand is no failure
            // worth a report.
            const auto error = result.getProperty ("error", {});
            if (error.isString() && error.toString().isNotEmpty() && ! result.hasProperty ("logicInterface")
                && ! result.hasProperty ("logicOnly"))
            {
                juce::Logger::writeToLog ("Tool " + call.name + " failed: "
                                          + boundedLogText (error.toString().substring (0, 500)));
                tools.recordFailure (call.name, call.args, error.toString());
            }

            claims.record (call.name, call.args, result);
            // The mere presence of an error property keeps a tool off this list, including
            // refusals that were not logged above. One success is enough, as a later failure of
            // the same tool does not remove it.
            if (! result.hasProperty ("error"))
                succeeded.addIfNotAlreadyThere (call.name);
            parts.add (functionResponsePart (call, result));

            // The longer limit applies as soon as a job tool has been called, even if it failed,
            // and stays for the rest of the request. It is set before the countdown below: a job
            // tool in step 9 moves the limit to 30, so no warning is added.
            if (EngineerTools::isJobTool (call.name))
                limit = jobStepLimit;
        }

        // With a limit of 12, step 9 says 3 steps remain, step 10 says 2, and step 11 asks for the
        // reply, since step 12 has no tools. The text joins the same user turn as the tool
        // responses.
        if (step >= limit - 3)
        {
            if (step == limit - 1)
                parts.add (textPart ("No steps are left for tools. Reply now in plain words with what you changed."));
            else
                parts.add (textPart ("Only " + juce::String (limit - step)
                                     + " steps remain. Make every change still needed now, in one set_plugin_params call "
                                       "per instance, then reply."));
        }
        model.contents.add (userTurn (parts));
        ++step;
    }

    const auto reply = response.text.trim();
    for (const auto& failure : claims.unresolvedFailures())
        juce::Logger::writeToLog ("Unresolved tool failure: " + boundedLogText (failure));

    // The post passes check whole-song work against the rough mix.
    bool postPasses = false;
    // The song structure must have been read in this request, whichever other tools ran.
    if (succeeded.contains ("get_song_structure"))
    {
        auto any = [&] (std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (succeeded.contains (n))
                    return true;
            return false;
        };
        // With changes in effect, measuring or judging is reason enough to run the passes. Without
        // any, only the three tools that do mixing work count, and a prompt asking for no changes
        // rules the passes out.
        if (! changes.effective().changes().empty())
            postPasses = any ({ "arrange_vocals", "prepare_master", "measure_master", "judge_mix", "balance_vocals" });
        else
            postPasses = any ({ "balance_vocals", "arrange_vocals", "prepare_master" }) && ! saysDoNotChange (text);
    }

    juce::String healthNote, balanceNote;
    if (postPasses)
    {
        progress ("Comparing the mix with your rough mix at the same loudness...");
        healthNote = tools.enforceMixHealth (changes, progress, &cancelled).note;
        progress ("Checking the vocal balance...");
        balanceNote = tools.enforceBalance (changes, progress, &cancelled);
    }

    juce::String summary;
    if (reply.isNotEmpty())
    {
        // Only the model's own words need correcting against the recorded results; the text built
        // below is taken from the change set itself.
        summary = claims.correct (reply);
    }
    else
    {
        const juce::String prefix = step == limit ? "I ran out of steps before finishing, so please have a listen. " : "";
        // Read again after the post passes, so anything they add to the set is listed too.
        const auto effective = changes.effective().changes();
        if (! effective.empty())
        {
            juce::StringArray listed;
            for (size_t i = 0; i < effective.size() && i < 6; ++i)
            {
                const auto& c = effective[i];
                listed.add (c.targetLabel + " " + c.paramLabel + " " + c.fromDisplay.toString() + " to "
                            + c.toDisplay.toString());
            }
            summary = prefix + "Changed: " + listed.joinIntoString ("; ");
            // With 8 changes, six are spelled out and the line ends with "and 2 more".
            if (effective.size() > 6)
                summary << " and " << juce::String ((int) effective.size() - 6) << " more";
            summary << ".";
        }
        else
        {
            summary = prefix + (step == limit ? "I did not change anything." : "Nothing needed changing.");
        }
    }
    // The notes are appended after the claim check, so they reach the musician as the passes wrote
    // them.
    if (healthNote.isNotEmpty())
        summary << "\n\n" << healthNote;
    if (balanceNote.isNotEmpty())
        summary << "\n\n" << balanceNote;

    return finish (request, changes, "done", summary);
}
} // namespace vesk::brain
