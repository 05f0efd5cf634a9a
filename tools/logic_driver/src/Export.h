#pragma once
// The DAW's "All Tracks as Audio Files" export dialog: finding, setting up,
// pointing at a folder and cancelling it, and the wait for its files.

#include "tools/logic_driver/src/Context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::logic::export_dialog
{
// The dialog: a sheet of the project window or another window of the DAW
// (never an alert) that holds a default button.
std::optional<AX> find (const Logic& logic, const AX& projectWindow);
std::optional<AX> defaultButton (const AX& element);
Result<std::optional<AX>> open (Context& ctx, const Logic& logic, const AX& projectWindow);
// Closes an open dialog by its Cancel button, else Escape; never fails.
void cancel (Context& ctx, const Logic& logic, const AX& projectWindow);

// The dialog's settings: plug-ins bypassed, automation off, WAV, the widest
// bit depth offered, normalising off. Answers what it set.
Result<JsonObject> configure (Context& ctx, const AX& dialog);
Status chooseFolder (Context& ctx, const std::string& folder, const Logic& logic, const AX& dialog);

std::string words (const AX& element);
std::optional<AX> checkbox (const AX& dialog, const std::string& word);
Status setCheckbox (Context& ctx, const AX& box, bool on);
std::vector<AX> openMenuItems (const AX& popup);
Result<std::vector<std::string>> itemTitles (Context& ctx, const AX& popup);
// The popup's first title holding one of `among` (earlier wanted texts win),
// chosen; none when it offers none of them.
Result<std::optional<std::string>> choose (Context& ctx, const AX& popup, const std::vector<std::string>& among);

// Whether a window shows an export or bounce at work.
bool isProgress (const AX& window);
// The folder's .wav files once four polls in a row saw the same sizes with no
// export at work; "name" and "bytes" each, in code-point order.
Result<JsonArray> awaitFiles (Context& ctx, const Logic& logic, const AX& projectWindow, const std::string& folder,
                              std::int64_t timeout);
} // namespace vesk::logic::export_dialog
