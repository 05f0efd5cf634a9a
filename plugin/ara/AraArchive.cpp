/*
 * Bounds-checked reads from an archive stream: each read asks take() first, and one shortfall
 * latches the failure, so later reads return empty values too.
 */
#include "plugin/ara/AraArchive.h"

namespace vesk::ara
{
bool ArchiveReader::take (std::int64_t size)
{
    if (broken || remaining() < size)
    {
        broken = true;
        return false;
    }
    return true;
}

juce::String ArchiveReader::readString()
{
    juce::MemoryOutputStream bytes;
    for (;;)
    {
        // Past the end readByte would give 0, making a cut-off text look properly terminated.
        if (! take (1))
            return {};
        const char c = in.readByte();
        if (c == 0)
            break;
        bytes.writeByte (c);
    }
    return bytes.toUTF8();
}

juce::MemoryBlock ArchiveReader::readBlock (std::int64_t size)
{
    if (size < 0 || ! take (size))
        return {};
    juce::MemoryBlock block ((size_t) size);
    if (in.read (block.getData(), (int) size) != (int) size)
        broken = true;
    return block;
}
} // namespace vesk::ara
