#pragma once

#include <cstdint>
#include <vector>

// How much later or earlier a lead sings what a double sings: 2 ms level
// envelopes, a normalised correlation of their detail over a limited lag range,
// and an aligner that splits a long phrase whose halves disagree.
namespace vesk::brain::timing::detail
{
struct Envelope
{
    std::int64_t hop = 1;
    std::vector<float> level;
    std::vector<float> detail;
};

struct LagMeasure
{
    double lag = 0.0; // frames; positive: the second envelope is later
    double score = 0.0;
    bool atEdge = false;
};

struct Segment
{
    std::int64_t from = 0, to = 0;
    double lagSamples = 0.0;
    double score = 0.0;
    bool atEdge = false;
};

struct AlignSettings
{
    double minCorrelation = 0.4;
    double splitMs = 12.0;
};

Envelope makeEnvelope (const float* samples, std::int64_t count, double sampleRate);
LagMeasure measureLag (const std::vector<float>& first, const std::vector<float>& second, std::int64_t from, std::int64_t to, int maxLag);

class Aligner
{
public:
    Aligner (const Envelope& doubleEnvelope, const Envelope& leadEnvelope, AlignSettings settings, double sampleRate, int maxLag)
        : doubled (doubleEnvelope), lead (leadEnvelope), options (settings), rate (sampleRate), maxLagFrames (maxLag)
    {
    }

    // Appends one to four segments of [from, to) in time order.
    void align (std::int64_t from, std::int64_t to, int depth, std::vector<Segment>& segments) const;

private:
    const Envelope& doubled;
    const Envelope& lead;
    AlignSettings options;
    double rate;
    int maxLagFrames;
};
} // namespace vesk::brain::timing::detail
