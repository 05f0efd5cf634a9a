#pragma once

#include <juce_core/juce_core.h>

// Typographic characters of the texts shown to the musician.
namespace vesk::ui::text
{
inline juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

inline const juce::String emDash = utf8 ("\xe2\x80\x94");     // —
inline const juce::String ellipsis = utf8 ("\xe2\x80\xa6");   // …
inline const juce::String middleDot = utf8 ("\xc2\xb7");      // ·
inline const juce::String dotSeparator = utf8 (" \xc2\xb7 "); // " · "
inline const juce::String arrow = utf8 ("\xe2\x86\x92");      // →
inline const juce::String minus = utf8 ("\xe2\x88\x92");      // − (U+2212)
} // namespace vesk::ui::text
