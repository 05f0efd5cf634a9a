// Metrics, brain messages, host-state restore and the 4 Hz housekeeping.
#include "plugin/processor/VeskEqProcessor.h"

#include "plugin/params/ParamLayout.h"
#include "protocol/Messages.h"

#include <cmath>

namespace param = vesk::eq::param;
namespace wire = vesk::wire;

namespace
{
// These name the properties in parameters.state that hold session data outside the parameters. The
// setters below write them and stateRestored reads them back, so a renamed one would no longer
// find what an older state stored.
const juce::Identifier arrangementFileId { "arrangementFile" };
const juce::Identifier arrangementJobId { "arrangementJobId" };
const juce::Identifier arrangementLabelId { "arrangementLabel" };
const juce::Identifier arrangementBypassId { "arrangementBypass" };
const juce::Identifier levelMapId { "levelMap" };
const juce::Identifier paramMapId { "paramMap" };

// Each byte is XORed in and then multiplied; the unsigned product wraps at 64 bits by design.
// Empty input returns the start value.
std::uint64_t hashOf (const void* data, size_t size) noexcept
{
    // FNV-1a: only ever compared with the previous fingerprint of the same instance.
    std::uint64_t h = 1469598103934665603ull;
    const auto* p = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Hashes the bytes as they lie in memory, so the result depends on the machine's byte order and is
// only good for comparisons within one process.
std::uint64_t hashOf (std::int64_t v) noexcept
{
    return hashOf (&v, sizeof (v));
}
} // namespace

// ---- metrics ------------------------------------------------------------------

VeskEqProcessor::Metrics VeskEqProcessor::readMetrics()
{
    // Comes before the band levels are loaded at the end of this method, so they are read after
    // the update.
    spectrum.update();
    Metrics m;
    m.rmsDb = levelMeter.rmsDb.load();
    m.peakDb = levelMeter.peakDb.load();
    // RMS and peak are two separate loads and the audio thread may write between them, so the
    // difference is held at zero or above: a peak of -20 with an RMS of -18 gives 0, not -2.
    m.crestDb = std::max (m.peakDb - m.rmsDb, 0.0f);
    m.momentaryLufs = loudness.momentaryLufs.load();
    m.shortTermLufs = loudness.shortTermLufs.load();
    m.integratedLufs = loudness.getIntegratedLufs();
    m.gatedSeconds = loudness.getGatedSeconds();
    m.truePeakDb = loudness.getTruePeakDb();
    m.correlation = levelMeter.correlation.load();
    // Only the chosen mode's reductions are filled in; the other chain's fields keep their Metrics
    // defaults.
    if (getMode() != Mode::Master)
    {
        m.gainReductionDb = stripCompressor.getReductionDb();
        m.deEsserReductionDb = deEsser.getReductionDb();
    }
    else
    {
        m.gainReductionDb = glue.getReductionDb();
        m.limiterReductionDb = limiter.getReductionDb();
    }
    for (size_t b = 0; b < m.spectrum.size(); ++b)
        m.spectrum[b] = spectrum.bandsDb[b].load();
    return m;
}

vesk::dsp::keys::KeyReading VeskEqProcessor::getKeyEstimate() const
{
    switch (getMode())
    {
        case Mode::Vocal: return tune.getKeyEstimator().estimate();
        case Mode::Track: return trackKey.estimate();
        case Mode::Master: break;
    }
    // Zero confidence marks the reading as no key; buildMetrics applies the same test before it
    // sends an estimate. Tonic and mode are just filler here.
    vesk::dsp::keys::KeyReading none;
    none.tonic = 0;
    none.mode = vesk::dsp::keys::Mode::major;
    none.confidence = 0.0f;
    return none;
}

// The answer has three forms: void when there is no region, false when nothing changed since a
// recent report, and otherwise the full note data. buildMetrics leaves the property out only for
// false.
juce::var VeskEqProcessor::graphMetricsIfChanged()
{
    const auto state = readGraphState();
    if (! state.hasRegion)
    {
        // Forgetting the fingerprint lets a region that comes back be reported at once, even if it
        // is the same as before.
        lastGraphFingerprint = 0;
        return {};
    }

    juce::MemoryOutputStream edits;
    state.edits.write (edits);
    // Each part after the edits is multiplied by its own odd factor before the XOR, so two parts
    // with equal hashes don't cancel out. Numbers are scaled and cut to integers: a tempo of
    // 120.04 becomes 1200, so a drift to 120.06 is no change, while 120.1 is.
    std::uint64_t f = hashOf (edits.getData(), edits.getDataSize());
    f ^= hashOf (state.status.toRawUTF8(), state.status.getNumBytesAsUTF8()) * 3u;
    f ^= hashOf ((std::int64_t) (state.defaultRetuneMs * 10.0f)) * 5u;
    f ^= hashOf ((std::int64_t) (state.timeOffset * 100.0)) * 7u;
    f ^= hashOf ((std::int64_t) (hostBpm.load() * 10.0)) * 11u;
    // The analysis counts by its address, so a different object registers as a change without its
    // contents being hashed.
    f ^= hashOf ((std::int64_t) reinterpret_cast<std::intptr_t> (state.analysis.get())) * 13u;

    const auto now = juce::Time::getMillisecondCounter();
    // An unchanged graph is sent again once ten seconds have passed. The unsigned subtraction
    // stays right when the millisecond counter wraps around to zero.
    if (f == lastGraphFingerprint && now - lastGraphReportTime <= 9999u)
        return false;
    lastGraphFingerprint = f;
    lastGraphReportTime = now;
    // Raw parameter values are floats; rounding keeps a value such as 2.9999998 at 3, where a
    // plain cast would give 2.
    const int key = (int) std::nearbyint (parameters.getRawParameterValue (param::key)->load());
    const int scale = (int) std::nearbyint (parameters.getRawParameterValue (param::scale)->load());
    return vesk::graph::notes_wire::toMetrics (state, key, scale);
}

juce::var VeskEqProcessor::buildMetrics()
{
    const Mode m = getMode();
    const auto r = readMetrics();
    juce::Array<juce::var> bands;
    for (float b : r.spectrum)
        bands.add ((double) b);

    // The var takes a reference to the object right away, so the raw pointer stays valid for the
    // calls below and nothing has to be deleted by hand.
    auto* body = new juce::DynamicObject();
    juce::var result (body);
    body->setProperty ("arrangement", player.toMetrics());
    body->setProperty ("levelMap", levelMap.toMetrics());
    body->setProperty ("paramMap", paramMap.toMetrics());
    // A void result is sent on purpose, to say that no region is there. An absent property means
    // the graph is unchanged.
    const auto graph = graphMetricsIfChanged();
    if (graph.isObject() || graph.isVoid())
        body->setProperty ("graph", graph);
    body->setProperty ("rmsDb", (double) r.rmsDb);
    body->setProperty ("peakDb", (double) r.peakDb);
    body->setProperty ("lufsM", (double) r.momentaryLufs);
    body->setProperty ("lufsS", (double) r.shortTermLufs);
    body->setProperty ("dryLufsS", (double) dryLoudness.shortTermLufs.load());
    body->setProperty ("dry", dryOn.load());
    // The same condition makes mixDry skip the blend. It asks for the mode the audio is running
    // in, while m above is the chosen one, and the two can differ during a switch.
    body->setProperty ("dryUnavailable", araRendered.load() && getCurrentMode() == Mode::Vocal);
    body->setProperty ("crestDb", (double) r.crestDb);
    body->setProperty ("gainReductionDb", (double) r.gainReductionDb);
    body->setProperty ("spectrum", bands);

    if (m == Mode::Vocal)
    {
        const auto t = tune.getTelemetry();
        body->setProperty ("deessReductionDb", (double) r.deEsserReductionDb);
        body->setProperty ("voiced", (double) t.voiced);
        // Pitch values are sent only while the voice is detected clearly enough; a reader must
        // take missing fields as no pitch.
        if (t.voiced > 0.05f)
        {
            body->setProperty ("detectedHz", (double) t.detectedHz);
            body->setProperty ("targetMidi", (double) t.targetMidi);
            body->setProperty ("centsOff", (double) t.centsOff);
        }
    }
    else if (m == Mode::Master)
    {
        // Integrated loudness means nothing before some audio has passed the gate, so the property
        // is left out until then.
        if (r.gatedSeconds > 0.0)
            body->setProperty ("lufsI", (double) r.integratedLufs);
        body->setProperty ("truePeakDb", (double) r.truePeakDb);
        body->setProperty ("correlation", (double) r.correlation);
        body->setProperty ("limiterReductionDb", (double) r.limiterReductionDb);
        // Returning here keeps Master away from the key estimate below, which would otherwise read
        // the Track estimator.
        return result;
    }

    const auto key = m == Mode::Vocal ? tune.getKeyEstimator().estimate() : trackKey.estimate();
    if (key.confidence > 0.0f)
    {
        auto* k = new juce::DynamicObject();
        k->setProperty ("key", key.tonic);
        k->setProperty ("scale", (int) key.mode);
        k->setProperty ("confidence", (double) key.confidence);
        body->setProperty ("keyEstimate", juce::var (k));
    }
    return result;
}

// ---- brain messages -------------------------------------------------------------

void VeskEqProcessor::handleBrainMessage (const juce::var& message)
{
    const auto type = message.getProperty (wire::key::type, {}).toString();
    const auto action = message.getProperty (wire::key::action, {}).toString();

    if (type == wire::type::arrangement)
    {
        if (action == wire::words::actionLoad)
            loadArrangement (message.getProperty (wire::key::file, {}).toString(), message.getProperty (wire::key::jobId, {}).toString(),
                             message.getProperty (wire::key::label, {}).toString());
        else if (action == wire::words::actionClear)
            clearArrangement();
    }
    else if (type == wire::type::levelMap)
    {
        if (action == wire::words::actionSet)
            setLevelMap (vesk::plugin::LevelMap::parse (message.getProperty (wire::key::spans, {})));
        else if (action == wire::words::actionClear)
            setLevelMap ({});
    }
    else if (type == wire::type::paramMap)
    {
        if (action == wire::words::actionSet)
            setParamMap (vesk::plugin::ParamMap::parse (message.getProperty (wire::key::spans, {})));
        else if (action == wire::words::actionClear)
            setParamMap ({});
    }
    else if (type == wire::type::dry)
    {
        const auto active = message.getProperty (wire::key::active, false);
        const auto trim = wire::read::finiteNumber (message.getProperty (wire::key::trimDb, {}));
        // Only a real boolean and a finite number count; anything else reads as
        // missing. The trim is limited before it narrows to a float.
        const double trimDb = juce::jlimit ((double) -maxDryTrimDb, (double) maxDryTrimDb, trim.value_or (0.0));
        // The type is tested before the cast because a var holding the number 1 or the text "true"
        // would also cast to true.
        setDry (active.isBool() && (bool) active, (float) trimDb);
    }
    else if (type == wire::type::noteEdit)
    {
        handleNoteEdit (message);
    }
    else if (type == wire::type::captureControl)
    {
        if (action == wire::words::actionArm)
        {
            const auto dir = message.getProperty (wire::key::sessionDir, {}).toString();
            // A relative or empty path ends the request without a status, before it reaches
            // juce::File, which expects an absolute path.
            if (! juce::File::isAbsolutePath (dir))
                return;
            const juce::File folder (dir);
            // Only inside the brain's Sessions folder: the plug-in writes files there.
            if (! pathGuard || ! pathGuard (folder))
            {
                // Posted with force because the capture's own status may not have changed, and the
                // reason for the refusal travels only in this call. A guard that was never set
                // refuses as well.
                postCaptureStatus (true, "The capture folder " + folder.getFullPathName()
                                             + " lies outside the brain's Sessions folder, so nothing is recorded.");
                return;
            }
            if (! capture.arm (folder, link.getInstanceId(), link.getTrackName(), (int) getMode()))
            {
                postCaptureStatus (true, "This instance's id cannot name capture files, so nothing is recorded.");
                return;
            }
            postCaptureStatus (true);
        }
        else if (action == wire::words::actionDisarm)
        {
            // The writer finishes a disarm later on its own, so this status can still be followed
            // by the final one from onDisarmFinished.
            capture.disarm();
            postCaptureStatus (true);
        }
    }
}

// Clearing is the same call with no spans. When the map then gives empty text, the stored property
// is removed instead of being left behind for stateRestored to load.
void VeskEqProcessor::setLevelMap (const std::vector<vesk::plugin::LevelMap::Span>& spans)
{
    levelMap.set (spans);
    // The text comes from the map after set, not from the incoming spans, so the state stores what
    // the map holds. The null undo manager keeps the change out of any undo history.
    const auto text = levelMap.toJson();
    if (text.isNotEmpty())
        parameters.state.setProperty (levelMapId, text, nullptr);
    else
        parameters.state.removeProperty (levelMapId, nullptr);
    requestMetricsReport();
}

// Follows the same order as setLevelMap: fill the map, mirror it into the state, then ask for a
// report.
void VeskEqProcessor::setParamMap (const std::vector<vesk::plugin::ParamMap::Span>& spans)
{
    paramMap.set (spans);
    const auto text = paramMap.toJson();
    if (text.isNotEmpty())
        parameters.state.setProperty (paramMapId, text, nullptr);
    else
        parameters.state.removeProperty (paramMapId, nullptr);
    requestMetricsReport();
}

void VeskEqProcessor::handleNoteEdit (const juce::var& message)
{
    if (graphDocument == nullptr)
        return;
    const auto state = readGraphState();
    const int key = (int) std::nearbyint (parameters.getRawParameterValue (param::key)->load());
    const int scale = (int) std::nearbyint (parameters.getRawParameterValue (param::scale)->load());
    // The edit is worked out on a snapshot of the graph state, and only a successful outcome is
    // written back, so a rejected message leaves the document as it was.
    const auto outcome = vesk::graph::notes_wire::apply (message, state, key, scale);
    if (! outcome.ok)
        return;
    graphDocument->setEdits (outcome.edits);
    // Makes the last report look old, so the next one carries the graph even when its fingerprint
    // has not moved, once the millisecond counter itself is past ten seconds.
    lastGraphReportTime = 0;
    requestMetricsReport();
}

// Sends on a change, on request, or about once a second while armed. timerTick calls it four times
// a second without force, so most ticks send nothing.
void VeskEqProcessor::postCaptureStatus (bool force, const juce::String& refusal)
{
    const auto status = capture.getStatus();
    const auto now = juce::Time::getMillisecondCounter();
    const bool changed = status.armed != lastCaptureArmed || status.droppedBlocks != lastCaptureDropped
                         || status.error != lastCaptureError;
    const bool periodic = status.armed && now - lastCapturePost >= 1000u;
    if (! (changed || force || periodic))
        return;
    // Remembered on every post, forced ones included, so the next tick does not repeat the same
    // status as a change.
    lastCaptureArmed = status.armed;
    lastCaptureDropped = status.droppedBlocks;
    lastCaptureError = status.error;
    lastCapturePost = now;

    auto* body = new juce::DynamicObject();
    body->setProperty (wire::key::armed, status.armed);
    body->setProperty (wire::key::seconds, status.seconds);
    body->setProperty (wire::key::droppedBlocks, status.droppedBlocks);
    body->setProperty (wire::key::indexFile, status.indexFile.getFullPathName());
    // A refusal wins over the capture's own error. It is not kept in lastCaptureError, so the next
    // post no longer carries it.
    if (const auto error = refusal.isNotEmpty() ? refusal : status.error; error.isNotEmpty())
        body->setProperty (wire::key::error, error);
    link.postMessage (wire::type::captureStatus, juce::var (body));
}

// Copies the player's current info into the state, so it has to run after the player was changed.
// An arrangement can be active without being loaded, and its reference is then still kept.
void VeskEqProcessor::storeArrangementState()
{
    auto& state = parameters.state;
    const auto& info = player.getInfo();
    if (info.active)
    {
        state.setProperty (arrangementFileId, info.file, nullptr);
        state.setProperty (arrangementJobId, info.jobId, nullptr);
        state.setProperty (arrangementLabelId, info.label, nullptr);
        state.setProperty (arrangementBypassId, player.isBypassed(), nullptr);
    }
    else
    {
        for (const auto& id : { arrangementFileId, arrangementJobId, arrangementLabelId, arrangementBypassId })
            state.removeProperty (id, nullptr);
    }
}

void VeskEqProcessor::clearArrangement()
{
    player.clear();
    storeArrangementState();
}

void VeskEqProcessor::setArrangementBypassed (bool bypassed)
{
    player.setBypassed (bypassed);
    storeArrangementState();
}

void VeskEqProcessor::loadArrangement (const juce::String& file, const juce::String& jobId, const juce::String& label)
{
    player.load (file, jobId, label);
    storeArrangementState();
}

void VeskEqProcessor::brainInfoChanged (const vesk::BrainInfo& info)
{
    // Only the step from disconnected to connected counts; further info from a connected brain
    // must not start the load again.
    const bool appeared = info.connected && ! brainConnected;
    brainConnected = info.connected;
    if (! appeared)
        return;
    // A project opened before its brain ran may have named an arrangement the
    // plug-in could not open yet (another Sessions folder, a render still being
    // written); now that the brain is here, its folder and files are known.
    const auto arrangement = player.getInfo(); // a copy: load starts its info over
    // Only a load that ended with an error is retried. One that is active but has reported no
    // error is left alone.
    if (arrangement.active && ! arrangement.loaded && arrangement.error.isNotEmpty())
        player.load (arrangement.file, arrangement.jobId, arrangement.label);
}

void VeskEqProcessor::stateRestored()
{
    // This goes from state to objects, so the maps are set directly and nothing is written back. A
    // missing property parses to a void var, and set still runs, replacing the spans of the
    // earlier state.
    const auto& state = parameters.state;
    levelMap.set (vesk::plugin::LevelMap::parse (juce::JSON::parse (state.getProperty (levelMapId).toString())));
    paramMap.set (vesk::plugin::ParamMap::parse (juce::JSON::parse (state.getProperty (paramMapId).toString())));

    const auto file = state.getProperty (arrangementFileId).toString();
    if (file.isNotEmpty())
    {
        // The bypass is in place before the load starts, so a bypassed arrangement is not heard
        // for a moment.
        player.setBypassed ((bool) state.getProperty (arrangementBypassId, false));
        player.load (file, state.getProperty (arrangementJobId).toString(), state.getProperty (arrangementLabelId).toString());
    }
    else
    {
        // Without this, the arrangement of the earlier state would play on in a project that names
        // none.
        player.clear();
    }
}

void VeskEqProcessor::timerTick()
{
    // Should the update after an automated mode change have gone missing.
    makeModeBuffers (getMode());
    // The brain switches the dry compare by message; once the link is gone no message can switch
    // it off, so the tick returns to the processed sound.
    if (dryOn.load() && ! link.getBrainInfo().connected)
    {
        dryTrimGain = 1.0f;
        dryOn = false;
        requestMetricsReport();
    }
    syncGraphSettings();
    player.collectGarbage();
    levelMap.collectGarbage();
    paramMap.collectGarbage();
    postCaptureStatus (false);
}

vesk::graph::GraphState VeskEqProcessor::readGraphState() const
{
    vesk::graph::GraphState state;
    if (graphDocument != nullptr)
        state = graphDocument->getState();
    else
        state.bars = vesk::graph::BarMap::constant (120.0, 4, 4);
    // Unless the bars come from the host, they are rebuilt as a constant grid from the tempo and
    // time signature that processBlock stored last.
    if (! state.barsFromHost)
        state.bars = vesk::graph::BarMap::constant (hostBpm.load(), hostTimeSigNum.load(), hostTimeSigDen.load());
    return state;
}

void VeskEqProcessor::syncGraphSettings()
{
    // Casting a null pointer gives null too, so this one test covers both a missing document and
    // one of another kind.
    auto* document = dynamic_cast<vesk::graph::AraGraphDocument*> (graphDocument.get());
    if (document == nullptr)
        return;
    const float retune = parameters.getRawParameterValue (param::retuneSpeed)->load();
    const float formant = parameters.getRawParameterValue (param::formant)->load();
    const int inputType = (int) std::nearbyint (parameters.getRawParameterValue (param::inputType)->load());
    // Comparing floats exactly is right here: the values are copied unchanged, so they differ only
    // when a parameter moved.
    if (inputType == lastInputType && retune == lastRetuneMs && formant == lastFormant)
        return;
    lastRetuneMs = retune;
    lastFormant = formant;
    lastInputType = inputType;
    document->setRenderSettings ({ retune, formant }, inputType);
}

// The processor takes ownership and the previous document is destroyed here, so a pointer to it
// must not outlive this call. Null is accepted; the readers above check for it.
void VeskEqProcessor::setGraphDocument (std::unique_ptr<vesk::graph::GraphDocument> document)
{
    graphDocument = std::move (document);
}

// Uses the same three-second limit as matchTarget; change both together, or a match offered as
// possible would do nothing.
bool VeskEqProcessor::canMatchTarget() const
{
    return loudness.getGatedSeconds() >= 3.0;
}

void VeskEqProcessor::matchTarget()
{
    const double gated = loudness.getGatedSeconds();
    // Written as a negated comparison so that a NaN also ends the method.
    if (! (gated >= 3.0))
        return;
    auto* parameter = parameters.getParameter (param::limiterGain);
    const float drive = limiterGainValue->load();
    const float target = targetLufsValue->load();
    const float measured = loudness.getIntegratedLufs();
    const auto range = parameter->getNormalisableRange();

    parameter->beginChangeGesture();
    // The loudness was measured with the present drive, so the missing amount is added to it:
    // target -14, measured -18 and drive 2 give 6 dB. Snapping also keeps the result inside the
    // parameter's range.
    const float gain = range.snapToLegalValue ((target - measured) + drive);
    parameter->setValueNotifyingHost (range.convertTo0to1 (gain));
    parameter->endChangeGesture();
    // The integrated value still contains audio at the old drive, so measuring has to start over
    // before another match makes sense.
    requestMeterReset();
}
