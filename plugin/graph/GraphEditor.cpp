/*
 * Draws the note graph, turns mouse and keyboard input into note edits, and shows the selected
 * note in an inspector panel. Changes from the document arrive through refreshFromDocument, which
 * copies the whole state and refits the view when the analysis is a new one. Edits go the other
 * way: a method copies the edit list, alters it and hands it to commit, which updates the local
 * state, the document and the onChange callback in that order. The inspector holds no note data of
 * its own; it reads the editor's state whenever onChange fires. It also occupies that one
 * callback, so the editor has to outlive it.
 */
#include "plugin/graph/GraphEditor.h"

#include "plugin/graph/NoteProtocol.h"
#include "plugin/graph/NoteRenderer.h"
#include "plugin/tune/PitchCorrector.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/ui/Colours.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace vesk::graph
{
namespace
{
namespace colours = vesk::ui::colours;
using LookAndFeel = vesk::ui::VeskLookAndFeel;

juce::Font sized (juce::Font font, float height)
{
    return font.withHeight (height);
}

int parameterIndex (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* raw = parameters.getRawParameterValue (id);
    // Parameters are stored as floats, so the value is rounded to a whole index. An unknown id
    // gives 0.
    return raw != nullptr ? roundHalfEven (raw->load()) : 0;
}

bool sameEdits (const NoteEdits& a, const NoteEdits& b)
{
    return a == b;
}

void panel (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    auto r = bounds.toFloat();
    // One pixel smaller, then shifted by half a pixel for the outline, so a one-pixel stroke lands
    // on whole pixels: at a width of 100 its centre runs from 0.5 to 99.5.
    r.setSize (std::max (0.0f, r.getWidth() - 1.0f), std::max (0.0f, r.getHeight() - 1.0f));
    g.setColour (colours::surface);
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (colours::hairline);
    g.drawRoundedRectangle (r.translated (0.5f, 0.5f), 3.0f, 1.0f);
}

juce::Rectangle<float> outlineBox (juce::Rectangle<float> box)
{
    // Moves the outline inwards by half a pixel so that a one-pixel stroke stays inside the box.
    // The clamps keep a tiny box from getting a negative size.
    return { box.getX() + 0.5f, box.getY() + 0.5f, std::max (0.0f, box.getWidth() - 1.0f), std::max (0.0f, box.getHeight() - 1.0f) };
}
} // namespace

GraphEditor::GraphEditor (GraphDocument* doc, juce::AudioProcessorValueTreeState& params) : document (doc), parameters (params)
{
    setWantsKeyboardFocus (true);
    // The document may be null; the editor then paints a hint in place of notes.
    if (document != nullptr)
    {
        document->addChangeListener (this);
        adoptState (document->getState());
    }
}

GraphEditor::~GraphEditor()
{
    // The document would otherwise keep calling a listener that no longer exists.
    if (document != nullptr)
        document->removeChangeListener (this);
}

void GraphEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshFromDocument();
}

void GraphEditor::refreshFromDocument()
{
    // A state that arrives during a drag is skipped, so the notes do not change under the pointer.
    // The commit at the end of the drag makes AraGraphDocument send a new message, which brings
    // the state up to date.
    if (document == nullptr || dragging)
        return;
    auto next = document->getState();
    // Compares the analysis by pointer, which is enough because a result is const. Bars are left
    // out, so a change in them alone causes no repaint. This check also ends the round trip after
    // the editor's own commit.
    if (next.analysis == state.analysis && sameEdits (next.edits, state.edits) && next.status == state.status
        && next.defaultRetuneMs == state.defaultRetuneMs && next.timeOffset == state.timeOffset)
        return;
    adoptState (std::move (next));
    repaint();
    if (onChange)
        onChange();
}

void GraphEditor::adoptState (GraphState next)
{
    // Has to be worked out before the move below overwrites the old state.
    const bool newAnalysis = next.analysis != state.analysis;
    state = std::move (next);
    if (newAnalysis)
    {
        // The selection survives a new analysis if a note with the same id exists in it; otherwise
        // nothing is selected.
        if (state.analysis == nullptr || state.analysis->findNote (selectedId) == nullptr)
            selectedId = -1;
        // Comparing addresses in fitView is not enough, since a new analysis could be allocated
        // where the old one lay. Clearing the flag forces the refit.
        viewFitted = false;
        fitView();
    }
}

void GraphEditor::resized()
{
    const auto b = getLocalBounds().toFloat();
    juce::Rectangle<float> inner (b.getX() + 12.0f, b.getY() + 10.0f, std::max (b.getWidth() - 24.0f, 0.0f),
                                  std::max (b.getHeight() - 20.0f, 0.0f));
    // Leaves room on the left for the pitch labels, above for the legend and below for the time
    // labels. paint places these with its own matching offsets, so both have to change together.
    // The std::min calls let the plot shrink to nothing in a very small window.
    inner.removeFromLeft (std::min (38.0f, inner.getWidth()));
    inner.removeFromTop (std::min (18.0f, inner.getHeight()));
    inner.removeFromBottom (std::min (18.0f, inner.getHeight()));
    plot = inner;
    fitView();
}

double GraphEditor::duration() const
{
    // At least one second, which keeps the result above clampView's shortest view of 0.5 seconds
    // even for very short audio.
    return state.analysis != nullptr ? std::max ((double) state.analysis->lengthSamples / state.analysis->sampleRate, 1.0) : 1.0;
}

void GraphEditor::fitView()
{
    const auto* analysis = state.analysis.get();
    // Without a usable plot the fit is put off; resized calls this again once there is one.
    if (analysis == nullptr || plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return;
    // Fits once per analysis, so resizing the window keeps the user's zoom and position and merely
    // clamps them.
    if (! (viewFitted && fittedAnalysis == analysis))
    {
        viewFitted = true;
        fittedAnalysis = analysis;
        float lowest = 57.0f, highest = 69.0f;
        if (! analysis->notes.empty())
        {
            lowest = highest = analysis->notes.front().midi;
            for (const auto& n : analysis->notes)
            {
                lowest = std::min (lowest, n.midi);
                highest = std::max (highest, n.midi);
            }
        }
        // Leaves three semitones above and below the notes, with at least an octave in total.
        // Notes from 60 to 64 give max(10, 12) = 12, centred on 62, so the rows run from 56 to 68.
        const float span = std::max (highest - lowest + 6.0f, 12.0f);
        pitchSpan = span;
        pitchLow = (lowest + highest) / 2.0f - span / 2.0f;
        viewStart = 0.0;
        viewLength = std::min (16.0, duration());
    }
    clampView();
}

void GraphEditor::clampView()
{
    const double d = duration();
    // The length is settled first because the limit of the start depends on it. With 10 seconds of
    // audio and a view of 4, a start of 8 is pulled back to 6.
    viewLength = viewLength < 0.5 ? 0.5 : std::min (d, viewLength);
    viewStart = viewStart < 0.0 ? 0.0 : std::min (std::max (d - viewLength, 0.0), viewStart);
}

juce::String GraphEditor::describePitch (float midi)
{
    const int n = roundHalfEven (midi);
    // The distance from the nearest note in cents, so it stays within 50 either way: 60.3 gives
    // note 60 with +30, and 59.8 gives note 60 with -20.
    const int c = roundHalfEven (((double) midi - n) * 100.0);
    auto text = vesk::eq::param::noteName (n);
    if (c != 0)
        text << (c > 0 ? " +" : " -") << std::abs (c) << " c";
    return text;
}

bool GraphEditor::inScale (int note) const
{
    const int key = parameterIndex (parameters, "key");
    const int scale = parameterIndex (parameters, "scale");
    // The second modulo keeps negative notes in 0 to 11, since -1 % 12 is -1 in C++: -1 becomes
    // 11.
    return vesk::tune::isScaleNote (key, scale, ((note % 12) + 12) % 12);
}

float GraphEditor::targetOf (const Note& note) const
{
    // The pitch being dragged wins over the stored edit, so the note follows the pointer before
    // anything is committed.
    if (dragging && note.id == selectedId)
        return dragTarget;
    // An edit may change just the retune time; its target is then negative and the sung pitch
    // still applies.
    if (const auto* edit = state.edits.find (note.id); edit != nullptr && edit->targetMidi >= 0.0f)
        return edit->targetMidi;
    return note.midi;
}

float GraphEditor::xOf (std::int64_t sample) const
{
    // Reads the analysis without a check, so callers must make sure there is one.
    const double seconds = (double) sample / state.analysis->sampleRate;
    return plot.getX() + plot.getWidth() * (float) ((seconds - viewStart) / viewLength);
}

float GraphEditor::yOf (float pitch) const
{
    // Screen y grows downwards, so the pitch offset is subtracted from the bottom edge: with
    // pitchLow 56 and a span of 12, pitch 62 lies halfway up.
    return plot.getY() + plot.getHeight() - plot.getHeight() * (pitch - pitchLow) / pitchSpan;
}

juce::Rectangle<float> GraphEditor::boundsOf (const Note& note, float pitch) const
{
    const float left = xOf (note.startSample);
    // At least 3 pixels wide, so a very short note can still be seen and clicked when zoomed out.
    const float width = std::max (3.0f, xOf (note.endSample) - left);
    // 0.38 either side makes a box 0.76 semitones high, which leaves a gap between notes on
    // neighbouring rows.
    const float top = yOf (pitch + 0.38f);
    const float bottom = yOf (pitch - 0.38f);
    return { left, top, width, bottom - top };
}

juce::Rectangle<float> GraphEditor::getNoteBounds (int noteId) const
{
    if (state.analysis == nullptr)
        return {};
    if (const auto* note = state.analysis->findNote (noteId))
        return boundsOf (*note, targetOf (*note));
    return {};
}

const Note* GraphEditor::noteAtPoint (juce::Point<float> p) const
{
    if (state.analysis == nullptr)
        return nullptr;
    const Note* hit = nullptr;
    for (const auto& note : state.analysis->notes)
    {
        const auto box = boundsOf (note, targetOf (note));
        // The box is extended by 3 pixels above and below, which makes flat notes easier to hit.
        if (p.x >= box.getX() && p.x < box.getX() + box.getWidth() && p.y >= box.getY() - 3.0f
            && p.y < box.getY() - 3.0f + std::max (box.getHeight() + 6.0f, 0.0f))
            hit = &note;
    }
    return hit;
}

void GraphEditor::select (int noteId)
{
    // Selecting the same note again causes neither a repaint nor a callback.
    if (noteId == selectedId)
        return;
    selectedId = noteId;
    repaint();
    if (onChange)
        onChange();
}

float GraphEditor::effectiveRetune (const NoteEdit& edit) const
{
    // A negative retune time means that the note follows the document's default.
    return edit.retuneMs >= 0.0f ? edit.retuneMs : state.defaultRetuneMs;
}

GraphEditor::Selection GraphEditor::getSelection() const
{
    Selection s;
    s.defaultRetuneMs = state.defaultRetuneMs;
    const auto* note = state.analysis != nullptr ? state.analysis->findNote (selectedId) : nullptr;
    // Even without a selected note the result carries the default retune time; callers have to
    // check valid before using the note.
    if (note == nullptr)
        return s;
    s.valid = true;
    s.note = *note;
    const auto* edit = state.edits.find (note->id);
    s.edited = edit != nullptr;
    s.targetMidi = edit != nullptr && edit->targetMidi >= 0.0f ? edit->targetMidi : note->midi;
    s.followsDefault = edit == nullptr || edit->retuneMs < 0.0f;
    s.retuneMs = s.followsDefault ? state.defaultRetuneMs : edit->retuneMs;
    return s;
}

void GraphEditor::commit (NoteEdits edits)
{
    // Set before the document is told, so that the change message it sends back finds equal edits
    // and refreshFromDocument has nothing to do. Without a document the edits simply stay here.
    state.edits = std::move (edits);
    repaint();
    if (document != nullptr)
        document->setEdits (state.edits);
    if (onChange)
        onChange();
}

void GraphEditor::setSelectedTarget (float midi)
{
    if (state.analysis == nullptr || state.analysis->findNote (selectedId) == nullptr)
        return;
    auto edits = state.edits;
    // -1 marks a field as not set. An existing edit is copied over it, so changing the target
    // keeps the note's own retune time.
    NoteEdit edit { selectedId, -1.0f, -1.0f };
    if (const auto* existing = edits.find (selectedId))
        edit = *existing;
    // The lower bound matters: a negative target would read as "not set".
    edit.targetMidi = std::clamp (midi, 0.0f, 127.0f);
    edits.set (edit);
    commit (std::move (edits));
}

void GraphEditor::nudgeSelectedTarget (float semitones)
{
    if (state.analysis == nullptr)
        return;
    // Rounds before stepping, so nudging also brings a note onto a whole semitone: 60.4 goes up to
    // 61 and down to 59.
    if (const auto* note = state.analysis->findNote (selectedId))
        setSelectedTarget (std::round (targetOf (*note)) + semitones);
}

void GraphEditor::setSelectedRetune (float ms)
{
    if (state.analysis == nullptr || state.analysis->findNote (selectedId) == nullptr)
        return;
    auto edits = state.edits;
    NoteEdit edit { selectedId, -1.0f, -1.0f };
    if (const auto* existing = edits.find (selectedId))
        edit = *existing;
    // Any negative value is stored as -1, meaning "follow the default"; others are capped at 400,
    // the top of the inspector's knob.
    edit.retuneMs = ms < 0.0f ? -1.0f : std::min (ms, 400.0f);
    edits.set (edit);
    commit (std::move (edits));
}

void GraphEditor::resetSelected()
{
    if (selectedId == -1)
        return;
    auto edits = state.edits;
    // Removes the whole edit, so the note loses its own retune time along with its target.
    edits.remove (selectedId);
    commit (std::move (edits));
}

void GraphEditor::resetAll()
{
    commit ({});
}

void GraphEditor::snapAllToScale()
{
    if (state.analysis == nullptr)
        return;
    const int key = parameterIndex (parameters, "key");
    const int scale = parameterIndex (parameters, "scale");
    auto edits = state.edits;
    for (const auto& note : state.analysis->notes)
    {
        // The nearest scale note, searched towards the sung pitch first.
        const float target = (float) notes_wire::nearestScaleNote (note.midi, key, scale);
        const auto* existing = edits.find (note.id);
        // A note within 3 cents of its scale note stays unedited, so 60.02 with target 60 gets no
        // edit. A note that already has one receives the new target in any case and keeps its own
        // retune time.
        if (std::abs (target - note.midi) >= 0.03f || existing != nullptr)
            edits.set ({ note.id, target, existing != nullptr ? existing->retuneMs : -1.0f });
    }
    commit (std::move (edits));
}

void GraphEditor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    panel (g, bounds);
    if (plot.getWidth() < 20.0f || plot.getHeight() < 20.0f)
        return;

    g.setFont (sized (LookAndFeel::labelFont(), 12.0f));
    g.setColour (colours::textMuted);
    const auto* analysis = state.analysis.get();
    // With nothing to draw, a message takes the place of the graph: a hint when there is no
    // document, otherwise the document's status, or a fixed text if that is empty.
    if (analysis == nullptr || analysis->notes.empty())
    {
        juce::String message = state.status;
        if (document == nullptr)
            message = "Graph mode edits the notes of an audio region through ARA.\n"
                      "Use VeskEQ as an ARA extension on a region in the host to see them here.";
        else if (message.isEmpty())
            message = "Nothing to show yet.";
        g.drawFittedText (message, bounds.reduced (24), juce::Justification::centred, 3);
        return;
    }

    // Pitch rows.
    g.setFont (sized (LookAndFeel::valueFont(), 11.0f));
    // Decides how much detail fits. Notes outside the scale get a line from 9 pixels per semitone
    // and a name from 12, while scale notes are offered both at any zoom.
    const float pixelsPerSemitone = plot.getHeight() / pitchSpan;
    // Starts below the plot so the lowest label passes the spacing test. The loop goes up in
    // pitch, so y falls, and a label is skipped unless it lies 13 pixels above the last one drawn.
    float lastLabel = plot.getBottom() + 100.0f;
    for (int n = (int) std::floor (pitchLow) - 1; n <= (int) std::ceil (pitchLow + pitchSpan) + 1; ++n)
    {
        const float y = yOf ((float) n);
        if (y < plot.getY() - 0.5f || y > plot.getBottom() + 0.5f)
            continue;
        const bool scaleNote = inScale (n);
        if (scaleNote || pixelsPerSemitone >= 9.0f)
        {
            g.setColour (scaleNote ? colours::hairline.brighter (0.35f) : colours::hairline);
            g.drawHorizontalLine (roundHalfEven (y), plot.getX(), plot.getRight());
        }
        if ((scaleNote || pixelsPerSemitone >= 12.0f) && y <= lastLabel - 13.0f)
        {
            g.setColour (scaleNote ? colours::text : colours::textMuted.withAlpha (0.6f));
            g.drawText (vesk::eq::param::noteName (n),
                        juce::Rectangle<float> ((float) bounds.getX() + 12.0f, y - 7.0f, 32.0f, 14.0f),
                        juce::Justification::centredRight, false);
            lastLabel = y;
        }
    }

    // Time grid on the song timeline.
    g.setFont (sized (LookAndFeel::labelFont(), 11.0f));
    const double step = viewLength > 60.0 ? 10.0 : viewLength > 20.0 ? 5.0 : viewLength > 8.0 ? 2.0 : 1.0;
    // Starts at the first multiple of the step on the song's clock, not the source's. With an
    // offset of 6, a view start of 1.5 and a step of 2, ceil(7.5 / 2) * 2 gives 8, drawn 0.5
    // seconds into the view.
    for (double T = std::ceil ((state.timeOffset + viewStart) / step) * step; T - state.timeOffset < viewStart + viewLength; T += step)
    {
        const float x = plot.getX() + plot.getWidth() * (float) ((T - state.timeOffset - viewStart) / viewLength);
        g.setColour (colours::hairline);
        g.drawVerticalLine (roundHalfEven (x), plot.getY(), plot.getBottom());
        // Song times before zero are labelled 0:00.
        const auto s = (long long) std::floor (std::max (T, 0.0));
        g.setColour (colours::textMuted);
        g.drawText (juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2),
                    juce::Rectangle<float> (x - 24.0f, plot.getBottom() + 2.0f, 48.0f, 14.0f), juce::Justification::centred,
                    false);
    }

    // Legend, cut from the right end of its strip.
    {
        auto strip = juce::Rectangle<float> ((float) bounds.getX() + 12.0f, (float) bounds.getY() + 10.0f,
                                             std::max ((float) bounds.getWidth() - 24.0f, 0.0f), 14.0f);
        const auto font = sized (LookAndFeel::labelFont(), 11.0f);
        g.setFont (font);
        const struct
        {
            const char* text;
            juce::Colour colour;
            float weight;
        } items[] = { { "Result", colours::accent, 2.0f }, { "Detected", colours::textMuted, 1.5f } };
        for (const auto& item : items)
        {
            // The text width plus 30: a 16-pixel line sample, a gap of 6 before the text and 8 to
            // spare.
            const float width = std::min (strip.getWidth(), font.getStringWidthFloat (item.text) + 30.0f);
            // Cutting from the right puts the first item outermost, so the entries appear in
            // reverse order.
            const auto area = strip.removeFromRight (width);
            g.setColour (item.colour);
            g.fillRect (juce::Rectangle<float> (area.getX(), strip.getCentreY() - item.weight / 2.0f, 16.0f, item.weight));
            g.setColour (colours::textMuted);
            g.drawText (item.text, juce::Rectangle<float> (area.getX() + 22.0f, area.getY(), std::max (width - 22.0f, 0.0f), area.getHeight()),
                        juce::Justification::centredLeft, false);
            strip.removeFromRight (std::min (6.0f, strip.getWidth()));
        }
    }

    juce::Graphics::ScopedSaveState saved (g);
    // From here to the end of the function drawing is limited to the plot, so that notes and
    // curves reaching past the view are cut at its edge. The labels and the legend lie outside it
    // and have to be drawn before this.
    g.reduceClipRegion (plot.toNearestInt());

    // Detected pitch.
    {
        juce::Path curve;
        bool penDown = false;
        float lastX = 0.0f;
        for (const auto& p : analysis->curve)
        {
            const float x = xOf (p.sample);
            // A negative pitch marks a point without one and breaks the line. The 4 pixels of
            // margin let the line run out to the plot's edge instead of stopping short of it.
            if (x < plot.getX() - 4.0f || x > plot.getRight() + 4.0f || p.midi < 0.0f)
            {
                penDown = false;
                continue;
            }
            const float y = yOf (p.midi);
            // A jump of more than 8 pixels also starts a new piece, so that a stretch with no
            // points is not bridged by a straight line.
            if (! penDown || x > lastX + 8.0f)
                curve.startNewSubPath (x, y);
            else
                curve.lineTo (x, y);
            penDown = true;
            lastX = x;
        }
        g.setColour (colours::textMuted.withAlpha (0.8f));
        g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    for (const auto& note : analysis->notes)
    {
        const float target = targetOf (note);
        const auto box = boundsOf (note, target);
        if (box.getRight() < plot.getX() || box.getX() > plot.getRight())
            continue;
        const auto* edit = state.edits.find (note.id);
        const bool selected = note.id == selectedId;
        // An edited note also shows a faint outline at the pitch that was sung, drawn first so
        // that the moved box lies over it.
        if (edit != nullptr)
        {
            g.setColour (colours::textMuted.withAlpha (0.5f));
            g.drawRoundedRectangle (outlineBox (boundsOf (note, note.midi)), 2.0f, 1.0f);
        }
        g.setColour (edit != nullptr ? colours::accent.withAlpha (0.28f) : colours::track.withAlpha (0.7f));
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (selected ? colours::text : edit != nullptr ? colours::accent : colours::textMuted.withAlpha (0.6f));
        g.drawRoundedRectangle (outlineBox (box), 2.0f, selected ? 1.5f : 1.0f);
        if (edit != nullptr)
            paintResultCurve (g, note, *edit);
    }

    if (dragging)
    {
        g.setFont (sized (LookAndFeel::valueFont(), 12.0f));
        g.setColour (colours::text);
        g.drawText (describePitch (dragTarget), juce::Rectangle<float> (plot.getX() + 6.0f, plot.getY() + 4.0f, 120.0f, 16.0f),
                    juce::Justification::centredLeft, false);
    }
}

std::vector<std::pair<std::int64_t, float>> GraphEditor::resultCurve (const NoteAnalysis& analysis, const Note& note,
                                                                       const NoteEdit& edit, float retuneMs)
{
    const int hop = NoteRenderer::hopFor (analysis.sampleRate);
    // The correction comes as one value in cents per hop, counted from the start of the note.
    const auto cents = NoteRenderer::correctionCents (analysis, note, edit, retuneMs, hop);
    std::vector<std::pair<std::int64_t, float>> points;
    for (size_t i = 0; i < cents.size(); ++i)
    {
        // The last hop can reach past the note, so it is held on the final sample: for a note from
        // 1000 to 1900 and a hop of 512, the third point falls on 1899 and not on 2024.
        const auto sample = std::min (note.startSample + (std::int64_t) i * hop, note.endSample - 1);
        const float m = analysis.curveMidiAt (sample);
        // Cents become semitones: 60.2 with a correction of -20 gives 60.0. Points without a pitch
        // are passed on as -1, so that the caller can break the line there.
        points.emplace_back (sample, m < 0.0f ? -1.0f : m + cents[i] / 100.0f);
    }
    return points;
}

void GraphEditor::paintResultCurve (juce::Graphics& g, const Note& note, const NoteEdit& edit) const
{
    // Takes the target from targetOf, so the curve follows a drag in progress, and an edit without
    // a target of its own is drawn with the sung pitch.
    const NoteEdit effective { edit.noteId, targetOf (note), edit.retuneMs };
    juce::Path curve;
    bool penDown = false;
    for (const auto& [sample, pitch] : resultCurve (*state.analysis, note, effective, effectiveRetune (edit)))
    {
        if (pitch < 0.0f)
        {
            penDown = false;
            continue;
        }
        const float x = xOf (sample), y = yOf (pitch);
        if (penDown)
            curve.lineTo (x, y);
        else
            curve.startNewSubPath (x, y);
        penDown = true;
    }
    g.setColour (colours::accent);
    g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void GraphEditor::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    const auto* note = noteAtPoint (e.position);
    // A click on an empty spot clears the selection, which also makes mouseDrag return early.
    select (note != nullptr ? note->id : -1);
    if (note != nullptr)
    {
        // Pressing the button does not start a drag yet; mouseDrag does so once the pointer has
        // moved far enough, so a plain click commits nothing.
        dragging = false;
        const auto* edit = state.edits.find (note->id);
        dragStartTarget = dragTarget = edit != nullptr && edit->targetMidi >= 0.0f ? edit->targetMidi : note->midi;
        dragStartY = e.position.y;
    }
}

void GraphEditor::mouseDrag (const juce::MouseEvent& e)
{
    // Vertical movement below 3 pixels is taken as part of a click.
    if (selectedId == -1 || state.analysis == nullptr || std::abs (e.position.y - dragStartY) < 3.0f)
        return;
    dragging = true;
    // Pixels become semitones at the present scale. In a plot 240 pixels high with a span of 12, a
    // semitone takes 20 pixels, so moving 44 up from 60 gives 62.2. That snaps to 62 unless Alt is
    // held.
    float t = dragStartTarget + (dragStartY - e.position.y) / (plot.getHeight() / pitchSpan);
    if (! e.mods.isAltDown())
        t = std::round (t);
    // With Alt held the target still falls on whole cents.
    t = std::round (t * 100.0f) / 100.0f;
    dragTarget = std::clamp (t, 24.0f, 108.0f);
    repaint();
}

void GraphEditor::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    // Cleared before the commit, so that targetOf reads the stored edit again and
    // refreshFromDocument accepts changes.
    dragging = false;
    setSelectedTarget (dragTarget);
}

void GraphEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto* note = noteAtPoint (e.position);
    if (note == nullptr)
        return;
    select (note->id);
    resetSelected();
}

void GraphEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (state.analysis == nullptr)
        return;
    if (e.mods.isCommandDown() || e.mods.isCtrlDown())
    {
        // The time under the pointer, which stays in place while zooming. With a start of 2, a
        // length of 8 and the pointer in the middle, the anchor is 6; halving the length to 4
        // moves the start to 4, and the middle is still 6.
        const double anchor = viewStart + viewLength * (e.position.x - plot.getX()) / plot.getWidth();
        const double d = duration();
        // The exponential makes equal turns in opposite directions cancel out; a positive deltaY
        // shortens the view and so zooms in.
        double length = viewLength * std::exp (-0.8 * wheel.deltaY);
        // Limited before the start is worked out from it, or the view would slide sideways when
        // zooming at either limit.
        length = length < 0.5 ? 0.5 : std::min (d, length);
        viewStart = anchor - (anchor - viewStart) / viewLength * length;
        viewLength = length;
    }
    else
    {
        // The axis with the larger movement decides, so a vertical wheel scrolls through time as
        // well. A delta of 1 moves the view by 60 percent of its length.
        const float d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : -wheel.deltaY;
        viewStart = viewStart + d * viewLength * 0.6;
    }
    clampView();
    repaint();
}

bool GraphEditor::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets JUCE offer the key to other components, so shortcuts with modifiers,
    // and all keys while nothing is selected, pass through.
    if (selectedId == -1 || key.getModifiers().isAnyModifierKeyDown())
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        resetSelected();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        if (state.analysis != nullptr)
            if (const auto* note = state.analysis->findNote (selectedId))
                setSelectedTarget (std::round (targetOf (*note)) + (code == juce::KeyPress::upKey ? 1.0f : -1.0f));
        // Arrow keys count as handled here even if the selected note could not be found.
        return true;
    }
    return false;
}

// ---- note inspector -------------------------------------------------------------

NoteInspector::NoteInspector (GraphEditor& e) : editor (e)
{
    for (auto* b : { &nudgeDownButton, &nudgeUpButton, &resetNoteButton, &snapButton, &resetAllButton })
        addAndMakeVisible (*b);
    retuneKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    retuneKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    retuneKnob.setRange (0.0, 400.0, 1.0);
    // Puts 50 ms at the middle of the travel, so half the knob covers 0 to 50 and the other half
    // 50 to 400.
    retuneKnob.setSkewFactorFromMidPoint (50.0);
    addAndMakeVisible (retuneKnob);
    retuneCaption.setText ("Retune", juce::dontSendNotification);
    retuneCaption.setFont (vesk::ui::VeskLookAndFeel::labelFont());
    retuneCaption.setColour (juce::Label::textColourId, vesk::ui::colours::textMuted);
    retuneCaption.setJustificationType (juce::Justification::centred);
    retuneValue.setFont (vesk::ui::VeskLookAndFeel::valueFont());
    retuneValue.setJustificationType (juce::Justification::centred);
    targetLabel.setFont (vesk::ui::VeskLookAndFeel::valueFont().withHeight (15.0f));
    for (auto* l : { &retuneCaption, &retuneValue, &targetLabel })
        addAndMakeVisible (*l);
    addAndMakeVisible (followDefaultToggle);

    retuneKnob.onValueChange = [this] {
        // While updating is set, the change comes from update() and not from the user, so it must
        // not turn into an edit.
        if (! updating)
            editor.setSelectedRetune ((float) retuneKnob.getValue());
    };
    followDefaultToggle.onClick = [this] {
        // Switching the default off gives the note the knob's present value as its own; switching
        // it on stores -1.
        if (! updating)
            editor.setSelectedRetune (followDefaultToggle.getToggleState() ? -1.0f : (float) retuneKnob.getValue());
    };
    nudgeDownButton.onClick = [this] { nudge (-1.0f); };
    nudgeUpButton.onClick = [this] { nudge (1.0f); };
    resetNoteButton.onClick = [this] { editor.resetSelected(); };
    snapButton.onClick = [this] { editor.snapAllToScale(); };
    resetAllButton.onClick = [this] { editor.resetAll(); };
    editor.onChange = [this] { update(); };
    update();
}

NoteInspector::~NoteInspector()
{
    // The callback captures this, so it has to go before the inspector does.
    editor.onChange = nullptr;
}

void NoteInspector::nudge (float semitones)
{
    const auto& state = editor.getState();
    if (state.analysis == nullptr)
        return;
    const auto* note = state.analysis->findNote (editor.getSelectedId());
    if (note == nullptr)
        return;
    const auto* edit = state.edits.find (note->id);
    // Starts from the stored target and not from a drag in progress, unlike
    // GraphEditor::nudgeSelectedTarget.
    const float target = edit != nullptr && edit->targetMidi >= 0.0f ? edit->targetMidi : note->midi;
    editor.setSelectedTarget (std::round (target) + semitones);
}

void NoteInspector::update()
{
    const auto& state = editor.getState();
    const Note* note = state.analysis != nullptr ? state.analysis->findNote (editor.getSelectedId()) : nullptr;
    const NoteEdit* edit = note != nullptr ? state.edits.find (note->id) : nullptr;
    const bool active = note != nullptr;
    float target = 0.0f, retune = 0.0f;
    bool follows = true;
    if (active)
    {
        target = edit != nullptr && edit->targetMidi >= 0.0f ? edit->targetMidi : note->midi;
        follows = edit == nullptr || edit->retuneMs < 0.0f;
        retune = follows ? state.defaultRetuneMs : edit->retuneMs;
    }

    // The former value is put back at the end, so a nested call does not clear the flag while an
    // outer one is still at work.
    const bool was = updating;
    updating = true;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &nudgeDownButton, &nudgeUpButton, &retuneKnob,
                                                                        &followDefaultToggle, &retuneCaption, &retuneValue })
        c->setEnabled (active);
    // Available only when the note has an edit to remove.
    resetNoteButton.setEnabled (active && edit != nullptr);
    resetAllButton.setEnabled (! state.edits.edits.empty());
    snapButton.setEnabled (state.analysis != nullptr && ! state.analysis->notes.empty());
    if (active)
    {
        targetLabel.setText ("Target " + GraphEditor::describePitch (target), juce::dontSendNotification);
        // Set without notification, since showing a value must not call back into the editor. With
        // no note selected the knob keeps its last position and is merely disabled.
        retuneKnob.setValue (retune, juce::dontSendNotification);
        followDefaultToggle.setToggleState (follows, juce::dontSendNotification);
        retuneValue.setText (juce::String ((int) std::nearbyint (retune)) + " ms", juce::dontSendNotification);
    }
    else
    {
        targetLabel.setText ({}, juce::dontSendNotification);
        retuneValue.setText ({}, juce::dontSendNotification);
    }
    updating = was;
    repaint();
}

void NoteInspector::resized()
{
    const auto b = getLocalBounds();
    auto inner = juce::Rectangle<int> (b.getX() + 14, b.getY() + 12, std::max (0, b.getWidth() - 28), std::max (0, b.getHeight() - 24));
    inner.removeFromTop (std::min (16, inner.getHeight()));
    const int top = b.getY() + 28;
    auto columns = juce::Rectangle<int> (inner.getX(), top, inner.getWidth(), std::max (0, inner.getBottom() - top));

    // Cuts a piece off the left of the rectangle passed in and changes that rectangle, so the
    // order of the calls is the layout. Taking no more than is left makes columns shrink to
    // nothing in a narrow panel; a call whose result is ignored makes a gap.
    auto take = [] (juce::Rectangle<int>& from, int width) { return from.removeFromLeft (std::min (width, from.getWidth())); };
    auto c1 = take (columns, 230);
    targetLabel.setBounds (c1.withHeight (std::min (22, c1.getHeight())));
    // The buttons stand on the bottom 26 pixels of the column, or start at its top if it is lower
    // than that.
    auto buttons = c1.withTop (std::max (c1.getY(), c1.getBottom() - 26));
    nudgeDownButton.setBounds (take (buttons, 70));
    take (buttons, 8);
    nudgeUpButton.setBounds (take (buttons, 70));

    take (columns, 16);
    auto c2 = take (columns, 112);
    retuneCaption.setBounds (c2.withHeight (std::min (14, c2.getHeight())));
    const auto cell = juce::Rectangle<int> (c2.getX(), c2.getY() + 14, c2.getWidth(), std::max (0, std::min (50, c2.getHeight() - 14)));
    // Centred in its cell: with the full column width of 112 the knob starts (112 - 50) / 2 = 31
    // pixels in.
    retuneKnob.setBounds (cell.getX() + (cell.getWidth() - 50) / 2, cell.getY() + (cell.getHeight() - 50) / 2, std::min (50, cell.getWidth()),
                          std::min (50, cell.getHeight()));
    retuneValue.setBounds (c2.getX(), cell.getBottom(), c2.getWidth(), std::max (0, std::min (16, c2.getBottom() - cell.getBottom())));

    auto c3 = take (columns, 170);
    followDefaultToggle.setBounds (c3.getX(), top + 4, c3.getWidth(), std::min (22, std::max (0, c3.getBottom() - top - 4)));

    // Measured from the panel's right edge, independently of the columns taken from the left.
    auto right = juce::Rectangle<int> (std::max (inner.getX(), inner.getRight() - 150), top, std::min (150, inner.getWidth()),
                                       std::max (0, inner.getBottom() - top));
    for (auto* button : { &resetNoteButton, &snapButton, &resetAllButton })
    {
        // Each button takes 26 pixels and a gap of 6, until the height runs out and the rest get
        // none.
        button->setBounds (right.removeFromTop (std::min (26, right.getHeight())));
        right.removeFromTop (std::min (6, right.getHeight()));
    }
}

juce::Rectangle<int> NoteInspector::getHintBounds() const
{
    // The hint stands where the target and the note's lines stand once a note
    // is selected, and ends a gap above the nudge buttons.
    const auto b = getLocalBounds();
    const int top = b.getY() + 28;
    // Relies on the position resized() gave the nudge button, so it is meaningful only after a
    // layout. The outer std::max keeps the height from going negative.
    const int bottom = std::max (top, std::min (b.getBottom() - 12, nudgeDownButton.getY() - 8));
    return { b.getX() + 14, top, std::max (0, std::min (216, b.getWidth() - 28)), bottom - top };
}

void NoteInspector::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    panel (g, b);
    g.setFont (vesk::ui::VeskLookAndFeel::captionFont());
    g.setColour (vesk::ui::colours::textMuted);
    g.drawText ("NOTE", juce::Rectangle<int> (b.getX() + 14, b.getY() + 12, std::max (0, b.getWidth() - 28), std::min (12, std::max (0, b.getHeight() - 12))),
                juce::Justification::centredLeft, false);

    g.setFont (sized (vesk::ui::VeskLookAndFeel::labelFont(), 12.0f));
    // The height left after 50 pixels above the note's two lines and 12 below them. The lines
    // share up to 22 of it, the first being served first: a panel 80 high leaves 18, split into 11
    // and 7.
    const int A = std::max (b.getHeight() - 62, 0);
    const int W = std::min (b.getWidth() - 28, 230);
    const auto& state = editor.getState();
    const Note* note = state.analysis != nullptr ? state.analysis->findNote (editor.getSelectedId()) : nullptr;
    if (note != nullptr)
    {
        const int h1 = std::min (A, 11);
        const double seconds = (double) (note->endSample - note->startSample) / state.analysis->sampleRate;
        g.drawText ("Sung " + GraphEditor::describePitch (note->midi) + ", " + juce::String (seconds, 2) + " s",
                    juce::Rectangle<int> (b.getX() + 14, b.getY() + 50, std::max (W, 0), h1), juce::Justification::centredLeft, false);
        // A vibrato rate of 0 means that none was found. Drift is mentioned only from 3 cents per
        // second in either direction.
        juce::String second = note->vibratoRateHz > 0.0f
                                  ? "Vibrato " + juce::String (note->vibratoRateHz, 1) + " Hz, " + juce::String ((int) std::nearbyint (note->vibratoDepthCents)) + " c"
                                  : juce::String ("No vibrato");
        if (std::abs (note->driftCentsPerSecond) >= 3.0f)
            second << ", drift " << (int) std::round (note->driftCentsPerSecond) << " c/s";
        g.drawText (second, juce::Rectangle<int> (b.getX() + 14, b.getY() + 50 + h1, std::max (W, 0), std::max (0, std::min (std::min (A, 22) - h1, 11))),
                    juce::Justification::centredLeft, false);
    }
    else
    {
        g.drawFittedText ("Select a note. Drag it up or down to move it, double-click to put it back.", getHintBounds(),
                          juce::Justification::topLeft, 3);
    }
}
} // namespace vesk::graph
