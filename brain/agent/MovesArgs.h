#pragma once

#include "brain/moves/MapSpan.h"

#include <juce_core/juce_core.h>

#include <optional>

// Argument readers and span reports that the moves-over-time tools share.
namespace vesk::brain::movesargs
{
// The most spans one instance plays.
constexpr int maxSpans = 256;

// True when [start, end) is a usable span of Logic's bars; otherwise error says why.
bool validBars (std::optional<double> startBar, std::optional<double> endBar, juce::String& error);

// The named argument inside [minimum, maximum], the default when absent, or nothing
// with error filled when it is anything else.
std::optional<double> numberArg (const juce::var& args, const juce::String& name, double fallback, double minimum,
                                 double maximum, juce::String& error);

// A number the way the musician reads it: six significant digits at most (0.5, 12, 100).
juce::String general (double x);

// One span as a tool reports it.
juce::var spanVar (const moves::MapSpan& span, const juce::String& note = {});

// Tool results list this many spans or phrases at most; every span is committed.
constexpr int reportedAtMost = 60;

// The reports of the first reportedAtMost spans.
juce::Array<juce::var> spanReports (const std::vector<moves::MapSpan>& spans);
} // namespace vesk::brain::movesargs
