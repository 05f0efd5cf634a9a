/*
 * Pins the wire format and the value conversions of the control surface protocol, from raw sysex
 * bytes to fader, pan and ring values. Payloads are written by hand or by the library's builders,
 * parsed, and then checked field by field or fed to a Handshake. The handshake and LCD tests each
 * drive one object through a sequence, so a check can depend on what earlier steps left behind,
 * and steps cannot be reordered freely. The conversion tests are mostly tables of independent rows
 * that print their input on failure.
 */
#include "brain/logic/mcu/MackieProtocol.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain::mcu;

namespace
{
// Puts the manufacturer bytes and the model in front, so the command lands at index 4 and its data
// starts at index 5. Nothing is masked or checked, which lets a test build refused headers such as
// model 0x94.
Bytes withHeader (std::uint8_t model, std::initializer_list<std::uint8_t> rest)
{
    Bytes out { 0x00, 0x00, 0x66, model };
    for (const auto b : rest)
        out.push_back (b);
    return out;
}

// The size counts the whole payload, header and command included: 16 means 5 bytes up to the
// command plus 11 of data. A size below the current length would cut the payload instead of
// filling it.
Bytes padded (Bytes payload, std::size_t size)
{
    payload.resize (size, 0x01);
    return payload;
}

// Payloads are parsed without the 0xf0 and 0xf7 frame bytes, which toWire adds around them.
std::optional<SysexMessage> parse (const Bytes& payload)
{
    return parseSysex (payload.data(), payload.size());
}
} // namespace

TEST (MackieProtocol, ParseAcceptsModelsAndLengthsOfEachType)
{
    struct Row
    {
        const char* what;
        Bytes payload;
        // No value means the parser must refuse the payload. That differs from SysexType::other,
        // which is an accepted message with an unknown command, as in the 0x20 row.
        std::optional<SysexType> expected;
    };
    // Fixed-length types are tried at their limit and beside it. A query or reply needs 5 + 7
    // serial + 4 code = 16 bytes, while a confirm or error carries the serial alone, 5 + 7 = 12.
    // An LCD write needs its offset byte but no text, so 6 bytes are enough.
    const Row rows[] = {
        { "four bytes are too short", { 0x00, 0x00, 0x66, 0x14 }, std::nullopt },
        { "device query, five bytes", withHeader (0x14, { 0x00 }), SysexType::deviceQuery },
        { "foreign manufacturer", { 0x00, 0x00, 0x67, 0x14, 0x00 }, std::nullopt },
        { "model 10", withHeader (0x10, { 0x00 }), SysexType::deviceQuery },
        { "model 11", withHeader (0x11, { 0x00 }), SysexType::deviceQuery },
        { "model 15", withHeader (0x15, { 0x00 }), SysexType::deviceQuery },
        { "model 12 is no unit", withHeader (0x12, { 0x00 }), std::nullopt },
        { "model 16 is no unit", withHeader (0x16, { 0x00 }), std::nullopt },
        { "model 94 differs in bit 7", withHeader (0x94, { 0x00 }), std::nullopt },
        { "query with 10 data bytes (15 in all)", padded (withHeader (0x14, { 0x01 }), 15), std::nullopt },
        { "query with 11 data bytes", padded (withHeader (0x14, { 0x01 }), 16), SysexType::hostConnectionQuery },
        { "query with 12 data bytes", padded (withHeader (0x14, { 0x01 }), 17), std::nullopt },
        { "reply, 16 bytes", padded (withHeader (0x14, { 0x02 }), 16), SysexType::hostConnectionReply },
        { "reply, 17 bytes", padded (withHeader (0x14, { 0x02 }), 17), std::nullopt },
        { "confirm, 12 bytes", padded (withHeader (0x14, { 0x03 }), 12), SysexType::hostConnectionConfirm },
        { "confirm, 11 bytes", padded (withHeader (0x14, { 0x03 }), 11), std::nullopt },
        { "error, 12 bytes", padded (withHeader (0x14, { 0x04 }), 12), SysexType::hostConnectionError },
        { "error, 13 bytes", padded (withHeader (0x14, { 0x04 }), 13), std::nullopt },
        { "go offline with data", withHeader (0x14, { 0x0f, 0x7f, 0x7f }), SysexType::goOffline },
        { "LCD write without offset", withHeader (0x14, { 0x12 }), std::nullopt },
        { "LCD write with offset only", withHeader (0x14, { 0x12, 0x05 }), SysexType::lcdWrite },
        { "version request", withHeader (0x14, { 0x13, 0x00 }), SysexType::versionRequest },
        { "version reply", withHeader (0x14, { 0x14, 'V' }), SysexType::versionReply },
        { "unknown command", withHeader (0x14, { 0x20 }), SysexType::other },
    };
    for (const auto& row : rows)
    {
        const auto message = parse (row.payload);
        // Has to stop the test on a mismatch: the block below dereferences the expected type as
        // soon as a message is present.
        ASSERT_EQ (message.has_value(), row.expected.has_value()) << row.what;
        if (message)
        {
            EXPECT_EQ (message->type, *row.expected) << row.what;
            EXPECT_EQ (message->model, row.payload[3]) << row.what;
        }
    }
    // The length would be valid for a query, so the null pointer alone must cause the refusal.
    EXPECT_FALSE (parseSysex (nullptr, 16));
}

TEST (MackieProtocol, ParseReadsSerialCodeAndLcdText)
{
    // The serial and the code use different values, so reading either from the wrong position
    // would show up here.
    const auto query = parse (hostConnectionQueryPayload (Handshake::surfaceSerial, { 1, 2, 3, 4 }));
    ASSERT_TRUE (query);
    EXPECT_EQ (query->serial, Handshake::surfaceSerial);
    EXPECT_EQ (query->code, (Code { 1, 2, 3, 4 }));

    const auto lcd = parse (withHeader (0x15, { 0x12, 0x00, 0x41 }));
    ASSERT_TRUE (lcd);
    EXPECT_EQ (lcd->type, SysexType::lcdWrite);
    EXPECT_EQ (lcd->model, 0x15);
    EXPECT_EQ (lcd->lcdOffset, 0);
    EXPECT_EQ (lcd->lcdText, "A");

    // A write with no text still counts as a message and keeps its offset; its text is empty.
    const auto empty = parse (withHeader (0x14, { 0x12, 0x05 }));
    ASSERT_TRUE (empty);
    EXPECT_EQ (empty->lcdOffset, 5);
    EXPECT_EQ (empty->lcdText, "");

    const auto confirm = parse (hostConnectionConfirmPayload (Handshake::surfaceSerial));
    ASSERT_TRUE (confirm);
    EXPECT_EQ (confirm->serial, Handshake::surfaceSerial);
    // A confirm has no code bytes, so the field must stay zeroed rather than pick up bytes past
    // the serial.
    EXPECT_EQ (confirm->code, Code {});
}

TEST (MackieProtocol, BuildersWriteModel14AndClearBit7)
{
    EXPECT_EQ (deviceQueryPayload(), withHeader (0x14, { 0x00 }));
    EXPECT_EQ (versionRequestPayload(), withHeader (0x14, { 0x13, 0x00 }));
    EXPECT_EQ (versionReplyPayload ("V2.00"), withHeader (0x14, { 0x14, 'V', '2', '.', '0', '0' }));
    // Bit 7 is cleared in the offset and in the text: 0x85 becomes 0x05 and 0xc1 becomes 0x41,
    // which is 'A'. Inside a sysex frame a byte of 0x80 or more would be read as a status byte.
    EXPECT_EQ (lcdWritePayload (0x85, "A\xc1"), withHeader (0x14, { 0x12, 0x05, 'A', 'A' }));
    EXPECT_EQ (hostConnectionQueryPayload (Handshake::surfaceSerial, Handshake::defaultChallenge).size(), 16u);
    EXPECT_EQ (hostConnectionReplyPayload (Handshake::surfaceSerial, {}).size(), 16u);
    EXPECT_EQ (hostConnectionErrorPayload (Handshake::surfaceSerial).size(), 12u);
    for (const auto b : Handshake::defaultChallenge)
        EXPECT_LT (b, 0x80);

    // The five payload bytes become seven on the wire, one frame byte at each end.
    const auto wire = toWire (deviceQueryPayload());
    EXPECT_EQ (wire, (Bytes { 0xf0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xf7 }));
}

// Walks one Handshake through a whole session. A device query is answered with a host query, a
// reply bearing the surface's serial with a confirm, and a version request with a version reply.
// The connected flag is checked along the way, so each step starts from the state the previous one
// left.
TEST (MackieProtocol, HandshakeAnswersOnlyItsOwnModel)
{
    Handshake handshake;
    EXPECT_FALSE (handshake.connected);

    // Another unit's device query is not ours to answer.
    auto foreign = parse (withHeader (0x15, { 0x00 }));
    // The parser accepts model 0x15, so it is the handshake that has to stay silent here.
    EXPECT_TRUE (handshake.handle (*foreign).empty());

    auto answers = handshake.handle (*parse (deviceQueryPayload()));
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0], handshake.queryPayload());
    // Sending the query is not enough; the flag waits for the reply.
    EXPECT_FALSE (handshake.connected);

    // The response bytes are never examined.
    answers = handshake.handle (*parse (hostConnectionReplyPayload (Handshake::surfaceSerial, { 0x7f, 0x00, 0x33, 0x01 })));
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0], hostConnectionConfirmPayload (Handshake::surfaceSerial));
    EXPECT_TRUE (handshake.connected);

    // A foreign serial gets an error carrying what was received; the state stays.
    const Serial other { 'O', 'T', 'H', 'E', 'R', '0', '9' };
    answers = handshake.handle (*parse (hostConnectionReplyPayload (other, {})));
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0], withHeader (0x14, { 0x04, 'O', 'T', 'H', 'E', 'R', '0', '9' }));
    EXPECT_TRUE (handshake.connected);

    // Going offline drops the connection without an answer.
    EXPECT_TRUE (handshake.handle (*parse (withHeader (0x14, { 0x0f }))).empty());
    EXPECT_FALSE (handshake.connected);

    // A version request sets the flag again even though the step before cleared it and no new
    // serial exchange took place.
    answers = handshake.handle (*parse (versionRequestPayload()));
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0], versionReplyPayload ("V2.00"));
    EXPECT_TRUE (handshake.connected);

    // A device query starts the connection over.
    handshake.handle (*parse (deviceQueryPayload()));
    EXPECT_FALSE (handshake.connected);

    // Messages of no handshake meaning change nothing.
    handshake.connected = true;
    EXPECT_TRUE (handshake.handle (*parse (lcdWritePayload (0, "Vox"))).empty());
    EXPECT_TRUE (handshake.handle (*parse (hostConnectionConfirmPayload (Handshake::surfaceSerial))).empty());
    EXPECT_TRUE (handshake.connected);
}

// The display is one run of 112 characters: two rows of 56, each with eight cells of 7. The writes
// build on each other, and later checks read text placed by earlier ones.
TEST (MackieProtocol, LcdWritesStayInsideAndReplaceUnprintables)
{
    LcdModel lcd;
    EXPECT_EQ (lcd.cell (0, 0), "       ");
    EXPECT_EQ (lcd.cell (1, 7), "       ");

    // Only offsets 110 and 111 are left, so the Z is dropped and does not wrap round to the start.
    lcd.write (110, "XYZ");
    const auto& chars = lcd.characters();
    EXPECT_EQ (chars[109], ' ');
    EXPECT_EQ (chars[110], 'X');
    EXPECT_EQ (chars[111], 'Y');

    // Eight characters from offset 0 fill the first cell and spill one into the second. Tab, 0x7f
    // and 0x80 each become a question mark, so the text keeps its length and later characters keep
    // their column.
    lcd.write (0, "Lead\tV\x7f\x80");
    EXPECT_EQ (lcd.cell (0, 0), "Lead?V?");
    EXPECT_EQ (lcd.cell (0, 1), "?      ");

    // A start outside the display discards the whole text instead of clipping it. Clipping at -1
    // would put "othing" into the first cell, which must still read "Lead?V?" when the names are
    // checked below.
    lcd.write (-1, "nothing");
    lcd.write (200, "nothing");
    lcd.write (7, "");
    EXPECT_EQ (lcd.cell (0, 1), "?      ");

    lcd.write (14, "  Vox  ");
    EXPECT_EQ (lcd.name (2), "Vox");
    // Offset 63 is cell 1 of the lower row. The nine characters run past that cell, so the cell
    // alone gives "-12.5" and a span of nine gives the full "-12.5 dB".
    lcd.write (56 + 7, " -12.5 dB");
    EXPECT_EQ (lcd.lowerCellTrimmed (1), "-12.5");
    EXPECT_EQ (lcd.lowerSpanTrimmed (1, 9), "-12.5 dB");
    // The span is cut at the end of the row.
    EXPECT_EQ (lcd.lowerSpanTrimmed (7, 20), "XY");

    const auto names = lcd.names();
    EXPECT_EQ (names[0], "Lead?V?");
    EXPECT_EQ (names[1], "?");
    EXPECT_EQ (names[2], "Vox");
    EXPECT_EQ (names[3], "");

    // A bad row or column gives an empty string, unlike a blank cell, which gives seven spaces.
    EXPECT_EQ (lcd.cell (2, 0), "");
    EXPECT_EQ (lcd.cell (0, 8), "");
    EXPECT_EQ (lcd.lowerSpanTrimmed (-1, 7), "");

    lcd.clear();
    EXPECT_EQ (lcd.name (0), "");
}

TEST (MackieProtocol, TaperConvertsBothWays)
{
    struct ToValue
    {
        float db;
        int value;
    };
    // Values between two taper points are interpolated and rounded: for -6 dB, 0.7 / 0.9 of 523 is
    // 406.8, and 9466 + 406.8 rounds to 9873. Input above 6 dB is held at 14843, and -100 dB or
    // less gives 0, as does NaN.
    const ToValue toValue[] = {
        { 0.0f, 12441 },
        { -6.0f, 9873 },    // 9466 + 0.7 / 0.9 of 523
        { 6.5f, 14843 },
        { 6.0f, 14843 },
        { -100.0f, 0 },
        { -150.0f, 0 },
        { -93.1f, 124 },    // half way from point 1 to point 2
        { 5.1f, 14497 },
        { std::nanf (""), 0 },
    };
    for (const auto& row : toValue)
        EXPECT_EQ (dbToFaderValue (row.db), row.value) << row.db;

    struct ToDb
    {
        int value;
        float db;
    };
    // The ends are flat: 14843 and 16383 both read as 6 dB, and 98 and below as -100 dB. Going to
    // dB and back therefore does not restore every fader value.
    const ToDb toDb[] = {
        { 12441, 0.0f },
        { 16383, 6.0f },
        { 14843, 6.0f },
        { 50, -100.0f },
        { 1, -100.0f },
        { 98, -100.0f },
        { 0, -100.0f },
        { -5, -100.0f },
        { 12602, 0.4f },    // half way from 0.0 to 0.8 dB
    };
    for (const auto& row : toDb)
        EXPECT_NEAR (faderValueToDb (row.value), row.db, 1e-4f) << row.value;

    // Every point of the taper maps onto itself from point 2 on.
    for (std::size_t k = 2; k + 1 < taper.size(); ++k)
    {
        EXPECT_EQ (dbToFaderValue (taper[k].db), taper[k].value) << k;
        EXPECT_FLOAT_EQ (faderValueToDb (taper[k].value), taper[k].db) << k;
    }
}

TEST (MackieProtocol, PanUnitsAreAsymmetric)
{
    struct Row
    {
        float pan;
        int units;
    };
    // Full left is -64 but full right is 63, and pans beyond ±1 are held at those ends.
    const Row rows[] = { { -1.0f, -64 }, { 1.0f, 63 }, { 0.5f, 32 }, { 0.0f, 0 }, { -0.5f, -32 }, { -3.0f, -64 }, { 2.0f, 63 } };
    for (const auto& row : rows)
        EXPECT_EQ (panToUnits (row.pan), row.units) << row.pan;

    EXPECT_FLOAT_EQ (unitsToPan (-64), -1.0f);
    EXPECT_FLOAT_EQ (unitsToPan (-100), -1.0f);
    EXPECT_FLOAT_EQ (unitsToPan (63), 1.0f);
    EXPECT_FLOAT_EQ (unitsToPan (100), 1.0f);
    // The left side divides by 64, so -32 is exactly -0.5, while 63 already reaches 1.0 on the
    // right.
    EXPECT_FLOAT_EQ (unitsToPan (-32), -0.5f);
    EXPECT_FLOAT_EQ (unitsToPan (0), 0.0f);
}

TEST (MackieProtocol, ReadsDbText)
{
    struct Row
    {
        const char* text;
        std::optional<float> db;
    };
    // Infinity spellings and anything below -100 dB all become -100. A number needs a digit before
    // its point, so "12." passes and ".5" does not. The unit may be "dB" or "db" but not "DB", and
    // other trailing text refuses the whole string.
    const Row rows[] = {
        { "   -12.5 dB", -12.5f },
        { "-inf dB", -100.0f },
        { "-oo", -100.0f },
        { "- oo", -100.0f },
        { "-INFINITY", -100.0f },
        { "-150", -100.0f },
        { "+3.0dB", 3.0f },
        { "0", 0.0f },
        { "12.", 12.0f },
        { "-4.2db", -4.2f },
        { "dB", std::nullopt },
        { "", std::nullopt },
        { ".5", std::nullopt },
        { "-12.5 DB", std::nullopt },
        { "1,5", std::nullopt },
        { "12a", std::nullopt },
        { "1.2.3", std::nullopt },
        { "--3", std::nullopt },
        { "Volume", std::nullopt },
    };
    for (const auto& row : rows)
    {
        const auto db = parseDbText (row.text);
        ASSERT_EQ (db.has_value(), row.db.has_value()) << row.text;
        if (db)
        {
            EXPECT_FLOAT_EQ (*db, *row.db) << row.text;
        }
    }
}

TEST (MackieProtocol, ReadsPanText)
{
    struct Row
    {
        const char* text;
        std::optional<int> units;
    };
    // A left mark makes the result negative whether or not the number has its own minus: "<30"
    // gives -30 and "L -5" gives -5. A leading C in either case means centre, whatever follows. A
    // side or sign without digits has no value, and neither has a number too large for an int.
    const Row rows[] = {
        { "<30", -30 },
        { "R 12", 12 },
        { "L -5", -5 },
        { ">+7", 7 },
        { "C", 0 },
        { "c anything", 0 },
        { "-64", -64 },
        { "+20", 20 },
        { "  40 ", 40 },
        { "L", std::nullopt },
        { "+", std::nullopt },
        { "", std::nullopt },
        { "R1x", std::nullopt },
        { "Pan", std::nullopt },
        { "99999999999999", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ (parsePanText (row.text), row.units) << row.text;
}

TEST (MackieProtocol, TicksRingsAndLabels)
{
    struct Tick
    {
        int ticks;
        std::uint8_t value;
    };
    // Bit 6 marks a negative turn and the low six bits hold its size, so -1 is 0x40 + 1 = 0x41.
    // Sizes are held at 63, which turns -100 into 0x40 + 63 = 127.
    const Tick ticks[] = { { -100, 127 }, { 0, 0 }, { 5, 5 }, { -1, 0x41 }, { 63, 63 }, { 64, 63 } };
    for (const auto& row : ticks)
        EXPECT_EQ (encodeVpotTicks (row.ticks), row.value) << row.ticks;
    EXPECT_EQ (decodeVpotTicks (0x41), -1);
    EXPECT_EQ (decodeVpotTicks (0x05), 5);
    EXPECT_EQ (decodeVpotTicks (0x7f), -63);

    // 0x5b splits into bit 6 for the centre flag, bits 4 and 5 for mode 1, and the low four bits
    // for position 11.
    const auto ring = decodeRing (0x5b);
    EXPECT_EQ (ring.mode, 1);
    EXPECT_EQ (ring.position, 11);
    EXPECT_TRUE (ring.centre);
    // The same position must give the same pan in each of the four modes.
    for (std::uint8_t mode = 0; mode < 4; ++mode)
        EXPECT_EQ (ringToPan (decodeRing (static_cast<std::uint8_t> ((mode << 4) | 11))), 1.0f);
    // Positions 1, 6 and 11 are full left, centre and full right. Positions 0 and 12 lie outside
    // that range and give no pan.
    EXPECT_EQ (ringToPan (decodeRing (0x01)), -1.0f);
    EXPECT_EQ (ringToPan (decodeRing (0x06)), 0.0f);
    EXPECT_FALSE (ringToPan (decodeRing (0x00)));
    EXPECT_FALSE (ringToPan (decodeRing (0x0c)));

    EXPECT_TRUE (isTransientLabel ("Volume"));
    EXPECT_TRUE (isTransientLabel ("Pan"));
    // The label match is case sensitive.
    EXPECT_FALSE (isTransientLabel ("pan"));
    EXPECT_FALSE (isTransientLabel ("Vox"));
}
