/*
 * Checks instance ids against a fixed ASCII alphabet and makes new ones from random UUIDs, whose
 * dashed hexadecimal form passes that check.
 */
#include "common/InstanceId.h"

namespace vesk::ids
{
bool isValidInstanceId (const juce::String& id) noexcept
{
    const int length = id.length();
    if (length < 1 || length > 128)
        return false;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (! ok)
            return false;
    }
    return true;
}

juce::String newInstanceId()
{
    return juce::Uuid().toDashedString().toLowerCase();
}
} // namespace vesk::ids
