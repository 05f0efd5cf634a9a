#pragma once

#include "brain/logic/FakeLogicSession.h"

namespace vesk::brain
{
class Session;

// The start-up's exporter for the fake session under --fake-logic, answering as
// Logic's export would: one sounding file named after each track a plug-in of
// the session is on (never the Stereo Out nor a muted fake track), at that
// plug-in's rate.
void useFakeExporter (FakeLogicSession& logic, Session& session);

// The start-up's hook for FakeLogicSession::onVeskEqInserted: registers a
// simulated instance on the new track, with the parameter layout of the first
// registered instance at its defaults, over a SilentConnection.
void registerFakeInstance (Session& session, const FakeLogicSession::Track& track);
} // namespace vesk::brain
