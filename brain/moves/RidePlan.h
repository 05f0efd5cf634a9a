#pragma once

#include "brain/arrange/ArrangeModel.h"
#include "brain/moves/MapSpan.h"

#include <optional>
#include <vector>

// Bar ranges for moves over time from the song's structure: one gain step per
// sung phrase, the lead's phrases, delay throws after them and section spans.
namespace vesk::brain::moves
{
struct RideOptions
{
    std::optional<double> targetDbOverBeat; // absent: the median of the phrases' own levels
    double currentGainDb = 0.0;
    double maxRideDb = 6.0;
    double deadBandDb = 0.5;
    double marginSeconds = 0.05;
};

struct RideStep
{
    double startBar = 0.0, endBar = 0.0;
    double phraseStartBar = 0.0, phraseEndBar = 0.0;
    double vocalDb = 0.0; // as captured, without currentGainDb
    double beatDb = 0.0;
    double gainDb = 0.0;
    bool limited = false;
};

struct RidePlan
{
    std::vector<RideStep> steps;
    double targetDbOverBeat = 0.0;
    juce::String message;
    bool nothingToDo = false;
};

struct LeadPhrase
{
    double startBar = 0.0;
    double endBar = 0.0;
    std::optional<double> nextStartBar; // what a throw must not run into
};

struct BarSpan
{
    double startBar = 0.0;
    double endBar = 0.0;
};

// Vocal and beat share one sample rate and time origin.
RidePlan planRide (const std::vector<float>& vocal, const std::vector<float>& beat, const Grid& grid, const RideOptions& options);

std::vector<LeadPhrase> leadPhrases (const arrange::Song& song, const juce::String& section, double joinBeats);

std::optional<BarSpan> throwSpan (double endBar, std::optional<double> next, double beatsPerBar, double beatsBefore,
                                  double beatsAfter);

// Sections whose label matches ignoring case, or whose number the text is.
std::vector<BarSpan> sectionSpans (const arrange::Song& song, const juce::String& name);
} // namespace vesk::brain::moves
