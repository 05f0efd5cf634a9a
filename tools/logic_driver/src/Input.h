#pragma once
// Synthetic keys and clicks with the US key map, and filling text fields
// through accessibility or, failing that, keystrokes.

#include "tools/logic_driver/src/Context.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vesk::logic
{
namespace input
{
const std::map<char32_t, int>& unshifted();
const std::map<char32_t, char32_t>& shiftedSymbols();

struct Key
{
    int code;
    std::uint64_t flags;
};

// The keys that type a text, or the "input" failure for the first character
// the US map lacks.
Result<std::vector<Key>> keysFor (const std::string& text);

Status post (Context& ctx, int keyCode, std::uint64_t flags);
// One key once the musician is idle, the DAW brought back first when the
// driver had to wait for them.
Status pressWhenIdle (Context& ctx, int keyCode, std::uint64_t flags);
Status type (Context& ctx, const std::string& text);
Status click (Context& ctx, Point point, bool doubleClick);
// Presses an element; when `done` does not hold within `pressWait`, clicks
// its centre (where it has a frame) and waits `clickWait` more. Whether it held.
Result<bool> pressOrClick (Context& ctx, const AX& element, double pressWait, double clickWait, const std::function<bool()>& done);
Status pressReturn (Context& ctx);
// One key with no modifier, posted as it is and noted as a key down of the
// driver's own.
Status postPlainKey (Context& ctx, int keyCode);
// Escape that way (it closes the DAW's menus).
Status pressEscape (Context& ctx);
Status selectAll (Context& ctx);
// Before a burst of synthetic input: the musician idle, then the DAW in front
// (synthetic events reach whatever application is in front).
Status prepareBurst (Context& ctx);
} // namespace input

namespace text_entry
{
enum class Via
{
    ax,
    axReturn,
    keys
};

const char* viaName (Via via);

// The keystroke fallback: types the text into the focused field, once.
struct Keys
{
    std::string step;
    std::function<Status()> run;
};

using Report = std::function<void (const std::string& what, const std::string& via, const std::optional<std::string>& reason)>;

Keys keystrokes (Context& ctx, const std::string& text, const Logic& logic, const std::string& step);
Result<Via> fill (Context& ctx, const std::string& text, const std::optional<AX>& into, const std::string& what,
                  const std::function<bool()>& stillEditing, const Keys& keys, double settle, const Report& report);
// The report every caller passes: the text-entry progress line.
Report progressReport (Context& ctx);
} // namespace text_entry
} // namespace vesk::logic
