/*
 * Turns font files compiled into the binary into JUCE typefaces and hands out fonts of a requested
 * height. Each typeface getter creates its face on first use and keeps it, and the height
 * functions wrap that shared face in a new Font. Text measurement lives here too, so that layout
 * code sizes its areas with the same fonts it draws with.
 */
#include "plugin/ui/Fonts.h"

#include "VeskUiFonts.h"

namespace vesk::ui::fonts
{
namespace
{
juce::Typeface::Ptr load (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
}
} // namespace

juce::Typeface::Ptr sansTypeface()
{
    // A function-local static is initialised once, on the first call, even when threads race for
    // it; later calls share the same reference-counted face.
    static const auto face = load (VeskUiFonts::InterRegular_otf, VeskUiFonts::InterRegular_otfSize);
    return face;
}

juce::Typeface::Ptr sansSemiboldTypeface()
{
    static const auto face = load (VeskUiFonts::InterSemiBold_otf, VeskUiFonts::InterSemiBold_otfSize);
    return face;
}

juce::Typeface::Ptr sansBoldTypeface()
{
    static const auto face = load (VeskUiFonts::InterBold_otf, VeskUiFonts::InterBold_otfSize);
    return face;
}

juce::Typeface::Ptr monoTypeface()
{
    static const auto face = load (VeskUiFonts::DejaVuSansMono_ttf, VeskUiFonts::DejaVuSansMono_ttfSize);
    return face;
}

juce::Font sans (float height)
{
    return juce::Font (sansTypeface()).withHeight (height);
}

juce::Font sansSemibold (float height)
{
    return juce::Font (sansSemiboldTypeface()).withHeight (height);
}

juce::Font sansBold (float height)
{
    return juce::Font (sansBoldTypeface()).withHeight (height);
}

juce::Font mono (float height)
{
    return juce::Font (monoTypeface()).withHeight (height);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // A count of -1 takes in the whole run, and true makes whitespace count towards the width.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace vesk::ui::fonts
