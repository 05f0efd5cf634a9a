#include "brain/logic/mcu/SurfaceAlignment.h"

#include <algorithm>

namespace vesk::brain::mcu
{
namespace
{
    constexpr std::int64_t interleaveWindowMs = 60000;
    constexpr std::int64_t resetWindowMs = 30000;
    constexpr std::int64_t idleWindowMs = 20000;
    constexpr int incompatible = -1000;
    constexpr std::size_t alternationLength = 6;

    bool startsWith (const std::string& text, const std::string& prefix)
    {
        return text.size() >= prefix.size() && text.compare (0, prefix.size(), prefix) == 0;
    }
} // namespace

bool isAbbreviationOf (const std::string& normalisedFull, const std::string& normalisedAbbreviation)
{
    if (normalisedAbbreviation.empty())
        return false;
    std::size_t at = 0;
    for (const char c : normalisedFull)
        if (c == normalisedAbbreviation[at] && ++at == normalisedAbbreviation.size())
            return true;
    return false;
}

std::string normalised (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (const char c : text)
    {
        if (c >= 'A' && c <= 'Z')
            out.push_back (static_cast<char> (c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back (c);
    }
    return out;
}

bool couldAbbreviate (std::string_view fullName, std::string_view abbreviation)
{
    return isAbbreviationOf (normalised (fullName), normalised (abbreviation));
}

int matchTrackName (std::string_view wanted, std::string_view shown)
{
    const auto w = normalised (wanted);
    const auto s = normalised (shown);
    if (w.empty() || s.empty())
        return 0;
    if (w == s)
        return 2;
    // Names of fewer than six characters are too short to tell a cut or a
    // shortening from another track's name.
    if (s.size() >= 6 && startsWith (w, s))
        return 1;
    if (startsWith (s, w))
        return 1;
    if (s.size() >= 6 && isAbbreviationOf (w, s))
        return 1;
    return 0;
}

std::optional<int> alignTrackToSurface (const std::vector<std::string>& trackNames,
                                        const std::vector<std::string>& surfaceNames,
                                        int target)
{
    const auto n = trackNames.size();
    const auto m = surfaceNames.size();
    if (target < 0 || static_cast<std::size_t> (target) >= n)
        return std::nullopt;
    const auto d = static_cast<std::size_t> (target);

    // Every name is normalised once and every pair scored once.
    std::vector<std::string> tracks, strips;
    tracks.reserve (n);
    strips.reserve (m);
    for (const auto& name : trackNames)
        tracks.push_back (normalised (name));
    for (const auto& name : surfaceNames)
        strips.push_back (normalised (name));

    std::vector<int> score (n * m);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < m; ++j)
            score[i * m + j] = isAbbreviationOf (tracks[i], strips[j]) ? (tracks[i] == strips[j] ? 2 : 1) : incompatible;
    const auto pair = [&] (std::size_t i, std::size_t j) { return score[i * m + j]; };

    // F[i][j]: best alignment of the first i tracks with the first j strips.
    const auto fw = m + 1;
    std::vector<int> forward ((n + 1) * fw, 0);
    const auto F = [&] (std::size_t i, std::size_t j) -> int& { return forward[i * fw + j]; };
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            F (i, j) = std::max ({ F (i - 1, j), F (i, j - 1), F (i - 1, j - 1) + pair (i - 1, j - 1) });
    const int best = F (n, m);

    // B[i][j]: best alignment of the tracks from i on with the strips from j on.
    const auto bw = m + 2;
    std::vector<int> backward ((n + 2) * bw, 0);
    const auto B = [&] (std::size_t i, std::size_t j) -> int& { return backward[i * bw + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            B (i, j) = std::max ({ B (i, j + 1), B (i + 1, j), B (i + 1, j + 1) + pair (i, j) });

    // Some best alignment leaves the track unplaced: its strip is not known.
    for (std::size_t k = 0; k <= m; ++k)
        if (F (d, k) + B (d + 1, k) == best)
            return std::nullopt;

    std::optional<int> found;
    for (std::size_t j = 0; j < m; ++j)
    {
        if (pair (d, j) == incompatible || F (d, j) + pair (d, j) + B (d + 1, j + 1) != best)
            continue;
        if (found)
            return std::nullopt;
        found = static_cast<int> (j);
    }
    return found;
}

int inferShift (const StripNames& before, const StripNames& after, int direction, int count)
{
    if (count < 2)
        return count;
    for (int i = 1; i < count && i <= 7; ++i)
    {
        bool allEqual = true, anyNamed = false;
        for (int m = 0; m <= 7 - i && allEqual; ++m)
        {
            // Moving left, the names move right on the strips; moving right, left.
            const auto& a = direction <= 0 ? before[static_cast<std::size_t> (m)] : after[static_cast<std::size_t> (m)];
            const auto& b = direction <= 0 ? after[static_cast<std::size_t> (m + i)] : before[static_cast<std::size_t> (m + i)];
            allEqual = a == b;
            anyNamed = anyNamed || ! a.empty();
        }
        if (allEqual && anyNamed)
            return i;
    }
    return count;
}

void DuplicateSurfaceDetector::noteForeignLcdWrite (std::int64_t nowMs, std::uint8_t model)
{
    if (model != 0x14)
        lastForeignLcdWriteMs = nowMs;
}

void DuplicateSurfaceDetector::noteSurfaceReset (std::int64_t nowMs)
{
    resetTimesMs.push_back (nowMs);
    std::erase_if (resetTimesMs, [nowMs] (std::int64_t t) { return nowMs - t > resetWindowMs; });
}

void DuplicateSurfaceDetector::noteIdleNames (std::int64_t nowMs, const StripNames& names)
{
    if (! idleNames.empty() && idleNames.back().second == names)
        return;
    idleNames.emplace_back (nowMs, names);
    // Entries are in time order, so the old ones are at the front. Only the last
    // six decide; older ones would only cost time while Logic streams names.
    while (! idleNames.empty() && (nowMs - idleNames.front().first > idleWindowMs || idleNames.size() > alternationLength))
        idleNames.pop_front();

    // A, B, A, B, A, B: Logic shows two banks in turn, as it does when it feeds
    // two devices on one port.
    const auto count = idleNames.size();
    if (count < alternationLength)
        return;
    const auto fromEnd = [&] (std::size_t k) -> const StripNames& { return idleNames[count - k].second; };
    if (fromEnd (1) != fromEnd (2) && fromEnd (3) == fromEnd (1) && fromEnd (4) == fromEnd (2)
        && fromEnd (5) == fromEnd (1) && fromEnd (6) == fromEnd (2))
        flipFlopAtMs = nowMs;
}

bool DuplicateSurfaceDetector::interleaved (std::int64_t nowMs) const
{
    return (lastForeignLcdWriteMs != -1 && nowMs - lastForeignLcdWriteMs <= interleaveWindowMs)
           || (flipFlopAtMs != -1 && nowMs - flipFlopAtMs <= interleaveWindowMs);
}

std::string DuplicateSurfaceDetector::problem (std::int64_t nowMs) const
{
    const auto recentResets = std::count_if (resetTimesMs.begin(), resetTimesMs.end(),
                                             [nowMs] (std::int64_t t) { return nowMs - t <= resetWindowMs; });
    if (interleaved (nowMs) || recentResets >= 3)
        return advice();
    return {};
}

const std::string& DuplicateSurfaceDetector::advice()
{
    static const std::string text =
        "Logic has two Mackie Control devices on Vesk Control; remove 'Mackie Control #2' in Logic > Control Surfaces > Setup";
    return text;
}
} // namespace vesk::brain::mcu
