/*
 * Draws a JUCE component into an in-memory image and compares it, pixel by pixel, with a stored
 * PNG. The picture from renderComponent goes to checkScreenshot, which first writes the files the
 * environment asks for and only then looks for the reference, so an updating run can create a
 * reference that did not exist before. The verdict comes back as a result with a message, which
 * leaves it to the calling test to report a failure.
 */
#include "plugin/ui/tests/Screenshot.h"

#include "VeskBuildPaths.h"

#include <cstdlib>
#include <ctime>

namespace vesk::testing
{
void useFixedTimeZone()
{
    ::setenv ("TZ", "UTC", 1);
    ::tzset();
}

juce::Image renderComponent (juce::Component& component, int width, int height)
{
    component.setBounds (0, 0, width, height);
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        // The inner scope destroys the Graphics object, which ends the drawing before the image is
        // returned.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff16171a));
        component.paintEntireComponent (g, true);
    }
    return image;
}

namespace
{
juce::File referenceFolder()
{
    return juce::File (VESK_UI_REFERENCE_DIR);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end, so an old picture left here would stay
    // in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

ScreenshotResult checkScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto fileName = name + ".png";
    if (const char* dir = std::getenv ("VESK_SCREENSHOT_DIR"); dir != nullptr && *dir != 0)
        writePng (image, juce::File::getCurrentWorkingDirectory().getChildFile (dir).getChildFile (fileName));

    const auto reference = referenceFolder().getChildFile (fileName);
    if (const char* update = std::getenv ("VESK_UPDATE_REFERENCES"); update != nullptr && juce::String (update) == "1")
        writePng (image, reference);

    if (! reference.existsAsFile())
        return { false, "No reference image " + reference.getFullPathName() + "; run scripts/screenshots --update." };

    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    // Equal sizes also keep the loops below inside both bitmaps.
    if (! expected.isValid() || expected.getWidth() != image.getWidth() || expected.getHeight() != image.getHeight())
        return { false, "The reference image " + fileName + " has another size." };

    // Small differences (antialiasing, font hinting) pass; a changed layout does not.
    double total = 0.0;
    int differing = 0;
    const juce::Image::BitmapData a (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (expected, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = a.getPixelColour (x, y);
            const auto q = b.getPixelColour (x, y);
            const int d = std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                        + std::abs (p.getBlue() - q.getBlue());
            total += d;
            // d adds up three channels: 16 on each gives 48 and passes, one step more counts as a
            // changed pixel.
            if (d > 48)
                ++differing;
        }
    }
    const double pixels = static_cast<double> (image.getWidth()) * image.getHeight();
    const double mean = total / (3.0 * pixels);
    const double share = differing / pixels;
    // The mean catches a faint change over the whole picture, the share a strong change in a small
    // part. At 760 x 640 there are 486400 pixels, so 1459 changed ones pass and 1460 fail.
    if (mean > 1.0 || share > 0.003)
        return { false, name + " differs from its reference: mean difference " + juce::String (mean, 3)
                            + ", " + juce::String (share * 100.0, 2) + " % of pixels changed." };
    return { true, {} };
}
} // namespace vesk::testing
