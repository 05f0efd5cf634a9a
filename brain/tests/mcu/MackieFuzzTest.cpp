#include "brain/logic/mcu/MackieProtocol.h"
#include "brain/logic/mcu/SurfaceAlignment.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace vesk::brain::mcu;

namespace
{
// Payloads near the shapes the parser tells apart: the right and wrong
// manufacturer, each model byte, every command, lengths around each limit.
Bytes randomPayload (std::mt19937& random)
{
    static const std::uint8_t models[] = { 0x10, 0x11, 0x14, 0x15, 0x12, 0x94, 0x00, 0xff };
    static const std::uint8_t commands[] = { 0x00, 0x01, 0x02, 0x03, 0x04, 0x0f, 0x12, 0x13, 0x14, 0x20, 0x80, 0xff };
    const auto pick = [&] (int n) { return static_cast<int> (random() % static_cast<unsigned> (n)); };

    Bytes payload;
    const int shape = pick (10);
    if (shape == 0)
    {
        payload.resize (static_cast<std::size_t> (pick (40)));
        for (auto& b : payload)
            b = static_cast<std::uint8_t> (random());
        return payload;
    }
    payload = { 0x00, 0x00, static_cast<std::uint8_t> (shape == 1 ? pick (256) : 0x66), models[pick (8)], commands[pick (12)] };
    static const int lengths[] = { 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 15, 16, 17, 60, 120, 300 };
    const auto total = static_cast<std::size_t> (lengths[pick (18)]);
    if (pick (4) == 0 && total > 5 && payload[4] == 0x02)
    {
        // Replies with the surface's own serial, to reach the confirm path.
        payload.insert (payload.end(), Handshake::surfaceSerial.begin(), Handshake::surfaceSerial.end());
    }
    while (payload.size() < total)
        payload.push_back (static_cast<std::uint8_t> (pick (3) == 0 ? random() : random() & 0x7f));
    payload.resize (total);
    return payload;
}
} // namespace

// Each payload sits in a heap block of its own exact size, so a read past its end
// is caught under the address sanitizer.
TEST (MackieFuzz, ParserAndHandshakeSurviveRandomPayloads)
{
    std::mt19937 random (20261219);
    Handshake handshake;
    LcdModel lcd;
    DuplicateSurfaceDetector detector;
    int parsed = 0;

    for (int round = 0; round < 20000; ++round)
    {
        const auto payload = randomPayload (random);
        std::unique_ptr<std::uint8_t[]> block (new std::uint8_t[payload.size()]);
        std::copy (payload.begin(), payload.end(), block.get());

        const auto message = parseSysex (payload.empty() ? nullptr : block.get(), payload.size());
        if (! message)
            continue;
        ++parsed;
        EXPECT_EQ (message->model & ~0x05, 0x10);

        if (message->type == SysexType::lcdWrite)
        {
            EXPECT_EQ (message->lcdText.size(), payload.size() - 6);
            lcd.write (message->lcdOffset, message->lcdText);
            detector.noteForeignLcdWrite (round, message->model);
            for (const auto c : lcd.characters())
                ASSERT_TRUE (c >= 32 && c <= 126);
        }

        for (const auto& answer : handshake.handle (*message))
        {
            ASSERT_GE (answer.size(), 5u);
            EXPECT_EQ (answer[3], ownModel);
            for (const auto b : answer)
                ASSERT_LT (b, 0x80) << "an answer byte would break the frame";
            EXPECT_TRUE (parseSysex (answer.data(), answer.size())) << "every answer parses back";
        }
    }
    // The shapes reach the parser's accepting paths, not only its refusals.
    EXPECT_GT (parsed, 2000);
    EXPECT_FALSE (detector.problem (20000).empty());
}
