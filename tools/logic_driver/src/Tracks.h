#pragma once
// The project's tracks as their headers in the Tracks area show them.

#include "tools/logic_driver/src/Logic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::logic
{
struct Track
{
    std::int64_t index = 0;
    std::string name;
    std::string type;
    bool muted = false;
    bool selected = false;
    AX header;

    JsonObject json() const;
};

namespace tracks
{
std::optional<std::pair<std::int64_t, std::string>> parseHeaderDescription (const std::string& description);
std::optional<AX> headerContainer (const AX& window);
std::optional<std::string> inspectorTrackName (const AX& window);
std::optional<AX> recordEnable (const AX& header);
// The first direct child that is a check box with the given description.
std::optional<AX> checkBox (const AX& header, const std::string& description);
std::string type (const std::vector<AX>& headerChildren);
std::optional<AX> scrollArea (const AX& element);

Result<std::vector<Track>> list (const AX& window);
Result<Track> find (const std::vector<Track>& tracks, std::optional<std::int64_t> index, const std::optional<std::string>& name);
Status reveal (Context& ctx, const Track& track);
Result<Track> select (Context& ctx, const Logic& logic, const AX& window, std::int64_t index);
// The regions in a track's lane, in lane order; a region's key across two reads.
std::vector<AX> regions (const AX& window, std::int64_t index);
std::string regionKey (const AX& region);
} // namespace tracks
} // namespace vesk::logic
