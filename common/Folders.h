#pragma once

#include <juce_core/juce_core.h>

// The system's folders on this platform. Every part of the system asks here, so
// the plug-in and the brain always agree on where things are.
namespace vesk::folders
{
// $XDG_DATA_HOME/VeskEQ, else ~/.local/share/VeskEQ. The brain's --support-dir
// replaces it for the brain only.
juce::File supportFolder();

// The brain's Sessions folder of captures: "Sessions" in the support folder, or
// in the folder the brain's --support-dir named (see useBrainSupportFolder).
juce::File sessionsFolder();

// The brain calls this once at start with its --support-dir, so every part of
// the brain finds its Sessions folder there. The plug-in never calls it.
void useBrainSupportFolder (const juce::File& folder);

// $XDG_STATE_HOME/VeskEQ, else ~/.local/state/VeskEQ.
juce::File logFolder();

// Where crash reports of the brain are looked for: <log folder>/DiagnosticReports.
juce::File diagnosticReportsFolder();

// $XDG_RUNTIME_DIR/VeskEQ when that variable names an absolute folder, else the
// (default) support folder.
juce::File runtimeFolder();

// The brain's runtime file, brain.json in the runtime folder.
juce::File runtimeFile();

// The plug-in's first-run flag file, "setup-shown" in the support folder.
juce::File setupShownFlag();
} // namespace vesk::folders
