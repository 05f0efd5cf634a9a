#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VeskEqProcessor;

namespace vesk::plugin
{
// Stands in the Graph view for the note graph editor and its inspector until
// they are part of the build: it says what the graph needs, as the graph editor
// does when it has no document or no notes.
class GraphPlaceholder : public juce::Component
{
public:
    explicit GraphPlaceholder (VeskEqProcessor& processor);

    static juce::String messageFor (bool documentPresent, const juce::String& status);

    void refreshFromDocument();
    const juce::String& getMessage() const noexcept { return message; }

    void paint (juce::Graphics&) override;

private:
    VeskEqProcessor& processor;
    juce::String message;
};
} // namespace vesk::plugin
