#pragma once

#include "brain/base/Instance.h"
#include "brain/logic/LogicMixer.h"
#include "brain/logic/LogicSession.h"

#include <juce_core/juce_core.h>

#include <vector>

// What is known to spoil a capture in Logic, read before one: the stateless checks
// that the setup picture, the readiness tool and the capture share.
namespace vesk::brain
{
struct PreflightFinding
{
    juce::String id;
    juce::String sentence;
};

struct PreflightReport
{
    bool driverAnswered = false;
    std::vector<PreflightFinding> findings;

    juce::StringArray advice() const;
};

// Findings in a fixed order: the control surface, blocking windows, alerts, a hidden
// project window, input monitoring and inputs, armed tracks. The mixer may be null.
PreflightReport runPreflight (LogicSession& session, const LogicMixer* mixer);

// The two reminders of what not to touch while VeskEQ records.
juce::StringArray standingAdvice();

// "Stereo Out", "Output", "Master" or "Master Track", trimmed, ignoring case.
bool isStereoOutName (const juce::String& name);

// Logic's audio tracks that no live instance sits on, as Logic names them.
juce::StringArray tracksWithoutVeskEq (LogicSession& session, const std::vector<Instance>& instances);
} // namespace vesk::brain
