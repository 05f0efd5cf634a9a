#pragma once

#include "brain/Connection.h"

namespace vesk::brain
{
// A connection that drops everything sent to it: the simulated instances of the
// fake Logic mode live on one.
class SilentConnection : public Connection
{
public:
    bool send (const juce::var&) override { return true; }
};
} // namespace vesk::brain
