#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// What the model client needs of the signed-in musician: whether a session is
// held, an id token (renewed when forced or close to expiry) and the address
// of the generate proxy.
class ProxyCredentials
{
public:
    virtual ~ProxyCredentials() = default;
    virtual bool hasSession() const = 0;
    virtual juce::String idToken (bool force) = 0;
    virtual juce::String generateUrl() const = 0;
};
} // namespace vesk::brain
