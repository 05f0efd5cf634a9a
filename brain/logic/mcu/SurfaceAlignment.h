#pragma once

// How the emulated surface places one of Logic's tracks on a strip: name
// matching against the 7-character cells, alignment of the whole track list with
// every name the surface shows, the real shift of a bank move, and the detector
// of a second Mackie device driven on the same ports. Callers pass the time.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::brain::mcu
{
using StripNames = std::array<std::string, 8>;

// ASCII letters and digits only, lower-cased; every other byte is dropped.
std::string normalised (std::string_view text);

// couldAbbreviate on names normalised beforehand.
bool isAbbreviationOf (const std::string& normalisedFull, const std::string& normalisedAbbreviation);

// True when the abbreviation is not empty and its characters occur in the full
// name in order (both normalised).
bool couldAbbreviate (std::string_view fullName, std::string_view abbreviation);

// 2 for the same name, 1 for a name cut or shortened to the cell, 0 otherwise.
int matchTrackName (std::string_view wanted, std::string_view shown);

// The strip that track `target` of Logic's track list must sit on, when every best
// alignment of the tracks with the surface's names places it, and on one strip only.
std::optional<int> alignTrackToSurface (const std::vector<std::string>& trackNames,
                                        const std::vector<std::string>& surfaceNames,
                                        int target);

// How many strips a bank move of `count` strips really shifted the names.
int inferShift (const StripNames& before, const StripNames& after, int direction, int count);

// Notices Logic driving a second Mackie device on the surface's ports, which makes
// the strips the surface sees unreliable.
class DuplicateSurfaceDetector
{
public:
    void noteForeignLcdWrite (std::int64_t nowMs, std::uint8_t model);
    void noteSurfaceReset (std::int64_t nowMs);
    void noteIdleNames (std::int64_t nowMs, const StripNames& names);

    bool interleaved (std::int64_t nowMs) const;
    // The advice when there is a problem, otherwise empty.
    std::string problem (std::int64_t nowMs) const;
    static const std::string& advice();

    std::int64_t lastForeignLcdWriteMs = -1;
    std::int64_t flipFlopAtMs = -1;
    std::vector<std::int64_t> resetTimesMs;
    std::deque<std::pair<std::int64_t, StripNames>> idleNames;
};
} // namespace vesk::brain::mcu
