/*
 * Checks the path of a pitch trace from the queue to the pixels. Points are pushed into a fifo,
 * the view's timer takes them out while the message loop runs, and the view keeps four seconds of
 * them and moves its note range to follow. Tests that need the points in the view therefore call
 * tick after pushing. The static helpers for note names, name steps and curve paths are tested
 * without a view, and the painting tests draw into an image and look for colours in it.
 */
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/PitchTrace.h"
#include "plugin/ui/Colours.h"
#include "testing/ParameterHost.h"

#include <gtest/gtest.h>

using namespace vesk::tune;
namespace colours = vesk::ui::colours;
namespace param = vesk::eq::param;

namespace
{
// Runs the message loop so that the view's timer can fire. Without it the pushed points would stay
// in the fifo.
void tick()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (80); // a few timer ticks at 30 Hz
}

// Counts the separate pieces of a curve, since every gap makes the path start a new sub-path.
int subPaths (const juce::Path& path)
{
    int count = 0;
    for (juce::Path::Iterator it (path); it.next();)
        count += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
    return count;
}

// Searches all rows of the columns from x0 up to, but not including, x1. Each channel may differ
// by up to 11, which lets blended or antialiased pixels match; alpha is not compared.
bool hasColourNear (const juce::Image& image, juce::Colour colour, int x0, int x1)
{
    for (int x = x0; x < x1; ++x)
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - colour.getRed()) < 12 && std::abs (c.getGreen() - colour.getGreen()) < 12
                && std::abs (c.getBlue() - colour.getBlue()) < 12)
                return true;
        }
    return false;
}
} // namespace

TEST (PitchTraceFifo, QueuesInOrderAndDropsWhenFull)
{
    PitchTraceFifo fifo;
    // The rate that holds until setPointsPerSecond is called.
    EXPECT_EQ (fifo.pointsPerSecond(), 100.0f);
    for (int i = 0; i < 3000; ++i)
        fifo.push ({ (float) i, (float) -i });
    std::vector<TracePoint> out (4000);
    const int n = fifo.pop (out.data(), 4000);
    // One slot of the capacity stays unused. A full queue refuses new points and keeps the old
    // ones, so the values read back run from 0 to n - 1.
    EXPECT_EQ (n, PitchTraceFifo::capacity - 1); // the newest points that did not fit are gone
    EXPECT_EQ (out[0].detected, 0.0f);
    EXPECT_EQ (out[(size_t) n - 1].detected, (float) (n - 1));
    // The first pop removed what it returned.
    EXPECT_EQ (fifo.pop (out.data(), 10), 0);
}

TEST (PitchTrace, NamesNotesAndKnowsTheScale)
{
    // The octave is the note divided by 12, less one: 60 / 12 - 1 = 4, and 11 / 12 - 1 = -1 in
    // whole numbers.
    EXPECT_EQ (PitchTrace::noteName (60), "C4");
    EXPECT_EQ (PitchTrace::noteName (69), "A4");
    EXPECT_EQ (PitchTrace::noteName (70), "Bb4");
    EXPECT_EQ (PitchTrace::noteName (66), "F#4");
    EXPECT_EQ (PitchTrace::noteName (11), "B-1");

    vesk::testing::ParameterHost host (param::createLayout());
    PitchTraceFifo fifo;
    PitchTrace view (fifo, host.state);
    host.setPlain (param::key, 2.0f);   // D
    host.setPlain (param::scale, 1.0f); // major
    // 66 % 12 = 6 is F#, the third of D major; 65 % 12 = 5 is F natural, which that scale does not
    // hold.
    EXPECT_TRUE (view.isInScale (66));
    EXPECT_FALSE (view.isInScale (65));
}

TEST (PitchTrace, KeepsFourSecondsAndFollowsTheSungRange)
{
    vesk::testing::ParameterHost host (param::createLayout());
    PitchTraceFifo fifo;
    // Four seconds at this rate are 4 * 93.75 = 375 points, the history size expected further
    // down.
    fifo.setPointsPerSecond (93.75f);
    PitchTrace view (fifo, host.state);

    // Unvoiced points leave the window alone.
    for (int i = 0; i < 100; ++i)
        fifo.push ({});
    tick();
    EXPECT_EQ (view.viewCentre(), 60.0f);
    EXPECT_EQ (view.viewSpan(), 14.0f);

    // A phrase between 57 and 64: centre towards 60.5, span stays 14 (13 clamped up).
    for (int i = 0; i < 1000; ++i)
        fifo.push ({ 57.0f + (float) (i % 8), 57.0f + (float) (i % 8) });
    tick();
    // 1100 points have gone in by now and the newest 375 remain, so the unvoiced ones from the
    // start have left the history.
    EXPECT_EQ (view.history().size(), 375u);
    // The view approaches its target step by step; 200 steps bring it within the tolerance of
    // 0.01.
    for (int i = 0; i < 200; ++i)
        view.updateView();
    // i % 8 gives notes from 57 to 64, with the middle at (57 + 64) / 2 = 60.5.
    EXPECT_NEAR (view.viewCentre(), 60.5f, 0.01f);
    EXPECT_NEAR (view.viewSpan(), 14.0f, 0.01f);

    // A range of 40 semitones gives a span of 36.
    for (int i = 0; i < 400; ++i)
        fifo.push ({ i % 2 == 0 ? 40.0f : 80.0f, -1.0f });
    // These 400 points exceed the 375 kept, so nothing of the earlier phrase still affects the
    // range.
    tick();
    for (int i = 0; i < 200; ++i)
        view.updateView();
    EXPECT_NEAR (view.viewSpan(), 36.0f, 0.01f);
    // The corrected value of -1 means unvoiced and is left out: (40 + 80) / 2 = 60, whereas
    // counting the -1 would pull the centre down to 39.5.
    EXPECT_NEAR (view.viewCentre(), 60.0f, 0.01f);
}

TEST (PitchTrace, UnvoicedGapsSplitTheCurves)
{
    // The last point is unvoiced in the detected curve only. Detected has pieces of two and two
    // points, corrected has pieces of two and three, so each gives two sub-paths.
    std::deque<TracePoint> history { { 60, 60 }, { 60.2f, 60 }, { -1, -1 }, { -1, -1 }, { 62, 62 }, { 62.1f, 62 }, { -1, 62 } };
    // Higher notes get a smaller y, as on screen.
    const auto y = [] (float v) { return 100.0f - v; };
    EXPECT_EQ (subPaths (PitchTrace::curvePath (history, &TracePoint::detected, 200.0f, 2.0f, y)), 2);
    EXPECT_EQ (subPaths (PitchTrace::curvePath (history, &TracePoint::corrected, 200.0f, 2.0f, y)), 2);
    const auto path = PitchTrace::curvePath (history, &TracePoint::corrected, 200.0f, 2.0f, y);
    EXPECT_FLOAT_EQ (path.getBounds().getRight(), 200.0f); // the newest point at the right edge
    // Seven points span six steps of 2 pixels, so the oldest voiced point lies at 200 - 12 = 188.
    EXPECT_FLOAT_EQ (path.getBounds().getX(), 200.0f - 6 * 2.0f);
}

TEST (PitchTrace, PaintsLanesCurvesAndOnlyTheFrameWhenTiny)
{
    vesk::testing::ParameterHost host (param::createLayout());
    PitchTraceFifo fifo;
    fifo.setPointsPerSecond (93.75f);
    PitchTrace view (fifo, host.state);
    // Fills the whole four seconds. The detected pitch lies 0.3 above the corrected one, which
    // keeps the two curves at different heights.
    for (int i = 0; i < 375; ++i)
        fifo.push ({ 60.3f, 60.0f });
    tick();

    view.setBounds (0, 0, 400, 220);
    juce::Image image (juce::Image::ARGB, 400, 220, true);
    {
        // The Graphics object ends with this block, so its drawing is finished before the pixels
        // are read.
        juce::Graphics g (image);
        view.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (200, 5), colours::surface);
    EXPECT_TRUE (hasColourNear (image, colours::accent, 300, 388)); // the corrected curve
    EXPECT_TRUE (hasColourNear (image, colours::hairline.brighter (0.35f), 100, 380)); // scale lanes

    // Below 20 pixels of plot only the background and outline are drawn.
    view.setBounds (0, 0, 80, 60);
    juce::Image small (juce::Image::ARGB, 80, 60, true);
    {
        juce::Graphics g (small);
        view.paint (g);
    }
    // Leaves out a rim of 2 pixels for the outline. ASSERT stops at the first wrong pixel instead
    // of reporting thousands.
    for (int x = 2; x < 78; ++x)
        for (int y = 2; y < 58; ++y)
            ASSERT_EQ (small.getPixelAt (x, y), colours::surface) << x << " " << y;
}

TEST (PitchTrace, NoteNamesAreEvenlySpacedAtEveryHeight)
{
    // The Strip view's short trace cannot name every note: the names it keeps
    // sit at one even step, so they read as a scale of their own.
    vesk::testing::ParameterHost host (param::createLayout());
    PitchTraceFifo fifo;
    PitchTrace view (fifo, host.state);
    for (const int height : { 150, 294 })
    {
        SCOPED_TRACE (height);
        view.setBounds (0, 0, 600, height);
        juce::Image image (juce::Image::ARGB, 600, height, true);
        {
            juce::Graphics g (image);
            view.paint (g);
        }
        // Rows of the name column (x 12 to 44) that hold ink, in runs.
        std::vector<double> centres;
        int runStart = -1;
        // Goes one row past the image. That row never counts as ink and reads no pixel, so it
        // closes a run that touches the bottom edge.
        for (int y = 0; y <= height; ++y)
        {
            bool ink = false;
            for (int x = 12; x < 44 && y < height && ! ink; ++x)
                ink = image.getPixelAt (x, y).getBrightness() > colours::surface.getBrightness() + 0.15f;
            if (ink && runStart < 0)
                runStart = y;
            if (! ink && runStart >= 0)
            {
                // y is the first empty row after the run, so the last inked one is y - 1. A run
                // over rows 20 to 29 ends at y = 30 and gives (20 + 29) / 2 = 24.5.
                centres.push_back ((runStart + y - 1) / 2.0);
                runStart = -1;
            }
        }
        // The gap below reads the first two centres, so the test has to stop here if there are too
        // few.
        ASSERT_GE (centres.size(), 4u);
        const double gap = centres[1] - centres[0];
        for (size_t i = 1; i < centres.size(); ++i)
            EXPECT_NEAR (centres[i] - centres[i - 1], gap, 1.5) << i;
        EXPECT_GE (gap, 12.0) << "names never overlap";
    }
    // In these three cases the argument times the step is at least 12, the smallest gap accepted
    // above: 17 * 1 = 17, 6.9 * 2 = 13.8 and 1 * 12 = 12.
    EXPECT_EQ (PitchTrace::noteNameStep (17.0f), 1);
    EXPECT_EQ (PitchTrace::noteNameStep (6.9f), 2);
    EXPECT_EQ (PitchTrace::noteNameStep (1.0f), 12);
}
