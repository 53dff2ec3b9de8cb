// The frame layer: request layout, response checks in their order, the trace lines.

#include "chipsim/ScriptedPort.h"
#include "kelvo_loader.h"
#include "wire.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The loader owns the port, so this pointer is valid only while the loader lives; tests use it to
// look at what was written and what was left unread.
struct Loaded {
    ScriptedPort* port;
    std::unique_ptr<KelvoLoader> loader;
};

Loaded loader_with(QVector<QByteArray> replies, QByteArray stale = {}) {
    auto port = std::make_unique<ScriptedPort>(std::move(replies), std::move(stale));
    // Taken before the move below, which leaves the unique_ptr empty.
    ScriptedPort* raw = port.get();
    return {raw, std::make_unique<KelvoLoader>(std::move(port))};
}

} // namespace

TEST(RequestFrame, MatchesTheWireExamples) {
    EXPECT_EQ(frame(1), hex("fe010000bfd43f46ef")); // SYNC request
    EXPECT_EQ(frame(0), hex("fe00000088befd47ef")); // empty success response

    Loaded l = loader_with({});
    testing::internal::CaptureStdout();
    l.loader->requeset(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "send Packed Value : b'fe010000bfd43f46ef'\n");
    ASSERT_EQ(l.port->written().size(), 1);
    EXPECT_EQ(l.port->written()[0], hex("fe010000bfd43f46ef"));
}

TEST(RequestFrame, CarriesLengthPayloadAndCrcOverEveryByteBeforeIt) {
    // 255 and 256 straddle the step into the second length byte, and 65535 is the largest value
    // the two bytes can hold.
    for (int length : {1, 2, 255, 256, 520, 4096, 65535}) {
        QByteArray payload(length, '\0');
        // Because 7 is odd, the pattern repeats only after 256 bytes, so shifted or swapped
        // payload bytes show up.
        for (int i = 0; i < length; ++i)
            payload[i] = static_cast<char>(i * 7 + 3);
        Loaded l = loader_with({});
        testing::internal::CaptureStdout();
        l.loader->requeset(0xA5, payload);
        testing::internal::GetCapturedStdout();
        // value(0) yields an empty array when nothing was written, so that case fails the
        // comparison instead of indexing out of range.
        EXPECT_EQ(l.port->written().value(0), frame(0xA5, payload)) << "length " << length;
    }
}

TEST(RequestFrame, TooLongPayloadIsRefusedAndNothingSent) {
    Loaded l = loader_with({});
    try {
        // One byte more than the 16-bit length field can express; 65536 would wrap to 0.
        l.loader->requeset(3, QByteArray(65536, 'x'));
        ADD_FAILURE();
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Request payload too long");
    }
    EXPECT_TRUE(l.port->written().isEmpty());
}

TEST(RequestFrame, StaleInputIsDiscardedBeforeTheRequestIsWritten) {
    // A late answer to an earlier request is waiting; it must not be taken as this one's.
    Loaded l = loader_with({frame(0, hex("01020304"))}, frame(7));
    testing::internal::CaptureStdout();
    l.loader->requeset(15, le32({0x10002010}));
    const Response r = l.loader->wait_response();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.payload, hex("01020304"));
}

// Status and payload_size are compared only for accepted cases. Traced is also true for frames
// rejected over their end byte or CRC, since the trace is printed once the whole frame is in.
struct ResponseCase {
    const char* name;
    QByteArray wire;
    const char* error; // nullptr: accepted
    int status;
    int payload_size;
    bool traced;
    int left_unread; // bytes of the response the reader must not consume
};

// A negative index counts from the end: in a 13-byte frame, -1 is the end byte at 12 and -2 the
// last CRC byte at 11. The array is taken by value, so the shared frame stays unchanged.
QByteArray with_byte(QByteArray bytes, int index, char value) {
    bytes[index < 0 ? bytes.size() + index : index] = value;
    return bytes;
}

QByteArray payload_of(int n) {
    QByteArray p(n, '\0');
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<char>(i);
    return p;
}

void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class ResponseReading : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseReading, EndsInTheRightValueOrText) {
    const ResponseCase& c = GetParam();
    // The bytes are queued as input already waiting, because no request is sent here and sending
    // one would discard them.
    Loaded l = loader_with({}, c.wire);
    testing::internal::CaptureStdout();
    std::string error;
    Response r;
    try {
        r = l.loader->wait_response();
    } catch (const CmdException& e) {
        error = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.error) {
        EXPECT_EQ(error, c.error);
    } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(r.status, c.status);
        // The payload starts after the 4-byte header: start byte, status and two length bytes.
        EXPECT_EQ(r.payload, c.wire.mid(4, c.payload_size));
    }
    // The trace holds only the consumed bytes: with 15 on the wire and 2 left unread, it shows 13.
    const std::string trace = "recv Packed Value : b'" +
                              c.wire.left(c.wire.size() - c.left_unread).toHex().toStdString() +
                              "'\n";
    EXPECT_EQ(out, c.traced ? trace : "");
    EXPECT_EQ(l.port->unread().size(), c.left_unread);
}

// 13 bytes: 4 of header, 4 of payload, 4 of CRC and the end byte. The cut-off and altered cases
// below count on these positions.
const QByteArray ok_frame = frame(0, hex("11223344"));
// The length bytes 01 02 are little-endian, 0x0201 = 513, one above the accepted 512. All 600
// bytes behind the header must stay unread.
const QByteArray len513 = hex("fe000102") + QByteArray(600, '\0');

// The cases pin the order of checks: a bad start byte stops after the header, leaving 13 - 4 = 9
// bytes, and a frame with both end byte and CRC spoilt reports the end byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseReading,
    testing::Values(
        ResponseCase{"empty", frame(0), nullptr, 0, 0, true, 0},
        ResponseCase{"four_bytes", ok_frame, nullptr, 0, 4, true, 0},
        ResponseCase{"status5", frame(5, hex("aa")), nullptr, 5, 1, true, 0},
        ResponseCase{"max512", frame(0, payload_of(512)), nullptr, 0, 512, true, 0},
        ResponseCase{"len513", len513, "Wrong response packet length", 0, 0, false, 600},
        ResponseCase{"no_bytes", QByteArray(), "Read response header timeout", 0, 0, false, 0},
        ResponseCase{"header_only", ok_frame.left(4), "Read response data timeout", 0, 0, false, 0},
        ResponseCase{"partial_header", ok_frame.left(3), "Read response header incomplete", 0, 0,
                     false, 0},
        ResponseCase{"partial_rest", ok_frame.left(10), "Read response data incomplete", 0, 0,
                     false, 0},
        ResponseCase{"bad_start", with_byte(ok_frame, 0, '\xFD'), "Wrong response packet", 0, 0,
                     false, 9},
        ResponseCase{"bad_end", with_byte(ok_frame, -1, '\x00'), "Wrong response packet", 0, 0,
                     true, 0},
        ResponseCase{"bad_end_and_crc", with_byte(with_byte(ok_frame, -1, 0), -2, 0),
                     "Wrong response packet", 0, 0, true, 0},
        ResponseCase{"payload_byte_changed", with_byte(ok_frame, 5, '\x00'), "Response crc error",
                     0, 0, true, 0},
        ResponseCase{"status_changed", with_byte(ok_frame, 1, '\x01'), "Response crc error", 0, 0,
                     true, 0},
        ResponseCase{"crc_changed", with_byte(ok_frame, 8, '\x00'), "Response crc error", 0, 0,
                     true, 0},
        ResponseCase{"bytes_after_frame", ok_frame + hex("fe00"), nullptr, 0, 4, true, 2}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });
