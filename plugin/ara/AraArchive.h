#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vesk::ara
{
// Reads an archive from the host's stream and remembers whether any read ran
// past its end, which a plain stream only answers with zeros.
class ArchiveReader
{
public:
    explicit ArchiveReader (juce::InputStream& s) : in (s) {}

    bool failed() const noexcept { return broken; }
    std::int64_t remaining() const { return std::max<std::int64_t> (0, in.getNumBytesRemaining()); }

    std::int32_t readInt32() { return take (4) ? in.readInt() : 0; }
    std::int64_t readInt64() { return take (8) ? in.readInt64() : 0; }
    float readFloat() { return take (4) ? in.readFloat() : 0.0f; }
    bool readBool() { return take (1) ? in.readBool() : false; }
    // UTF-8 up to its 0 byte; a text without one is a failed read.
    juce::String readString();
    // Exactly size bytes (size already checked against what remains).
    juce::MemoryBlock readBlock (std::int64_t size);

private:
    bool take (std::int64_t size);

    juce::InputStream& in;
    bool broken = false;
};
} // namespace vesk::ara
