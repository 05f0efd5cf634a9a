#pragma once

// The Mackie Control protocol as the emulated surface speaks it: system-exclusive
// messages, the device side of the host handshake, the LCD image, V-Pot rings and
// ticks, the fader taper and the values Logic prints on the LCD. Plain functions
// and values: no threads, clocks or I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::brain::mcu
{
using Bytes = std::vector<std::uint8_t>;
using Serial = std::array<std::uint8_t, 7>;
using Code = std::array<std::uint8_t, 4>;

// The model byte this surface writes: a Mackie Control main unit.
inline constexpr std::uint8_t ownModel = 0x14;

// Notes of the surface, MIDI channel 1.
namespace note
{
    inline constexpr int muteFirst = 16;         // mutes of strips 1 to 8: 16 to 23
    inline constexpr int panAssign = 42;
    inline constexpr int bankLeft = 46;
    inline constexpr int bankRight = 47;
    inline constexpr int channelLeft = 48;
    inline constexpr int channelRight = 49;
    inline constexpr int stop = 93;
    inline constexpr int play = 94;
    inline constexpr int faderTouchFirst = 104;  // touches of faders 1 to 8: 104 to 111
} // namespace note

// Controllers of the surface, MIDI channel 1. Faders are pitch bend on channels 1 to 8.
namespace cc
{
    inline constexpr int vpotRotateFirst = 16;   // relative ticks of V-Pots 1 to 8: 16 to 23
    inline constexpr int vpotRingFirst = 48;     // LED rings of V-Pots 1 to 8: 48 to 55
} // namespace cc

inline constexpr int stripCount = 8;
inline constexpr int cellWidth = 7;
inline constexpr int lcdRowLength = 56;
inline constexpr int lcdLength = 112;

enum class SysexType
{
    deviceQuery,
    hostConnectionQuery,
    hostConnectionReply,
    hostConnectionConfirm,
    hostConnectionError,
    goOffline,
    lcdWrite,
    versionRequest,
    versionReply,
    other
};

struct SysexMessage
{
    SysexType type = SysexType::other;
    std::uint8_t model = 0;
    Serial serial {};
    Code code {};            // challenge of a query, response of a reply
    int lcdOffset = 0;
    std::string lcdText;     // as received
};

// Payload builders: 00 00 66 14, the command byte, then the data. Every data byte
// goes out with bit 7 cleared, so no payload can break its system-exclusive frame.
Bytes deviceQueryPayload();
Bytes hostConnectionQueryPayload (const Serial& serial, const Code& challenge);
Bytes hostConnectionReplyPayload (const Serial& serial, const Code& response);
Bytes hostConnectionConfirmPayload (const Serial& serial);
Bytes hostConnectionErrorPayload (const Serial& serial);
Bytes versionRequestPayload();
Bytes versionReplyPayload (std::string_view text);
Bytes lcdWritePayload (int offset, std::string_view text);

// F0, the payload, F7.
Bytes toWire (const Bytes& payload);

// Reads a payload without its F0 and F7; no result for anything malformed.
std::optional<SysexMessage> parseSysex (const std::uint8_t* data, std::size_t size);

// The device side of the host connection.
struct Handshake
{
    // The serial this surface announces.
    static constexpr Serial surfaceSerial { 'V', 'E', 'S', 'K', '0', '0', '1' };
    // Fixed for the life of the program; the reply's response is never checked.
    static constexpr Code defaultChallenge { 0x56, 0x45, 0x53, 0x4b };

    Handshake (const Serial& surfaceSerialNumber = surfaceSerial, const Code& hostChallenge = defaultChallenge);

    Bytes queryPayload() const;

    // Updates the record and returns what to send in answer (none or one payload).
    std::vector<Bytes> handle (const SysexMessage& message);

    Serial serial;
    Code challenge;
    bool connected = false;
};

// The surface's two-line LCD: 2 rows of 56 characters, one 7-character cell per
// strip and row. The upper row shows track names, the lower row values.
class LcdModel
{
public:
    LcdModel();

    void clear();
    void write (int offset, std::string_view text);

    // The 7 characters of a cell as they are; empty for a row or strip out of range.
    std::string cell (int row, int strip) const;
    std::string name (int strip) const;
    std::string lowerCellTrimmed (int strip) const;
    // `length` characters of the lower row from the strip's lower cell on, cut at
    // the end of the row.
    std::string lowerSpanTrimmed (int strip, int length) const;
    std::array<std::string, stripCount> names() const;

    const std::array<char, lcdLength>& characters() const noexcept { return chars; }

private:
    std::array<char, lcdLength> chars;
};

// Removes leading and trailing space, tab, line feed, vertical tab, form feed and
// carriage return.
std::string trimmed (std::string_view text);

struct RingState
{
    int mode = 0;       // bits 4 and 5
    int position = 0;   // bits 0 to 3: 0 all off, 1 to 11 a lit position
    bool centre = false;
};

// Relative V-Pot ticks: magnitude up to 63 in bits 0 to 5, bit 6 for counter-clockwise.
std::uint8_t encodeVpotTicks (int ticks);
int decodeVpotTicks (std::uint8_t value);

RingState decodeRing (std::uint8_t value);
std::optional<float> ringToPan (const RingState& ring);

struct TaperPoint
{
    int value;
    float db;
};

// The fader taper from 0 (-100 dB) to 14843 (+6 dB), increasing in both.
extern const std::array<TaperPoint, 39> taper;

inline constexpr int faderTop = 14843;

int dbToFaderValue (float db);
float faderValueToDb (int value);

// Pan from -1 to +1 against V-Pot units from -64 to +63.
int panToUnits (float pan);
float unitsToPan (int units);

// The fader level Logic prints on the lower row ("-12.5 dB", "-inf dB").
std::optional<float> parseDbText (std::string_view text);
// The pan Logic prints on the lower row ("<30", "R 12", "C").
std::optional<int> parsePanText (std::string_view text);

// The labels Logic shows in a strip's upper cell while a control moves: not names.
bool isTransientLabel (std::string_view text);
} // namespace vesk::brain::mcu
