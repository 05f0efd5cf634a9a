#pragma once

#include "plugin/tune/PitchTraceFifo.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>

namespace vesk::tune
{
// The tune page's view of the last four seconds of sung and corrected pitch
// over note lanes. Drains the tune stage's trace FIFO 30 times a second on the
// message thread and follows the sung range with a smoothly moving window.
class PitchTrace : public juce::Component, private juce::Timer
{
public:
    PitchTrace (PitchTraceFifo& fifo, juce::AudioProcessorValueTreeState& parameters);
    ~PitchTrace() override;

    // "C4" for 60, "A4" for 69.
    static juce::String noteName (int note);
    // Every how many semitones a note is named, at this zoom.
    static int noteNameStep (float pixelsPerSemitone) noexcept;
    bool isInScale (int note) const;

    void updateView();
    void paint (juce::Graphics& g) override;

    // A path through the non-negative values of one curve; a negative value
    // ends the current sub-path. x of point i = right - (n - 1 - i) x step.
    template <typename Member, typename YOf>
    static juce::Path curvePath (const std::deque<TracePoint>& history, Member member, float right, float step, YOf yOf)
    {
        juce::Path path;
        bool drawing = false;
        const auto n = history.size();
        for (size_t i = 0; i < n; ++i)
        {
            const float v = history[i].*member;
            if (v < 0.0f)
            {
                drawing = false;
                continue;
            }
            const float x = right - (float) (n - 1 - i) * step;
            if (drawing)
                path.lineTo (x, yOf (v));
            else
                path.startNewSubPath (x, yOf (v));
            drawing = true;
        }
        return path;
    }

    const std::deque<TracePoint>& history() const noexcept { return points; }
    float viewCentre() const noexcept { return centre; }
    float viewSpan() const noexcept { return span; }

private:
    void timerCallback() override;
    int parameterIndex (const char* id) const;

    PitchTraceFifo& fifo;
    juce::AudioProcessorValueTreeState& parameters;
    std::deque<TracePoint> points;
    float centre = 60.0f;
    float span = 14.0f;
};
} // namespace vesk::tune
