#include "common/Secure.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace vesk::secure
{
std::optional<juce::MemoryBlock> randomBytes (size_t count)
{
    juce::MemoryBlock block (count, false);
    auto* p = static_cast<char*> (block.getData());
    size_t got = 0;
    while (got < count)
    {
        const auto n = ::getrandom (p + got, count - got, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        got += static_cast<size_t> (n);
    }
    return block;
}

juce::String randomHex (size_t count)
{
    const auto bytes = randomBytes (count);
    if (! bytes)
        return {};
    return juce::String::toHexString (bytes->getData(), static_cast<int> (bytes->getSize()), 0).toLowerCase();
}

bool constantTimeEquals (const juce::String& a, const juce::String& b) noexcept
{
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    const size_t lx = std::strlen (x);
    const size_t ly = std::strlen (y);
    unsigned char diff = lx == ly ? 0 : 1;
    const size_t n = lx < ly ? lx : ly;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char> (x[i] ^ y[i]);
    return diff == 0;
}
} // namespace vesk::secure
