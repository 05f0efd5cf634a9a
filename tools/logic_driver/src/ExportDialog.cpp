// The export dialog's check boxes, popups and Go to Folder sheet, found by
// role and words rather than position.

#include "tools/logic_driver/src/Export.h"
#include "tools/logic_driver/src/Input.h"
#include "tools/logic_driver/src/Text.h"

namespace vesk::logic::export_dialog
{
namespace
{
const std::string step = "export-tracks";
constexpr int escapeKey = 53;
constexpr int gKey = 5;

// Any value other than "1", an empty one included, counts as off.
bool isOn (const AX& box) { return box.stringValue() == "1"; }

bool hasRole (const AX& element, const char* role) { return element.textOrEmpty ("AXRole") == role; }

std::vector<std::string> titlesOf (const std::vector<AX>& items)
{
    std::vector<std::string> titles;
    for (const auto& item : items)
        titles.push_back (item.textOrEmpty ("AXTitle"));
    return titles;
}

// The test receives each title in lower case, so the texts it compares with must be lower case
// too.
bool anyTitle (const std::vector<std::string>& titles, const std::function<bool (const std::string&)>& test)
{
    for (const auto& title : titles)
        if (test (lower (title)))
            return true;
    return false;
}

// One complete try at choosing the folder: bring the DAW forward, check that the dialog is still
// there, open the Go to Folder sheet with Command-Shift-G, enter the path and wait for the sheet
// to close. It keeps no state between tries, so chooseFolder can simply call it again.
Status folderAttempt (Context& ctx, const std::string& folder, const Logic& logic, const AX& dialog)
{
    VESK_TRY (Logic::activate (ctx, logic));
    if (! dialog.frame() || dialog.textOrEmpty ("AXRole") != "AXWindow")
        return driverError (step, "the export dialog closed before the folder could be chosen");
    VESK_TRY (input::pressWhenIdle (ctx, gKey, event::commandFlag | event::shiftFlag));
    // Searches afresh on every call, because the same lookup must tell when the field appears,
    // whether it is still there during entry, and when it has gone.
    const auto pathField = [&] {
        return dialog.find (10, 6000, [] (const AX& e) { return e.textOrEmpty ("AXIdentifier") == "PathTextField"; });
    };
    VESK_TRY_VALUE (field, poll (ctx, 3.0, 0.1, pathField));
    if (! field)
        return driverError (step, "Go to Folder sheet did not appear in the export dialog");
    VESK_TRY (text_entry::fill (ctx, folder, field, "export folder", [&] { return pathField().has_value(); },
                                text_entry::keystrokes (ctx, folder, logic, step), 0.5, text_entry::progressReport (ctx)));
    // The sheet's closing is the sign that the path was accepted, so success waits for the field
    // to disappear.
    VESK_TRY_VALUE (closed, poll (ctx, 4.0, 0.1, [&]() -> std::optional<bool> {
                        if (! pathField())
                            return true;
                        return std::nullopt;
                    }));
    if (! closed)
        return driverError (step, "the Go to Folder sheet did not close for " + folder);
    return success();
}
} // namespace

// Joins title, description and value in lower case, so a search finds a word whichever of them
// holds it. The text searched for must be lower case as well.
std::string words (const AX& element)
{
    return lower (element.textOrEmpty ("AXTitle") + " " + element.textOrEmpty ("AXDescription") + " " + element.stringValue());
}

// Answers the first check box whose words contain `word`, ignoring case; a part of the label such
// as "bypass effect" is enough.
std::optional<AX> checkbox (const AX& dialog, const std::string& word)
{
    const auto wanted = lower (word);
    return dialog.find (8, 6000, [&] (const AX& e) {
        return hasRole (e, "AXCheckBox") && words (e).find (wanted) != std::string::npos;
    });
}

// A box already in the wanted state is left alone, since pressing it would switch it the wrong
// way. Otherwise the press counts as done only when the box reads back as wanted.
Status setCheckbox (Context& ctx, const AX& box, bool on)
{
    if (isOn (box) == on)
        return success();
    VESK_TRY_VALUE (set, input::pressOrClick (ctx, box, 1.0, 1.5, [&] { return isOn (box) == on; }));
    if (set)
        return success();
    return driverError (step, "could not set the \"" + box.textOrEmpty ("AXTitle") + "\" checkbox to " + (on ? "on" : "off"));
}

// Empty both when no menu is open and when the open menu has no items, so the callers use an empty
// answer to mean "not open".
std::vector<AX> openMenuItems (const AX& popup)
{
    const auto menu = popup.firstChild ([] (const AX& c) { return hasRole (c, "AXMenu"); });
    std::vector<AX> items;
    if (menu)
        for (const auto& child : menu->children())
            if (hasRole (child, "AXMenuItem"))
                items.push_back (child);
    return items;
}

// Reads a popup's choices by opening it, collecting the items and closing it again with Escape,
// without choosing anything.
Result<std::vector<std::string>> itemTitles (Context& ctx, const AX& popup)
{
    // A menu that is already open is read as it stands and stays open.
    if (const auto items = openMenuItems (popup); ! items.empty())
        return titlesOf (items);
    (void) popup.perform ("AXPress");
    VESK_TRY_VALUE (opened, poll (ctx, 1.5, 0.1, [&]() -> std::optional<std::vector<AX>> {
                        auto items = openMenuItems (popup);
                        if (items.empty())
                            return std::nullopt;
                        return items;
                    }));
    // A popup that does not open answers an empty list instead of an error, so configure can go on
    // to the next popup.
    if (! opened)
        return std::vector<std::string> {};
    VESK_TRY (input::pressWhenIdle (ctx, escapeKey, 0));
    // A menu that stays open is no failure.
    VESK_TRY (poll (ctx, 1.0, 0.1, [&]() -> std::optional<bool> {
        if (openMenuItems (popup).empty())
            return true;
        return std::nullopt;
    }));
    return titlesOf (*opened);
}

Result<std::optional<std::string>> choose (Context& ctx, const AX& popup, const std::vector<std::string>& among)
{
    using Answer = std::optional<std::string>;
    VESK_TRY_VALUE (titles, itemTitles (ctx, popup));
    if (ctx.platform.environment.get ("VESKEQ_DRIVER_DEBUG"))
        ctx.platform.output.writeError ("popup " + popup.textOrEmpty ("AXIdentifier") + " value=" + popup.stringValue()
                                        + " items=" + quotedList (titles) + "\n");
    Answer target;
    // Wanted texts are the outer loop, so their order decides and not the menu's. With "32" before
    // "24", a menu of "16 Bit", "24 Bit", "32 Bit Float" gives "32 Bit Float"; without that last
    // item, "24" matches and gives "24 Bit".
    for (const auto& wanted : among)
    {
        for (const auto& title : titles)
            if (lower (title).find (lower (wanted)) != std::string::npos)
            {
                target = title;
                break;
            }
        if (target)
            break;
    }
    // Offering none of the texts is an answer, not a failure; the caller decides whether the
    // setting was required.
    if (! target)
        return Answer {};
    // A popup that already shows the target is not opened again. This compares the whole text, so
    // a longer title that merely contains the target does not count.
    const auto lowered = lower (*target);
    if (lower (popup.stringValue()) == lowered || lower (popup.textOrEmpty ("AXTitle")) == lowered)
        return target;

    (void) popup.perform ("AXPress");
    // The menu has to open a second time, as itemTitles normally closed it after reading. The
    // items are looked up again and matched by the exact title found before.
    VESK_TRY_VALUE (item, poll (ctx, 1.5, 0.1, [&]() -> std::optional<AX> {
                        for (const auto& candidate : openMenuItems (popup))
                            if (candidate.text ("AXTitle") == target)
                                return candidate;
                        return std::nullopt;
                    }));
    if (! item)
    {
        // Closes the menu before failing, so it does not stay open over the dialog.
        VESK_TRY (input::pressWhenIdle (ctx, escapeKey, 0));
        return driverError (step, "the \"" + *target + "\" item did not appear in the export dialog's menu");
    }
    (void) item->perform ("AXPress");
    // Reads the popup back to confirm the choice. Containing the target is enough here, because
    // value and title are joined into one text.
    VESK_TRY_VALUE (shown, poll (ctx, 1.5, 0.1, [&]() -> std::optional<bool> {
                        if (lower (popup.stringValue() + popup.textOrEmpty ("AXTitle")).find (lowered) != std::string::npos)
                            return true;
                        return std::nullopt;
                    }));
    if (! shown)
        return driverError (step, "could not choose \"" + *target + "\" in the export dialog");
    return target;
}

// Applies the settings in a fixed order and records what was set. The bypass box and a WAV file
// type are required and their absence is an error. Automation, bit depth and normalising are
// skipped when the dialog does not offer them, and their keys are then missing from the answer.
Result<JsonObject> configure (Context& ctx, const AX& dialog)
{
    // Collected once: later changes do not reorder them.
    const auto popups = dialog.findAll (8, 6000, [] (const AX& e) { return hasRole (e, "AXPopUpButton"); });
    // Taken before anything is changed, so an error shows the dialog as it was found.
    const auto dump = dialog.dump (10, 3000);
    JsonObject settings;

    const auto bypass = checkbox (dialog, "bypass effect");
    if (! bypass)
        return driverError (step, "no \"Bypass Effect Plug-ins\" option in the export dialog, so the export would include plug-ins",
                            JsonObject { { "dialog", dump } });
    VESK_TRY (setCheckbox (ctx, *bypass, true));
    settings["bypassEffectPlugins"] = true;

    if (const auto automation = checkbox (dialog, "automation"))
    {
        VESK_TRY (setCheckbox (ctx, *automation, false));
        settings["volumePanAutomation"] = false;
    }

    // Popups are recognised by what they offer, not by name: the first one with a WAV item is the
    // file type, and the search ends there.
    for (const auto& popup : popups)
    {
        VESK_TRY_VALUE (chosen, choose (ctx, popup, { "WAVE", "WAV" }));
        if (chosen)
        {
            settings["fileType"] = *chosen;
            break;
        }
    }
    if (settings.count ("fileType") == 0)
        return driverError (step, "the export dialog offers no WAV file type", JsonObject { { "dialog", dump } });

    for (const auto& popup : popups)
    {
        VESK_TRY_VALUE (titles, itemTitles (ctx, popup));
        // A popup counts as the bit depth only if it offers 24 bit. This check lets the list below
        // end in a bare "32" and "24", which could match items of an unrelated popup.
        if (! anyTitle (titles, [] (const std::string& t) { return t.find ("24 bit") != std::string::npos || t.find ("24-bit") != std::string::npos; }))
            continue;
        VESK_TRY_VALUE (chosen, choose (ctx, popup, { "32 bit float", "32-bit float", "32 float", "32", "24" }));
        if (chosen)
        {
            settings["bitDepth"] = *chosen;
            break;
        }
    }

    for (const auto& popup : popups)
    {
        VESK_TRY_VALUE (titles, itemTitles (ctx, popup));
        // "overload" may appear anywhere in a title, but "off" must be the whole title, so an item
        // that merely contains those letters does not mark the popup as the normalising one.
        if (! anyTitle (titles, [] (const std::string& t) { return t.find ("overload") != std::string::npos || t == "off"; }))
            continue;
        VESK_TRY_VALUE (chosen, choose (ctx, popup, { "Off" }));
        if (chosen)
        {
            settings["normalize"] = *chosen;
            break;
        }
    }

    // Normalising may also be offered as a check box. Clearing it is recorded under the same key
    // and with the same "Off" as the popup, so the answer has one form for both.
    if (const auto normalize = checkbox (dialog, "normalize"))
    {
        VESK_TRY (setCheckbox (ctx, *normalize, false));
        settings["normalize"] = "Off";
    }
    return settings;
}

Status chooseFolder (Context& ctx, const std::string& folder, const Logic& logic, const AX& dialog)
{
    // Each of the three tries sends the shortcut anew, which gives a sheet that did not appear
    // another chance. Running out of time between tries ends the loop with the time-limit error
    // instead of the last folder error.
    return retry (ctx, 3, [&] { return folderAttempt (ctx, folder, logic, dialog); });
}
} // namespace vesk::logic::export_dialog
