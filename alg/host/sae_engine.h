// Model of the SAE engine for the host build of the chip library (and for anyone who wants to
// unit-test firmware on a PC). It stands behind the register proxies of algorithm.h: a write of
// SAEGPR0 with SAE_GPR0_BUSY runs the command at once and clears the bit, a write of SAE_HCR_CLEAR
// wipes the data memory at once. Big-integer work is done with GMP.
//
// What the model holds the library to:
// - bit lengths from SAEGPR2..5, byte order inside divider words from SAECR bits 4/5, the
//   compare codes in SAEGPR1;
// - Montgomery state: MODMUL and the exponentiations need MGMR_CALC (or MGMR_INIT with parameters
//   that belong to N) for the same N and bit length since the last clear; otherwise they give a
//   wrong answer, as the chip does;
// - contract breaches (operand beyond its area, subtraction with A < B, PKA command in hash mode,
//   command or clear while disabled, unknown command, zero modulus or divisor, missing
//   pre-computation, ...) are recorded as readable texts. In strict mode (the default) a command
//   with a breach is not carried out at all, so nonsense never looks like a result; without strict
//   mode it computes what the hardware would.
//
// The model is one process-wide instance, like the engine on the chip: one engine sequence at a
// time, from one thread at a time.
#ifndef SAE_ENGINE_H
#define SAE_ENGINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::sae {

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
    uint64_t pka_total() const;
    uint64_t of(uint32_t command) const { return pka[command & 0x7Fu]; }
};

class EngineModel {
public:
    static EngineModel& instance();

    // Power-on state: registers and memory zero, engine disabled, no Montgomery state, counters,
    // logs and breaches cleared, strict mode on, no injected fault.
    void power_on_reset();

    void set_strict(bool on) { strict_ = on; }
    bool strict() const { return strict_; }

    const std::vector<std::string>& breaches() const { return breaches_; }
    void clear_breaches() { breaches_.clear(); }

    // Keeps every register write from now on (off by default: the log grows with the work).
    void set_write_log(bool on) { log_writes_ = on; }
    const std::vector<RegisterWrite>& write_log() const { return write_log_; }
    void clear_write_log() { write_log_.clear(); }

    const CommandCounts& counts() const { return counts_; }
    void reset_counts() { counts_ = CommandCounts{}; }

    // The next compare leaves `status` in SAEGPR1 instead of its result (a fault of the engine).
    void inject_compare_status(uint32_t status);

    // Montgomery parameters of the modulus n (nbytes bytes, least significant first) in the form
    // PKA_CMD_MGMR_INIT loads: -n^-1 mod 2^32 as 4 bytes, least significant first, then R^2 mod n
    // in (bitlen(n) + 7) / 8 bytes with R = 2^(32 * ceil(bitlen(n) / 32)). n must be odd.
    static std::vector<uint8_t> montgomery_parameters(const uint8_t* n, std::size_t nbytes);

    // Entry point of the register proxies.
    void on_register_write(unsigned offset, uint32_t value);

    ~EngineModel();
    EngineModel(const EngineModel&) = delete;
    EngineModel& operator=(const EngineModel&) = delete;

private:
    EngineModel();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool strict_ = true;
    bool log_writes_ = false;
    std::vector<std::string> breaches_;
    std::vector<RegisterWrite> write_log_;
    CommandCounts counts_;
    friend struct Impl;
};

} // namespace kelvo::sae

#endif // SAE_ENGINE_H
