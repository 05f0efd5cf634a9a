#pragma once
// Waiting until the musician has left keyboard and mouse alone, and the
// progress lines that tell the brain why nothing happens meanwhile.

#include "tools/logic_driver/src/Context.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk::logic
{
namespace musician
{
struct LastInput
{
    double seconds;
    InputKind input;
};

const std::vector<int>& pointerEvents();
const std::vector<int>& keyboardEvents();

// Remembers the driver's own events, so they are not taken for the musician's.
void notePosted (Context& ctx, const std::vector<int>& eventTypes);
LastInput lastInput (Context& ctx);
bool pointerUsed (Context& ctx, double withinSeconds);
double maxWait (Context& ctx);
// True when it had to wait; fails with "user-busy" when the musician keeps going.
Result<bool> waitUntilIdle (Context& ctx);
} // namespace musician

namespace progress
{
void waitingForMusician (Context& ctx, InputKind input);
void textEntry (Context& ctx, const std::string& field, const std::string& via, const std::optional<std::string>& reason);
} // namespace progress
} // namespace vesk::logic
