/*
 * Takes host audio through one of three chains, vocal, track or master, picked by the mode
 * parameter. processBlock cuts long host blocks into pieces; a piece is captured, passed to the
 * arrangement player, tapped for the dry compare, run through the chain in automation segments,
 * then levelled, mixed with the dry signal and metered. Two modes exist side by side: getMode
 * reads the chosen one and currentMode is the one the audio runs in, which follows only when
 * modeReady says the buffers are made. Buffers are made and freed under modeBuffersLock, off the
 * audio path. prepareToPlay has to run first; until then blocks return early.
 */
#include "plugin/processor/VeskEqProcessor.h"

#include "plugin/params/ParamLayout.h"

#include "dsp/GainRamp.h"
#include "dsp/Glide.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace param = vesk::eq::param;

namespace
{
using vesk::dsp::applyGainRamp;
using vesk::dsp::dbToGain;

using Ramp = vesk::dsp::LinearGlide<float>;

void setRamp (Ramp& ramp, float value, bool immediate) noexcept
{
    ramp.set (value, immediate);
}
} // namespace

// Rounds and then limits, so the result is a valid enumerator and a valid index into
// latencyByMode: 2.6 rounds to 3 and becomes 2.
VeskEqProcessor::Mode VeskEqProcessor::modeFrom (float value) noexcept
{
    return (Mode) juce::jlimit (0, 2, (int) std::nearbyint (value));
}

// Pairs a parameter's live value with its slot in an automation frame. Done once in the
// constructor, so the audio thread needs no lookup by name.
VeskEqProcessor::ParamRef VeskEqProcessor::ref (const char* id)
{
    return { parameters.getRawParameterValue (id), param::slotOf (id) };
}

VeskEqProcessor::VeskEqProcessor()
    : ProcessorBase ("veskeq", param::createLayout()),
      tune (parameters)
{
    const auto holdTheMessageThread = holdMessageThread(); // see there
    modeValue = parameters.getRawParameterValue (param::mode);
    // These lists are matched to the members by position. All entries have the same type, so two
    // swapped ones would still compile and silently drive the wrong control.
    stripParams = { ref (param::inputGain), ref (param::hpfFreq), ref (param::lowShelfFreq), ref (param::lowShelfGain),
                    ref (param::peak1Freq), ref (param::peak1Gain), ref (param::peak1Q), ref (param::peak2Freq),
                    ref (param::peak2Gain), ref (param::peak2Q), ref (param::highShelfFreq), ref (param::highShelfGain),
                    ref (param::compThreshold), ref (param::compRatio), ref (param::compAttack), ref (param::compRelease),
                    ref (param::compMakeup), ref (param::deessFreq), ref (param::deessAmount), ref (param::saturation),
                    ref (param::outputGain), ref (param::gateOn), ref (param::gateThreshold), ref (param::gateRange),
                    ref (param::gateAttack), ref (param::gateHold), ref (param::gateRelease) };
    masterParams = { ref (param::masterLowShelfFreq), ref (param::masterLowShelfGain), ref (param::midFreq),
                     ref (param::midGain), ref (param::midQ), ref (param::masterHighShelfFreq),
                     ref (param::masterHighShelfGain), ref (param::glueThreshold), ref (param::glueRatio),
                     ref (param::glueAttack), ref (param::glueRelease), ref (param::glueMakeup), ref (param::width),
                     ref (param::limiterGain), ref (param::limiterCeiling) };
    spaceParams = { ref (param::spaceReverbMix), ref (param::spaceReverbDecay), ref (param::spacePreDelay),
                    ref (param::spaceReverbHighCut), ref (param::spaceDelayMix), ref (param::spaceDelayTime),
                    ref (param::spaceDelayFeedback), ref (param::spaceDelayHighCut), ref (param::spaceDelayPingPong) };
    limiterGainValue = parameters.getRawParameterValue (param::limiterGain);
    targetLufsValue = parameters.getRawParameterValue (param::targetLufs);

    paramMap.bind (vesk::plugin::ParamMap::specsOf (parameters));

    graphDocument = std::make_unique<vesk::graph::AraGraphDocument> ([this] { return currentAraRegion(); });
    currentMode = (int) modeFrom (modeValue->load());
    parameters.addParameterListener (param::mode, this);
    player.onInfoChanged = [this] { requestMetricsReport(); };
    player.pathAllowed = pathGuard;
    // The writer finishes a disarm on its own; its final status goes out from here.
    capture.onDisarmFinished = [token = getAliveToken()] {
        // The callback holds the token, not this. The destructor stores null in it, so a call
        // still queued after the processor is gone finds nothing to cast and does nothing.
        juce::MessageManager::callAsync ([token] {
            if (auto* self = dynamic_cast<VeskEqProcessor*> (token->load()))
                self->postCaptureStatus (true);
        });
    };

    // A host may ask for the latency before it activates (and so prepares) the
    // plug-in: until then the chains' latencies at the rate most projects run
    // at are reported, and prepareToPlay corrects them for the host's rate.
    constexpr double assumedRate = 48000.0;
    gate.prepare (assumedRate);
    saturator.prepare (assumedRate, 512, 2);
    tune.prepare (assumedRate, 512);
    limiter.prepare (assumedRate, 2);
    updateLatencies();
    reportLatency (latencyByMode[(size_t) currentMode.load()]);

    link.addListener (this);
    link.setProcessingSource (blockCounter);
    startHousekeeping();
}

// Indexed by the integer value of Mode. With the ARA renderer bound, the live tune stage is not
// counted: if gate and saturator take 100 samples and tune 1000, Vocal reports 1100 without ARA
// and 100 with it. The kernels must be prepared before this is called.
void VeskEqProcessor::updateLatencies() noexcept
{
    const int stripLatency = gate.getLatencySamples() + saturator.getLatencySamples();
    latencyByMode[0] = stripLatency + (araPlaybackBound ? 0 : tune.getLatencySamples());
    latencyByMode[1] = stripLatency;
    latencyByMode[2] = limiter.getLatencySamples();
}

void VeskEqProcessor::reportLatency (int samples)
{
    // The audio thread corrects automation positions by this; JUCE's own copy
    // is read by the host's threads and written here only.
    reportedLatency.store (samples);
    setLatencySamples (samples);
}

VeskEqProcessor::~VeskEqProcessor()
{
    // Nothing posted for this processor, and no timer tick, may run once its
    // members start to go.
    alive->store (nullptr);
    beginTeardown();
    // The listener goes first: a mode change arriving after cancelPendingUpdate could otherwise
    // queue a new update on a dying object.
    parameters.removeParameterListener (param::mode, this);
    cancelPendingUpdate();
}

void VeskEqProcessor::setPathGuard (vesk::plugin::PathGuard guard)
{
    // Copied first and moved second, since the moved-from guard can no longer be relied on.
    // Capture folders and the arrangement player thus follow the same rule.
    pathGuard = guard;
    player.pathAllowed = std::move (guard);
}

VeskEqProcessor::Mode VeskEqProcessor::getMode() const noexcept
{
    return modeFrom (modeValue->load());
}

// A mode that is ready returns without taking the lock, and the locked part checks again in case
// another thread made it meanwhile. This may allocate and wait, so it must not be called from the
// audio thread.
void VeskEqProcessor::makeModeBuffers (Mode mode)
{
    if (modeReady[(size_t) mode].load (std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> hold (modeBuffersLock);
    makeModeBuffersLocked (mode);
}

void VeskEqProcessor::makeModeBuffersLocked (Mode mode)
{
    // Zero channels means not prepared, so there is no rate or block size to build for;
    // prepareToPlay makes the buffers later.
    if (preparedChannels == 0 || modeReady[(size_t) mode].load())
        return;
    switch (mode)
    {
        case Mode::Vocal:
            // prepareToPlay has already prepared tune to learn its latency; the flag avoids doing
            // that work twice.
            if (! tuneHeld)
                tune.prepare (rate, maximumBlock);
            tuneHeld = true;
            space = std::make_unique<vesk::dsp::Space>();
            space->prepare (rate, maximumBlock, preparedChannels);
            break;
        case Mode::Track: trackKey.prepare (rate, maximumBlock); break;
        case Mode::Master: break;
    }
    // Stored last and with release, paired with the acquire load in processPiece: audio that sees
    // true also sees the finished space and tune.
    modeReady[(size_t) mode].store (true, std::memory_order_release);
}

// The caller holds modeBuffersLock and no audio may be running, because the chains use these
// objects without a lock.
void VeskEqProcessor::freeModeBuffersLocked()
{
    modeReady[(size_t) Mode::Vocal].store (false);
    modeReady[(size_t) Mode::Track].store (false);
    // Master has no buffers of its own to make, so it is ready at all times.
    modeReady[(size_t) Mode::Master].store (true);
    space.reset();
    trackKey.release();
    tune.release();
    tuneHeld = false;
}

void VeskEqProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    engageBrain();
    // No audio runs while preparing; the lock keeps the message thread's
    // making of a mode's buffers out.
    const std::lock_guard<std::mutex> hold (modeBuffersLock);
    freeModeBuffersLocked();
    // A rate of zero or below would give useless ramp lengths and filters, so a common rate stands
    // in.
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // At least 1, because processBlock advances through long blocks by this amount and a step of 0
    // would never end.
    maximumBlock = std::max (1, maximumBlockSize);
    const int channels = std::max (1, getMainBusNumInputChannels());

    // The float constant lies just below 0.01, so the product at 48 kHz is 479.99999 and floor
    // gives 479. The dry mix ramp below uses a double and gets 480.
    modeFadeSteps = (int) std::floor (rate * (double) 0.01f); // 479 at 48 kHz
    modeFadeRamp.setRampLength (modeFadeSteps);
    modeFadeRamp.jumpTo (1.0f);
    const int gainSteps = (int) std::floor (0.02 * rate);
    inputGainRamp.setRampLength (gainSteps);
    outputGainRamp.setRampLength (gainSteps);
    limiterDriveRamp.setRampLength (gainSteps);
    dryMixRamp.setRampLength ((int) std::floor (0.01 * rate));
    // Jumping rather than gliding keeps a running dry compare from fading in again after the host
    // prepares anew.
    dryMixRamp.jumpTo (dryOn.load() ? 1.0f : 0.0f);
    dryTrimRamp.setRampLength (gainSteps);
    dryTrimRamp.jumpTo (dryTrimGain.load());

    gate.prepare (rate);
    stripEq.prepare (rate, channels, vesk::dsp::ChannelEq::strip);
    deEsser.prepare (rate);
    stripCompressor.prepare (rate);
    saturator.prepare (rate, maximumBlock, channels);
    // Prepared in every mode for its latency; kept only for Vocal.
    tune.prepare (rate, maximumBlock);
    tuneHeld = true;
    masterEq.prepare (rate, channels, vesk::dsp::ChannelEq::master);
    glue.prepare (rate);
    width.prepare (rate);
    limiter.prepare (rate, channels);
    levelMeter.prepare (rate);
    loudness.prepare (rate, channels);
    spectrum.prepare (rate);

    // The cast gives null when no such renderer exists. araPlaybackBound must be settled before
    // updateLatencies, which leaves tune out when it is set.
    araPlayback = dynamic_cast<vesk::graph::VeskPlaybackRenderer*> (araExtension.getPlaybackRenderer());
    araPlaybackBound = araPlayback != nullptr;
    araExtension.prepareToPlayForAra (rate, maximumBlock, channels, isNonRealtime());

    updateLatencies();
    // The ring is sized for the slowest mode, so a mode switch never has to allocate on the audio
    // thread. The extra sample lets the longest delay still be smaller than the ring.
    const int maxLatency = std::max ({ latencyByMode[0].load(), latencyByMode[1].load(), latencyByMode[2].load() });

    dryDelay.setSize (channels, maxLatency + 1);
    dryDelay.clear();
    dryWritePos = 0;
    dryAligned.setSize (channels, maximumBlock);
    dryAligned.clear();
    // The dry signal's loudness is compared, never its peak; its block is
    // kept to be measured beside the output's.
    dryLoudness.prepare (rate, channels, false);
    dryInput.setSize (channels, maximumBlock);
    dryInput.clear();

    capture.prepare (rate, maximumBlock, channels);
    player.prepare (rate);
    levelMap.prepare (rate);
    paramMap.prepare (rate);

    // Must be set before the next call, which does nothing while the channel count is zero.
    preparedChannels = channels;
    currentMode = (int) getMode();
    makeModeBuffersLocked (getCurrentMode());
    if (getCurrentMode() != Mode::Vocal)
    {
        tune.release();
        tuneHeld = false;
    }
    modeMuteRemaining = 0;
    prepared = true;
    // The first chain run then jumps to the parameter values instead of gliding there from
    // whatever the kernels held.
    applyImmediately = true;
    reportLatency (latencyByMode[(size_t) currentMode.load()]);
}

void VeskEqProcessor::releaseResources()
{
    araExtension.releaseResourcesForAra();
    capture.release();
    const std::lock_guard<std::mutex> hold (modeBuffersLock);
    freeModeBuffersLocked();
    // From here on, a timer tick or mode change can't make buffers again until the next
    // prepareToPlay.
    preparedChannels = 0;
    prepared = false;
}

// ---- parameters into kernels ------------------------------------------------

void VeskEqProcessor::updateStrip (bool immediate, const Frame& f) noexcept
{
    const auto& p = stripParams;
    // Immediate is true for the first chain run after preparing or switching modes; on later runs
    // the ramps glide to the new value, which avoids clicks.
    setRamp (inputGainRamp, inputGainFromDb (p.inputGain.effective (f)), immediate);
    setRamp (outputGainRamp, outputGainFromDb (p.outputGain.effective (f)), immediate);

    vesk::dsp::NoiseGate::Params g;
    // Switches are floats in the parameter tree; half way up counts as on.
    g.enabled = p.gateOn.effective (f) >= 0.5f;
    g.thresholdDb = p.gateThreshold.effective (f);
    g.rangeDb = p.gateRange.effective (f);
    g.attackMs = p.gateAttack.effective (f);
    g.holdMs = p.gateHold.effective (f);
    g.releaseMs = p.gateRelease.effective (f);
    gate.setParams (g, immediate);

    vesk::dsp::ChannelEq::Params e;
    e.highPassHz = p.hpfFreq.effective (f);
    e.lowShelfHz = p.lowShelfFreq.effective (f);
    e.lowShelfDb = p.lowShelfGain.effective (f);
    e.peakHz = p.peak1Freq.effective (f);
    e.peakDb = p.peak1Gain.effective (f);
    e.peakQ = p.peak1Q.effective (f);
    e.peak2Hz = p.peak2Freq.effective (f);
    e.peak2Db = p.peak2Gain.effective (f);
    e.peak2Q = p.peak2Q.effective (f);
    e.highShelfHz = p.highShelfFreq.effective (f);
    e.highShelfDb = p.highShelfGain.effective (f);
    stripEq.setParams (e, immediate);

    vesk::dsp::Compressor::Params c;
    c.thresholdDb = p.compThreshold.effective (f);
    c.ratio = p.compRatio.effective (f);
    c.attackMs = p.compAttack.effective (f);
    c.releaseMs = p.compRelease.effective (f);
    c.makeupDb = p.compMakeup.effective (f);
    // The knee has no parameter: 6 dB here, 8 dB for the glue compressor in updateMaster.
    c.kneeDb = 6.0f;
    stripCompressor.setParams (c, immediate);

    // Track shares this method, so the de-esser gets its settings there too, although runTrack
    // does not process it.
    deEsser.setParams (p.deessFreq.effective (f), p.deessAmount.effective (f), immediate);
    saturator.setDrive (p.saturation.effective (f), immediate);
}

void VeskEqProcessor::updateMaster (bool immediate, const Frame& f) noexcept
{
    const auto& p = masterParams;
    vesk::dsp::ChannelEq::Params e;
    // The master EQ uses the same kernel as the strip but has no parameters for the high-pass and
    // the second peak, so those are fixed.
    e.highPassHz = 20.0f;
    e.lowShelfHz = p.masterLowShelfFreq.effective (f);
    e.lowShelfDb = p.masterLowShelfGain.effective (f);
    e.peakHz = p.midFreq.effective (f);
    e.peakDb = p.midGain.effective (f);
    e.peakQ = p.midQ.effective (f);
    e.peak2Hz = 3000.0f;
    // A peak band at 0 dB leaves the signal as it is, so its frequency and Q above and below don't
    // matter.
    e.peak2Db = 0.0f;
    e.peak2Q = 1.0f;
    e.highShelfHz = p.masterHighShelfFreq.effective (f);
    e.highShelfDb = p.masterHighShelfGain.effective (f);
    masterEq.setParams (e, immediate);

    vesk::dsp::Compressor::Params c;
    c.thresholdDb = p.glueThreshold.effective (f);
    c.ratio = p.glueRatio.effective (f);
    c.attackMs = p.glueAttack.effective (f);
    c.releaseMs = p.glueRelease.effective (f);
    c.makeupDb = p.glueMakeup.effective (f);
    c.kneeDb = 8.0f;
    glue.setParams (c, immediate);

    width.setWidth (p.width.effective (f), immediate);
    setRamp (limiterDriveRamp, limiterDriveFromDb (p.limiterGain.effective (f)), immediate);
    limiter.setCeilingDb (p.limiterCeiling.effective (f));
}

// Uses space without a check, so the caller has to make sure it exists, as runVocal does.
void VeskEqProcessor::updateSpace (double bpm, bool immediate, const Frame& f) noexcept
{
    const auto& p = spaceParams;
    vesk::dsp::Space::Params s;
    s.reverbMix = p.spaceReverbMix.effective (f);
    s.reverbDecay = p.spaceReverbDecay.effective (f);
    s.preDelayMs = p.spacePreDelay.effective (f);
    s.reverbHighCutHz = p.spaceReverbHighCut.effective (f);
    s.delayMix = p.spaceDelayMix.effective (f);
    // Rounded and limited to the five divisions before the cast, so the enum can't hold an
    // undefined value.
    s.delayDivision = (vesk::dsp::TempoDelay::Division) juce::jlimit (0, 4, (int) std::nearbyint (p.spaceDelayTime.effective (f)));
    s.delayFeedback = p.spaceDelayFeedback.effective (f);
    s.delayHighCutHz = p.spaceDelayHighCut.effective (f);
    s.pingPong = p.spaceDelayPingPong.effective (f) >= 0.5f;
    s.tempoBpm = bpm;
    space->setParams (s, immediate);
}

// ---- chains -------------------------------------------------------------------

void VeskEqProcessor::runVocal (juce::AudioBuffer<float>& buffer, double bpm, const Frame& frame) noexcept
{
    updateStrip (applyImmediately, frame);
    if (space != nullptr)
        updateSpace (bpm, applyImmediately, frame);
    // The ARA renderer, when it produced this piece's source, stands in for the
    // live tune stage (renderAraSource ran before the segments).
    if (! araRendered.load (std::memory_order_relaxed))
        tune.process (buffer, frame);
    // The gate comes before the input gain, so turning that gain does not shift the level at which
    // the gate opens.
    gate.process (buffer);
    applyGainRamp (inputGainRamp, buffer);
    stripEq.process (buffer);
    deEsser.process (buffer);
    stripCompressor.process (buffer);
    saturator.process (buffer);
    if (space != nullptr)
        space->process (buffer);
    // Comes after the space effect, so the output gain scales reverb and delay together with the
    // voice.
    applyGainRamp (outputGainRamp, buffer);
}

void VeskEqProcessor::runTrack (juce::AudioBuffer<float>& buffer, const Frame& frame) noexcept
{
    updateStrip (applyImmediately, frame);

    // The key analysis hears the chain's input; its frames run on its worker.
    trackKey.push (buffer);

    gate.process (buffer);
    applyGainRamp (inputGainRamp, buffer);
    stripEq.process (buffer);
    stripCompressor.process (buffer);
    saturator.process (buffer);
    applyGainRamp (outputGainRamp, buffer);
}

void VeskEqProcessor::runMaster (juce::AudioBuffer<float>& buffer, const Frame& frame) noexcept
{
    updateMaster (applyImmediately, frame);
    masterEq.process (buffer);
    glue.process (buffer);
    width.process (buffer);
    // The drive sits ahead of the limiter, so raising it means more limiting under the same
    // ceiling, not a louder peak.
    applyGainRamp (limiterDriveRamp, buffer);
    limiter.process (buffer);
}

void VeskEqProcessor::runChain (Mode mode, juce::AudioBuffer<float>& buffer, double bpm, const Frame& frame) noexcept
{
    switch (mode)
    {
        case Mode::Master: runMaster (buffer, frame); break;
        case Mode::Track: runTrack (buffer, frame); break;
        case Mode::Vocal: runVocal (buffer, bpm, frame); break;
    }
    // Cleared after the first run, so when a piece is split only its first segment jumps and the
    // following ones glide.
    applyImmediately = false;
}

// ---- blocks -------------------------------------------------------------------

void VeskEqProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Output channels without a matching input may hold leftover data, so they are silenced before
    // anything reads them.
    const int inputs = getTotalNumInputChannels();
    for (int c = inputs; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    HostPosition position;
    juce::Optional<juce::AudioPlayHead::PositionInfo> read;
    if (auto* head = getPlayHead())
        read = head->getPosition();
    beginBlock (read);
    if (read.hasValue())
    {
        position.present = true;
        position.playing = read->getIsPlaying();
        position.info = *read;
        // Kept for readers on other threads, such as readGraphState. When the host gives no tempo,
        // the last known value stays.
        if (auto bpm = read->getBpm())
            hostBpm = *bpm;
        if (auto sig = read->getTimeSignature())
        {
            hostTimeSigNum = sig->numerator;
            hostTimeSigDen = sig->denominator;
        }
    }

    // An unprepared processor leaves the input untouched; the host position above has been taken
    // in all the same.
    if (buffer.getNumChannels() == 0 || ! prepared)
        return;

    // The exchange takes each request once and carries it out here on the audio thread, between
    // blocks instead of in the middle of a measurement.
    if (meterResetRequested.exchange (false, std::memory_order_acq_rel))
    {
        levelMeter.reset();
        loudness.requestReset();
    }

    // A host block longer than prepared for runs in pieces that fit the
    // buffers sized in prepareToPlay, each with its own position.
    const int total = buffer.getNumSamples();
    if (total <= maximumBlock)
    {
        processPiece (buffer, position);
        return;
    }
    // With room for 512 samples, a block of 1200 runs as 512, 512 and 176.
    for (int start = 0; start < total; start += maximumBlock)
    {
        const int n = std::min (maximumBlock, total - start);
        // The piece refers to the host's own memory, so the chain writes its result in place and
        // nothing is copied back.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        HostPosition moved = position;
        if (position.present)
        {
            if (auto t = position.info.getTimeInSamples())
                moved.info.setTimeInSamples (*t + start);
            // Converts samples to quarter notes: at 120 BPM and 48 kHz a start of 512 moves the
            // position by 512 * 120 / 60 / 48000, about 0.0213.
            if (auto ppq = position.info.getPpqPosition())
                moved.info.setPpqPosition (*ppq + start * position.info.getBpm().orFallback (120.0) / 60.0 / rate);
        }
        processPiece (piece, moved);
    }
}

void VeskEqProcessor::processPiece (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept
{
    const juce::Optional<juce::AudioPlayHead::PositionInfo> info =
        position.present ? juce::Optional<juce::AudioPlayHead::PositionInfo> (position.info) : juce::nullopt;
    // Capture comes first, so it takes the input as the host sent it, before the player has the
    // buffer.
    capture.push (buffer, info);
    // Without a host position the player is told that the transport stands still at sample 0.
    player.process (buffer, position.present && position.playing,
                    position.present ? position.info.getTimeInSamples().orFallback (0) : 0);
    // Tapped after the player, so dry means whatever enters the chain, not necessarily what the
    // host sent.
    tapDry (buffer);

    const double bpm = position.present ? position.info.getBpm().orFallback (120.0) : 120.0;
    // A chosen mode whose buffers are not made yet waits for them in the mode it is in.
    const Mode wanted = getMode();
    const Mode newMode = modeReady[(size_t) wanted].load (std::memory_order_acquire) ? wanted : getCurrentMode();

    // The piece's own position (a long host block runs in moved pieces), on the
    // bar grid automation and level rides share.
    vesk::plugin::TimelineState pieceTimeline;
    pieceTimeline.update (info);
    const auto grid = vesk::plugin::BlockPosition::from (pieceTimeline, reportedLatency.load (std::memory_order_relaxed), rate);

    // Has to run before either branch, because runVocal skips its live tune stage based on the
    // flag set here.
    renderAraSource (buffer, position);
    if (newMode == getCurrentMode())
    {
        runSegments (buffer, bpm, grid);
        applyModeFade (buffer);
    }
    else
    {
        // The last piece of the outgoing mode runs whole, with an empty frame and so without
        // segments; it is being faded out anyway.
        const Frame zero {};
        runChain (getCurrentMode(), buffer, bpm, zero);
        const int n = buffer.getNumSamples();
        if (n > 0 && ! buffer.hasBeenCleared())
        {
            float g = 1.0f;
            // The gain falls linearly over the piece: four samples get 1, 0.75, 0.5 and 0.25. The
            // new chain begins with the next piece.
            const float step = 1.0f / (float) n;
            for (int i = 0; i < n; ++i, g -= step)
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.getWritePointer (c)[i] *= g;
        }
        switchTo (newMode);
    }

    // Level rides act on the processed sound only: the dry signal is mixed in afterwards, and the
    // meters then hear what leaves the plug-in.
    levelMap.process (buffer, grid);
    mixDry (buffer);

    levelMeter.process (buffer);
    // The dry input's loudness beside the output's, both in one pass.
    const juce::AudioBuffer<float> dry (dryInput.getArrayOfWritePointers(), std::min (buffer.getNumChannels(), dryInput.getNumChannels()),
                                        std::min (buffer.getNumSamples(), dryInput.getNumSamples()));
    vesk::dsp::LoudnessMeter::processPair (loudness, buffer, dryLoudness, dry);
    spectrum.pushSamples (buffer);
}

void VeskEqProcessor::renderAraSource (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept
{
    // The flag is cleared on every early exit, otherwise a stale true would keep the live tune
    // stage silent and the dry mix blocked.
    if (getCurrentMode() != Mode::Vocal || ! araPlaybackBound || ! araExtension.isBoundToAra())
    {
        araRendered.store (false, std::memory_order_relaxed);
        return;
    }
    const auto info = position.present ? position.info : juce::AudioPlayHead::PositionInfo {};
    araExtension.processBlockForAra (buffer, ! isNonRealtime(), info);
    // When the renderer produced nothing, the flag is false and the live tune stage takes over for
    // this piece. The pointer is not null here, since araPlaybackBound was tested above.
    araRendered.store (araPlayback->lastRenderResult(), std::memory_order_relaxed);
}

const vesk::ara::PlaybackRegion* VeskEqProcessor::currentAraRegion() const
{
    if (! araExtension.isBoundToAra())
        return nullptr;
    // The user's selection in the editor view goes first; the renderer's first region is the
    // fallback. The pointer belongs to the ARA side and is only borrowed.
    if (const auto* view = araExtension.getEditorView(); view != nullptr && ! view->getViewSelection().playbackRegions.empty())
        return view->getViewSelection().playbackRegions.front();
    if (const auto* renderer = araExtension.getPlaybackRenderer(); renderer != nullptr && ! renderer->getPlaybackRegions().empty())
        return renderer->getPlaybackRegions().front();
    return nullptr;
}

void VeskEqProcessor::runSegments (juce::AudioBuffer<float>& buffer, double bpm, const vesk::plugin::BlockPosition& grid) noexcept
{
    // A newly delivered map is taken over once, before evaluating, so a piece is never split
    // between two maps.
    paramMap.adoptMailbox();
    Frame frame;
    const int n = buffer.getNumSamples();
    // If a 512-sample piece is split at 200, the chain runs on samples 0 to 199 and then 200 to
    // 511, each with its own frame. The kernels carry their state across, so the order matters.
    paramMap.evaluate (n, grid, frame, [&] (int start, int length, const Frame& f) {
        if (start == 0 && length == n)
        {
            runChain (getCurrentMode(), buffer, bpm, f);
            return;
        }
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        runChain (getCurrentMode(), view, bpm, f);
    });
}

// Runs on the audio thread between two pieces and only resets; the buffers must have been made
// already.
void VeskEqProcessor::switchTo (Mode mode) noexcept
{
    currentMode = (int) mode;
    applyImmediately = true;
    switch (mode)
    {
        case Mode::Vocal:
            // Vocal and Track share the gate, EQ, compressor and saturator. Without the resets,
            // the new mode would begin with sound and gain reduction left over from the old one.
            tune.reset();
            gate.reset();
            stripEq.reset();
            deEsser.reset();
            stripCompressor.reset();
            saturator.reset();
            if (space != nullptr)
                space->reset();
            break;
        case Mode::Track:
            gate.reset();
            stripEq.reset();
            stripCompressor.reset();
            saturator.reset();
            trackKey.reset();
            break;
        case Mode::Master:
            masterEq.reset();
            glue.reset();
            limiter.reset();
            break;
    }
    levelMeter.reset();
    loudness.requestReset();
    // After a reset the chain needs its latency in samples before real signal comes out, so that
    // stretch is muted and the fade-in starts after it.
    modeMuteRemaining = latencyByMode[(size_t) mode];
    // A sample rate under about 100 Hz leaves no ramp steps, so the gain goes straight to full.
    if (modeFadeSteps >= 1)
    {
        modeFadeRamp.jumpTo (0.0f);
        modeFadeRamp.setTarget (1.0f);
    }
    else
    {
        modeFadeRamp.jumpTo (1.0f);
    }
}

void VeskEqProcessor::applyModeFade (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples(), channels = buffer.getNumChannels();
    const int before = modeMuteRemaining;
    // With 700 samples to mute and pieces of 512, the first is cleared whole and 188 remain; the
    // second clears those 188 and fades in over the other 324.
    const int m = std::min (n, modeMuteRemaining);
    if (channels > 0 && ! buffer.hasBeenCleared())
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c), m);
    modeMuteRemaining -= m;
    // A piece that lies entirely in the mute must not advance the ramp, or the fade would be
    // partly over before any sound arrives.
    if (n <= before || ! modeFadeRamp.isGliding())
        return;
    for (int i = m; i < n; ++i)
    {
        // The ramp steps once per sample, outside the channel loop, so all channels get the same
        // gain.
        const float g = modeFadeRamp.next();
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[i] *= g;
    }
}

void VeskEqProcessor::tapDry (const juce::AudioBuffer<float>& buffer) noexcept
{
    dryMixRamp.setTarget (dryOn.load() ? 1.0f : 0.0f);
    dryTrimRamp.setTarget (dryTrimGain.load());

    const int c = std::min (buffer.getNumChannels(), dryDelay.getNumChannels());
    const int size = dryDelay.getNumSamples();
    const int n = buffer.getNumSamples();
    // The dry signal is delayed by the running mode's latency, so both sides of the compare line
    // up in time. The clamp keeps the offset inside the ring.
    const int d = std::clamp (latencyByMode[(size_t) currentMode.load()].load(), 0, std::max (0, size - 1));
    // The aligned copy is made only while it can be heard, but the ring is filled regardless, so
    // switching on finds the past samples in place.
    const bool needAligned = dryMixRamp.isGliding() || dryMixRamp.target() > 0.0f;
    for (int ch = 0; ch < c && size > 0; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        float* ring = dryDelay.getWritePointer (ch);
        float* aligned = dryAligned.getWritePointer (ch);
        // Sample k comes out d samples late: from the ring while it lies in an
        // earlier block (read before this block's writes can reach it), then
        // from the input itself.
        if (needAligned)
        {
            // With a delay of 100 and a piece of 512, the first 100 samples come from the ring and
            // the other 412 from the input. With a delay of 700, all 512 come from the ring.
            const int fromRing = std::min (n, d);
            // Adding the size keeps the index from going negative: size 701, write position 50 and
            // delay 100 give 651.
            int r = (dryWritePos + size - d) % size;
            for (int k = 0; k < fromRing; ++k)
            {
                aligned[k] = ring[r];
                if (++r == size)
                    r = 0;
            }
            std::copy (in, in + (n - fromRing), aligned + fromRing);
        }
        // Writes in runs that stop at the ring's end and go on from its start. A piece longer than
        // the ring overwrites itself and leaves the latest samples.
        for (int k = 0, w = dryWritePos; k < n;)
        {
            const int run = std::min (n - k, size - w);
            std::copy (in + k, in + k + run, ring + w);
            k += run;
            w = 0;
        }
    }
    // Moved only after the channel loop, since every channel has to start at the same position.
    if (size > 0)
        dryWritePos = (dryWritePos + n) % size;
    // The chain overwrites the buffer, so an undelayed copy is kept for the loudness measurement
    // at the end of the piece.
    for (int ch = 0; ch < std::min (buffer.getNumChannels(), dryInput.getNumChannels()); ++ch)
        std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + std::min (n, dryInput.getNumSamples()), dryInput.getWritePointer (ch));
}

void VeskEqProcessor::mixDry (juce::AudioBuffer<float>& buffer) noexcept
{
    // Runs on while the mix glides towards zero, so switching off fades out as well; only a
    // settled zero skips the work.
    if (! dryMixRamp.isGliding() && ! (dryMixRamp.target() > 0.0f))
        return;
    // The tap holds the host's input and not the source the ARA renderer put in its place, so a
    // blend would compare two different signals.
    if (araRendered.load() && getCurrentMode() == Mode::Vocal)
        return;
    const int c = std::min (buffer.getNumChannels(), dryAligned.getNumChannels());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float m = dryMixRamp.next();
        const float t = dryTrimRamp.next();
        for (int ch = 0; ch < c; ++ch)
        {
            float* out = buffer.getWritePointer (ch);
            // A linear crossfade in which the trim touches only the dry part: with a mix of 0.25
            // and a trim gain of 2, the output is 0.75 of the wet plus 0.5 of the dry sample.
            out[i] = out[i] * (1.0f - m) + dryAligned.getReadPointer (ch)[i] * (t * m);
        }
    }
}

void VeskEqProcessor::setDry (bool active, float trimDb)
{
    // The brain levels the compare with a few dB at most; a trim beyond that
    // range (or not a number at all) would only overflow the output.
    const float trim = std::isfinite (trimDb) ? std::clamp (trimDb, -maxDryTrimDb, maxDryTrimDb) : 0.0f;
    // The trim is stored before the switch, so audio that sees the compare turned on also finds
    // its trim.
    dryTrimGain = dbToGain (trim);
    dryOn = active;
    requestMetricsReport();
}

void VeskEqProcessor::parameterChanged (const juce::String& parameterId, float)
{
    if (parameterId != param::mode)
        return;
    // Chosen on the message thread (the editor, a restored state, a test), or
    // where there is none (a bare processor in a tool): made at once. From
    // anywhere else (automation on the audio thread): made in the update below.
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        makeModeBuffers (getMode());
    // Also needed when the buffers were made above, because the new latency is reported from the
    // update.
    triggerAsyncUpdate();
}

// Several mode changes may collapse into one update, so it reads the mode as it is now instead of
// relying on the one that triggered it.
void VeskEqProcessor::handleAsyncUpdate()
{
    makeModeBuffers (getMode());
    reportLatency (latencyByMode[(size_t) getMode()]);
}

namespace
{
// One function for the whole process, shared by all instances. Until setEditorMaker has run it is
// null, and createEditor then returns no editor.
std::atomic<VeskEqProcessor::EditorMaker> editorMaker { nullptr };
} // namespace

void VeskEqProcessor::setEditorMaker (EditorMaker maker) noexcept
{
    editorMaker.store (maker);
}

juce::AudioProcessorEditor* VeskEqProcessor::createEditor()
{
    engageBrain();
    const auto maker = editorMaker.load();
    return maker != nullptr ? maker (*this) : nullptr;
}
