#pragma once

#include <juce_graphics/juce_graphics.h>

// Stand-in copies of the plug-in's palette and fonts for the pitch trace view,
// until the shared look and feel (vesk::ui::colours, vesk::ui::VeskLookAndFeel)
// is part of the build. Switch the view over to those and delete this file then.
namespace vesk::tune::traceStyle
{
inline const juce::Colour surface { 0xff1f2024 };
inline const juce::Colour hairline { 0xff2e3036 };
inline const juce::Colour text { 0xffe9e6df };
inline const juce::Colour textMuted { 0xff8d8b86 };
inline const juce::Colour accent { 0xffd9a55b };

// Default sans-serif, 11.5, plain, extra kerning 0.03.
inline juce::Font labelFont()
{
    juce::Font f (11.5f);
    f.setExtraKerningFactor (0.03f);
    return f;
}

// "Menlo", 11.5, plain.
inline juce::Font valueFont()
{
    return juce::Font ("Menlo", 11.5f, juce::Font::plain);
}
} // namespace vesk::tune::traceStyle
