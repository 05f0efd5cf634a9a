/*
 * Declares the tables of known alerts and blocking windows and the functions that act on them. A
 * Known row ties a phrase to the button that answers it: match picks the row, button finds the
 * element, and dismiss does both for each open alert.
 */
#pragma once
// The DAW's known alerts, answered by their text, and the windows that get
// in the way of driving it.

#include "tools/logic_driver/src/Logic.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::logic::alerts
{
struct Known
{
    std::string name;
    // A lowercase phrase, searched for anywhere in the lowercased alert text.
    std::string match;
    std::string button;
    // When set, decides by button title in place of `button`.
    std::function<bool (const std::string&)> accepts;
};

struct KnownWindow
{
    std::string name;
    // The whole window title, in lowercase.
    std::string title;
};

struct OpenWindow
{
    KnownWindow known;
    AX window;
};

struct Dismissed
{
    // Row names of the alerts whose button was pressed.
    std::vector<std::string> handled;
    // Full texts of the alerts left unanswered.
    std::vector<std::string> unknown;
};

const std::vector<Known>& known();
const Known& autoSaveRecovery();
const Known& missingAudio();
const std::vector<KnownWindow>& blockingWindows();

std::string text (const AX& alert);
std::optional<Known> match (const std::string& text, const std::optional<std::set<std::string>>& only, bool skipMissingAudio);
std::optional<AX> button (const Known& row, const AX& alert);
std::optional<AX> button (const std::string& title, const AX& alert);
Dismissed dismiss (Context& ctx, const Logic& logic, const std::optional<std::set<std::string>>& only, bool skipMissingAudio);
std::vector<OpenWindow> openBlockingWindows (const Logic& logic);
std::vector<std::string> closeBlockingWindows (Context& ctx, const Logic& logic);
std::optional<AX> saveSheet (const Logic& logic);
} // namespace vesk::logic::alerts
