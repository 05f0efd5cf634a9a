#pragma once

#include <juce_graphics/juce_graphics.h>

// The typefaces bundled with the plug-in, so text looks the same on every
// machine: Inter stands for the system's sans-serif (regular, semibold, bold) and
// DejaVu Sans Mono for the monospaced value face.
namespace vesk::ui::fonts
{
juce::Typeface::Ptr sansTypeface();
juce::Typeface::Ptr sansSemiboldTypeface();
juce::Typeface::Ptr sansBoldTypeface();
juce::Typeface::Ptr monoTypeface();

// New fonts of a height, built on each call.
juce::Font sans (float height);
juce::Font sansSemibold (float height);
juce::Font sansBold (float height);
juce::Font mono (float height);

// Width of the glyph run of `text` set on one line in `font`.
float textWidth (const juce::Font& font, const juce::String& text);
} // namespace vesk::ui::fonts
