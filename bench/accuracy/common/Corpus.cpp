/*
 * Describes the rendered material: which half a file belongs to, where its beats and bars fall,
 * where the cache folder lies and how the list of cases is stored. Beat and bar times are not
 * stored but worked out from a case's tempo and first positions whenever they are asked for.
 * writeManifest and readManifest share one fixed column order and must change together.
 */
#include "bench/accuracy/common/Corpus.h"

#include <algorithm>
#include <cmath>

namespace vesk::accuracy
{
// These names are stored as well as printed: they are part of the baseline's keys and of the
// manifest, where readManifest takes anything but "TUNE" as held out. Renaming one leaves stored
// rows unmatched.
const char* nameOf (Half half)
{
    return half == Half::tune ? "TUNE" : "HELD-OUT";
}

const char* nameOf (Family family)
{
    switch (family)
    {
        case Family::generalMidi: return "General MIDI";
        case Family::physicalModel: return "physical model";
        case Family::fm: return "FM";
        case Family::multiSampled: return "multi-sampled";
        case Family::voice: return "voice";
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new family lacks a name.
    return "?";
}

const std::vector<Family>& allFamilies()
{
    // Built on the first call and shared by reference. A new family has to be added here by hand.
    static const std::vector<Family> all { Family::generalMidi, Family::physicalModel, Family::fm, Family::multiSampled, Family::voice };
    return all;
}

Half halfOfPosition (int position)
{
    return position % 2 == 0 ? Half::tune : Half::heldOut;
}

Half halfOfFile (const juce::File& file)
{
    auto files = file.getParentDirectory().findChildFiles (juce::File::findFiles, false);
    // The order in which a folder is listed is not guaranteed, so it is sorted to give the same
    // split on every machine. Adding or removing a file moves each later one to the other half.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    // A file not found in its folder has index -1, which is raised to 0 and so lands in the tune
    // half.
    return halfOfPosition (std::max (0, files.indexOf (file)));
}

std::vector<double> Case::beatTimes() const
{
    std::vector<double> out;
    if (! hasPulse())
        return out;
    const double beat = 60.0 / bpm;
    // A beat within the last 50 ms is left out. At 120 bpm from 0 in a 2 s render, the beats are
    // 0, 0.5, 1 and 1.5.
    for (double t = firstBeat; t < seconds - 0.05; t += beat)
        out.push_back (t);
    return out;
}

std::vector<double> Case::downbeatTimes() const
{
    std::vector<double> out;
    if (! hasPulse())
        return out;
    const double bar = 60.0 / bpm * beatsPerBar;
    double t = firstDownbeat;
    // Steps over bars that begin before the music does: at 120 bpm in 4/4, with firstDownbeat -1.5
    // and firstBeat 0, the first downbeat listed is 0.5. The 10 ms of slack keeps a downbeat that
    // falls on the first beat from being skipped through rounding.
    while (t < firstBeat - 0.01)
        t += bar;
    for (; t < seconds - 0.05; t += bar)
        out.push_back (t);
    return out;
}

// The MuseScore General's larger and lossless editions are left out (the small
// one's samples), as is Fluid's GS edition (the GM one's).
const std::vector<SoundFont>& generalMidiSoundFonts()
{
    static const std::vector<SoundFont> all {
        { "/usr/share/sounds/sf2/FluidR3_GM.sf2", Half::tune, true },
        { "/usr/share/sounds/sf2/TimGM6mb.sf2", Half::tune, false },
        { "/usr/share/sounds/sf3/MuseScore_General.sf3", Half::heldOut, true },
        { "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", Half::heldOut, false },
        { "/usr/share/sounds/sf2/sf_GMbank.sf2", Half::heldOut, false },
        { "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2", Half::heldOut, false },
    };
    return all;
}

juce::File corpusFolder (const juce::String& option)
{
    // A relative option counts from the working directory, and an absolute one is taken as it is.
    if (option.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (option);
    const auto cache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules ask.
    const auto base = cache.isNotEmpty() && juce::File::isAbsolutePath (cache)
                          ? juce::File (cache)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    return base.getChildFile ("VeskEQ").getChildFile ("accuracy");
}

namespace
{
constexpr const char* heading = "id\tgroup\thalf\tsource\ttonic\tminor\tdrums\tbpm\tbeatsPerBar\tfirstBeat\tfirstDownbeat\tseconds";
}

bool writeManifest (const juce::File& file, const std::vector<Case>& cases)
{
    juce::String text (heading);
    text << "\n";
    // Texts are written without escaping, so they must hold no tab or line break. Numbers are
    // rounded to 4 or 5 decimals, and beat times worked out after reading can differ slightly from
    // those of the original case.
    for (const auto& c : cases)
        text << c.id << "\t" << c.group << "\t" << nameOf (c.half) << "\t" << c.source << "\t" << c.tonic << "\t" << (c.minor ? 1 : 0)
             << "\t" << c.drums << "\t" << juce::String (c.bpm, 4) << "\t" << c.beatsPerBar << "\t" << juce::String (c.firstBeat, 5)
             << "\t" << juce::String (c.firstDownbeat, 5) << "\t" << juce::String (c.seconds, 4) << "\n";
    return file.replaceWithText (text);
}

std::vector<Case> readManifest (const juce::File& file)
{
    std::vector<Case> out;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // The heading line is skipped without being checked. A missing file loads as empty text and
    // gives no cases.
    for (int i = 1; i < lines.size(); ++i)
    {
        juce::StringArray f;
        f.addTokens (lines[i], "\t", {});
        // Blank and short lines are passed over, and fields past the twelfth are ignored.
        if (f.size() < 12)
            continue;
        Case c;
        c.id = f[0];
        c.group = f[1];
        c.half = f[2] == "TUNE" ? Half::tune : Half::heldOut;
        c.source = f[3];
        c.tonic = f[4].getIntValue();
        c.minor = f[5] == "1";
        c.drums = f[6];
        c.bpm = f[7].getDoubleValue();
        c.beatsPerBar = f[8].getIntValue();
        c.firstBeat = f[9].getDoubleValue();
        c.firstDownbeat = f[10].getDoubleValue();
        c.seconds = f[11].getDoubleValue();
        out.push_back (c);
    }
    return out;
}
} // namespace vesk::accuracy
