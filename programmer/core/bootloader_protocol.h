#pragma once
// Constants of the chip ROM bootloader's serial protocol and of the chip facts the host relies on.
// Each is named once here; the client, the simulated chip and the jobs all take them from this
// file.

#include <array>
#include <cstdint>
#include <utility>

// An option word as exchanged with the chip: low 32-bit word first.
using OptionWord = std::pair<uint32_t, uint32_t>; // (low, high)

namespace bootloader {

// Frame layout (both directions): start, cmd or status, 16-bit length, payload, CRC-32, end.
// Multi-byte fields are little-endian. The CRC-32 (zlib's) covers start, cmd/status, length and
// payload.
constexpr uint8_t FRAME_START = 0xFE;       // first byte of every frame
constexpr uint8_t FRAME_END = 0xEF;         // last byte of every frame
constexpr int FRAME_HEADER_SIZE = 4;        // bytes: start, cmd/status, 16-bit length
constexpr int FRAME_TRAILER_SIZE = 5;       // bytes: 32-bit CRC, end
constexpr int FRAME_OVERHEAD = 9;           // bytes of a frame besides its payload
constexpr int MAX_REQUEST_PAYLOAD = 0xFFFF; // bytes; what the 16-bit length field can carry
constexpr int MAX_RESPONSE_PAYLOAD = 512;   // bytes; a longer response length is rejected
constexpr uint8_t STATUS_OK = 0;            // response status of a command that succeeded

// Command codes (request byte 1).
constexpr uint8_t CMD_SYNC = 1;      // no payload; any well-formed answer means "connected"
constexpr uint8_t CMD_JUMP = 2;      // addr32: run code at addr
constexpr uint8_t CMD_FLASH = 3;     // addr32, count32, data: program data at addr
constexpr uint8_t CMD_ERASE = 4;     // addr32, size32: erase size bytes from addr
constexpr uint8_t CMD_VERIFY = 5;    // addr32, size32, crc32: check the CRC-32 of a flash range
constexpr uint8_t CMD_WROTP = 6;     // addr32, count32, data: program the one-time area
constexpr uint8_t CMD_RDOTP = 7;     // addr32, size32 -> the bytes read
constexpr uint8_t CMD_WROPT0 = 8;    // low32, high32: write option word 0
constexpr uint8_t CMD_RDOPT0 = 9;    // -> low32, high32 of option word 0
constexpr uint8_t CMD_WROPT1 = 10;   // low32, high32: write option word 1
constexpr uint8_t CMD_RDOPT1 = 11;   // -> low32, high32 of option word 1
constexpr uint8_t CMD_REBOOT = 12;   // mode8: reboot the chip in that mode
constexpr uint8_t CMD_SN = 13;       // -> serial number, length chosen by the chip
constexpr uint8_t CMD_WRREG = 14;    // addr32, value32: write one 32-bit word
constexpr uint8_t CMD_RDREG = 15;    // addr32 -> value32
constexpr uint8_t CMD_BAUDRATE = 16; // baud32: answer at the old rate, then use the new one
constexpr uint8_t CMD_VERSION = 17;  // -> version32
constexpr uint8_t CMD_FIRST = CMD_SYNC;
constexpr uint8_t CMD_LAST = CMD_VERSION;

// Response payload lengths of the commands that return fixed-size values.
constexpr int OPTION_WORD_PAYLOAD = 8; // bytes: low32, high32
constexpr int REGISTER_PAYLOAD = 4;    // bytes: value32
constexpr int VERSION_PAYLOAD = 4;     // bytes: version32

// Link timing.
constexpr int DEFAULT_BAUD = 921600; // baud; every link opens at this rate for reset and sync
// baud; the rates the front ends offer for the work after the sync, slowest first
constexpr std::array<int, 6> OFFERED_RATES{115200, 230400, 460800, 921600, 1000000, 1500000};
constexpr int READ_TIMEOUT_MS = 5000;    // ms a read waits for its bytes
constexpr int RESET_HOLD_MS = 100;       // ms RTS (reset) stays asserted
constexpr int BOOT_HOLD_MS = 100;        // ms DTR (boot select) stays asserted after RTS release
constexpr int RETRY_PAUSE_MS = 50;       // ms between connect attempts
constexpr int DEFAULT_CONNECT_TRIES = 3; // connect attempts (reset + sync each)

// Chip facts.
constexpr uint32_t CHIP_CFG_REGISTER = 0x10002010; // configuration register, read with CMD_RDREG
constexpr uint32_t CHIP_CFG_MASK = 0x3;            // bits 1..0 of it select the flash size
constexpr uint32_t FLASH_BASE = 0x08000000;        // first flash address
constexpr uint32_t FLASH_SIZE_SMALL = 0x20000;     // bytes of flash when chip_cfg is 0
constexpr uint32_t FLASH_SIZE_LARGE = 0x40000;     // bytes of flash when chip_cfg is 1, 2 or 3
constexpr int FLASH_CHUNK_SIZE = 512;              // image bytes per CMD_FLASH request

// Flash size that a configuration register value selects.
constexpr uint32_t flash_size_for_config(uint32_t config_register) {
    return (config_register & CHIP_CFG_MASK) == 0 ? FLASH_SIZE_SMALL : FLASH_SIZE_LARGE;
}

} // namespace bootloader
