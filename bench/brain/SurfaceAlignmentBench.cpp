// Placing one track of a large session on the Mackie surface: the whole
// alignment of 300 tracks with 320 strip names, against the pair tests alone
// on names normalised beforehand, which is the least the alignment must do.
#include "brain/logic/mcu/SurfaceAlignment.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
using namespace vesk::brain::mcu;

struct Session
{
    std::vector<std::string> tracks;
    std::vector<std::string> strips;
};

// Track names as a big session has them; the surface shows each cut to its
// 7-character cell, with a bus strip after every fifteenth track.
const Session& session()
{
    static const Session s = [] {
        static const char* const stems[] = { "Lead Vocal", "Background Vocals", "Kick In", "Snare Top", "Overheads",
                                             "Bass DI", "Rhythm Guitar", "Synth Pad", "Piano Left", "Strings Hi" };
        Session out;
        for (int i = 0; i < 300; ++i)
            out.tracks.push_back (std::string (stems[i % 10]) + " " + std::to_string (i / 10 + 1));
        for (std::size_t i = 0; i < out.tracks.size(); ++i)
        {
            out.strips.push_back (out.tracks[i].substr (0, 7));
            if (i % 15 == 14)
                out.strips.push_back ("Bus " + std::to_string (i / 15 + 1));
        }
        return out;
    }();
    return s;
}

void alignWholeSession (benchmark::State& state)
{
    const auto& s = session();
    for (auto _ : state)
        benchmark::DoNotOptimize (alignTrackToSurface (s.tracks, s.strips, 150));
    state.counters["pairs"] = static_cast<double> (s.tracks.size() * s.strips.size());
}
BENCHMARK (alignWholeSession);

void pairTestsAlone (benchmark::State& state)
{
    const auto& s = session();
    std::vector<std::string> tracks, strips;
    for (const auto& t : s.tracks)
        tracks.push_back (normalised (t));
    for (const auto& t : s.strips)
        strips.push_back (normalised (t));
    for (auto _ : state)
    {
        int fits = 0;
        for (const auto& t : tracks)
            for (const auto& strip : strips)
                fits += isAbbreviationOf (t, strip) ? 1 : 0;
        benchmark::DoNotOptimize (fits);
    }
    state.counters["pairs"] = static_cast<double> (tracks.size() * strips.size());
}
BENCHMARK (pairTestsAlone);
} // namespace
