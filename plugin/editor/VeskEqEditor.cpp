/*
 * Assembles the VeskEQ window and switches it between Vocal, Track and Master. All sections are
 * made once in the constructor; a mode or view change only shows, hides and places them. The mode
 * parameter leads: its attachment calls applyMode, which sets visibility, window size and layout
 * and then refreshes. The base's timer calls refresh, which pulls meters, arrangement state or
 * graph from the processor for the parts in use. Sizes in bodySizeFor, applyMode and resized
 * belong together and must change together.
 */
#include "plugin/editor/VeskEqEditor.h"

#include "plugin/editor/EditorFactory.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/Colours.h"
#include "plugin/ui/ValueFormat.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace param = vesk::eq::param;
using vesk::plugin::MeterReadout;

namespace
{
juce::StringArray modeNames (VeskEqProcessor& processor)
{
    // Names come from the parameter, so control and host show the same ones; the fixed list serves
    // only when no choice parameter is found.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterTree().getParameter (param::mode)))
        return choice->choices;
    return { "Vocal", "Track", "Master" };
}

juce::StringArray viewNames (bool graphAllowed)
{
    // The order is fixed: updateVisibility and resized test for 0 to 3. Graph is last, so leaving
    // it out does not shift the other views.
    juce::StringArray names { "Tune", "Strip", "Space" };
    if (graphAllowed)
        names.add ("Graph");
    return names;
}

int ideal (const vesk::ui::ParameterSection* s)
{
    return s != nullptr ? s->getIdealWidth() : 0;
}

// Sections side by side from x, 16 apart, filling the width w: a row narrower
// than w shares the rest among its sections in proportion to their ideal widths,
// so every row ends at the body's right edge; a wider one is squeezed, each
// section at most its ideal width in the room left.
void placeRow (std::initializer_list<vesk::ui::ParameterSection*> row, int x, int y, int w, int h)
{
    const int count = static_cast<int> (row.size());
    int idealTotal = 0;
    for (auto* s : row)
        idealTotal += s->getIdealWidth();
    // What remains after ideal widths and gaps. A row with one section has no gap and is stretched
    // over the whole width.
    const int spare = w - idealTotal - 16 * (count - 1);
    if (spare > 0 && idealTotal > 0)
    {
        // With ideals of 200 and 300 in a width of 600, spare is 84. The first section gets 200 +
        // 84 * 200 / 500 = 233, the second runs from 249 to 600. Working from sums keeps rounding
        // errors from adding up.
        int cx = x, ideals = 0, index = 0;
        for (auto* s : row)
        {
            ideals += s->getIdealWidth();
            // The right edge from the running sums, so the last one ends exactly at x + w.
            const int right = x + ideals + 16 * index
                            + static_cast<int> (static_cast<juce::int64> (spare) * ideals / idealTotal);
            s->setBounds (cx, y, right - cx, juce::jmax (h, 0));
            cx = right + 16;
            ++index;
        }
        return;
    }

    // Hands out the width from left to right until it is used up. Two sections of 300 in a width
    // of 500 get 300 and 184; later ones may end up with a width of 0.
    int left = w;
    int cx = x;
    bool first = true;
    for (auto* s : row)
    {
        if (! first)
        {
            const int gap = juce::jmin (16, left);
            cx += gap;
            left -= gap;
        }
        first = false;
        const int width = juce::jmin (left, s->getIdealWidth());
        s->setBounds (cx, y, juce::jmax (width, 0), juce::jmax (h, 0));
        cx += width;
        left -= width;
    }
}
} // namespace

juce::AudioProcessorEditor* vesk::plugin::createVeskEqEditor (VeskEqProcessor& processor)
{
    return new VeskEqEditor (processor);
}

void vesk::plugin::installVeskEqEditor() noexcept
{
    VeskEqProcessor::setEditorMaker (&createVeskEqEditor);
}

// C++ initialises members in the order of their declaration, not of this list. graphAllowed must
// therefore be declared before viewControl, and graphEditor before noteInspector, which take them
// as arguments.
VeskEqEditor::VeskEqEditor (VeskEqProcessor& p)
    : vesk::plugin::EditorBase (p, "VeskEQ"),
      processor (p),
      mode (p.getMode()),
      modeControl (modeNames (p)),
      pitchTrace (p.getTuneStage().getTraceFifo(), p.getParameterTree()),
      graphAllowed (p.getLink().getHostKind() != "garageband"),
      viewControl (viewNames (graphAllowed)),
      graphEditor (p.getGraphDocument(), p.getParameterTree()),
      noteInspector (graphEditor)
{
    modeControl.setSize (modeControl.getIdealWidth(), 26);
    // The layout only moves this control, so the size set here stays. Its height of 26 is part of
    // the 34 that resized reserves for it.
    viewControl.setSize (viewControl.getIdealWidth(), 26);

    // addSection returns a reference to an object held by a unique_ptr, so these pointers stay
    // valid while the vector grows. The base owns the sections and deletes them in its destructor.
    keySection = &addSection ("Key", { param::key, param::scale, param::inputType });
    correctionSection = &addSection ("Correction", { param::retuneSpeed, param::humanize, param::flexTune });
    characterSection = &addSection ("Character", { param::formant, param::transpose, param::detune, param::mix });
    reverbSection = &addSection ("Reverb", { "spaceReverbMix", "spaceReverbDecay", "spacePreDelay", "spaceReverbHighCut" });
    delaySection = &addSection ("Delay", { "spaceDelayMix", "spaceDelayTime", "spaceDelayFeedback", "spaceDelayHighCut",
                                           "spaceDelayPingPong" });
    inputEqSection = &addSection ("Input/EQ", { "inputGain", "hpfFreq", "lowShelfFreq", "lowShelfGain", "peak1Freq", "peak1Gain",
                                                "peak1Q", "peak2Freq", "peak2Gain", "peak2Q", "highShelfFreq", "highShelfGain" });
    gateDynamicsSection = &addSection ("Gate / Dynamics", { "gateOn", "gateThreshold", "gateRange", "compThreshold", "compRatio",
                                                            "compAttack", "compRelease", "compMakeup" });
    deessDriveOutputSection = &addSection ("De-ess / Drive / Output", { "deessFreq", "deessAmount", "saturation", "outputGain" });
    // Drive and output gain appear here and in the De-ess section above, bound to the same
    // parameters; Track shows this one, Vocal the other.
    driveOutputSection = &addSection ("Drive / Output", { "saturation", "outputGain" });
    eqSection = &addSection ("EQ", { "masterLowShelfFreq", "masterLowShelfGain", "midFreq", "midGain", "midQ",
                                     "masterHighShelfFreq", "masterHighShelfGain" });
    glueSection = &addSection ("Glue", { "glueThreshold", "glueRatio", "glueAttack", "glueRelease", "glueMakeup" });
    widthLimitSection = &addSection ("Width & Limit", { "width", "limiterGain", "limiterCeiling", "targetLufs" });

    statusLabel.setFont (vesk::ui::VeskLookAndFeel::labelFont());
    statusLabel.setColour (juce::Label::textColourId, vesk::ui::colours::textMuted);
    statusLabel.setMinimumHorizontalScale (1.0f);

    addAndMakeVisible (pitchTrace);
    addAndMakeVisible (viewControl);
    addAndMakeVisible (spectrum);
    addAndMakeVisible (meters);
    addAndMakeVisible (matchTargetButton);
    addAndMakeVisible (resetMeterButton);
    addAndMakeVisible (statusLabel);
    // These three start hidden. The bar appears through refreshArrangement, the graph parts
    // through updateVisibility.
    addChildComponent (arrangementBar);
    addChildComponent (graphEditor);
    addChildComponent (noteInspector);

    // Every Vocal view shares one body height, so the window keeps its size and JUCE would not
    // call resized by itself.
    viewControl.onChange = [this] (int)
    {
        updateVisibility();
        resized();
    };
    arrangementBar.onBypass = [this] (bool bypassed) { processor.setArrangementBypassed (bypassed); };
    arrangementBar.onClear = [this] { processor.clearArrangement(); };
    matchTargetButton.onClick = [this] { processor.matchTarget(); };
    // The processor's meter-reset request: its loudness meter resets on the audio thread.
    resetMeterButton.onClick = [this] { processor.requestMeterReset(); };

    // The header gets a pointer to a member of this class, which dies before the base's header;
    // the destructor therefore takes it back.
    header.setAccessory (&modeControl);

    if (auto* modeParameter = processor.getParameterTree().getParameter (param::mode))
    {
        // The control does not set the mode itself: a click writes the parameter, and the
        // attachment's callback applies it, just as for a change from the host. The value is
        // rounded and clamped to 0 to 2 before the cast.
        modeAttachment = std::make_unique<juce::ParameterAttachment> (
            *modeParameter, [this] (float value) { applyMode (static_cast<Mode> (juce::jlimit (0, 2, juce::roundToInt (value)))); });
        modeControl.onChange = [this] (int i) { modeAttachment->setValueAsCompleteGesture (static_cast<float> (i)); };
        // Needs all sections and callbacks in place, since applyMode lays out the whole window.
        modeAttachment->sendInitialUpdate();
    }
    else
    {
        applyMode (mode);
    }
    if (auto* view = processor.getARAClientExtensions().getEditorView())
        view->addListener (this);
}

VeskEqEditor::~VeskEqEditor()
{
    if (auto* view = processor.getARAClientExtensions().getEditorView())
        view->removeListener (this);
    // Its callback uses this editor's controls and sections, so it goes before any of them.
    modeAttachment.reset();
    header.setAccessory (nullptr);
}

void VeskEqEditor::onNewSelection (const vesk::ara::EditorView::Selection&)
{
    // The graph views follow the host's selection through the document.
    if (auto* document = processor.getGraphDocument())
        document->sendChangeMessage();
}

vesk::ui::ParameterSection& VeskEqEditor::section (const juce::String& sectionTitle) const
{
    for (const auto& s : sections)
        if (s->getTitle() == sectionTitle)
            return *s;
    // An unknown title is a programming error: debug builds stop here, release builds go on with
    // the first section.
    jassertfalse;
    return *sections.front();
}

float VeskEqEditor::parameterValue (const char* id) const
{
    if (auto* value = processor.getParameterTree().getRawParameterValue (id))
        return value->load();
    // An id without a parameter reads as 0.
    return 0.0f;
}

// The width is that of the widest row at ideal widths, the height a sum that resized divides up
// again. For Track and Master, 452 is 164 for the meters and two rows of 128, with two gaps of 16.
juce::Point<int> VeskEqEditor::bodySizeFor (Mode m) const
{
    switch (m)
    {
        case Mode::Vocal:
        {
            const int tune = ideal (keySection) + 16 + ideal (correctionSection) + 16 + ideal (characterSection);
            const int space = ideal (reverbSection) + 16 + ideal (delaySection);
            const int strip = ideal (gateDynamicsSection) + 16 + ideal (deessDriveOutputSection);
            // 472 holds a trace of 294, a gap of 16, 34 for the view control and a section row of
            // 128. The Strip view has two rows, so its trace shrinks to 150.
            return { juce::jmax (tune, space, strip, ideal (inputEqSection)), 472 };
        }
        case Mode::Track:
            return { juce::jmax (ideal (inputEqSection), ideal (gateDynamicsSection) + 16 + ideal (driveOutputSection)), 452 };
        case Mode::Master:
            // The 304 is a gap of 16 plus the 288 wide block of buttons and status text.
            return { juce::jmax (ideal (eqSection) + 16 + ideal (glueSection), ideal (widthLimitSection) + 304), 452 };
    }
    return { 0, 0 };
}

void VeskEqEditor::applyMode (Mode m)
{
    mode = m;
    modeControl.setSelectedIndex (static_cast<int> (m));
    updateVisibility();
    auto size = bodySizeFor (mode);
    if (arrangementBar.isVisible())
        size.y += 38;
    // One width for every mode, the widest one's, so a mode change never moves
    // the window's right edge.
    for (const auto other : { Mode::Vocal, Mode::Track, Mode::Master })
        size.x = juce::jmax (size.x, bodySizeFor (other).x);
    // The 92 is the header's 44 and three margins of 16 from layoutFrame; the 32 is the two side
    // margins. Vocal with a panel of 250 gives 472 + 250 + 92 = 814.
    setSize (juce::jmax (size.x, 760) + 32, size.y + framedPanelHeight + 92);
    // setSize does not call resized when the size stays the same, as between Track and Master,
    // whose parts still have to be placed anew.
    resized();
    refresh();
}

void VeskEqEditor::updateVisibility()
{
    // The chosen view is kept while another mode is on, so returning to Vocal brings it back.
    const int v = viewControl.getSelectedIndex();
    const bool vocal = mode == Mode::Vocal, track = mode == Mode::Track, master = mode == Mode::Master;
    pitchTrace.setVisible (vocal && v != 3);
    graphEditor.setVisible (vocal && v == 3);
    noteInspector.setVisible (vocal && v == 3);
    viewControl.setVisible (vocal);
    for (auto* s : { keySection, correctionSection, characterSection })
        s->setVisible (vocal && v == 0);
    for (auto* s : { reverbSection, delaySection })
        s->setVisible (vocal && v == 2);
    deessDriveOutputSection->setVisible (vocal && v == 1);
    // Shared by Track and Vocal's Strip view; resized places them differently for each.
    for (auto* s : { inputEqSection, gateDynamicsSection })
        s->setVisible (track || (vocal && v == 1));
    driveOutputSection->setVisible (track);
    spectrum.setVisible (track || master);
    meters.setVisible (track || master);
    for (juce::Component* c : std::initializer_list<juce::Component*> { eqSection, glueSection, widthLimitSection,
                                                                         &matchTargetButton, &resetMeterButton, &statusLabel })
        c->setVisible (master);
}

void VeskEqEditor::showGraph()
{
    if (! graphAllowed)
        return;
    // Outside Vocal mode this only selects the view; the graph shows once the mode changes to
    // Vocal.
    viewControl.setSelectedIndex (3);
    updateVisibility();
    resized();
}

void VeskEqEditor::resized()
{
    // This section is the last one the constructor makes, so a null pointer means the window is
    // still being built.
    if (widthLimitSection == nullptr)
        return;
    auto body = layoutFrame();
    int x = body.getX(), y = body.getY(), w = body.getWidth(), h = body.getHeight();

    if (arrangementBar.isVisible())
    {
        const int barHeight = juce::jmin (h, 30);
        arrangementBar.setBounds (x, y, w, barHeight);
        const int shift = barHeight + juce::jmin (h - barHeight, 8);
        y += shift;
        h -= shift;
    }

    if (mode == Mode::Track || mode == Mode::Master)
    {
        // Every height and gap is cut to the room left, so a low window squeezes the bottom parts
        // to 0 instead of giving negative sizes. With a body of 760 by 452, the spectrum is 504
        // wide, and the rows start at 180 and 324.
        const int mw = juce::jmin (w, 240), mh = juce::jmin (h, 164);
        meters.setBounds (x + w - mw, y, mw, mh);
        spectrum.setBounds (x, y, w - mw - juce::jmin (w - mw, 16), mh);
        const int y2 = y + mh + juce::jmin (h - mh, 16);
        const int r2 = juce::jmin (h - (y2 - y), 128);
        const int afterRow2 = h - (y2 + r2 - y);
        const int y3 = y2 + r2 + juce::jmin (afterRow2, 16);
        const int r3 = juce::jmin (h - (y3 - y), 128);

        if (mode == Mode::Master)
        {
            placeRow ({ eqSection, glueSection }, x, y2, w, r2);
            widthLimitSection->setBounds (x, y3, juce::jmin (w, widthLimitSection->getIdealWidth()), r3);
            // E is the right end of the button block, F its width. With a section of 400 in 760, E
            // is 704 and the block starts at 416, one gap after the section.
            const int E = juce::jmin (w, widthLimitSection->getIdealWidth() + 304);
            const int F = juce::jmin (E, 288);
            const int bx = x + E - F;
            const int bh = juce::jmin (h - (y3 - y), 28);
            // 140 and a gap of 8 leave 140 of the 288 for the reset button, so both are equally
            // wide.
            const int mtw = juce::jmin (E, 140);
            matchTargetButton.setBounds (bx, y3, mtw, bh);
            const int gap = juce::jmin (F - mtw, 8);
            resetMeterButton.setBounds (bx + mtw + gap, y3, juce::jmax (F - mtw - gap, 0), bh);
            const int g = juce::jmin (r3 - bh, 8);
            statusLabel.setBounds (bx, y3 + bh + g, F, juce::jmax (juce::jmin (r3 - bh - g, 18), 0));
        }
        else
        {
            placeRow ({ inputEqSection }, x, y2, w, r2);
            placeRow ({ gateDynamicsSection, driveOutputSection }, x, y3, w, r3);
        }
        return;
    }

    const int v = viewControl.getSelectedIndex();
    // The part above the view control takes what the sections below do not need: 178 is 16 + 34 +
    // 128, and Strip's 322 adds a second row and its gap, 144.
    const int T = juce::jmax (v == 1 ? h - 322 : h - 178, 0);
    // Trace and graph share one area, as updateVisibility never shows both.
    pitchTrace.setBounds (x, y, w, T);
    graphEditor.setBounds (x, y, w, T);
    const int viewY = y + T + juce::jmin (h - T, 16);
    viewControl.setTopLeftPosition (x, viewY);
    const int rest = h - (viewY - y);
    const int yS = viewY + juce::jmin (rest, 34);
    const int hS = juce::jmax (h - (yS - y), 0);

    switch (v)
    {
        case 3: noteInspector.setBounds (x, yS, w, hS); break;
        case 2: placeRow ({ reverbSection, delaySection }, x, yS, w, hS); break;
        case 1:
        {
            const int first = juce::jmin (hS, 128);
            placeRow ({ inputEqSection }, x, yS, w, first);
            const int y2 = yS + first + juce::jmin (hS - first, 16);
            placeRow ({ gateDynamicsSection, deessDriveOutputSection }, x, y2, w, hS - (y2 - yS));
            break;
        }
        default: placeRow ({ keySection, correctionSection, characterSection }, x, yS, w, hS); break;
    }
}

void VeskEqEditor::refresh()
{
    if (widthLimitSection == nullptr)
        return;
    refreshArrangement();

    if (mode == Mode::Track || mode == Mode::Master)
    {
        const auto metrics = processor.readMetrics();
        bool changed = false;
        for (size_t i = 0; i < vesk::plugin::SpectrumDisplay::numBands; ++i)
            if (! (metrics.spectrum[i] == spectrum.levels[i]))
                changed = true;
        if (changed)
        {
            std::copy (metrics.spectrum.begin(), metrics.spectrum.end(), spectrum.levels.begin());
            spectrum.repaint();
        }
        if (mode == Mode::Track)
            refreshTrackMeters (metrics);
        else
            refreshMasterMeters (metrics);
    }
    else if (graphEditor.isVisible())
    {
        // Only a visible graph is refreshed; the other Vocal views pull nothing here.
        graphEditor.refreshFromDocument();
    }
}

void VeskEqEditor::refreshArrangement()
{
    const auto& info = processor.getPlayer().getInfo();
    vesk::ui::ArrangementBar::State state;
    // An error outranks a loaded arrangement, so the bar shows the error even when both are
    // reported.
    state.status = info.error.isNotEmpty() ? 2 : (info.loaded ? 1 : 0);
    state.label = info.label;
    state.error = info.error;
    state.bypassed = processor.getPlayer().isBypassed();
    arrangementBar.setState (state);

    if (info.active != arrangementBar.isVisible())
    {
        // Must come before applyMode, which reads the bar's visibility for the height and calls
        // refresh, and so this method, again. With the visibility already changed, that inner call
        // finds no difference and the recursion ends.
        arrangementBar.setVisible (info.active);
        applyMode (mode);
    }
}

juce::String VeskEqEditor::keyText (const vesk::dsp::keys::KeyReading& estimate, const juce::StringArray& keyNames)
{
    // No confidence, or NaN, means no key to show. Otherwise a confidence of 0.82 ends the text
    // with "82 %".
    if (! (estimate.confidence > 0.0f))
        return "--";
    return keyNames[estimate.tonic] + (estimate.mode == vesk::dsp::keys::Mode::minor ? " minor" : " major") + ", "
         + juce::String (juce::roundToInt (estimate.confidence * 100.0f)) + " %";
}

void VeskEqEditor::refreshTrackMeters (const VeskEqProcessor::Metrics& m)
{
    juce::StringArray keys = vesk::eq::param::keyNames;
    // The parameter's own choices are preferred, so the reading spells keys as the Key control
    // does.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterTree().getParameter (param::key)))
        keys = choice->choices;
    // Building all rows on every tick is fine, since setRows drops an unchanged table. Crest is
    // blanked by the RMS reading, not by its own value. Peak turns to the warning colour above
    // -0.5 dBFS.
    meters.setRows ({
        { "Key", keyText (processor.getKeyEstimate(), keys), false },
        { "RMS", MeterReadout::reading (m.rmsDb, "dB"), false },
        { "Peak", MeterReadout::reading (m.peakDb, "dBFS"), m.peakDb > -0.5f },
        { "Crest", m.rmsDb <= -99.9f ? juce::String ("--") : MeterReadout::reading (m.crestDb, "dB"), false },
        { "Momentary", MeterReadout::reading (m.momentaryLufs, "LUFS"), false },
        { "Short-term", MeterReadout::reading (m.shortTermLufs, "LUFS"), false },
        { "Compressor", vesk::ui::format::fixed (m.gainReductionDb, 1) + " dB", false },
    });
}

void VeskEqEditor::refreshMasterMeters (const VeskEqProcessor::Metrics& m)
{
    // The true-peak warning allows 0.1 dB over the ceiling: with a ceiling of -1.0 it starts above
    // -0.9.
    const float ceiling = parameterValue (param::limiterCeiling);
    meters.setRows ({
        { "Momentary", MeterReadout::reading (m.momentaryLufs, "LUFS"), false },
        { "Short-term", MeterReadout::reading (m.shortTermLufs, "LUFS"), false },
        { "Integrated", MeterReadout::reading (m.integratedLufs, "LUFS"), false },
        { "True peak", MeterReadout::reading (m.truePeakDb, "dBTP"), m.truePeakDb > ceiling + 0.1f },
        { "RMS", MeterReadout::reading (m.rmsDb, "dB"), false },
        { "Correlation", vesk::ui::format::fixed (m.correlation, 2), false },
        { "Glue", vesk::ui::format::fixed (m.gainReductionDb, 1) + " dB", false },
        { "Limiter", vesk::ui::format::fixed (m.limiterReductionDb, 1) + " dB", false },
    });

    juce::String status;
    // Button and text follow the same test, so a disabled button always comes with its reason. The
    // seconds are capped at 3.0 in the text.
    if (processor.canMatchTarget())
    {
        matchTargetButton.setEnabled (true);
        status = "Integrated " + MeterReadout::reading (m.integratedLufs, "LUFS") + ", target "
               + vesk::ui::format::fixed (parameterValue (param::targetLufs), 1);
    }
    else
    {
        matchTargetButton.setEnabled (false);
        status = "Needs 3 s of programme (" + vesk::ui::format::fixed (juce::jmin (m.gatedSeconds, 3.0), 1) + " s)";
    }
    statusLabel.setText (status, juce::dontSendNotification);
}
