#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vesk::wire
{
// Splits a received byte stream into lines at "\n". Complete lines come out in
// order; bytes after the last "\n" wait for more input and are never handed out
// (a line without its line feed when the connection closes is dropped).
class LineReader
{
public:
    // `maxPendingBytes`: more than this many bytes after the last "\n" marks the
    // reader overflowed; from then on input is ignored. `stripCarriageReturn`
    // removes one "\r" before the "\n".
    explicit LineReader (std::size_t maxPendingBytes, bool stripCarriageReturn = true);

    void append (const void* data, std::size_t count);

    // The next complete line that is not empty, without its line ending.
    std::optional<std::string> next();

    bool overflowed() const noexcept { return isOverflowed; }

    // Bytes received but not yet handed out (complete lines included).
    std::size_t pendingBytes() const noexcept { return buffer.size() - readPos; }

    void clear();

private:
    std::string buffer;
    std::size_t readPos = 0;  // start of the first line not yet handed out
    std::size_t scanPos = 0;  // bytes before this hold no "\n" beyond readPos
    std::size_t lastNewline = std::string::npos;
    std::size_t maxPending;
    bool stripCr;
    bool isOverflowed = false;

    void compact();
};
} // namespace vesk::wire
