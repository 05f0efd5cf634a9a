/*
 * Cuts a stream of received chunks into lines. append adds to one buffer and measures the
 * unfinished tail, next hands out lines from readPos on, and compact drops the used front once no
 * complete line is left. The positions are offsets into that buffer, so they must be shifted
 * together whenever its front is erased.
 */
#include "protocol/LineReader.h"

#include <cstring>

namespace vesk::wire
{
LineReader::LineReader (std::size_t maxPendingBytes, bool stripCarriageReturn)
    : maxPending (maxPendingBytes), stripCr (stripCarriageReturn)
{
}

void LineReader::append (const void* data, std::size_t count)
{
    if (isOverflowed || count == 0)
        return;

    const auto oldSize = buffer.size();
    buffer.append (static_cast<const char*> (data), count);

    // Where the unfinished tail starts: after the last "\n" in the new bytes, or
    // where it started before.
    if (const auto* found = static_cast<const char*> (::memrchr (buffer.data() + oldSize, '\n', count)))
        lastNewline = static_cast<std::size_t> (found - buffer.data());

    // A line feed before readPos belongs to a line already handed out, so the tail then starts at
    // readPos. Complete lines waiting in the buffer do not count towards maxPending.
    const auto tailStart = lastNewline == std::string::npos || lastNewline < readPos ? readPos : lastNewline + 1;
    if (buffer.size() - tailStart > maxPending)
        isOverflowed = true;
}

std::optional<std::string> LineReader::next()
{
    for (;;)
    {
        if (scanPos < readPos)
            scanPos = readPos;
        const auto end = buffer.find ('\n', scanPos);
        if (end == std::string::npos)
        {
            // Remembers how far the search got, so a long line arriving in pieces is not scanned
            // from its start each time.
            scanPos = buffer.size();
            compact();
            return std::nullopt;
        }

        auto lineEnd = end;
        if (stripCr && lineEnd > readPos && buffer[lineEnd - 1] == '\r')
            --lineEnd;
        std::string line = buffer.substr (readPos, lineEnd - readPos);
        readPos = end + 1;
        scanPos = readPos;
        if (! line.empty())
            return line;
    }
}

void LineReader::clear()
{
    buffer.clear();
    readPos = scanPos = 0;
    lastNewline = std::string::npos;
    isOverflowed = false;
}

void LineReader::compact()
{
    if (readPos == 0)
        return;
    buffer.erase (0, readPos);
    scanPos -= readPos;
    if (lastNewline != std::string::npos)
        lastNewline = lastNewline >= readPos ? lastNewline - readPos : std::string::npos;
    readPos = 0;
}
} // namespace vesk::wire
