#pragma once

#include "protocol/Limits.h"
#include "protocol/LineReader.h"

#include <string>

namespace vesk::brain
{
// The brain's end of the line framing: lines end at "\n", one "\r" before it is
// dropped, empty lines are skipped, and more than maxLineBytes without a "\n"
// overflows the buffer for good.
class LineBuffer
{
public:
    static constexpr std::size_t maxLineBytes = wire::limits::brainReceiveBufferBytes;

    explicit LineBuffer (std::size_t limit = maxLineBytes) : reader (limit, true) {}

    void append (const void* bytes, std::size_t count) { reader.append (bytes, count); }

    // The next complete non-empty line, as raw bytes.
    bool next (std::string& line)
    {
        if (auto l = reader.next())
        {
            line = std::move (*l);
            return true;
        }
        return false;
    }

    bool overflowed() const noexcept { return reader.overflowed(); }

private:
    wire::LineReader reader;
};
} // namespace vesk::brain
