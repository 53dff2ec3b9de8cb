#pragma once
// The limit the line and the chip set for a sequence of exchanges, from the chip's timing model
// (chipsim/ChipTiming.h), the one that paces the simulated chip: each exchange its request's line
// time, the chip's work and its answer's line time, strictly one after the other.

#include "bootloader_protocol.h"
#include "chipsim/ChipTiming.h"

class ExchangeLimit {
public:
    explicit ExchangeLimit(int baud) : baud_(baud) {}

    // One exchange: a request with `request` payload bytes, an answer with `answer` bytes.
    ExchangeLimit& exchange(int request, int answer, ChipTiming::Duration work, int times = 1) {
        total_ += times * (timing_.line(request + bootloader::FRAME_OVERHEAD, baud_) + work +
                           timing_.line(answer + bootloader::FRAME_OVERHEAD, baud_));
        return *this;
    }
    ExchangeLimit& crc_check(int bytes) { return exchange(12, 0, timing_.verify(bytes)); }
    ExchangeLimit& erase(int units) { return exchange(8, 0, timing_.erase(units)); }
    ExchangeLimit& chunks(int count) {
        return exchange(8 + bootloader::FLASH_CHUNK_SIZE, 0,
                        timing_.program(bootloader::FLASH_CHUNK_SIZE), count);
    }
    ExchangeLimit& word_reads(int count) {
        return exchange(4, bootloader::REGISTER_PAYLOAD, {}, count);
    }
    double ms() const { return static_cast<double>(total_.count()) / 1000.0; }

private:
    const ChipTiming timing_{}; // what the simulated chip paces by
    const int baud_;
    ChipTiming::Duration total_{0};
};
