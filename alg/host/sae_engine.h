// Model of the SAE engine, for the host build of the chip library and for an emulated CPU that maps
// the engine's registers and data memory as I/O. It owns the fourteen registers and the 8 KiB of
// data memory and is reached through four bus calls (register read/write, memory read/write); the
// host build's register proxies and an emulator's MMIO hooks both call them. Big-integer work is
// done with GMP.
//
// Timing: a command started through SAEGPR0 bit 7, or a clear through SAEHCR bit 0, keeps its bit
// reading 1 for a number of polls drawn from the timing seed (default: 1 to 8 per command). The
// effect (result, wiped memory, absorbed block, status) appears only when the bit is first read
// as 0; until then the areas it writes hold junk, and SAEGPR1, when the command sets a status,
// holds none of the status codes. Poll range 0..0 is the lenient, instant engine.
//
// What the model holds its user to (each breach is recorded as a readable text):
// - while a command or clear runs: no touch of the data memory, no further command or clear; while
//   a command runs also no change of the byte order, bit lengths or enable bit it works with. Over
//   the bus calls a touch is seen as it happens; memory the host build touches as a plain array is
//   compared with a snapshot when the busy bit first reads 0;
// - bit lengths from SAEGPR2..5 against the unmasked operands (an operand with bits beyond its
//   length is a breach), operands within their areas and the 8 KiB;
// - byte order: SAECR bits 4 and 5 both set or both clear; a PKA command needs both clear (the PKA
//   areas are in the CPU's order), the divider takes either, the hash unit runs with SAECR 0x31;
// - what a command leaves: its result, and what the engine assumptions (engine_assumptions.h)
//   keep; every other byte of the data memory is junk afterwards, and SAEGPR1 holds none of the
//   status codes after a clear or any command but a compare or an inverse;
// - Montgomery rules: MODMUL needs 0x90 or 0x91, an exponentiation 0x90, for the same N and bit
//   length, with nothing in between that the engine assumptions do not let it survive;
// - the reduction takes a value of at most twice the modulus's bit length; a hash block needs
//   SHA-512's round constants in memory;
// - the data memory is not touched while the engine is disabled (over the bus calls as it
//   happens; the plain array is compared when the engine is enabled again);
// - operand ranges: a base or factor not below the modulus (modular multiply, exponentiation,
//   inverse) is a caller error;
// - subtraction with A < B, PKA command in hash mode, command or clear while disabled, unknown
//   command, zero modulus or divisor, Montgomery work for an even modulus.
// In strict mode (the default) a command with a breach is not carried out at all, so nonsense never
// looks like a result; without strict mode it computes what the hardware would.
//
// The data memory holds junk after power-on and after the engine is enabled, until the first
// clear, as powered-up RAM does.
//
// The model is one process-wide instance, like the engine on the chip: one engine sequence at a
// time, from one thread at a time.
#ifndef SAE_ENGINE_H
#define SAE_ENGINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::sae {

constexpr unsigned kRegisterCount = 14;
constexpr unsigned kMemorySize = 0x2000; // 8 KiB of engine data memory

// One register write as the library made it: offset in the register block and the value written.
struct RegisterWrite {
    unsigned offset;
    uint32_t value;
    bool operator==(const RegisterWrite& o) const { return offset == o.offset && value == o.value; }
};

// Engine work, counted per command (index: the operation, SAEGPR0 bits 0-6, of a PKA command).
struct CommandCounts {
    std::array<uint64_t, 128> pka{};
    uint64_t hash_blocks = 0;
    uint64_t clears = 0;
    uint64_t busy_polls = 0;  // reads of SAEGPR0 that found the busy bit set
    uint64_t clear_polls = 0; // reads of SAEHCR that found the clear bit set
    uint64_t pka_total() const;
    uint64_t of(uint32_t command) const { return pka[command & 0x7Fu]; }
};

class EngineModel {
public:
    static EngineModel& instance();

    // Power-on state: registers zero, memory junk, engine disabled, no Montgomery state, counters,
    // logs, hook and breaches cleared, strict mode on, junk leftovers, default timing (seed 1, 1 to
    // 8 polls), no injected fault.
    void power_on_reset();

    void set_strict(bool on) { strict_ = on; }
    bool strict() const { return strict_; }

    // Poll counts are drawn uniformly from [min_polls, max_polls] with a generator seeded here; the
    // same seed gives the same junk and the same timing. (0, 0) completes every command and clear
    // inside the write that starts it.
    void set_timing_seed(uint64_t seed);
    void set_poll_range(unsigned min_polls, unsigned max_polls);
    unsigned min_polls() const { return min_polls_; }
    unsigned max_polls() const { return max_polls_; }
    // The lenient engine of earlier days: instant and not strict. For tests that say why.
    void set_lenient() {
        set_strict(false);
        set_poll_range(0, 0);
    }
    // What a finished command leaves in the memory it neither writes nor keeps: junk (the default,
    // so that a library relying on it fails) or what was there before (the worst case for secrets
    // left behind, for tests that look for them).
    enum class Leftovers { junk, kept };
    void set_leftovers(Leftovers l) { leftovers_ = l; }
    // True while a command or clear has not yet been seen finished.
    bool busy() const;

    const std::vector<std::string>& breaches() const { return breaches_; }
    void clear_breaches() { breaches_.clear(); }

    // Keeps every register write from now on (off by default: the log grows with the work).
    void set_write_log(bool on) { log_writes_ = on; }
    const std::vector<RegisterWrite>& write_log() const { return write_log_; }
    void clear_write_log() { write_log_.clear(); }

    const CommandCounts& counts() const { return counts_; }
    void reset_counts() { counts_ = CommandCounts{}; }

    // A bound on engine work, so that a search or loop that never ends fails at once instead of
    // running until something outside kills it: once `commands` more commands have started, the
    // next command is refused and recorded as a breach saying that `work` did not end, and the
    // bound is lifted. 0 lifts the bound; the power-on reset lifts it too. Polling a register a
    // million times in a row with no write in between (a wait for a bit that never changes) is
    // the same kind of breach.
    void set_command_budget(uint64_t commands, std::string work);
    // True once for each such breach: the host build's register boundary then stops the library
    // by throwing RunawayWork (an emulated CPU stops at the breach by itself).
    bool take_runaway();

    // The next compare leaves `status` in SAEGPR1 instead of its result (a fault of the engine).
    void inject_compare_status(uint32_t status);
    // The next inverse leaves `status` in SAEGPR1 instead of its result, and writes no inverse.
    void inject_inverse_status(uint32_t status);

    // Called with the command word when a command starts, before the engine takes its operands:
    // lets a test look at what the library placed in memory() for it. Empty: none.
    void set_command_hook(std::function<void(uint32_t command)> hook);

    // Montgomery parameters of the modulus n (nbytes bytes, least significant first) in the form
    // PKA_CMD_MGMR_INIT loads: -n^-1 mod 2^32 as 4 bytes, least significant first, then R^2 mod n
    // in (bitlen(n) + 7) / 8 bytes with R = 2^(32 * ceil(bitlen(n) / 32)). n must be odd.
    static std::vector<uint8_t> montgomery_parameters(const uint8_t* n, std::size_t nbytes);

    // ---- the bus ----
    // A register read as the CPU makes it (polls count here). offset: byte offset in the block.
    uint32_t on_register_read(unsigned offset);
    void on_register_write(unsigned offset, uint32_t value);
    // A data-memory access of 1, 2 or 4 bytes, little-endian, offset from the memory's base.
    uint32_t on_ram_read(unsigned offset, unsigned size);
    void on_ram_write(unsigned offset, unsigned size, uint32_t value);
    // The data memory as a plain array (the host build's SAE_RAM): accesses through it bypass the
    // bus calls and are checked by snapshot when a command or clear completes.
    uint8_t* memory() { return ram_.data(); }
    // A register's value without it counting as a read (for tests and tracing).
    uint32_t peek_register(unsigned offset) const;

    ~EngineModel();
    EngineModel(const EngineModel&) = delete;
    EngineModel& operator=(const EngineModel&) = delete;

private:
    EngineModel();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool strict_ = true;
    bool log_writes_ = false;
    Leftovers leftovers_ = Leftovers::junk;
    unsigned min_polls_ = 1;
    unsigned max_polls_ = 8;
    std::array<uint32_t, kRegisterCount> regs_{};
    std::array<uint8_t, kMemorySize> ram_{};
    std::vector<std::string> breaches_;
    std::vector<RegisterWrite> write_log_;
    CommandCounts counts_;
    bool budgeted_ = false;
    uint64_t budget_left_ = 0; // commands still allowed to start
    std::string budget_work_;
    uint64_t polls_in_a_row_ = 0;
    bool runaway_ = false;
    friend struct Impl;
};

} // namespace kelvo::sae

#endif // SAE_ENGINE_H
