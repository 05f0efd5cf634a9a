#pragma once

#include "plugin/graph/AraDocument.h"
#include "plugin/graph/NoteProtocol.h"
#include "plugin/graph/VeskPlaybackRenderer.h"
#include "plugin/params/Mode.h"
#include "plugin/processor/ProcessorBase.h"
#include "plugin/processor/TrackKeyAnalysis.h"
#include "plugin/timeline/ArrangementPlayer.h"
#include "plugin/timeline/LevelMap.h"
#include "plugin/timeline/ParamMap.h"
#include "plugin/timeline/TimelineCapture.h"
#include "plugin/tune/TuneStage.h"

#include "dsp/ChannelEq.h"
#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Glide.h"
#include "dsp/Keys.h"
#include "dsp/LevelMeter.h"
#include "dsp/Levels.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/Space.h"
#include "dsp/SpectrumAnalyser.h"
#include "dsp/StereoWidth.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The plug-in's audio processor: Vocal, Track and Master chains, the brain's
// timeline (automation, level rides, arrangement, capture), dry compare and
// the meters behind the metrics.
class VeskEqProcessor : public vesk::plugin::ProcessorBase,
                        public juce::AsyncUpdater,
                        public juce::AudioProcessorValueTreeState::Listener
{
public:
    using Frame = vesk::plugin::ParamMap::Frame;
    using Mode = vesk::eq::Mode;

    struct ParamRef
    {
        std::atomic<float>* value = nullptr;
        int slot = -1;

        float raw() const noexcept { return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f; }
        float effective (const Frame& frame) const noexcept { return frame.apply (slot, raw()); }
    };

    struct StripParams
    {
        ParamRef inputGain, hpfFreq, lowShelfFreq, lowShelfGain, peak1Freq, peak1Gain, peak1Q, peak2Freq, peak2Gain,
            peak2Q, highShelfFreq, highShelfGain, compThreshold, compRatio, compAttack, compRelease, compMakeup,
            deessFreq, deessAmount, saturation, outputGain, gateOn, gateThreshold, gateRange, gateAttack, gateHold,
            gateRelease;
    };

    struct MasterParams
    {
        ParamRef masterLowShelfFreq, masterLowShelfGain, midFreq, midGain, midQ, masterHighShelfFreq,
            masterHighShelfGain, glueThreshold, glueRatio, glueAttack, glueRelease, glueMakeup, width, limiterGain,
            limiterCeiling;
    };

    struct SpaceParams
    {
        ParamRef spaceReverbMix, spaceReverbDecay, spacePreDelay, spaceReverbHighCut, spaceDelayMix, spaceDelayTime,
            spaceDelayFeedback, spaceDelayHighCut, spaceDelayPingPong;
    };

    // The editor's meter readout.
    struct Metrics
    {
        float rmsDb = -100.0f;
        float peakDb = -100.0f;
        float crestDb = 0.0f;
        float momentaryLufs = -100.0f;
        float shortTermLufs = -100.0f;
        float integratedLufs = -100.0f;
        double gatedSeconds = 0.0;
        float truePeakDb = -100.0f;
        float correlation = 1.0f;
        float gainReductionDb = 0.0f;
        float deEsserReductionDb = 0.0f;
        float limiterReductionDb = 0.0f;
        std::array<float, vesk::dsp::SpectrumAnalyser::numBands> spectrum {};
    };

    // The largest dry compare trim, up or down; the brain sends at most this.
    static constexpr float maxDryTrimDb = 12.0f;

    VeskEqProcessor();
    ~VeskEqProcessor() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorEditor* createEditor() override;

    // The window createEditor makes. The editor's library sits above this one,
    // so the plug-in's entry installs its maker; without one there is no window.
    using EditorMaker = juce::AudioProcessorEditor* (*) (VeskEqProcessor&);
    static void setEditorMaker (EditorMaker maker) noexcept;
    juce::var buildMetrics() override;
    void handleBrainMessage (const juce::var& message) override;
    void stateRestored() override;
    void timerTick() override;
    void brainInfoChanged (const vesk::BrainInfo& info) override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void handleAsyncUpdate() override;

    Mode getMode() const noexcept;
    Mode getCurrentMode() const noexcept { return (Mode) currentMode.load(); }
    int getLatencyForMode (Mode mode) const noexcept { return latencyByMode[(size_t) mode]; }
    bool isPrepared() const noexcept { return prepared; }
    // Whether the buffers the mode needs (its send effects, its key analysis) are made.
    bool modeBuffersReady (Mode mode) const noexcept { return modeReady[(size_t) mode].load(); }

    // Message thread.
    Metrics readMetrics();
    vesk::dsp::keys::KeyReading getKeyEstimate() const;
    juce::var graphMetricsIfChanged();
    void setDry (bool active, float trimDb);
    bool isDryOn() const noexcept { return dryOn.load(); }
    float getDryTrimGain() const noexcept { return dryTrimGain.load(); }
    void setLevelMap (const std::vector<vesk::plugin::LevelMap::Span>& spans);
    void setParamMap (const std::vector<vesk::plugin::ParamMap::Span>& spans);
    void handleNoteEdit (const juce::var& message);
    // refusal, when not empty, goes out as the status's "error": why an arming was refused.
    void postCaptureStatus (bool force, const juce::String& refusal = {});
    void storeArrangementState();
    void clearArrangement();
    void setArrangementBypassed (bool bypassed);
    void loadArrangement (const juce::String& file, const juce::String& jobId, const juce::String& label);
    bool canMatchTarget() const;
    void matchTarget();
    // The editor's Reset meter (and matchTarget): the output level and loudness
    // meters start over at the next block, on the audio thread.
    void requestMeterReset() noexcept { meterResetRequested.store (true, std::memory_order_release); }
    vesk::graph::GraphState readGraphState() const;
    void syncGraphSettings();
    void setGraphDocument (std::unique_ptr<vesk::graph::GraphDocument> document);
    vesk::graph::GraphDocument* getGraphDocument() const noexcept { return graphDocument.get(); }
    // The region the graph document shows: the host editor's selection first,
    // then the playback renderer's first region.
    const vesk::ara::PlaybackRegion* currentAraRegion() const;
    // The processor's ARA side, which the host binds to its renderers and view.
    vesk::ara::PluginExtension& getARAClientExtensions() noexcept { return araExtension; }

    // Parts that tests, the editor and benchmarks look at.
    vesk::plugin::ParamMap& getParamMap() noexcept { return paramMap; }
    vesk::plugin::LevelMap& getLevelMap() noexcept { return levelMap; }
    vesk::plugin::ArrangementPlayer& getPlayer() noexcept { return player; }
    vesk::capture::TimelineCapture& getCapture() noexcept { return capture; }
    vesk::dsp::LoudnessMeter& getLoudness() noexcept { return loudness; }
    vesk::eq::TuneStage& getTuneStage() noexcept { return tune; }
    vesk::plugin::TrackKeyAnalysis& getTrackKey() noexcept { return trackKey; }
    // Where the "arm" and "arrangement" paths may lie; the brain's Sessions folder by default.
    void setPathGuard (vesk::plugin::PathGuard guard);

    // The chains, for tests: one run of the given mode's chain on a buffer.
    void runChain (Mode mode, juce::AudioBuffer<float>& buffer, double bpm, const Frame& frame) noexcept;

private:
    struct HostPosition
    {
        bool present = false;
        bool playing = false;
        juce::AudioPlayHead::PositionInfo info;
    };

    void processPiece (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept;
    void renderAraSource (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept;
    void runSegments (juce::AudioBuffer<float>& buffer, double bpm, const vesk::plugin::BlockPosition& position) noexcept;
    void switchTo (Mode mode) noexcept;
    void applyModeFade (juce::AudioBuffer<float>& buffer) noexcept;
    void tapDry (const juce::AudioBuffer<float>& buffer) noexcept;
    void mixDry (juce::AudioBuffer<float>& buffer) noexcept;

    void updateStrip (bool immediate, const Frame& frame) noexcept;
    void updateMaster (bool immediate, const Frame& frame) noexcept;
    void updateSpace (double bpm, bool immediate, const Frame& frame) noexcept;
    void runVocal (juce::AudioBuffer<float>& buffer, double bpm, const Frame& frame) noexcept;
    void runTrack (juce::AudioBuffer<float>& buffer, const Frame& frame) noexcept;
    void runMaster (juce::AudioBuffer<float>& buffer, const Frame& frame) noexcept;

    // Makes the buffers a mode needs, unless ready; not on the audio thread.
    void makeModeBuffers (Mode mode);
    void makeModeBuffersLocked (Mode mode);
    void freeModeBuffersLocked();

    // latencyByMode from the prepared gate, saturator, tune stage and limiter.
    void updateLatencies() noexcept;
    void reportLatency (int samples);
    ParamRef ref (const char* id);
    static Mode modeFrom (float value) noexcept;

    std::atomic<float>* modeValue = nullptr;
    vesk::plugin::ParamMap paramMap;
    StripParams stripParams;
    MasterParams masterParams;
    SpaceParams spaceParams;
    std::atomic<float>* limiterGainValue = nullptr;
    std::atomic<float>* targetLufsValue = nullptr;

    std::atomic<int> currentMode { 0 };
    bool prepared = false;
    bool applyImmediately = true;
    vesk::dsp::LinearGlide<float> modeFadeRamp { 0.0f };
    int modeFadeSteps = 0;
    // Written while preparing (host thread), read by the message thread's
    // latency report and the audio thread.
    std::array<std::atomic<int>, 3> latencyByMode {};
    std::atomic<int> reportedLatency { 0 };
    int modeMuteRemaining = 0;
    vesk::dsp::LinearGlide<float> inputGainRamp { 0.0f }, outputGainRamp { 0.0f };
    vesk::dsp::HeldDbToGain inputGainFromDb, outputGainFromDb, limiterDriveFromDb;
    int maximumBlock = 0;
    double rate = 44100.0;

    vesk::dsp::NoiseGate gate;
    vesk::dsp::ChannelEq stripEq;
    vesk::dsp::DeEsser deEsser;
    vesk::dsp::Compressor stripCompressor;
    vesk::dsp::Saturator saturator;
    vesk::eq::TuneStage tune;
    std::unique_ptr<vesk::graph::GraphDocument> graphDocument;
    vesk::ara::PluginExtension araExtension;
    vesk::graph::VeskPlaybackRenderer* araPlayback = nullptr; // the bound playback renderer, set in prepareToPlay
    bool araPlaybackBound = false;
    std::atomic<bool> araRendered { false };
    float lastRetuneMs = 20.0f, lastFormant = 0.0f;
    int lastInputType = -1;
    std::atomic<double> hostBpm { 120.0 };
    std::atomic<int> hostTimeSigNum { 4 }, hostTimeSigDen { 4 };
    std::uint64_t lastGraphFingerprint = 0;
    juce::uint32 lastGraphReportTime = 0;
    // Vocal's tune stage and send effects and Track's key analysis (most of an instance's
    // memory) exist only for a mode that is chosen: made at prepare for the
    // current mode, and on the message thread when another is chosen. The audio
    // thread switches to a mode only once its buffers are ready, so a mode
    // automated on the audio thread starts at the first block after the message
    // thread has made them.
    std::unique_ptr<vesk::dsp::Space> space;
    vesk::plugin::TrackKeyAnalysis trackKey;
    std::array<std::atomic<bool>, 3> modeReady {};
    std::mutex modeBuffersLock; // prepare and the message thread; never the audio thread
    int preparedChannels = 0;   // 0 until prepared; under modeBuffersLock
    bool tuneHeld = true;       // the tune stage's buffers exist; under modeBuffersLock
    vesk::dsp::ChannelEq masterEq;
    vesk::dsp::Compressor glue;
    vesk::dsp::StereoWidth width;
    vesk::dsp::LinearGlide<float> limiterDriveRamp { 0.0f };
    vesk::dsp::Limiter limiter;

    std::atomic<bool> dryOn { false };
    std::atomic<float> dryTrimGain { 1.0f };
    vesk::dsp::LinearGlide<float> dryMixRamp { 0.0f }, dryTrimRamp { 1.0f };
    juce::AudioBuffer<float> dryDelay, dryAligned;
    int dryWritePos = 0;
    vesk::dsp::LoudnessMeter dryLoudness;
    juce::AudioBuffer<float> dryInput; // this piece's input, for dryLoudness

    vesk::dsp::LevelMeter levelMeter;
    vesk::dsp::LoudnessMeter loudness;
    std::atomic<bool> meterResetRequested { false };
    vesk::dsp::SpectrumAnalyser spectrum;
    vesk::plugin::ArrangementPlayer player;
    vesk::plugin::LevelMap levelMap;
    vesk::capture::TimelineCapture capture;
    vesk::plugin::PathGuard pathGuard = vesk::plugin::liesInsideBrainSessions;

    bool brainConnected = false;
    bool lastCaptureArmed = false;
    juce::int64 lastCaptureDropped = 0;
    juce::String lastCaptureError;
    juce::uint32 lastCapturePost = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskEqProcessor)
};
