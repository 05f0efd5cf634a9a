#include "dsp/Keys.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp::keys
{
float correlation (const Chroma& chroma, const Chroma& profile, int rotation) noexcept
{
    double meanX = 0.0, meanY = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        meanX += chroma[(size_t) ((rotation + i) % 12)];
        meanY += profile[(size_t) i];
    }
    meanX /= 12.0;
    meanY /= 12.0;

    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double dx = chroma[(size_t) ((rotation + i) % 12)] - meanX;
        const double dy = profile[(size_t) i] - meanY;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }

    if (! (sxx > 0.0) || ! (syy > 0.0))
        return 0.0f;
    return (float) (sxy / std::sqrt (sxx * syy));
}

KeyMatch bestKey (const Chroma& chroma) noexcept
{
    KeyMatch best;
    best.correlation = -1.0f;

    for (int k = 0; k < 12; ++k)
    {
        const float major = correlation (chroma, majorProfile, k);
        if (major > best.correlation)
            best = { k, Mode::major, major, 0.0f };

        const float minor = correlation (chroma, minorProfile, k);
        if (minor > best.correlation)
            best = { k, Mode::minor, minor, 0.0f };
    }

    best.confidence = std::clamp ((best.correlation - 0.5f) / 0.4f, 0.0f, 1.0f);
    return best;
}

float marginOverRivals (const Chroma& chroma, const KeyMatch& best) noexcept
{
    float rival = -1.0f;
    for (int k = 0; k < 12; ++k)
    {
        if (! (k == best.tonic && best.mode == Mode::major))
            rival = std::max (rival, correlation (chroma, majorProfile, k));
        if (! (k == best.tonic && best.mode == Mode::minor))
            rival = std::max (rival, correlation (chroma, minorProfile, k));
    }
    return std::max (0.0f, best.correlation - rival);
}
float confidenceForMargin (double margin) noexcept
{
    return (float) std::clamp (0.4 + margin / 0.3, 0.0, 1.0);
}
} // namespace vesk::dsp::keys
