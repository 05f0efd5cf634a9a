/*
 * Turns a SongModel into a tree of juce::var objects and arrays, part by part under one root.
 * Values are rounded only as they are written, so the model itself keeps full precision. Sample
 * positions of regions and spans go out as whole numbers, while bars, beats, levels and
 * confidences are cut to a fixed step. The model's notes and the instances' medianHz are not
 * written.
 */
#include "brain/analysis/AnalysisSongModel.h"

#include "brain/base/Rounding.h"

namespace vesk::brain::analysis
{
namespace
{
using Object = juce::DynamicObject;

// Takes and adlibs both pass through here as their Region base, so the two lists share the same
// keys; each caller then adds its own fields to the same object.
void writeRegion (Object& o, const SongModel::Region& r)
{
    o.setProperty ("instanceId", r.instanceId);
    o.setProperty ("track", r.track);
    // Bars are rounded to a thousandth, so the sample fields beside them are the exact position.
    o.setProperty ("startBar", roundToStep (r.startBar, 0.001));
    o.setProperty ("endBar", roundToStep (r.endBar, 0.001));
    o.setProperty ("startSample", r.startSample);
    o.setProperty ("endSample", r.endSample);
    o.setProperty ("sectionIndex", r.sectionIndex);
}
} // namespace

juce::var SongModel::toVar() const
{
    // DynamicObject is reference counted: the juce::var wrapped around it holds the reference that
    // keeps it alive, so nothing here is deleted by hand.
    auto* root = new Object();
    root->setProperty ("sampleRate", sampleRate);

    auto* tempo = new Object();
    tempo->setProperty ("bpm", bpm);
    tempo->setProperty ("timeSigNum", timeSigNum);
    tempo->setProperty ("timeSigDen", timeSigDen);
    // A tenth of a sample is kept because the error adds up over bars: at most 0.05 samples per
    // bar is at most 5 samples after 100 bars.
    tempo->setProperty ("barSamples", roundToStep (barSamples, 0.1));
    tempo->setProperty ("originSample", (juce::int64) roundHalfAway (origin));
    root->setProperty ("tempo", juce::var (tempo));

    root->setProperty ("lengthBars", lengthBars);

    auto* keyObject = new Object();
    keyObject->setProperty ("key", key.name);
    keyObject->setProperty ("scale", key.scale);
    keyObject->setProperty ("confidence", roundToStep (key.confidence, 0.01));
    keyObject->setProperty ("source", key.source);
    root->setProperty ("key", juce::var (keyObject));

    juce::Array<juce::var> sectionList;
    for (const auto& s : sections)
    {
        auto* o = new Object();
        o->setProperty ("index", s.index);
        o->setProperty ("label", s.label);
        o->setProperty ("group", s.group);
        o->setProperty ("startBar", s.startBar);
        o->setProperty ("endBar", s.endBar);
        o->setProperty ("confidence", roundToStep (s.confidence, 0.01));
        sectionList.add (juce::var (o));
    }
    // The var takes its own copy of the array, so the list must be complete before it is set.
    root->setProperty ("sections", sectionList);

    juce::Array<juce::var> takeList;
    for (const auto& t : vocalTakes)
    {
        auto* o = new Object();
        writeRegion (*o, t);
        o->setProperty ("role", t.role);
        o->setProperty ("pickupBeats", roundToStep (t.pickupBeats, 0.01));
        o->setProperty ("tailBeats", roundToStep (t.tailBeats, 0.01));
        takeList.add (juce::var (o));
    }
    root->setProperty ("vocalTakes", takeList);

    juce::Array<juce::var> activityList;
    for (const auto& span : leadActivity)
    {
        auto* o = new Object();
        o->setProperty ("startSample", span.startSample);
        o->setProperty ("endSample", span.endSample);
        activityList.add (juce::var (o));
    }
    root->setProperty ("leadActivity", activityList);

    juce::Array<juce::var> adlibList;
    for (const auto& a : adlibs)
    {
        auto* o = new Object();
        writeRegion (*o, a);
        o->setProperty ("slot", a.slot);
        o->setProperty ("rmsDb", roundToStep (a.rmsDb, 0.1));
        adlibList.add (juce::var (o));
    }
    root->setProperty ("adlibs", adlibList);

    juce::Array<juce::var> instanceList;
    for (const auto& i : instances)
    {
        auto* o = new Object();
        o->setProperty ("instanceId", i.instanceId);
        o->setProperty ("track", i.track);
        auto* content = new Object();
        content->setProperty ("class", i.contentClass);
        content->setProperty ("confidence", roundToStep (i.confidence, 0.01));
        o->setProperty ("content", juce::var (content));
        // The key is left out, not written empty, for an instance that did not come from a
        // separation.
        if (i.separatedFrom.isNotEmpty())
            o->setProperty ("separatedFrom", i.separatedFrom);
        instanceList.add (juce::var (o));
    }
    root->setProperty ("instances", instanceList);
    return juce::var (root);
}
} // namespace vesk::brain::analysis
