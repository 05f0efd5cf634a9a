#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace vesk::plugin
{
// The table of level, loudness and gain-reduction readings of Track and Master mode.
class MeterReadout : public juce::Component
{
public:
    struct Row
    {
        juce::String label, value;
        bool warn = false;

        bool operator== (const Row&) const = default;
    };

    // Repaints only when a text or flag changed.
    void setRows (const std::vector<Row>& rows);
    const std::vector<Row>& getRows() const noexcept { return rows; }

    // A reading with one decimal and its unit, "--" at or below −99.9.
    static juce::String reading (float value, const juce::String& unit);

    void paint (juce::Graphics&) override;

private:
    std::vector<Row> rows;
};

// The 31 one-third-octave bands, −90 to −10 dB.
class SpectrumDisplay : public juce::Component
{
public:
    static constexpr int numBands = 31;

    SpectrumDisplay() { levels.fill (-100.0f); }

    std::array<float, numBands> levels;

    void paint (juce::Graphics&) override;
};
} // namespace vesk::plugin
