/*
 * Translates between Mackie Control bytes and the values the engine works with. Incoming SysEx
 * goes through parseSysex; the result feeds Handshake, which returns the payloads to answer with,
 * or supplies the offset and text for LcdModel. Payloads here exclude the F0 and F7 framing, which
 * toWire adds for sending. The remaining functions convert V-Pot, ring, fader and pan values and
 * read numbers from display text; they share no state beyond the constant fader taper.
 */
#include "brain/logic/mcu/MackieProtocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vesk::brain::mcu
{
namespace
{
    constexpr std::uint8_t manufacturer[3] = { 0x00, 0x00, 0x66 };

    enum Command : std::uint8_t
    {
        cmdDeviceQuery = 0x00,
        cmdHostQuery = 0x01,
        cmdHostReply = 0x02,
        cmdHostConfirm = 0x03,
        cmdHostError = 0x04,
        cmdGoOffline = 0x0f,
        cmdLcdWrite = 0x12,
        cmdVersionRequest = 0x13,
        cmdVersionReply = 0x14
    };

    // Puts the command at index 4, where parseSysex looks for it; whatever a builder appends
    // starts at index 5.
    Bytes header (std::uint8_t command)
    {
        return { manufacturer[0], manufacturer[1], manufacturer[2], ownModel, command };
    }

    void appendData (Bytes& out, const std::uint8_t* data, std::size_t size)
    {
        // SysEx data bytes have seven bits: a byte with the top bit set would be taken for a
        // status byte and break the message. The bit is cleared, not reported, so 0xE9 goes out as
        // 0x69.
        for (std::size_t i = 0; i < size; ++i)
            out.push_back (static_cast<std::uint8_t> (data[i] & 0x7f));
    }

    void appendText (Bytes& out, std::string_view text)
    {
        appendData (out, reinterpret_cast<const std::uint8_t*> (text.data()), text.size());
    }

    bool isSpace (char c)
    {
        // Plain comparisons depend on no locale and stay well defined for negative chars, unlike
        // std::isspace.
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    bool allDigits (std::string_view text)
    {
        return ! text.empty() && std::all_of (text.begin(), text.end(), isDigit);
    }

    std::string lowerAscii (std::string_view text)
    {
        std::string out (text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');
        return out;
    }

    std::optional<int> digitsValue (std::string_view digits)
    {
        // Checked first because from_chars would itself accept a leading minus. Callers strip the
        // sign and apply it themselves; a number too big for int gives no value.
        if (! allDigits (digits))
            return std::nullopt;
        int value = 0;
        const auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }
} // namespace

Bytes deviceQueryPayload()
{
    return header (cmdDeviceQuery);
}

Bytes hostConnectionQueryPayload (const Serial& serial, const Code& challenge)
{
    auto out = header (cmdHostQuery);
    appendData (out, serial.data(), serial.size());
    appendData (out, challenge.data(), challenge.size());
    return out;
}

Bytes hostConnectionReplyPayload (const Serial& serial, const Code& response)
{
    auto out = header (cmdHostReply);
    appendData (out, serial.data(), serial.size());
    appendData (out, response.data(), response.size());
    return out;
}

Bytes hostConnectionConfirmPayload (const Serial& serial)
{
    auto out = header (cmdHostConfirm);
    appendData (out, serial.data(), serial.size());
    return out;
}

Bytes hostConnectionErrorPayload (const Serial& serial)
{
    auto out = header (cmdHostError);
    appendData (out, serial.data(), serial.size());
    return out;
}

Bytes versionRequestPayload()
{
    auto out = header (cmdVersionRequest);
    out.push_back (0x00);
    return out;
}

Bytes versionReplyPayload (std::string_view text)
{
    auto out = header (cmdVersionReply);
    appendText (out, text);
    return out;
}

Bytes lcdWritePayload (int offset, std::string_view text)
{
    auto out = header (cmdLcdWrite);
    // The offset is masked to one data byte, not range-checked: 128 would be sent as 0.
    out.push_back (static_cast<std::uint8_t> (offset & 0x7f));
    appendText (out, text);
    return out;
}

Bytes toWire (const Bytes& payload)
{
    Bytes out;
    out.reserve (payload.size() + 2);
    out.push_back (0xf0);
    out.insert (out.end(), payload.begin(), payload.end());
    out.push_back (0xf7);
    return out;
}

std::optional<SysexMessage> parseSysex (const std::uint8_t* data, std::size_t size)
{
    // Three manufacturer bytes, the model and the command are the least that can be read. The data
    // must start after F0 and end before F7, or the indexes and exact sizes below do not fit.
    if (data == nullptr || size < 5)
        return std::nullopt;
    if (data[0] != manufacturer[0] || data[1] != manufacturer[1] || data[2] != manufacturer[2])
        return std::nullopt;
    // Models 10, 11, 14 and 15: the main unit, the extender and their XT forms.
    if ((data[3] & ~0x05) != 0x10)
        return std::nullopt;

    SysexMessage message;
    // Kept in the result because four models pass the test above, while Handshake answers just its
    // own.
    message.model = data[3];
    const auto command = data[4];

    // Copies the seven bytes at 5 to 11 without checking the length, so each case tests the size
    // before calling it.
    const auto readSerial = [&] { std::copy (data + 5, data + 12, message.serial.begin()); };

    switch (command)
    {
        case cmdDeviceQuery:
            message.type = SysexType::deviceQuery;
            break;
        case cmdHostQuery:
        case cmdHostReply:
            // Five header bytes, seven of serial and four of code make exactly 16; a shorter
            // message would be read past its end.
            if (size != 16)
                return std::nullopt;
            message.type = command == cmdHostQuery ? SysexType::hostConnectionQuery : SysexType::hostConnectionReply;
            readSerial();
            std::copy (data + 12, data + 16, message.code.begin());
            break;
        case cmdHostConfirm:
        case cmdHostError:
            // As above but without a code: 5 + 7 = 12.
            if (size != 12)
                return std::nullopt;
            message.type = command == cmdHostConfirm ? SysexType::hostConnectionConfirm : SysexType::hostConnectionError;
            readSerial();
            break;
        case cmdGoOffline:
            message.type = SysexType::goOffline;
            break;
        case cmdLcdWrite:
            // The offset byte must be there, but the text may be empty: at size 6 it has no
            // characters, and LcdModel::write then changes nothing.
            if (size < 6)
                return std::nullopt;
            message.type = SysexType::lcdWrite;
            message.lcdOffset = data[5];
            message.lcdText.assign (reinterpret_cast<const char*> (data + 6), size - 6);
            break;
        case cmdVersionRequest:
            message.type = SysexType::versionRequest;
            break;
        case cmdVersionReply:
            message.type = SysexType::versionReply;
            break;
        // An unknown command still yields a message, so a caller can tell it from data that failed
        // the header or length checks.
        default:
            message.type = SysexType::other;
            break;
    }
    return message;
}

Handshake::Handshake (const Serial& surfaceSerialNumber, const Code& hostChallenge)
    : serial (surfaceSerialNumber), challenge (hostChallenge)
{
}

Bytes Handshake::queryPayload() const
{
    return hostConnectionQueryPayload (serial, challenge);
}

// Updates the connection state and returns the payloads to send back, unframed. An empty list
// means there is nothing to answer.
std::vector<Bytes> Handshake::handle (const SysexMessage& message)
{
    if (message.model != ownModel)
        return {};

    switch (message.type)
    {
        case SysexType::deviceQuery:
            // A device query starts the handshake over: the connection counts as lost until a
            // matching reply or a version request arrives.
            connected = false;
            return { queryPayload() };
        case SysexType::hostConnectionReply:
            // The error carries the serial that was received, not our own, and the connection
            // state stays as it was.
            if (message.serial != serial)
                return { hostConnectionErrorPayload (message.serial) };
            connected = true;
            return { hostConnectionConfirmPayload (serial) };
        case SysexType::goOffline:
            connected = false;
            return {};
        case SysexType::versionRequest:
            // A version request counts as proof of a connection even if no reply was seen before
            // it.
            connected = true;
            return { versionReplyPayload ("V2.00") };
        default:
            return {};
    }
}

LcdModel::LcdModel()
{
    clear();
}

void LcdModel::clear()
{
    chars.fill (' ');
}

void LcdModel::write (int offset, std::string_view text)
{
    if (text.empty() || offset < 0)
        return;
    for (std::size_t k = 0; k < text.size(); ++k)
    {
        // Added in 64 bits so that a large offset cannot overflow int. Text beyond the last
        // character is dropped; it does not wrap to the start.
        const auto position = static_cast<long long> (offset) + static_cast<long long> (k);
        if (position >= lcdLength)
            break;
        const auto byte = static_cast<unsigned char> (text[k]);
        // Each byte fills exactly one position, so an unprintable one becomes a question mark
        // instead of being skipped, which would shift the text after it into the wrong cells.
        chars[static_cast<std::size_t> (position)] = (byte < 32 || byte > 126) ? '?' : static_cast<char> (byte);
    }
}

std::string LcdModel::cell (int row, int strip) const
{
    // A bad row or strip gives an empty string, whereas a blank cell gives cellWidth spaces. After
    // trimming, as in name, the two look the same.
    if (row < 0 || row > 1 || strip < 0 || strip >= stripCount)
        return {};
    const auto start = static_cast<std::size_t> (row * lcdRowLength + strip * cellWidth);
    return std::string (chars.data() + start, static_cast<std::size_t> (cellWidth));
}

std::string LcdModel::name (int strip) const
{
    return trimmed (cell (0, strip));
}

std::string LcdModel::lowerCellTrimmed (int strip) const
{
    return trimmed (cell (1, strip));
}

// Reads from the strip's lower cell on into its neighbours, for text wider than one cell. The
// length is cut at the end of the display, so the last strip cannot read past the array.
std::string LcdModel::lowerSpanTrimmed (int strip, int length) const
{
    if (strip < 0 || strip >= stripCount || length <= 0)
        return {};
    const int start = lcdRowLength + strip * cellWidth;
    const int count = std::min (length, lcdLength - start);
    return trimmed (std::string_view (chars.data() + start, static_cast<std::size_t> (count)));
}

std::array<std::string, stripCount> LcdModel::names() const
{
    std::array<std::string, stripCount> out;
    for (int i = 0; i < stripCount; ++i)
        out[static_cast<std::size_t> (i)] = name (i);
    return out;
}

std::string trimmed (std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace (text[begin]))
        ++begin;
    while (end > begin && isSpace (text[end - 1]))
        --end;
    return std::string (text.substr (begin, end - begin));
}

std::uint8_t encodeVpotTicks (int ticks)
{
    // Sign and magnitude, not two's complement: bit 6 marks a negative turn and the low six bits
    // hold the count. So 5 becomes 0x05, -5 becomes 0x45, and 100 is cut to 63. Widening first
    // keeps the absolute value of the smallest int defined.
    const auto magnitude = std::min<long long> (std::llabs (static_cast<long long> (ticks)), 63);
    return static_cast<std::uint8_t> (magnitude | (ticks < 0 ? 0x40 : 0x00));
}

int decodeVpotTicks (std::uint8_t value)
{
    const int magnitude = value & 0x3f;
    return (value & 0x40) != 0 ? -magnitude : magnitude;
}

RingState decodeRing (std::uint8_t value)
{
    // Bits 4 and 5, the low four bits and bit 6 are separate fields: 0x56 splits into 1, position
    // 6 and true.
    return { (value >> 4) & 0x03, value & 0x0f, (value & 0x40) != 0 };
}

std::optional<float> ringToPan (const RingState& ring)
{
    // Positions 1 to 11 span the pan range with 6 as centre: 1 gives -1.0, 8 gives 0.4 and 11
    // gives 1.0. Position 0 and those from 12 up stand for no pan value.
    if (ring.position < 1 || ring.position > 11)
        return std::nullopt;
    return static_cast<float> (ring.position - 6) / 5.0f;
}

// Pairs of fader value and dB, joined by straight lines in both converters. Values must rise
// strictly and dB must rise strictly from the second point on, or the searches pick a wrong
// segment or divide by zero. The first two points are both -100 dB, so values up to 99 read as
// silence.
const std::array<TaperPoint, 39> taper { {
    { 0, -100.0f }, { 99, -100.0f }, { 149, -86.2f }, { 199, -69.7f }, { 298, -66.0f },
    { 398, -62.2f }, { 599, -58.5f }, { 790, -56.7f }, { 994, -55.0f }, { 1195, -52.9f },
    { 1495, -49.6f }, { 1994, -45.3f }, { 2497, -40.6f }, { 2995, -35.6f }, { 3485, -32.9f },
    { 3990, -30.0f }, { 4485, -26.2f }, { 4995, -22.6f }, { 5484, -19.2f }, { 5989, -17.1f },
    { 6478, -15.0f }, { 6986, -12.8f }, { 7495, -10.5f }, { 7949, -9.4f }, { 8459, -8.5f },
    { 8961, -7.6f }, { 9466, -6.7f }, { 9989, -5.8f }, { 10489, -4.9f }, { 10967, -3.7f },
    { 11485, -2.4f }, { 11963, -1.2f }, { 12441, 0.0f }, { 12763, 0.8f }, { 12965, 1.3f },
    { 13490, 2.6f }, { 13974, 3.8f }, { 14497, 5.1f }, { 14843, 6.0f },
} };

int dbToFaderValue (float db)
{
    // NaN reads as silence rather than as an arbitrary fader position.
    if (! (db > -100.0f))
        return 0;
    if (db >= 6.0f)
        return faderTop;
    // Starts past the flat first segment, whose equal dB ends would make the division below zero
    // by zero. For -5 dB the search stops at the point for -4.9; from 9989 at -5.8, t is about
    // 0.89, which gives 10433.
    std::size_t k = 2;
    while (k + 1 < taper.size() && ! (taper[k].db > db))
        ++k;
    const auto& a = taper[k - 1];
    const auto& b = taper[k];
    const double t = (static_cast<double> (db) - a.db) / (static_cast<double> (b.db) - a.db);
    const double value = a.value + t * (b.value - a.value);
    return static_cast<int> (std::round (value));
}

float faderValueToDb (int value)
{
    if (value <= 0)
        return -100.0f;
    if (value > faderTop - 1)
        return 6.0f;
    std::size_t k = 1;
    // Finds the first point above the value and interpolates from the one before it: 12000 lies
    // between 11963 and 12441, so it reads about -1.1 dB.
    while (k + 1 < taper.size() && ! (taper[k].value > value))
        ++k;
    const auto& a = taper[k - 1];
    const auto& b = taper[k];
    const double t = static_cast<double> (value - a.value) / static_cast<double> (b.value - a.value);
    const double db = a.db + t * (static_cast<double> (b.db) - a.db);
    return std::max (static_cast<float> (db), -100.0f);
}

int panToUnits (float pan)
{
    // NaN is taken as centre.
    const float p = std::isnan (pan) ? 0.0f : std::clamp (pan, -1.0f, 1.0f);
    // The scale is uneven, 64 steps to the left and 63 to the right, so full left is -64 and full
    // right 63. Halves round away from zero: 0.5 gives 31.5 and thus 32, while -0.5 gives -32.
    return static_cast<int> (std::round (p < 0.0f ? p * 64.0 : p * 63.0));
}

float unitsToPan (int units)
{
    // Divides by the same side's step count as panToUnits, so both ends return exactly: -64 to
    // -1.0 and 63 to 1.0. Values beyond them are clamped.
    if (units < 0)
        return std::max (static_cast<float> (units) / 64.0f, -1.0f);
    return std::min (static_cast<float> (units) / 63.0f, 1.0f);
}

std::optional<float> parseDbText (std::string_view text)
{
    // Cuts the unit and what follows it before reading the number, so "-12.5 dB" is parsed as
    // "-12.5". Text without a unit is read whole.
    auto value = trimmed (text);
    if (const auto at = value.find ("dB"); at != std::string::npos)
        value = trimmed (std::string_view (value).substr (0, at));
    else if (const auto lowAt = value.find ("db"); lowAt != std::string::npos)
        value = trimmed (std::string_view (value).substr (0, lowAt));

    value = lowerAscii (value);
    // Minus infinity maps to -100, the floor that the fader conversions also use for silence.
    if (value == "-inf" || value == "-oo" || value == "- oo" || value == "-infinity")
        return -100.0f;

    // In full: an optional sign, digits, then optionally a point and more digits.
    std::string_view rest (value);
    bool negative = false;
    if (! rest.empty() && (rest.front() == '+' || rest.front() == '-'))
    {
        negative = rest.front() == '-';
        rest.remove_prefix (1);
    }
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit (rest[digits]))
        ++digits;
    // A digit must come before the point: ".5" is refused, while "5." passes because nothing needs
    // to follow the point.
    if (digits == 0)
        return std::nullopt;
    if (digits < rest.size())
    {
        if (rest[digits] != '.')
            return std::nullopt;
        if (! std::all_of (rest.begin() + static_cast<std::ptrdiff_t> (digits) + 1, rest.end(), isDigit))
            return std::nullopt;
    }

    float number = 0.0f;
    const auto [end, error] = std::from_chars (rest.data(), rest.data() + rest.size(), number, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        number = std::numeric_limits<float>::max();
    else if (error != std::errc())
        return std::nullopt;
    (void) end;
    if (negative)
        number = -number;
    // Just the lower end is limited; a reading above the fader's 6 dB comes back as it was shown.
    return std::max (number, -100.0f);
}

// Returns display units with left negative, not limited to the range of panToUnits: "L 20" gives
// -20, ">5" gives 5 and "-12" gives -12.
std::optional<int> parsePanText (std::string_view text)
{
    const auto value = trimmed (text);
    if (value.empty())
        return std::nullopt;

    const auto dropSign = [] (std::string_view s) {
        if (! s.empty() && (s.front() == '+' || s.front() == '-'))
            s.remove_prefix (1);
        return s;
    };

    const char first = value.front();
    // The first letter alone decides, so whatever follows the C is ignored.
    if (first == 'C' || first == 'c')
        return 0;

    if (first == '<' || first == 'L' || first == 'l' || first == '>' || first == 'R' || first == 'r')
    {
        const auto rest = trimmed (std::string_view (value).substr (1));
        // After a side mark a sign has no effect: "L-20" and "L20" both give -20, since the mark
        // sets the direction.
        const auto number = digitsValue (dropSign (rest));
        if (! number)
            return std::nullopt;
        const bool left = first == '<' || first == 'L' || first == 'l';
        return left ? -*number : *number;
    }

    const auto number = digitsValue (dropSign (value));
    if (! number)
        return std::nullopt;
    // The sign was dropped before the digits were read, so it is put back from the first
    // character.
    return first == '-' ? -*number : *number;
}

bool isTransientLabel (std::string_view text)
{
    // Compares the whole text, including case, so a cell has to be trimmed first: "Pan" padded
    // with spaces would not match.
    return text == "Volume" || text == "Pan";
}
} // namespace vesk::brain::mcu
