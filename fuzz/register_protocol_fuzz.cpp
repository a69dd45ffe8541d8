// The virtual register's decoder (veresk_emu::RegisterProtocol) on any byte stream, fed
// in any pieces, and the replies it plans for what it decodes.
//
// Input: byte 0 — how many piece sizes follow (low 3 bits); byte 1 — faults for the
// reply plan; then that many piece sizes (0..63 bytes each, used in turn); the rest is
// the stream. A short input leaves the rest empty.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "register_protocol.h"
#include "reply_plan.h"

namespace {

using veresk_emu::Event;
using veresk_emu::Line;
using veresk_emu::RegisterProtocol;
using veresk_emu::Stage;
using Bytes = std::span<const unsigned char>;

constexpr unsigned char kLineCommand = 0x99;
constexpr std::size_t kFrame = 24;

struct Decoded {
    std::vector<Event> events;
    Stage left = Stage::line_command;  // what a following byte would be taken as
};

Event Transmission(Stage stage, unsigned long number) {
    Event event;
    event.kind = Event::Kind::transmission;
    event.stage = stage;
    event.number = number;
    return event;
}

// The stream read as the register's grammar: line command 99, a font selector, a
// 24-byte frame; anything where a line command belongs is unexpected, one event a byte.
Decoded Parse(Bytes stream, unsigned long numbered_from = 0) {
    Decoded out;
    unsigned long number = numbered_from;
    std::size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] != kLineCommand) {
            Event event;
            event.kind = Event::Kind::unexpected;
            event.byte = stream[i++];
            out.events.push_back(event);
            continue;
        }
        out.events.push_back(Transmission(Stage::line_command, ++number));
        if (++i == stream.size()) {
            out.left = Stage::font_selector;
            break;
        }
        const unsigned char font = stream[i++];
        out.events.push_back(Transmission(Stage::font_selector, ++number));
        if (stream.size() - i < kFrame) {
            out.left = Stage::frame;
            break;
        }
        Event frame = Transmission(Stage::frame, ++number);
        Line line;
        line.font = font;
        for (std::size_t k = 0; k < kFrame; ++k) line.frame[k] = stream[i + k];
        frame.line = line;
        out.events.push_back(frame);
        i += kFrame;
    }
    return out;
}

std::vector<Event> FeedInPieces(RegisterProtocol& protocol, Bytes stream, Bytes sizes) {
    std::vector<Event> events;
    std::size_t at = 0;
    std::size_t empty_in_a_row = 0;
    for (std::size_t turn = 0; at < stream.size(); ++turn) {
        std::size_t size = sizes.empty() ? 1 : sizes[turn % sizes.size()] % 64;
        // An empty piece is fed as such; a round of nothing but empty ones moves on by one.
        if (size == 0 && ++empty_in_a_row > sizes.size()) size = 1;
        if (size > 0) empty_in_a_row = 0;
        size = std::min(size, stream.size() - at);
        const auto more = protocol.feed(stream.subspan(at, size));
        events.insert(events.end(), more.begin(), more.end());
        at += size;
    }
    return events;
}

std::vector<Event> AcceptEach(RegisterProtocol& protocol, Bytes stream) {
    std::vector<Event> events;
    for (const unsigned char byte : stream) {
        if (auto event = protocol.accept(byte)) events.push_back(*event);
    }
    return events;
}

// The code points of a UTF-8 text, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::u32string> DecodeUtf8(const std::string& text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

// What the register prints for a frame byte, as its character table says.
bool PrintsAs(unsigned char byte, char32_t point) {
    if (byte < 0x20) return point == 0x0410u + byte;           // А..Я
    if (byte < 0x80) return point == byte;                     // ASCII
    if (byte == 0x98) return point == 0xFFFD;                  // no character in CP1251
    if (byte < 0xC0) return point >= 0xA0 && point != 0xFFFD;  // CP1251's signs and letters
    return point == 0x0410u + (byte - 0xC0u);                  // А..я
}

void CheckPrintout(const Line& line) {
    const std::string text = veresk_emu::format_line(line);
    FUZZ_CHECK(text.size() >= 2 && text[1] == '|');
    FUZZ_CHECK(text[0] == (line.font == '!' ? '!' : ' '));
    std::size_t kept = kFrame;
    while (kept > 0 && line.frame[kept - 1] == ' ') --kept;
    // One character a frame byte, the trailing fill trimmed.
    const auto points = DecodeUtf8(text.substr(2));
    FUZZ_CHECK(points && points->size() == kept);
    for (std::size_t k = 0; k < kept; ++k) FUZZ_CHECK(PrintsAs(line.frame[k], (*points)[k]));
}

void CheckReplies(const std::vector<Event>& events, unsigned char fault_byte) {
    veresk_emu::Faults faults;
    if (fault_byte & 0x01) faults.silent_from = (fault_byte >> 3) + 1ul;
    if (fault_byte & 0x02) faults.split = std::chrono::milliseconds(5);
    if (fault_byte & 0x04) faults.reply_at[(fault_byte >> 4) + 1ul] = fault_byte;
    const auto byte_time = veresk_emu::byte_time_for(4800);
    for (const Event& event : events) {
        if (event.kind != Event::Kind::transmission) continue;
        const auto plan = veresk_emu::plan_reply(faults, event.number, byte_time);
        const bool silent = faults.silent_from && event.number >= *faults.silent_from;
        std::size_t replies = 0;
        for (const auto& write : plan.writes) {
            if (!write.reply) continue;
            ++replies;
            const auto at = faults.reply_at.find(event.number);
            FUZZ_CHECK(write.byte == (at != faults.reply_at.end() ? at->second : veresk_emu::acknowledgement));
        }
        // One reply to each complete transmission, unless silenced.
        FUZZ_CHECK(replies == (silent ? 0u : 1u));
        FUZZ_CHECK(plan.writes.size() == (silent ? 0u : faults.split ? 2u : 1u));
        for (std::size_t k = 1; k < plan.writes.size(); ++k) {
            FUZZ_CHECK(plan.writes[k - 1].after <= plan.writes[k].after);
        }
        FUZZ_CHECK(plan.flood == 0 && !plan.hang_up);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, size);
    const std::size_t piece_count = size > 0 ? data[0] & 0x07 : 0;
    const unsigned char fault_byte = size > 1 ? data[1] : 0;
    const std::size_t header = std::min(size, 2 + piece_count);
    const Bytes sizes = input.subspan(std::min<std::size_t>(size, 2), header - std::min<std::size_t>(size, 2));
    const Bytes stream = input.subspan(header);

    const Decoded expected = Parse(stream);

    RegisterProtocol whole;
    const std::vector<Event> at_once = whole.feed(stream);
    RegisterProtocol pieces;
    const std::vector<Event> in_pieces = FeedInPieces(pieces, stream, sizes);
    RegisterProtocol single;
    const std::vector<Event> one_by_one = AcceptEach(single, stream);

    // The same events however the stream is cut, and the ones its grammar gives.
    FUZZ_CHECK(at_once == expected.events);
    FUZZ_CHECK(in_pieces == at_once);
    FUZZ_CHECK(one_by_one == at_once);

    std::size_t transmissions = 0, lines = 0, unexpected = 0, frames = 0;
    for (const Event& event : at_once) {
        if (event.kind == Event::Kind::unexpected) {
            ++unexpected;
            FUZZ_CHECK(event.byte != kLineCommand && !event.line);
            continue;
        }
        FUZZ_CHECK(event.number == ++transmissions);  // numbered 1, 2, ... with no gap
        FUZZ_CHECK(event.line.has_value() == (event.stage == Stage::frame));
        if (event.line) {
            ++lines;
            CheckPrintout(*event.line);
        }
    }
    for (const Event& event : expected.events) frames += event.stage == Stage::frame && event.line ? 1 : 0;
    for (RegisterProtocol* protocol : {&whole, &pieces, &single}) {
        FUZZ_CHECK(protocol->transmissions() == transmissions);
        FUZZ_CHECK(protocol->lines() == lines);
        FUZZ_CHECK(protocol->lines() == frames);  // one printed line per complete frame
        FUZZ_CHECK(protocol->unexpected() == unexpected);
        FUZZ_CHECK(protocol->expecting() == expected.left);
    }
    CheckReplies(at_once, fault_byte);

    // A new device: the half-received line is forgotten, the counters go on.
    // "!ИТОГ            =5000.00" as the program sends it: line command, "!", the frame.
    static const unsigned char kLine[] = "\x99!\x08\x12\x0E\x03            =5000.00";
    static_assert(sizeof kLine - 1 == 2 + kFrame);
    whole.restart();
    FUZZ_CHECK(whole.expecting() == Stage::line_command);
    const auto after = whole.feed(Bytes(kLine, sizeof kLine - 1));
    FUZZ_CHECK(after == Parse(Bytes(kLine, sizeof kLine - 1), transmissions).events);
    FUZZ_CHECK(whole.lines() == lines + 1 && whole.transmissions() == transmissions + 3);
    FUZZ_CHECK(whole.unexpected() == unexpected);
    return 0;
}
