// libFuzzer target for the response reader: whatever bytes the chip sends, reading a response ends
// in a value or a CmdException, never a crash, a hang or any other exception.
//
// Input: one selector byte picking the reader (the bare frame reader or a command that decodes
// its answer), then the bytes the "chip" sends after the request.

#include "chipsim/ScriptedPort.h"
#include "kelvo_loader.h"
#include "trace/TraceWriter.h"

#include <QtEndian>
#include <cstdlib>
#include <iostream>
#include <zlib.h>

namespace {

// A returned response must be a well-formed frame: start byte, a length within the limit, the
// payload the length announced and a CRC that zlib agrees with.
void check_accepted(const QByteArray& wire, const Response& response) {
    const int length = response.payload.size();
    const bool ok = length <= bootloader::MAX_RESPONSE_PAYLOAD &&
                    wire.size() >= length + bootloader::FRAME_OVERHEAD &&
                    static_cast<uint8_t>(wire[0]) == bootloader::FRAME_START &&
                    wire.mid(4, length) == response.payload &&
                    static_cast<uint8_t>(wire[length + 8]) == bootloader::FRAME_END &&
                    crc32(0L, reinterpret_cast<const Bytef*>(wire.constData()),
                          static_cast<uInt>(length + 4)) ==
                        qFromLittleEndian<quint32>(wire.constData() + length + 4);
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trace::set_destination(trace::Destination::off); // the frame trace would only slow the run down
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray wire(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    KelvoLoader loader(std::make_unique<ScriptedPort>(QVector<QByteArray>{wire}));
    try {
        switch (data[0] % 6) {
        case 0:
            loader.requeset(bootloader::CMD_SYNC);
            check_accepted(wire, loader.wait_response());
            break;
        case 1:
            loader.read_option0();
            break;
        case 2:
            loader.read_reg(bootloader::CHIP_CFG_REGISTER);
            break;
        case 3:
            loader.read_version();
            break;
        case 4:
            loader.read_sn();
            break;
        default:
            loader.erase(bootloader::FLASH_BASE, 0x200);
            break;
        }
    } catch (const CmdException&) {
    }
    return 0;
}
