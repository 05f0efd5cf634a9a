#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

// How loud each vocal of a song's stack should sit against the beat and against
// the leads, planned on 100 ms K-weighted block energies that share one grid.
namespace vesk::brain::balance
{
enum class Kind
{
    Lead = 0,
    Double = 1,
    Adlib = 2
};

const char* kindName (Kind kind) noexcept;
std::optional<Kind> parseKind (const juce::String& text);

struct Vocal
{
    juce::String instanceId;
    juce::String trackName;
    Kind kind = Kind::Lead;
    std::vector<double> blocks; // index = block number on the host timeline
    double minGainDb = -15.0;
    double maxGainDb = 15.0;
};

struct Override
{
    std::optional<Kind> kind;
    std::optional<double> overBeatDb;
    std::optional<double> underLeadDb; // 0 or less lets an adlib be louder than the lead
};

struct Config
{
    double leadOverBeatDb = 1.5;
    double doubleUnderLeadDb = 4.0;
    double adlibUnderLeadDb = 6.0;
    double maxMoveDb = 15.0;
    double sampleRate = 44100.0;
    double barSamples = 0.0; // 0: no tempo, the whole song is one bar
    std::map<juce::String, Override> overrides; // keyed by lower-case, trimmed track name

    bool adlibsMayBeLouder (const Override* override) const noexcept;
};

struct Activity
{
    std::vector<bool> active;
    std::size_t count = 0;
    double meanEnergy = 0.0;
};

struct Result
{
    std::size_t index = 0;
    Kind kind = Kind::Lead;
    bool usable = false;
    juce::String note;
    double activeSeconds = 0.0;
    double vocalLufs = -100.0;
    double beatLufs = -100.0;
    double overBeatDb = 0.0;
    double targetOverBeatDb = 0.0;
    double afterOverBeatDb = 0.0;
    double gainDb = 0.0;
    bool limited = false;
    juce::String reference;
    std::optional<double> underLeadBeforeDb;
    std::optional<double> underLeadAfterDb;
    int sharedBars = 0;
    std::optional<double> closestBeforeDb;
    std::optional<double> closestAfterDb;
};

struct StackLevel
{
    std::size_t lead = 0;
    double beforeDb = 0.0;
    double targetDb = 0.0;
    double afterDb = 0.0;
};

struct Plan
{
    std::vector<Result> results;
    std::vector<StackLevel> stacks;
    std::optional<double> stackOverBeatBeforeDb;
    std::optional<double> stackOverBeatAfterDb;
    juce::String note;
    int rounds = 0; // solve rounds used, 0 when there was nothing to solve
};

struct Problem
{
    juce::String track;
    bool stack = false;
    juce::String text;
};

// Gated activity of a block series: above -70 LUFS and above the gated mean - 15 LU.
Activity activityOf (const std::vector<double>& blocks);
std::vector<bool> activeBlocks (const std::vector<double>& blocks);

Plan plan (const std::vector<Vocal>& vocals, const std::vector<double>& beat, const Config& config);

// What is still clearly wrong in a plan of the mix as it now is.
std::vector<Problem> problemsIn (const Plan& plan, const std::vector<Vocal>& vocals, const Config& config);
} // namespace vesk::brain::balance
