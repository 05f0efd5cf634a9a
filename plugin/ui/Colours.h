#pragma once

#include <juce_graphics/juce_graphics.h>

// The plug-in's palette: every view paints with these eight colours.
namespace vesk::ui::colours
{
inline const juce::Colour background { 0xff16171a };
inline const juce::Colour surface { 0xff1f2024 };
inline const juce::Colour hairline { 0xff2e3036 };
inline const juce::Colour track { 0xff3b3e45 };
inline const juce::Colour text { 0xffe9e6df };
inline const juce::Colour textMuted { 0xff8d8b86 };
inline const juce::Colour accent { 0xffd9a55b };
inline const juce::Colour warning { 0xffd0705a };
} // namespace vesk::ui::colours
