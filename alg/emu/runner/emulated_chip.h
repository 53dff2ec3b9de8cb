// A Cortex-M4 (Unicorn, Thumb, M-profile) running the chip image, with the engine's data memory and
// registers mapped as I/O served by the engine model (kelvo::sae::EngineModel, the same instance
// the host build uses) and the platform's random generator and CRT mailbox served by the host
// platform (alg/host). It calls image functions by the procedure-call standard.
//
// What stops a run with an EmulationFault (the first one found, with the code address):
// - an access to unmapped memory: past a buffer's end into its guard page, below the stack, or
//   anywhere the map has nothing;
// - a multi-word access (LDRD/STRD/LDM/STM/LDREX/STREX) at an address that is not word-aligned,
//   a register access that is not a whole word or lies beyond the fourteen registers;
// - an access to engine memory that is not one whole 32-bit word at a multiple of 4. This is
//   stricter than the hardware: the engine's documentation makes its memory addressable byte by
//   byte. It holds the library to its own choice of whole aligned words (the engine sits in the
//   Device region of the memory map, where the architecture leaves unaligned accesses
//   unpredictable, and later M-profile cores fault on them); the C library's memcpy and memset
//   would not keep to it, and a run can count such accesses instead of stopping
//   (set_engine_memory_access), to measure code that makes them;
// - an undefined instruction or any other CPU exception;
// - a breach reported by the engine model, a random draw before rng_init, a CRT mailbox pointing
//   at memory that is not there;
// - an engine register polled a million times in a row without anything else touching the engine
//   (the busy bit never cleared), or more instructions than the budget (kDefaultInstructionBudget);
// - on return: a callee-saved register or SP not restored, a U8/U16 result not zero-extended.
//
// Stack: 8 KiB at the top of SRAM, painted before each call. The depth of a call is the lowest of
// the stack pointer seen at each translated block (exact per instruction in exact mode) and the
// lowest painted word overwritten.
#ifndef KELVO_EMU_EMULATED_CHIP_H
#define KELVO_EMU_EMULATED_CHIP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip_image.h"

namespace kelvo::emu {

using Bytes = std::vector<uint8_t>;

class EmulationFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Far above any one call of the library (an RSA-2048 key takes about half a million), so a loop
// that never ends fails in seconds.
constexpr uint64_t kDefaultInstructionBudget = 200000000;

// How the caller reads r0 after the call (and which zero-extension it checks).
enum class Returns { nothing, u8, u16, u32 };

struct CallStats {
    uint64_t instructions = 0;         // Thumb instructions executed by the call (IT included)
    uint64_t if_then = 0;              // of which IT instructions
    uint64_t hooked = 0;               // exact mode: instructions the per-instruction hook saw
    uint32_t stack_bytes = 0;          // deepest stack use below the caller's SP
    uint64_t unaligned_engine_ram = 0; // engine memory accesses not naturally aligned
    uint64_t sub_word_engine_ram = 0;  // engine memory accesses of a byte or a halfword
    uint64_t watched_entries = 0;      // times the watched function (watch()) was entered
};

// What an engine memory access other than one aligned 32-bit word does to the run: stop it (the
// default), or only be counted in CallStats.
enum class EngineMemoryAccess { words_only, others_counted };

class EmulatedChip {
public:
    explicit EmulatedChip(const ChipImage& image);
    ~EmulatedChip();
    EmulatedChip(const EmulatedChip&) = delete;
    EmulatedChip& operator=(const EmulatedChip&) = delete;

    // A buffer in SRAM ending right where a guard page begins; its address is a multiple of align
    // (bytes beyond the end up to the guard, at most align - 1, hold filler). Throws when SRAM is
    // full. Buffers live until release_buffers().
    uint32_t place(const Bytes& data, uint32_t align = 1);
    uint32_t reserve(std::size_t size, uint8_t fill = 0xEE, uint32_t align = 1);
    void release_buffers();
    // Buffers released, the random generator stopped, the CRT mailbox cleared, nothing watched (the
    // engine model has a power-on reset of its own).
    void power_on_reset();

    Bytes read(uint32_t address, std::size_t size) const;
    void write(uint32_t address, const Bytes& data);

    // Runs function(args...) to its return; arguments are 32-bit words (the caller's extension of
    // U8/U16 values is the caller's duty, as under the procedure-call standard). Throws
    // EmulationFault on any fault above.
    uint32_t call(const std::string& function, const std::vector<uint32_t>& args,
                  Returns returns = Returns::u32);

    const CallStats& last_call() const;
    // Per-instruction accounting (exact stack pointer low point; slow, for the benchmarks).
    // Instructions are counted per translated block either way.
    void set_exact(bool on);
    void set_instruction_budget(uint64_t budget);
    void set_engine_memory_access(EngineMemoryAccess policy);
    // Counts, per call, the entries into an image function (CallStats::watched_entries), such as
    // a hook the library calls on a fault; "" watches nothing (the default).
    void watch(const std::string& function);

    const ChipImage& image() const;

    struct Impl; // the CPU, its devices and hooks (emulated_chip.cpp)

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kelvo::emu

#endif // KELVO_EMU_EMULATED_CHIP_H
