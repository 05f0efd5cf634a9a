/*
 * Reads tempo and time signature as plain texts from Logic's project window, without converting
 * them to numbers. command finds the window, and read searches it for elements whose labels
 * mention either word, taking their contents through text. When no label yields a signature, read
 * falls back to a short value shaped like one. A text that stays missing becomes null in the
 * result, with a dump of the control bar added for diagnosis, and is not a failure.
 */
#include "tools/logic_driver/src/Tempo.h"

#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/src/Text.h"

#include <cctype>

namespace vesk::logic::tempo
{
namespace
{
// Blanks and tabs (the no-break space too), not line breaks.
std::string trimBlanks (const std::string& text)
{
    // Reports the width of the blank because the no-break space takes two bytes in UTF-8 (C2 A0)
    // and must be removed whole.
    auto blankAt = [&] (size_t i, size_t& width) {
        if (text[i] == ' ' || text[i] == '\t')
            return (width = 1), true;
        if (text.compare (i, 2, "\xC2\xA0") == 0)
            return (width = 2), true;
        return false;
    };
    size_t begin = 0, width = 0;
    while (begin < text.size() && blankAt (begin, width))
        begin += width;
    size_t end = text.size();
    while (end > begin)
    {
        // The length check keeps the two-byte comparison from reaching back past begin. A text of
        // blanks alone ends with begin equal to end and gives an empty string.
        if (text[end - 1] == ' ' || text[end - 1] == '\t')
            --end;
        else if (end - begin >= 2 && text.compare (end - 2, 2, "\xC2\xA0") == 0)
            end -= 2;
        else
            break;
    }
    return text.substr (begin, end - begin);
}

size_t characterCount (const std::string& text)
{
    size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é" counts as one
    // character though it takes two bytes.
    for (const char c : text)
        if ((static_cast<unsigned char> (c) & 0xC0) != 0x80)
            ++count;
    return count;
}

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
} // namespace

bool looksLikeSignature (const std::string& value)
{
    size_t i = 0;
    auto spaces = [&] {
        while (i < value.size() && isSpace (value[i]))
            ++i;
    };
    // Takes at most two digits, so "12/8" passes while "123/4" fails: the 3 stands where the slash
    // is expected.
    auto digits = [&] {
        size_t n = 0;
        while (i < value.size() && isDigit (value[i]) && n < 2)
            ++i, ++n;
        return n > 0;
    };
    spaces();
    if (! digits())
        return false;
    spaces();
    if (i >= value.size() || value[i] != '/')
        return false;
    ++i;
    spaces();
    // Whatever follows the second number is not examined; read limits the length itself.
    return digits();
}

bool mentions (const AX& element, const std::string& word)
{
    const auto wanted = lower (word);
    for (const char* name : { "AXDescription", "AXTitle", "AXHelp", "AXIdentifier" })
        if (lower (element.textOrEmpty (name)).find (wanted) != std::string::npos)
            return true;
    return false;
}

std::optional<std::string> text (const AX& element, const std::string& separator)
{
    // The element's own value wins; only when it is blank are the direct children joined. Children
    // "4" and "4" with the separator "/" give "4/4", and blank children add no separator.
    if (auto own = trimBlanks (element.stringValue()); ! own.empty())
        return own;
    std::string joined;
    bool any = false;
    for (const auto& child : element.children())
    {
        const auto part = trimBlanks (child.stringValue());
        if (part.empty())
            continue;
        if (any)
            joined += separator;
        joined += part;
        any = true;
    }
    if (! any)
        return std::nullopt;
    return joined;
}

Reading read (const AX& window)
{
    Reading reading;
    const auto candidates =
        window.findAll (6, 2000, [] (const AX& e) { return mentions (e, "tempo") || mentions (e, "signature"); });
    for (const auto& element : candidates)
    {
        if (reading.tempoText && reading.signatureText)
            break;
        // Signature is tested first, so an element mentioning both words is never taken for the
        // tempo, even once a signature is known.
        const bool signature = mentions (element, "signature");
        if (signature)
        {
            // A blank element leaves this empty, so the next candidate still gets a chance.
            if (! reading.signatureText)
                reading.signatureText = text (element, "/");
            continue;
        }
        if (! reading.tempoText && mentions (element, "tempo"))
            reading.tempoText = text (element, " ");
    }
    if (! reading.signatureText)
    {
        const auto shown = window.find (6, 2000, [] (const AX& e) {
            const auto value = e.stringValue();
            // The length limit rejects longer texts that merely open like a signature: "4/4 Drums"
            // has 9 characters, while " 12 / 8" has 7 and passes.
            return characterCount (value) < 8 && looksLikeSignature (value);
        });
        if (shown)
            reading.signatureText = shown->stringValue();
    }
    return reading;
}

std::string dumpControlBar (const AX& window)
{
    const auto playhead = window.find (6, 6000, [] (const AX& e) { return e.text ("AXDescription") == std::optional<std::string> ("Playhead Position"); });
    if (! playhead)
        return window.dump (3, 300);
    // Climbs up to three levels from the playhead display so that the dump takes in its
    // neighbours; where there is no parent, it stays at the element reached.
    AX area = *playhead;
    for (int level = 0; level < 3; ++level)
        if (const auto parent = area.element ("AXParent"))
            area = *parent;
    return area.dump (4, 300);
}

Result<JsonObject> command (Context& ctx, const Args&)
{
    VESK_TRY_VALUE (logic, Logic::require (ctx, false));
    const auto window = Logic::projectWindow (logic);
    if (! window)
        return driverError ("project", "no Logic project window is open (an alert or the start dialog may be blocking)");
    const auto reading = read (*window);
    // Json() stands for null, so all three keys are present whatever was found; tempoChanges is
    // null in every answer from here.
    JsonObject result { { "tempoText", reading.tempoText ? Json (*reading.tempoText) : Json() },
                        { "signatureText", reading.signatureText ? Json (*reading.signatureText) : Json() },
                        { "tempoChanges", Json() } };
    if (! reading.tempoText || ! reading.signatureText)
        result["dump"] = dumpControlBar (*window);
    return result;
}
} // namespace vesk::logic::tempo
