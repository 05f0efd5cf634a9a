#pragma once

namespace vesk
{
// The project version, "major.minor.patch", taken from the build's project version.
const char* versionText() noexcept;
} // namespace vesk
