#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// The tool declarations offered to the model: every tool when the plug-ins run in
// Logic, the subset that works without Logic (two descriptions reworded) in
// GarageBand. Parsed from the compiled-in resource on every call.
juce::var engineerDeclarations (bool garageBand);

// The raw resource text, for tests and benchmarks.
juce::String engineerDeclarationsText();

// Tools that need Logic itself and are refused while the plug-ins run in GarageBand:
// the rows of the tool desk marked so.
bool isLogicOnlyTool (const juce::String& name);

// The Logic-only tool names, in the order the desk compares names.
const juce::StringArray& logicOnlyToolNames();
} // namespace vesk::brain
