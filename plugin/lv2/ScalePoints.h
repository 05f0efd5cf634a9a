#pragma once

#include <optional>
#include <string>

namespace vesk::lv2
{
// JUCE 7.0.5 writes each choice parameter's lv2:scalePoint values normalised to
// 0…1 while the parameter's lv2:minimum and lv2:maximum are plain (0…4 for five
// choices), so a host's menu sets the wrong choice. This gives the i-th point of
// every enumerated parameter the plain value minimum + i, as hosts read it.
// The text is returned unchanged where nothing is enumerated; nothing is
// returned, and `why` says why, when a parameter's points do not match its range.
std::optional<std::string> plainScalePoints (const std::string& ttl, std::string& why);

// JUCE writes the maintainer's homepage and mailbox even when the build gives
// none, as "<>", which a reader resolves to the file's own path. This drops
// every statement whose object is such an empty address.
std::string withoutEmptyAddresses (const std::string& ttl);
} // namespace vesk::lv2
