// The parameter tools' rows and the do-no-harm guard: the request's allowance, the
// caps of set_plugin_params and the loud level of a vocal that the compressor caps use.
#include "brain/agent/ParamTools.h"

#include "brain/agent/EngineerTools.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/mix/StereoBuffer.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain
{
// Guards parameter writes with limits that depend on the request. The musician's words become an
// allowance kept in guardNow; a write's numeric values then go through applyGuardrails, which lets
// guard::capParams judge them and returns the params as given or a capped copy. Compressor changes
// on a vocal also need its loud level, which loudLevelDb measures from the recorded capture and
// caches in guardNow. beginRequest has to run before a request's writes, or they are judged by the
// previous allowance.
ParamTools::ParamTools (EngineerTools& deskToUse) : ToolUnit (deskToUse), styleTable (StyleTable::embedded()) {}

const std::vector<ToolRow<ParamTools>>& ParamTools::tools()
{
    static const std::vector<ToolRow<ParamTools>> rows {
        { "set_plugin_params", [] (ParamTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setPluginParams (a, c); } },
        { "set_mode", [] (ParamTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.setMode (a, c); } },
        { "apply_detected_key", [] (ParamTools& t, const juce::var& a, ChangeSet& c, const JobContext&) { return t.applyDetectedKey (a, c); } },
    };
    return rows;
}

void ParamTools::beginRequest (const juce::String& promptText)
{
    guardNow.allowance = guard::Allowance::from (promptText, styleTable);
}

std::optional<double> ParamTools::loudLevelDb (const Instance& instance)
{
    const auto folder = songWorkspace.folder;
    if (folder == juce::File() || ! folder.isDirectory())
        return std::nullopt;
    // The folder is part of the key so that a level measured in one song is not reused in another.
    // Only a successful measurement is stored, so a failed one is tried again on the next call.
    const auto key = folder.getFullPathName() + "|" + instance.id;
    if (const auto known = guardNow.loudLevels.find (key); known != guardNow.loudLevels.end())
        return known->second;

    juce::StringArray notes;
    const auto captures = analysis::loadSession (folder, {}, notes);
    const auto capture = std::find_if (captures.begin(), captures.end(), [&] (const auto& c) { return c.instanceId == instance.id; });
    if (capture == captures.end())
        return std::nullopt;
    const auto buffer = mix::loadStereo (*capture);

    // Blocks of a tenth of a second, 4800 samples at 48 kHz. A block of zero would stop the loop
    // below from advancing.
    const auto block = (std::size_t) (buffer.sampleRate * 0.1);
    if (block == 0 || buffer.left.size() < block)
        return std::nullopt;
    const bool mono = buffer.isMono();
    std::vector<double> levels;
    levels.reserve (buffer.left.size() / block);
    for (std::size_t start = 0; start + block <= buffer.left.size(); start += block)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + block; ++i)
        {
            const float x = mono ? buffer.left[i] : 0.5f * (buffer.left[i] + buffer.right[i]);
            sum += (double) x * (double) x;
        }
        // Mean power in dB; the 1e-12 holds a silent block at -120 instead of minus infinity.
        levels.push_back (10.0 * std::log10 (sum / (double) block + 1e-12));
    }

    const double loudest = *std::max_element (levels.begin(), levels.end());
    std::vector<double> kept;
    // Leaves out pauses: with a loudest block at -12 dB, only blocks above -42 dB count.
    for (const auto level : levels)
        if (level > loudest - 30.0)
            kept.push_back (level);
    if (kept.size() < 5)
        return std::nullopt;
    std::sort (kept.begin(), kept.end());
    // The 90th percentile with the index rounded down: of 11 blocks it takes index 9, the second
    // loudest, so one peak does not set the level.
    const double loud = kept[(std::size_t) ((double) (kept.size() - 1) * 0.9)];
    guardNow.loudLevels[key] = loud;
    return loud;
}

juce::var ParamTools::applyGuardrails (const Instance& instance, const juce::var& params, std::vector<guard::Capped>& capped)
{
    if (guardNow.takingBack)
        return params;
    auto* object = params.getDynamicObject();
    if (object == nullptr)
        return params;

    std::map<juce::String, double> requested;
    for (const auto& p : object->getProperties())
        if (const auto* spec = instance.findSpec (p.name.toString()); spec != nullptr && ! spec->isChoice())
            if (const auto parsed = spec->parse (p.value))
                requested[spec->id] = parsed->value;

    const auto role = instance.role();
    std::optional<double> loud;
    // Loading a capture is only worth it when a compressor value is being written.
    if (role == Role::Vocal && (requested.count ("compThreshold") > 0 || requested.count ("compRatio") > 0 || requested.count ("compMakeup") > 0))
        if (const auto level = loudLevelDb (instance))
        {
            double inputGain = 0.0;
            // A gain sent in the same call wins over the current one: -18 dB measured with +6
            // requested gives -12.
            if (const auto it = requested.find ("inputGain"); it != requested.end())
                inputGain = it->second;
            else if (const auto* spec = instance.findSpec ("inputGain"))
                inputGain = instance.valueOf (*spec);
            loud = *level + inputGain; // the capture is recorded before the input gain
        }

    const auto current = [&instance] (const juce::String& id) -> std::optional<double>
    {
        if (const auto* spec = instance.findSpec (id))
            return instance.valueOf (*spec);
        return std::nullopt;
    };
    capped = guard::capParams (role, requested, current, guardNow.allowance, loud);
    if (capped.empty())
        return params;

    const auto copy = object->clone(); // the caller's object stays as sent
    for (const auto& c : capped)
        copy->setProperty (c.param, c.applied);
    return juce::var (copy.get());
}
} // namespace vesk::brain
