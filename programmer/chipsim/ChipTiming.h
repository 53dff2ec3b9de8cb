#pragma once
// How long the chip's side of the link takes, for whatever paces the simulated chip:
// - the in-process port lets the time pass on the chip's virtual clock (tests: no real waiting, but
//   a read still times out when the chip would answer too late for it);
// - the demo port sleeps by it, so a user trying the program sees what a real board shows;
// - a server that carries the chip over a pseudo-terminal can sleep by it (SimulatedChip::serve
//   hands back each answer with the time at which its last byte has reached the host).
//
// The model, the one every figure of the simulated chip and every benchmark's limit comes from:
// - the line: a byte is 10 bits (start bit, 8 data bits, stop bit), so `bytes` take
//   bytes x 10 / rate seconds, rounded up to whole microseconds; request and answer are strict,
//   the chip starts on a request once its last byte is in and answers at the rate it used when it
//   received the request;
// - programming: 2 ms per 512-byte chunk, in proportion to the bytes a CMD_FLASH carries;
// - erasing: 10 ms per erase unit a CMD_ERASE touches (an erase of 0 bytes touches none);
// - checking: a CMD_VERIFY reads the whole range it checks at 8 MB/s (125 us per KiB), whether
//   the CRC then matches or not: the chip has to read the range before it can refuse;
// - every other command, and every refusal that reads nothing, takes no time of its own.
// Every wait is paced to the microsecond, whoever paces it.

#include <chrono>
#include <cstdint>

struct ChipTiming {
    using Duration = std::chrono::microseconds;

    static constexpr int BITS_PER_BYTE = 10; // start + 8 data + stop, no parity

    bool line_time = true;            // false: bytes cross the line in no time
    Duration program_per_chunk{2000}; // chip time to program one whole 512-byte chunk
    Duration erase_per_unit{10000};   // chip time per erase unit erased
    // Chip time per KiB a CMD_VERIFY checks: the ROM's table-driven CRC on a Cortex-M4 at its
    // start-up clock runs at about 8 MB/s.
    Duration verify_per_kib{125};

    // No time at all: answers are there as soon as the request is written.
    static ChipTiming instant() {
        ChipTiming t;
        t.line_time = false;
        t.program_per_chunk = Duration::zero();
        t.erase_per_unit = Duration::zero();
        t.verify_per_kib = Duration::zero();
        return t;
    }

    // Time `bytes` take on a line at `baud`.
    Duration line(int64_t bytes, int baud) const {
        if (!line_time || bytes <= 0 || baud <= 0)
            return Duration::zero();
        const int64_t bit_us = bytes * BITS_PER_BYTE * 1000000;
        return Duration((bit_us + baud - 1) / baud);
    }

    static constexpr int64_t CHUNK_BYTES = 512; // what program_per_chunk is the time of

    // Time programming `bytes` takes, rounded up to whole microseconds.
    Duration program(uint64_t bytes) const {
        return Duration(
            (static_cast<int64_t>(bytes) * program_per_chunk.count() + CHUNK_BYTES - 1) /
            CHUNK_BYTES);
    }

    Duration erase(uint64_t units) const { return erase_per_unit * static_cast<int64_t>(units); }

    // Time a CRC check of `bytes` takes, rounded up to whole microseconds.
    Duration verify(uint64_t bytes) const {
        return Duration((static_cast<int64_t>(bytes) * verify_per_kib.count() + 1023) / 1024);
    }
};
