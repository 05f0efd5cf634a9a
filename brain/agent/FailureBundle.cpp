/*
 * Turns a failed tool call into a JSON report and keeps the folder of reports from growing without
 * end. The write step makes the folder if needed, picks a name, stores the JSON that toJson builds
 * and then prunes old reports. Arguments, error, driver state and log lines pass through cut or
 * bounded on the way, so one huge value cannot swell a report. tailOfLog stands apart: its text
 * reaches a report only when the caller puts it into logTail.
 */
#include "brain/agent/FailureBundle.h"

#include "common/AtomicFile.h"
#include "common/Folders.h"

#include <algorithm>

namespace vesk::brain
{
namespace
{
// The three dots come on top of the limit: 4001 characters become 4003, while 4000 pass unchanged.
juce::String cut (const juce::String& text)
{
    return text.length() > FailureBundle::maxText ? text.substring (0, FailureBundle::maxText) + "..." : text;
}
} // namespace

juce::var FailureBundle::bounded (const juce::var& value, int depth)
{
    // Strings are tested before depth, so one at depth 7 is still kept, while a number, array or
    // object there becomes a void value.
    if (value.isString())
        return cut (value.toString());
    if (depth >= maxDepth)
        return {};
    if (value.isArray())
    {
        juce::Array<juce::var> out;
        for (const auto& element : *value.getArray())
            out.add (bounded (element, depth + 1));
        return out;
    }
    if (auto* object = value.getDynamicObject())
    {
        auto* out = new juce::DynamicObject();
        for (const auto& property : object->getProperties())
            out->setProperty (property.name, bounded (property.value, depth + 1));
        return juce::var (out);
    }
    return value;
}

juce::var FailureBundle::toJson (const Details& details)
{
    juce::Array<juce::var> lines;
    for (const auto& line : juce::StringArray::fromLines (details.logTail))
        if (line.isNotEmpty())
            lines.add (cut (line));

    auto* out = new juce::DynamicObject();
    out->setProperty ("version", 1);
    out->setProperty ("time", details.time.toISO8601 (true));
    out->setProperty ("tool", details.tool);
    out->setProperty ("args", bounded (details.args));
    out->setProperty ("error", cut (details.error));
    out->setProperty ("driver", bounded (details.driver));
    out->setProperty ("log", lines);
    return juce::var (out);
}

juce::String FailureBundle::baseName (const Details& details)
{
    // Other characters are dropped rather than replaced, so "a/b" gives "ab" and no path separator
    // gets into the file name.
    juce::String tool;
    for (auto c : details.tool)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            tool << juce::String::charToString (c);
    tool = tool.substring (0, 40);
    if (tool.isEmpty())
        tool = "tool";
    return "failure-" + details.time.formatted ("%Y%m%d-%H%M%S") + "-" + tool;
}

juce::File FailureBundle::write (const juce::File& folder, const Details& details)
{
    if (folder == juce::File())
        return {};
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return {};

    const auto base = baseName (details);
    auto file = folder.getChildFile (base + ".json");
    // The name carries whole seconds, so a second failure of the same tool within one second gets
    // "-2", the next "-3".
    for (int n = 2; file.exists() && n <= 999; ++n)
        file = folder.getChildFile (base + "-" + juce::String (n) + ".json");

    // JUCE's multi-line JSON already ends lines with CR LF.
    const auto text = juce::JSON::toString (toJson (details), false, 15);
    // It holds the musician's request and the log's tail: the owner's alone.
    if (! vesk::files::replacePrivately (file, text))
    {
        juce::Logger::writeToLog ("Could not write failure bundle " + file.getFullPathName());
        return {};
    }

    // Pruning follows the write, so the new report counts among those kept.
    prune (folder);
    return file;
}

void FailureBundle::prune (const juce::File& folder)
{
    auto reports = folder.findChildFiles (juce::File::findFiles, false, "failure-*.json");
    if (reports.size() <= keptReports)
        return;
    // The time is written with its largest unit first, so descending name order puts later times
    // in front and the tail can go.
    std::sort (reports.begin(), reports.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() > b.getFileName(); });
    for (int i = keptReports; i < reports.size(); ++i)
        reports.getReference (i).deleteFile();
}

juce::String FailureBundle::tailOfLog (const juce::File& logFile, int maxLines)
{
    juce::FileInputStream in (logFile);
    if (! in.openedOk())
        return {};

    const auto size = in.getTotalLength();
    const bool partial = size > logBytes;
    if (partial)
        in.setPosition (size - logBytes);

    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block);
    auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 ((const char*) block.getData(), (int) block.getSize()));
    // The seek can land inside a line, or even inside a UTF-8 character, so the first piece is
    // dropped whenever the start of the file was skipped.
    if (partial && ! lines.isEmpty())
        lines.remove (0);

    juce::StringArray kept;
    for (const auto& line : lines)
        if (line.trim().isNotEmpty())
            kept.add (line);
    if (maxLines >= 0 && kept.size() > maxLines)
        kept.removeRange (0, kept.size() - maxLines);
    return kept.joinIntoString ("\n");
}

juce::File FailureBundle::defaultLogFile()
{
    return vesk::folders::logFolder().getChildFile ("brain.log");
}
} // namespace vesk::brain
