/*
 * Turns the brain's connection details into JSON and back, and keeps them in a file with
 * owner-only mode. Parsing is strict: a wrong type, range or format in a field gives nothing, so
 * callers never get a half-filled RuntimeInfo. write prepares the private folder before it
 * replaces the file, and removeIfOwned reads through the same checks as read.
 */
#include "common/RuntimeFile.h"

#include "common/AtomicFile.h"
#include "common/Secure.h"

#include <sys/stat.h>

namespace vesk::runtime
{
namespace
{
bool isHexToken (const juce::String& token)
{
    return token.length() == 64 && token.containsOnly ("0123456789abcdef");
}
} // namespace

juce::String toJson (const RuntimeInfo& info)
{
    // The object is reference-counted: the var made from it below takes ownership and deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("port", info.port);
    object->setProperty ("token", info.token);
    object->setProperty ("sessionsDir", info.sessionsDir.getFullPathName());
    return juce::JSON::toString (juce::var (object), false);
}

std::optional<RuntimeInfo> fromJson (const juce::String& text)
{
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return std::nullopt;

    const auto port = parsed.getProperty ("port", {});
    const auto token = parsed.getProperty ("token", {});
    const auto sessions = parsed.getProperty ("sessionsDir", {});
    if (! (port.isInt() || port.isInt64()) || ! token.isString() || ! sessions.isString())
        return std::nullopt;

    RuntimeInfo info;
    // The range is tested at 64 bits before narrowing, so 4294967297 is refused instead of
    // wrapping to port 1.
    const auto portValue = static_cast<juce::int64> (port);
    if (portValue < 1 || portValue > 65535)
        return std::nullopt;
    info.port = static_cast<int> (portValue);
    info.token = token.toString();
    if (! isHexToken (info.token))
        return std::nullopt;
    const auto dir = sessions.toString();
    if (! juce::File::isAbsolutePath (dir))
        return std::nullopt;
    info.sessionsDir = juce::File (dir);
    return info;
}

bool write (const juce::File& file, const RuntimeInfo& info)
{
    if (! files::makePrivateFolder (file.getParentDirectory()))
        return false;
    return files::replaceAtomically (file, toJson (info), 0600);
}

std::optional<RuntimeInfo> read (const juce::File& file)
{
    // The size is tested before loading, so a file found to exceed 65536 bytes is not read into
    // memory.
    if (! file.existsAsFile() || file.getSize() > 64 * 1024)
        return std::nullopt;
    return fromJson (file.loadFileAsString());
}

void removeIfOwned (const juce::File& file, const juce::String& token)
{
    // A file that does not parse stays in place, since its token cannot be compared.
    if (const auto info = read (file); info && secure::constantTimeEquals (info->token, token))
        file.deleteFile();
}
} // namespace vesk::runtime
