/*
 * Checks the splitting of a byte stream into lines: append() takes bytes in whatever pieces they
 * arrive, and next() hands out one finished line per call until it returns nothing. A tail without
 * its line feed stays in the reader, counts as pendingBytes() and is what the limit given to the
 * constructor applies to. Once that tail has grown past the limit, overflowed() is true and the
 * reader gives no more lines.
 */
#include "protocol/LineReader.h"

#include <gtest/gtest.h>

#include <vector>

using vesk::wire::LineReader;

namespace
{
std::vector<std::string> drain (LineReader& reader)
{
    std::vector<std::string> lines;
    while (auto line = reader.next())
        lines.push_back (*line);
    return lines;
}

void feed (LineReader& reader, const std::string& bytes)
{
    reader.append (bytes.data(), bytes.size());
}
} // namespace

TEST (WireLineReader, SplitsAtLineFeedsAndSkipsEmptyLines)
{
    LineReader reader (1024);
    // The bytes fall into four pieces; the second is empty and so is the third once its CR is
    // removed, so two lines remain.
    feed (reader, "{\"a\":1}\r\n\n\r\n{\"b\":2}\n");
    EXPECT_EQ (drain (reader), (std::vector<std::string> { "{\"a\":1}", "{\"b\":2}" }));
    EXPECT_EQ (reader.pendingBytes(), 0u);
}

TEST (WireLineReader, KeepsCarriageReturnWhenAsked)
{
    LineReader reader (1024, false);
    feed (reader, "x\r\n\r\n");
    EXPECT_EQ (drain (reader), (std::vector<std::string> { "x\r", "\r" }));
}

TEST (WireLineReader, ReassemblesLinesSplitAcrossReads)
{
    const std::string stream = "{\"type\":\"one\"}\n{\"type\":\"two\"}\n{\"type\":\"three\"}\n";
    // The stream is 47 bytes: with reads of 5 one ends right after the first line feed, with reads
    // of 7 one ends just before it, and 64 takes everything at once.
    for (size_t chunk : { 1u, 2u, 5u, 7u, 64u })
    {
        LineReader reader (1024);
        std::vector<std::string> lines;
        for (size_t i = 0; i < stream.size(); i += chunk)
        {
            feed (reader, stream.substr (i, chunk));
            for (auto& l : drain (reader))
                lines.push_back (l);
        }
        EXPECT_EQ (lines, (std::vector<std::string> { "{\"type\":\"one\"}", "{\"type\":\"two\"}", "{\"type\":\"three\"}" }))
            << "chunk " << chunk;
    }
}

TEST (WireLineReader, AnUnfinishedLineIsNeverHandedOut)
{
    LineReader reader (1024);
    feed (reader, "{\"a\":1}\n{\"b\":");
    EXPECT_EQ (drain (reader).size(), 1u);
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_EQ (reader.pendingBytes(), 5u);
}

TEST (WireLineReader, OverflowsOnlyWhenTheUnfinishedTailPassesTheLimit)
{
    {
        LineReader reader (100);
        feed (reader, std::string (100, 'x'));
        EXPECT_FALSE (reader.overflowed());
        feed (reader, "\n");
        EXPECT_EQ (drain (reader).size(), 1u);
    }
    {
        LineReader reader (100);
        feed (reader, std::string (60, 'x'));
        // Draining finds no line and must not forget the 60 bytes, as 60 + 41 = 101 is what passes
        // the limit.
        drain (reader);
        feed (reader, std::string (41, 'x'));
        EXPECT_TRUE (reader.overflowed());
        feed (reader, "\n"); // ignored from now on
        EXPECT_FALSE (reader.next().has_value());
    }
    {
        // Complete lines before the tail do not count against it.
        LineReader reader (100);
        feed (reader, std::string (500, 'a') + "\n" + std::string (50, 'b'));
        EXPECT_FALSE (reader.overflowed());
        EXPECT_EQ (drain (reader), (std::vector<std::string> { std::string (500, 'a') }));
    }
}

TEST (WireLineReader, BrainLimitsAcceptNineHundredKibibytesAndRefuseTwoMebibytes)
{
    const size_t limit = 1024 * 1024;
    LineReader accepted (limit);
    // 921611 bytes with the JSON around the text, below the limit of 1048576.
    const std::string big = "{\"text\":\"" + std::string (900 * 1024, 'x') + "\"}";
    for (size_t i = 0; i < big.size(); i += 4096)
    {
        feed (accepted, big.substr (i, 4096));
        ASSERT_FALSE (accepted.overflowed());
        drain (accepted);
    }
    feed (accepted, "\n");
    EXPECT_EQ (drain (accepted).size(), 1u);

    LineReader refused (limit);
    const std::string huge (2 * 1024 * 1024, 'x');
    // 256 reads of 4096 bytes fill the limit exactly; the 257th overflows and ends the loop.
    for (size_t i = 0; i < huge.size() && ! refused.overflowed(); i += 4096)
        feed (refused, huge.substr (i, 4096));
    EXPECT_TRUE (refused.overflowed());
}
