// The SAE engine model: registers, data memory, timing, PKA commands over GMP, the divider and the
// SHA-512 compression unit. See sae_engine.h for what it checks.
#include "sae_engine.h"

#include <gmpxx.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

#include "algorithm.h" // offsets, bits and command codes only (built without the host proxies)
#include "engine_assumptions.h"

namespace kelvo::sae {

// The bounds checks use the model's own two sizes while the offsets come from algorithm.h. Should
// the two disagree, an offset that is valid there could index past the arrays here, so a mismatch
// stops the build.
static_assert(kRegisterCount == SAE_REG_COUNT, "register count");
static_assert(kMemorySize == SAE_RAM_SIZE, "memory size");

namespace {

std::string hex(unsigned v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// The remainder is rounded towards minus infinity, so it is never negative: -2 over 8 bits gives
// 254. Subtraction with a borrow depends on this to get its two's complement result.
mpz_class mask_bits(const mpz_class& v, unsigned bits) {
    mpz_class r;
    mpz_fdiv_r_2exp(r.get_mpz_t(), v.get_mpz_t(), bits);
    return r;
}

// GMP reports one digit for zero, so zero is handled apart. Otherwise a zero operand run with a
// bit length of 0 would look one bit too long.
unsigned bit_length(const mpz_class& v) {
    return v == 0 ? 0u : static_cast<unsigned>(mpz_sizeinbase(v.get_mpz_t(), 2));
}

// Indexed by offset / 4, so the names must stand in the order of the register offsets. An offset
// past the table gets a neutral word, which keeps breach messages safe to build.
const char* register_name(unsigned offset) {
    static const char* const names[] = {
        "SAECR",   "SAEHCR",  "SAESR",     "SAEGPR0",     "SAEGPR1",     "SAEGPR2",     "SAEGPR3",
        "SAEGPR4", "SAEGPR5", "SAEMASKCR", "SAEMASKDAT0", "SAEMASKDAT1", "SAEMASKDAT2", "SAEBUFCR"};
    return offset / 4 < kRegisterCount ? names[offset / 4] : "register";
}

// Far more reads than any wait for one command or clear takes (a few polls): past this, a wait
// is for a bit that never changes.
constexpr uint64_t kPollsInARowLimit = 1000000;

} // namespace

// Includes divisions and refused PKA commands, since run_pka counts before it computes. Commands
// stopped earlier because the engine is disabled are not in it, and hash blocks and clears have
// their own counters.
uint64_t CommandCounts::pka_total() const {
    uint64_t total = 0;
    for (uint64_t c : pka) {
        total += c;
    }
    return total;
}

// Work runs in two phases. start_command computes the result at once in the real memory, then puts
// it aside, restores the old contents and fills the result areas with junk. Each poll of the busy
// bit counts down, and the poll that first reads 0 calls finish, which checks that nobody touched
// the memory and then shows the result. Code that reads a result without waiting therefore meets
// junk. No clock is involved: work moves on through polls alone.
struct EngineModel::Impl {
    explicit Impl(EngineModel& m) : model(m), ram(m.ram_.data()) {}
    EngineModel& model;
    // Points into the model's own array, so replacing the Impl at a reset leaves the memory where
    // it is.
    uint8_t* ram;

    // Montgomery state in force: the modulus and bit length it belongs to, and whether the
    // engine computed it (0x90) or loaded it (0x91).
    bool mont_valid = false;
    // A modular multiply accepts either origin, an exponentiation only a computed state, hence the
    // separate flag.
    bool mont_computed = false;
    mpz_class mont_n;
    unsigned mont_bits = 0;
    std::optional<uint32_t> injected_status;
    std::optional<uint32_t> injected_inverse_status;
    std::function<void(uint32_t)> hook;

    // Junk and timing come from one seeded generator (splitmix64).
    uint64_t rng_state = 1;
    // Each draw moves the shared state on. An extra draw anywhere changes all later junk and poll
    // counts for the same seed, so the order of draws is part of what makes a run reproducible.
    uint64_t next_random() {
        uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Takes one draw per 8 bytes and shortens the last copy: 13 bytes use two draws, for 8 and 5
    // bytes. It neither checks the range nor records it; callers stay inside the memory, and
    // scramble is the variant that records.
    void fill_junk(unsigned offset, unsigned nbytes) {
        for (unsigned i = 0; i < nbytes; i += 8) {
            uint64_t r = next_random();
            std::memcpy(ram + offset + i, &r, std::min(8u, nbytes - i));
        }
    }
    // Both ends are included: with 1 and 8 the result is 1 + r % 8, so 1 to 8. A fixed range takes
    // nothing from the generator, and a result of 0 makes work finish within the register write
    // that starts it.
    unsigned draw_polls() {
        unsigned lo = model.min_polls_, hi = model.max_polls_;
        if (hi <= lo) {
            return lo;
        }
        return lo + static_cast<unsigned>(next_random() % (hi - lo + 1u));
    }

    // ---- what is running ----
    enum class Work { None, Command, Clear };
    Work work = Work::None;
    // Polls that still read busy. With 3 left, three reads show the bit set and the fourth
    // finishes the work and reads 0.
    unsigned polls_left = 0;
    uint32_t running_command = 0;
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> effect; // memory written at the end
    std::optional<uint32_t> effect_status;                         // SAEGPR1 at the end
    // on_ram_write drops writes while work runs, so a difference from this copy means that
    // something changed the memory without going through it.
    std::array<uint8_t, kMemorySize> expected{}; // memory as the engine leaves it while running
    // Filled only when the command takes at least one poll; a command that ends at once has
    // nothing to restore.
    std::array<uint8_t, kMemorySize> before{};   // memory when the running command started
    std::array<uint8_t, kMemorySize> while_disabled{}; // memory when the engine was disabled

    // Ranges the current command writes (recorded while it is computed).
    std::vector<std::pair<unsigned, unsigned>> written;

    std::string running_what() const {
        return work == Work::Clear ? std::string("a clear") : "command " + hex(running_command);
    }

    // Breach bookkeeping for the command being run.
    bool breach_seen = false;
    // Recording is unconditional, stopping is not: the caller has to ask proceed before it writes
    // a result. Several breaches of one command can thus be reported together.
    void breach(const std::string& what) {
        breach_seen = true;
        model.breaches_.push_back(what);
    }
    // A command either computes or, in strict mode after a breach, leaves everything as it was.
    bool proceed() const { return !breach_seen || !model.strict_; }

    uint32_t reg(unsigned offset) const { return model.regs_[offset / 4]; }
    // Kept aside until finish_command_registers, so the code cannot be read before the busy bit
    // drops.
    void set_status(uint32_t status) { effect_status = status; }
    // What SAEGPR1 holds after anything but a compare or an inverse: none of the status codes.
    uint32_t junk_status() {
        // Bit 8 makes the complete word differ from a one-byte code. The low byte is examined
        // separately for the sake of a reader that masks the register down to it.
        uint32_t v = static_cast<uint32_t>(next_random() >> 32) | 0x100u;
        const uint32_t low = v & 0xFFu;
        if (low == PKA_CMP_EQUAL || low == PKA_CMP_GREATER || low == PKA_CMP_LESS) {
            v ^= 0x01u;
        }
        return v;
    }

    // A finished command leaves junk in every byte it neither wrote as its result nor keeps by one
    // of the engine assumptions (engine_assumptions.h).
    void scramble_unkept(uint32_t command, bool hash_unit) {
        // Only the junk depends on this setting. The loss of the Montgomery state further down
        // happens either way.
        if (model.leftovers_ == Leftovers::junk) {
            // Kept spans as [begin, end), sorted; junk goes in the gaps between them. Spans,
            // not a mark per byte: this runs after every command, and a long reduction issues
            // thousands.
            std::vector<std::pair<unsigned, unsigned>> kept;
            // Clips a span at the end of the memory and drops an empty one, so the sweep below
            // never passes scramble a range outside the array.
            auto keep = [&](unsigned offset, unsigned n) {
                const unsigned end = std::min<unsigned>(offset + n, kMemorySize);
                if (offset < end) {
                    kept.emplace_back(offset, end);
                }
            };
            // The spans are copied into kept before any junk is made, because scramble appends to
            // written and would invalidate a loop still running over it.
            for (const auto& [offset, n] : written) {
                keep(offset, n);
            }
            for (const KeptArea& k : kept_areas(command, hash_unit)) {
                keep(k.offset, k.size);
            }
            // With kept spans 0x10 to 0x20 and 0x18 to 0x30, the sweep junks 0 to 0x10, moves to
            // 0x20, finds no gap before 0x18 and moves to 0x30, from where the tail is junked.
            // Taking the maximum stops a short span nested in a longer one from moving the
            // position back.
            std::sort(kept.begin(), kept.end());
            unsigned at = 0;
            for (const auto& [begin, end] : kept) {
                if (begin > at) {
                    // scramble rather than fill_junk: the gap is recorded as written, so
                    // start_command holds this junk back until the command ends, just like the
                    // result.
                    scramble(at, begin - at);
                }
                at = std::max(at, end);
            }
            if (at < kMemorySize) {
                scramble(at, kMemorySize - at);
            }
        }
        // The two Montgomery commands have set mont_valid themselves by now; without the exemption
        // their fresh state would be dropped at once. An add or a plain multiply does drop it,
        // while a hash block leaves it alone.
        if (!hash_unit && !keeps_montgomery_state(command) && command != PKA_CMD_MGMR_CALC &&
            command != PKA_CMD_MGMR_INIT) {
            mont_valid = false;
        }
    }

    // ---- memory access of the PKA, honouring the byte order inside each 32-bit word ----
    bool swapped() const { return (reg(SAE_CR_OFFSET) & SAE_CR_BYTE_SWAP) == SAE_CR_BYTE_SWAP; }
    // Flipping the two low bits mirrors a byte within its word: offsets 4, 5, 6, 7 become 7, 6, 5,
    // 4. Applying it twice gives the offset back, so reads and writes share it.
    unsigned phys(unsigned offset) const { return swapped() ? (offset ^ 3u) : offset; }
    // Widened to complete words, since in swapped order a byte may land anywhere in its word. Two
    // bytes at offset 5 are recorded as 4 bytes at offset 4; zero bytes at an aligned offset
    // record nothing.
    void note_written(unsigned offset, unsigned nbytes) {
        unsigned lo = offset & ~3u;
        unsigned hi = std::min<unsigned>((offset + nbytes + 3u) & ~3u, kMemorySize);
        if (hi > lo) {
            written.emplace_back(lo, hi - lo);
        }
    }

    // A false result stops the command even when strict mode is off, because going on would read
    // or write outside the area. The second test guards the array itself.
    bool fits(const char* area, unsigned offset, unsigned limit, unsigned nbytes) {
        if (nbytes > limit || offset + nbytes > kMemorySize) {
            breach(std::string(area) + " operand of " + std::to_string(nbytes) +
                   " bytes exceeds its area of " + std::to_string(limit) + " bytes");
            return false;
        }
        return true;
    }
    // A length of 0 gives the number 0 without touching GMP's import.
    mpz_class read_le(unsigned offset, unsigned nbytes) const {
        std::vector<uint8_t> bytes(nbytes);
        for (unsigned i = 0; i < nbytes; ++i) {
            bytes[i] = ram[phys(offset + i)];
        }
        mpz_class v;
        if (nbytes > 0) {
            mpz_import(v.get_mpz_t(), nbytes, -1, 1, 0, 0, bytes.data());
        }
        return v;
    }
    // Writes v modulo 2^(8 nbytes), least significant byte first, zero-filled.
    void write_le(unsigned offset, unsigned nbytes, const mpz_class& v) {
        // Masking first limits what the export can produce to nbytes. The export leaves out high
        // zero bytes, which is why the buffer starts as zeros: 0x105 over 4 bytes is stored as 05
        // 01 00 00, and older bytes above the value do not survive.
        mpz_class t = mask_bits(v, nbytes * 8u);
        std::vector<uint8_t> bytes(nbytes + 8, 0);
        size_t count = 0;
        mpz_export(bytes.data(), &count, -1, 1, 0, 0, t.get_mpz_t());
        for (unsigned i = 0; i < nbytes; ++i) {
            ram[phys(offset + i)] = bytes[i];
        }
        note_written(offset, nbytes);
    }
    void scramble(unsigned offset, unsigned nbytes) {
        fill_junk(offset, nbytes);
        note_written(offset, nbytes);
    }

    // SAEGPR2 holds the high byte and SAEGPR3 the low one, so 2048 bits are written as 8 and 0.
    // Higher bits of either register are ignored. The divider uses the same two registers
    // differently and must not call this.
    unsigned bitlen() const {
        return (reg(SAE_GPR2_OFFSET) & 0xFFu) * 256u + (reg(SAE_GPR3_OFFSET) & 0xFFu);
    }
    // The exponent has its own pair of registers: the 17 bits of 65537 are written as 0 and 17.
    unsigned exp_bitlen() const {
        return (reg(SAE_GPR4_OFFSET) & 0xFFu) * 256u + (reg(SAE_GPR5_OFFSET) & 0xFFu);
    }
    static unsigned bytes_of(unsigned bits) { return (bits + 7u) / 8u; }

    // Reads an operand of `bits` bits from an area. The engine takes whole bytes; a set bit above
    // the bit length means the length given is not the operand's.
    std::optional<mpz_class> operand(const char* area, unsigned offset, unsigned limit,
                                     unsigned bits) {
        // An operand outside its area yields no value. One that is merely too long is a breach but
        // still yields its low bits for runs that are not strict: with 9 bits two bytes are read,
        // and 0x200 is reported and cut to 0.
        unsigned n = bytes_of(bits);
        if (!fits(area, offset, limit, n)) {
            return std::nullopt;
        }
        mpz_class v = read_le(offset, n);
        if (bit_length(v) > bits) {
            breach(std::string(area) + " operand of " + std::to_string(bit_length(v)) +
                   " bits run with a bit length of " + std::to_string(bits));
        }
        return mask_bits(v, bits);
    }

    // ---- starting and finishing work ----
    void start_clear() {
        // A clear of zero polls takes effect here and never enters the running state.
        model.counts_.clears++;
        unsigned polls = draw_polls();
        if (polls == 0) {
            finish_clear_effect();
            return;
        }
        // The wipe runs through the memory: until it is seen finished, the memory holds junk.
        fill_junk(0, kMemorySize);
        // The copy is taken after the junk is in place, since finish compares the memory with what
        // the engine itself left there.
        std::memcpy(expected.data(), ram, kMemorySize);
        work = Work::Clear;
        polls_left = polls;
    }
    // Besides the wipe, this ends the Montgomery state and overwrites the status, so a compare
    // result must be read before a clear. Dropping the clear bit comes last and ends the caller's
    // wait.
    void finish_clear_effect() {
        std::memset(ram, 0, kMemorySize);
        mont_valid = false;
        model.regs_[SAE_GPR1_OFFSET / 4] = junk_status();
        model.regs_[SAE_HCR_OFFSET / 4] &= ~SAE_HCR_CLEAR;
    }

    void start_command(uint32_t command) {
        // The hook runs before the operands are read or a snapshot is taken, so it sees the memory
        // as the command will find it, and a status it injects can apply to this very command.
        if (hook) {
            hook(command);
        }
        running_command = command;
        unsigned polls = draw_polls();
        if (polls > 0) {
            // run writes straight into the memory, so the old contents must be saved before it.
            std::memcpy(before.data(), ram, kMemorySize);
        }
        // Both records belong to one command. Leftovers from the previous one would show up as
        // part of this one's effect.
        written.clear();
        effect_status.reset();
        // A refused command still takes its polls and ends with a junk status, so the caller's
        // wait finishes normally and the mistake shows in the breaches and the result.
        run(command);
        if (!effect_status) {
            effect_status = junk_status();
        }
        if (polls == 0) {
            finish_command_registers();
            return;
        }
        // Keep what the command wrote for its end; until then its areas hold junk.
        effect.clear();
        // The order matters from here: copy the results out, then restore the old memory, then
        // junk the result areas. Restoring first would lose the results.
        for (const auto& [offset, n] : written) {
            effect.emplace_back(offset, std::vector<uint8_t>(ram + offset, ram + offset + n));
        }
        std::memcpy(ram, before.data(), kMemorySize);
        for (const auto& [offset, n] : written) {
            fill_junk(offset, n);
        }
        std::memcpy(expected.data(), ram, kMemorySize);
        if (effect_status) {
            // The status register is being written too: none of the codes until the end.
            model.regs_[SAE_GPR1_OFFSET / 4] = static_cast<uint32_t>(next_random() >> 40) | 0x100u;
        }
        work = Work::Command;
        polls_left = polls;
    }
    // Only the busy bit is removed; the rest of the command word stays readable in SAEGPR0.
    void finish_command_registers() {
        if (effect_status) {
            model.regs_[SAE_GPR1_OFFSET / 4] = *effect_status;
        }
        model.regs_[SAE_GPR0_OFFSET / 4] &= ~SAE_GPR0_BUSY;
    }

    // The busy bit is read as 0 for the first time: check the memory, then show the effect.
    void finish() {
        // A difference is certain inside the branch, so the search for its offset needs no bound.
        // Only the first changed byte is reported.
        if (std::memcmp(ram, expected.data(), kMemorySize) != 0) {
            unsigned at = 0;
            while (ram[at] == expected[at]) {
                ++at;
            }
            breach("engine memory written at offset " + hex(at) + " while " + running_what() +
                   " ran");
        }
        // running_what looks at work to name it in the breach text, so work may be reset only
        // after the check.
        Work done = work;
        work = Work::None;
        if (done == Work::Clear) {
            finish_clear_effect();
            return;
        }
        // Puts result and junk over whatever the areas hold now, including stray writes there; a
        // stray write outside them stays.
        for (const auto& [offset, bytes] : effect) {
            std::memcpy(ram + offset, bytes.data(), bytes.size());
        }
        effect.clear();
        finish_command_registers();
    }

    // A poll of the bit that shows `what` is running: true while it still reads 1.
    bool poll(Work what, uint64_t& counter) {
        // Polling the other bit moves nothing on: reading SAEHCR during a command neither shortens
        // it nor counts as a busy poll.
        if (work != what) {
            return false;
        }
        if (polls_left > 0) {
            --polls_left;
            ++counter;
            return true;
        }
        finish();
        return false;
    }

    // A register write while a command or clear runs: false when the write must not take effect.
    bool allowed_while_busy(unsigned offset, uint32_t value) {
        // During a clear the byte order and the lengths may already be prepared for the next
        // command. What is refused is starting a command, disabling the engine or asking for a
        // second clear.
        if (work == Work::Clear) {
            if (offset == SAE_GPR0_OFFSET && (value & SAE_GPR0_BUSY) != 0) {
                breach("command " + hex(value) + " started while a clear ran");
                return false;
            }
            if (offset == SAE_HCR_OFFSET &&
                (value & (SAE_HCR_CLEAR | SAE_HCR_ENABLE)) != SAE_HCR_ENABLE) {
                breach("SAEHCR " + hex(value) + " written while a clear ran");
                return false;
            }
            return true;
        }
        // The command works with the byte order, the lengths and the enable bit as it goes.
        if (offset <= SAE_GPR5_OFFSET && offset != SAE_SR_OFFSET) {
            breach(std::string(register_name(offset)) + " written (" + hex(value) + ") while " +
                   running_what() + " ran");
            return false;
        }
        return true;
    }

    // ---- commands ----
    void run(uint32_t command) {
        // Starts each command with a fresh flag, so an earlier breach does not keep a correct
        // command from computing.
        breach_seen = false;
        if ((reg(SAE_HCR_OFFSET) & SAE_HCR_ENABLE) == 0) {
            breach("command " + hex(command) + " while the engine is disabled");
            return;
        }
        // swapped needs both bits, so when strict mode is off a single bit behaves as if neither
        // were set.
        uint32_t order = reg(SAE_CR_OFFSET) & SAE_CR_BYTE_SWAP;
        if (order != 0 && order != SAE_CR_BYTE_SWAP) {
            breach("command " + hex(command) + " with only one of the SAECR byte-order bits set");
            if (model.strict_) {
                return;
            }
        }
        // SAECR picks the unit, not the command word. The same opcode can therefore mean a hash
        // block or a PKA command depending on what was selected before it.
        if ((reg(SAE_CR_OFFSET) & SAE_CR_HASH_SEL) != 0) {
            run_hash(command);
        } else {
            run_pka(command);
        }
    }

    void run_hash(uint32_t command) {
        unsigned op = command & SAE_GPR0_OP_MASK;
        if (op != 3 && op != 4) {
            breach("command " + hex(command) + " in hash mode (only SHA-384/512 blocks run there)");
            return;
        }
        if (reg(SAE_CR_OFFSET) != SAE_CR_HASH) {
            breach("hash block with SAECR " + hex(reg(SAE_CR_OFFSET)));
            if (model.strict_) {
                return;
            }
        }
        // Checked for every block although they are loaded once per init: anything that overwrote
        // them between two blocks is noticed here, at the first block affected.
        if (!constants_are_sha512()) {
            breach("hash block with round constants in memory that are not SHA-512's");
            if (model.strict_) {
                return;
            }
        }
        compress_block();
        model.counts_.hash_blocks++;
        scramble_unkept(command, true);
    }

    void run_pka(uint32_t command) {
        // Counted before any check in compute_pka, so the count shows what was asked for rather
        // than what succeeded.
        model.counts_.pka[command & SAE_GPR0_OP_MASK]++;
        compute_pka(command);
        // In strict mode a breach leaves the memory unscrambled, which keeps the operands
        // available for inspection. When strict mode is off even a refused command scrambles what
        // it does not keep.
        if (proceed()) {
            scramble_unkept(command, false);
        }
    }

    void compute_pka(uint32_t command) {
        // The divider is exempt because it goes through read_word and write_word, which follow the
        // byte order on their own.
        if (command != SAE_CMD_DIV && swapped()) {
            // The PKA areas hold numbers in the CPU's order; with the bits set the engine would
            // take every word's bytes the other way round.
            breach("PKA command " + hex(command) + " with the SAECR byte-order bits set");
            if (model.strict_) {
                return;
            }
        }
        // Matches the complete word, not the opcode: a known opcode with unexpected extra bits
        // ends in the default branch.
        switch (command) {
        case PKA_CMD_ADD:
        case PKA_CMD_SUB:
        case PKA_CMD_LSHIFT:
        case PKA_CMD_RSHIFT:
            return add_sub_shift(command);
        case PKA_CMD_CMP:
            return compare();
        case PKA_CMD_MOD:
            return reduce();
        case PKA_CMD_MUL:
            return multiply();
        case PKA_CMD_MODINV:
            return inverse();
        case PKA_CMD_MGMR_CALC:
            return montgomery_calc();
        case PKA_CMD_MGMR_INIT:
            return montgomery_init();
        case PKA_CMD_MODMUL:
            return modmul();
        case PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN:
        case PKA_CMD_MEXP | PKA_MEXP_T_GENERAL:
            return modexp();
        case SAE_CMD_DIV:
            return divide();
        default:
            breach("unknown command " + hex(command));
        }
    }

    void add_sub_shift(uint32_t command) {
        unsigned bits = bitlen();
        unsigned n = bytes_of(bits);
        auto a = operand("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, bits);
        auto b = operand("PKA_B_AREA", PKA_B_OFFSET, PKA_B_SIZE, bits);
        if (!a || !b) {
            return;
        }
        mpz_class r;
        if (command == PKA_CMD_ADD) {
            r = *a + *b;
        } else if (command == PKA_CMD_SUB) {
            // When strict mode is off the borrow wraps: 3 - 5 over 8 bits leaves 254 in A.
            if (*a < *b) {
                breach("subtraction with A < B");
            }
            r = *a - *b;
        } else if (command == PKA_CMD_LSHIFT) {
            r = *a * 2;
        } else {
            r = *a / 2;
        }
        // A carry out of the top is cut off without a breach: 200 + 100 over 8 bits leaves 44.
        // Callers that need the carry must run with a longer bit length.
        if (proceed()) {
            write_le(PKA_A_OFFSET, n, mask_bits(r, bits)); // two's complement for a borrow
        }
    }

    void compare() {
        unsigned bits = bitlen();
        auto a = operand("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, bits);
        auto b = operand("PKA_B_AREA", PKA_B_OFFSET, PKA_B_SIZE, bits);
        if (!a || !b || !proceed()) {
            return;
        }
        // The result lives in the status alone; no memory is written. An injected status is used
        // once, and only by a compare that got this far, so a refused one leaves it waiting.
        uint32_t status = *a == *b ? PKA_CMP_EQUAL : (*a > *b ? PKA_CMP_GREATER : PKA_CMP_LESS);
        if (injected_status) {
            status = *injected_status;
            injected_status.reset();
        }
        set_status(status);
    }

    // N over the command's bit length; a zero N, or one longer than the bit length, is refused.
    std::optional<mpz_class> modulus(const char* what) {
        // Zero is refused in every mode because the callers divide by N. An N shorter than the bit
        // length passes here; montgomery_calc is the one that insists on the exact length.
        auto n = operand("PKA_N_AREA", PKA_N_OFFSET, PKA_N_SIZE, bitlen());
        if (n && *n == 0) {
            breach(std::string(what) + " with a zero modulus");
            return std::nullopt;
        }
        return n;
    }

    // A base or factor the engine takes modulo N must already be below it.
    void below_modulus(const char* what, const mpz_class& v, const mpz_class& n) {
        // Only records the breach; each caller follows with proceed. When strict mode is off the
        // modular operation reduces the value anyway.
        if (v >= n) {
            breach(std::string(what) + " not below the modulus");
        }
    }

    void reduce() {
        auto n = modulus("reduction");
        if (!n || !proceed()) {
            return;
        }
        // The complete B area counts, whatever the bit length, so stale bytes above the value
        // become part of it. Callers must zero them. The result is zero-filled over the same area.
        mpz_class b = read_le(PKA_B_OFFSET, PKA_B_SIZE);
        // For an 8-bit modulus of 200 the value may have 16 bits: 1001 passes and gives 1, while
        // 70000 needs 17 bits and is a breach.
        if (bit_length(b) > 2 * bitlen()) {
            // A reduction unit takes a product of two residues, not any length.
            breach("reduction of a value of " + std::to_string(bit_length(b)) +
                   " bits, longer than twice the modulus's bit length " + std::to_string(bitlen()));
            if (model.strict_) {
                return;
            }
        }
        write_le(PKA_B_OFFSET, PKA_B_SIZE, b % *n);
    }

    void multiply() {
        unsigned bits = bitlen();
        auto a = operand("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, bits);
        auto b = operand("PKA_B_AREA", PKA_B_OFFSET, PKA_B_SIZE, bits);
        if (!a || !b) {
            return;
        }
        // The bit length has to cover the product, not one factor, and both factors are read with
        // it. With 16 bits, 200 * 100 = 20000 fits, but 300 * 300 = 90000 takes 17 bits and is a
        // breach.
        mpz_class r = *a * *b;
        if (bit_length(r) > bits) {
            breach("product longer than the bit length " + std::to_string(bits));
        }
        if (proceed()) {
            write_le(PKA_A_OFFSET, bytes_of(bits), mask_bits(r, bits));
        }
    }

    void inverse() {
        auto n = modulus("inverse");
        if (!n || !fits("PKA_INV_RESULT", PKA_INV_RESULT_OFFSET, PKA_INV_RESULT_SIZE,
                        bytes_of(bitlen()))) {
            return;
        }
        // Read over its complete area, so bytes left above the operand count and usually push it
        // past N.
        mpz_class a = read_le(PKA_INV_OFFSET, PKA_INV_SIZE);
        below_modulus("inverse operand", a, *n);
        if (!proceed()) {
            return;
        }
        // An injected status replaces the computation: no inverse is written, and the flag is used
        // up.
        if (injected_inverse_status) {
            set_status(*injected_inverse_status);
            injected_inverse_status.reset();
            return;
        }
        mpz_class r;
        // Modulo 1 is treated as having no inverse, without asking GMP. When none exists, as for 2
        // modulo 4, nothing is written to the result area, so the status must be checked before
        // the result is used; 3 modulo 7 gives 5.
        if (*n == 1 || mpz_invert(r.get_mpz_t(), a.get_mpz_t(), n->get_mpz_t()) == 0) {
            set_status(PKA_CMP_LESS);
            return;
        }
        write_le(PKA_INV_RESULT_OFFSET, bytes_of(bitlen()), r);
        set_status(PKA_CMP_EQUAL);
    }

    void montgomery_calc() {
        // Dropped before any check, so a refused pre-computation does not leave the previous one
        // in force.
        mont_valid = false;
        auto n = modulus("Montgomery pre-computation");
        if (!n) {
            return;
        }
        // Montgomery arithmetic needs the inverse of N modulo 2^32, which exists only for odd N,
        // so this ends the command in every mode.
        if (mpz_even_p(n->get_mpz_t())) {
            breach("Montgomery pre-computation for an even modulus");
            return;
        }
        // The length must be exact: an N whose top bit is clear has to be announced with its real
        // bit length, not the size of its buffer.
        if (bit_length(*n) != bitlen()) {
            breach("Montgomery pre-computation with bit length " + std::to_string(bitlen()) +
                   " for a modulus of " + std::to_string(bit_length(*n)));
        }
        if (proceed()) {
            set_montgomery(*n, true);
        }
    }

    void montgomery_init() {
        mont_valid = false;
        auto n = modulus("Montgomery parameter load");
        if (!n) {
            return;
        }
        if (mpz_even_p(n->get_mpz_t())) {
            breach("Montgomery parameters for an even modulus");
            return;
        }
        unsigned nb = bytes_of(bitlen());
        std::vector<uint8_t> nbytes(nb);
        for (unsigned i = 0; i < nb; ++i) {
            nbytes[i] = ram[phys(PKA_N_OFFSET + i)];
        }
        // The right parameters are worked out anew from the N in memory. They come back in N's own
        // byte length, so they are extended with zeros to the command's length, and the bytes
        // above must be zero in memory too.
        std::vector<uint8_t> expected_params = montgomery_parameters(nbytes.data(), nbytes.size());
        expected_params.resize(4 + nb, 0);
        bool ok = true;
        // The 4-byte word is expected at the start of the B area and the second parameter in the
        // inverse operand's area, both least significant byte first.
        for (unsigned i = 0; i < 4; ++i) {
            ok = ok && ram[phys(PKA_B_OFFSET + i)] == expected_params[i];
        }
        for (unsigned i = 0; i < nb; ++i) {
            ok = ok && ram[phys(PKA_INV_OFFSET + i)] == expected_params[4 + i];
        }
        if (!ok) {
            breach("Montgomery parameters that do not belong to N");
            return; // the chip would now compute with wrong parameters
        }
        if (proceed()) {
            set_montgomery(*n, false);
        }
    }

    void set_montgomery(const mpz_class& n, bool computed) {
        mont_valid = true;
        mont_computed = computed;
        mont_n = n;
        mont_bits = bitlen();
    }

    // True when the Montgomery state in force belongs to N and the bit length of this command.
    bool montgomery_ok(const mpz_class& n, const char* what) {
        // All three must hold. Changing N in memory or running with another bit length makes an
        // otherwise valid state useless, even though nothing was overwritten.
        if (mont_valid && mont_n == n && mont_bits == bitlen()) {
            return true;
        }
        breach(std::string(what) + " without a Montgomery pre-computation for this N");
        return false;
    }

    void modmul() {
        auto n = modulus("modular multiply");
        unsigned nb = bytes_of(bitlen());
        if (!n || !fits("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, nb)) {
            return;
        }
        mpz_class a = read_le(PKA_A_OFFSET, nb);
        mpz_class b = read_le(PKA_B_OFFSET, nb);
        below_modulus("modular multiply factor A", a, *n);
        below_modulus("modular multiply factor B", b, *n);
        mpz_class r = a * b % *n;
        // Strict mode discards the result below. Otherwise the product is made wrong on purpose,
        // so that the caller's own checks can catch it: modulo 7, 3 * 4 gives 5 and is stored as
        // 6.
        if (!montgomery_ok(*n, "modular multiply")) {
            r = (r + 1) % *n; // what a stale pre-computation gives: not the product
        }
        if (proceed()) {
            write_le(PKA_A_OFFSET, nb, r);
        }
    }

    void modexp() {
        auto n = modulus("exponentiation");
        unsigned nb = bytes_of(bitlen());
        // The exponent is measured by its own registers, independently of N, so a short public
        // exponent and a full-length private one both fit the same modulus.
        unsigned ebits = exp_bitlen();
        auto e = operand("PKA_E_AREA", PKA_E_OFFSET, PKA_E_SIZE, ebits);
        if (!n || !e || !fits("PKA_A_AREA", PKA_A_OFFSET, PKA_A_SIZE, nb)) {
            return;
        }
        mpz_class a = read_le(PKA_A_OFFSET, nb);
        below_modulus("exponentiation base", a, *n);
        mpz_class r;
        mpz_powm(r.get_mpz_t(), a.get_mpz_t(), e->get_mpz_t(), n->get_mpz_t());
        // A missing state and a loaded one both end in a result that is off by one, but they are
        // reported as different mistakes.
        if (!montgomery_ok(*n, "exponentiation")) {
            r = (r + 1) % *n;
        } else if (!mont_computed) {
            // Loaded parameters serve the modular multiply only.
            breach("exponentiation after loaded Montgomery parameters (it needs the engine's own "
                   "pre-computation)");
            r = (r + 1) % *n;
        }
        if (!proceed()) {
            return;
        }
        write_le(PKA_A_OFFSET, nb, r);
    }

    // ---- divider ----
    uint32_t read_word(unsigned offset) const {
        const uint8_t* p = ram + offset;
        // Bytes 12 34 56 78 read as 0x12345678 in swapped order and as 0x78563412 otherwise.
        // write_word mirrors this.
        if (swapped()) {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    void write_word(unsigned offset, uint32_t w) {
        uint8_t* p = ram + offset;
        for (unsigned i = 0; i < 4; ++i) {
            unsigned shift = swapped() ? 24 - 8 * i : 8 * i;
            p[i] = static_cast<uint8_t>(w >> shift);
        }
        note_written(offset, 4);
    }

    void divide() {
        // SAEGPR3 counts dividend words here, not bits. The divisor sits in the first word of the
        // area and the dividend follows, most significant word first.
        unsigned words = reg(SAE_GPR3_OFFSET) & 0xFFu;
        // Reported without returning, so a second mistake is reported as well; proceed further
        // down decides whether the division runs.
        if (reg(SAE_GPR2_OFFSET) != 0) {
            breach("division with SAEGPR2 not 0");
        }
        if (words == 0 || words > SAE_DIV_MAX_WORDS) {
            breach("division of " + std::to_string(words) + " dividend words");
            return;
        }
        uint32_t divisor = read_word(SAE_DIV_OFFSET);
        if (divisor == 0) {
            breach("division by zero");
            return;
        }
        if (!proceed()) {
            return;
        }
        mpz_class dividend;
        for (unsigned i = 0; i < words; ++i) {
            // Two factors of 65536 shift by one word without a constant of 2^32, which an unsigned
            // long need not hold.
            dividend = dividend * 65536 * 65536 + read_word(SAE_DIV_OFFSET + 4 + 4 * i);
        }
        mpz_class q = dividend / divisor;
        mpz_class r = dividend % divisor;
        write_word(SAE_DIV_OUT_OFFSET, static_cast<uint32_t>(r.get_ui()));
        // The remainder takes the first output word and the quotient is filled in from the last
        // word back. Dividing 2^32, given as words 1 and 0, by 3 leaves 1, 0, 0x55555555. There
        // are as many quotient words as dividend words, with leading zeros kept.
        for (unsigned i = words; i > 0; --i) {
            mpz_class w = mask_bits(q, 32);
            write_word(SAE_DIV_OUT_OFFSET + 4 * i, static_cast<uint32_t>(w.get_ui()));
            q >>= 32;
        }
    }

    // ---- hash unit: SHA-512 compression, state at 0x000, block at 0x040, constants at 0x0C0 ----
    uint64_t load64(unsigned offset) const {
        // Takes the bytes as they lie, most significant first, without phys: the hash unit's order
        // does not follow the byte-order bits here.
        uint64_t v = 0;
        for (unsigned i = 0; i < 8; ++i) {
            v = v << 8 | ram[offset + i];
        }
        return v;
    }
    void store64(unsigned offset, uint64_t v) {
        for (unsigned i = 0; i < 8; ++i) {
            ram[offset + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
        }
        note_written(offset, 8);
    }
    // n has to be from 1 to 63; with 0 the left shift would be by 64, which C++ leaves undefined.
    static uint64_t rotr(uint64_t x, unsigned n) { return x >> n | x << (64 - n); }

    // SHA-512's round constants: the first 64 bits of the fractional parts of the cube roots of
    // the first 80 primes, computed here rather than copied from the library.
    static const std::array<uint64_t, 80>& sha512_constants() {
        static const std::array<uint64_t, 80> k = [] {
            std::array<uint64_t, 80> out{};
            mpz_class prime = 2;
            for (uint64_t& word : out) {
                // The cube root of p * 2^192 is the cube root of p times 2^64, so its low 64 bits
                // are exactly the fraction. For 2 the root is about 1.26, and the mask removes the
                // 1 that stands at bit 64.
                mpz_class root, scaled = prime << 192;
                mpz_root(root.get_mpz_t(), scaled.get_mpz_t(), 3);
                mpz_class low = mask_bits(root, 64);
                // Assembled from two halves because get_ui returns an unsigned long, which has 32
                // bits on some hosts.
                word = static_cast<uint64_t>(mpz_class(low >> 32).get_ui()) << 32 |
                       mpz_class(mask_bits(low, 32)).get_ui();
                mpz_nextprime(prime.get_mpz_t(), prime.get_mpz_t());
            }
            return out;
        }();
        return k;
    }
    bool constants_are_sha512() const {
        for (unsigned t = 0; t < 80; ++t) {
            if (load64(SAE_HASH_K_OFFSET + 8 * t) != sha512_constants()[t]) {
                return false;
            }
        }
        return true;
    }

    void compress_block() {
        uint64_t w[80];
        for (unsigned t = 0; t < 16; ++t) {
            w[t] = load64(SAE_HASH_BLOCK_OFFSET + 8 * t);
        }
        // Each later word depends on four earlier ones; word 16 is made from words 0, 1, 9 and 14.
        for (unsigned t = 16; t < 80; ++t) {
            uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint64_t h[8];
        for (unsigned i = 0; i < 8; ++i) {
            h[i] = load64(SAE_HASH_STATE_OFFSET + 8 * i);
        }
        // The eighth working variable is called k because h names the saved state, which is needed
        // again at the end.
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (unsigned t = 0; t < 80; ++t) {
            uint64_t s1 = rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41);
            uint64_t ch = (e & f) ^ (~e & g);
            // Uses the constants in memory, not the computed table, so with strict mode off
            // damaged constants give a wrong digest.
            uint64_t t1 = k + s1 + ch + load64(SAE_HASH_K_OFFSET + 8 * t) + w[t];
            uint64_t s0 = rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39);
            uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint64_t t2 = s0 + maj;
            // Shifted from the last variable upwards so that each value is copied before it is
            // overwritten; e needs the old d, and d is replaced right after.
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        uint64_t out[8] = {a, b, c, d, e, f, g, k};
        for (unsigned i = 0; i < 8; ++i) {
            // Added to the state the block started from, modulo 2^64, and stored in place, so the
            // next block continues from it.
            store64(SAE_HASH_STATE_OFFSET + 8 * i, h[i] + out[i]);
        }
    }
};

EngineModel::EngineModel() : impl_(std::make_unique<Impl>(*this)) {
    // The reset builds a second Impl over the first, so a new model and a reset one start out the
    // same.
    power_on_reset();
}
// Defined here, where Impl is a complete type, as the unique_ptr's deleter requires.
EngineModel::~EngineModel() = default;

EngineModel& EngineModel::instance() {
    // One model is shared by the process: settings, counters and breaches carry over between users
    // until power_on_reset.
    static EngineModel model;
    return model;
}

void EngineModel::power_on_reset() {
    regs_.fill(0);
    // A new Impl drops running work, injected statuses, the hook and the Montgomery state, and
    // puts the generator back to its first seed. A test must set its seed and hook after the
    // reset.
    impl_ = std::make_unique<Impl>(*this);
    strict_ = true;
    log_writes_ = false;
    leftovers_ = Leftovers::junk;
    min_polls_ = 1;
    max_polls_ = 8;
    breaches_.clear();
    write_log_.clear();
    counts_ = CommandCounts{};
    budgeted_ = false;
    budget_left_ = 0;
    budget_work_.clear();
    polls_in_a_row_ = 0;
    runaway_ = false;
    impl_->fill_junk(0, kMemorySize);
    // The engine comes up disabled, so the snapshot for the next enable is taken here, after the
    // junk is in.
    std::memcpy(impl_->while_disabled.data(), ram_.data(), kMemorySize);
}

void EngineModel::set_timing_seed(uint64_t seed) {
    impl_->rng_state = seed;
}

void EngineModel::set_poll_range(unsigned min_polls, unsigned max_polls) {
    min_polls_ = min_polls;
    // A maximum below the minimum is raised to it: 5 and 2 give 5 polls each time.
    max_polls_ = std::max(min_polls, max_polls);
}

bool EngineModel::busy() const {
    // Stays true until a poll has read the bit as 0, however long ago the work started.
    return impl_->work != Impl::Work::None;
}

void EngineModel::inject_compare_status(uint32_t status) {
    impl_->injected_status = status;
}

void EngineModel::inject_inverse_status(uint32_t status) {
    impl_->injected_inverse_status = status;
}

void EngineModel::set_command_hook(std::function<void(uint32_t)> hook) {
    impl_->hook = std::move(hook);
}

uint32_t EngineModel::peek_register(unsigned offset) const {
    // Neither moves work on nor reports a breach, so a test can look at a register without
    // disturbing the timing.
    return offset / 4 < kRegisterCount ? regs_[offset / 4] : 0u;
}

void EngineModel::set_command_budget(uint64_t commands, std::string work) {
    // A count of 0 switches the budget off. With 2, two commands start and the third is refused.
    budgeted_ = commands > 0;
    budget_left_ = commands;
    budget_work_ = std::move(work);
}

bool EngineModel::take_runaway() {
    // Reports a runaway once: asking clears the flag.
    return std::exchange(runaway_, false);
}

uint32_t EngineModel::on_register_read(unsigned offset) {
    if (offset / 4 >= kRegisterCount || offset % 4 != 0) {
        breaches_.push_back("read of no register at offset " + hex(offset));
        return 0;
    }
    // Taken before the poll, so that a changed sum afterwards shows that this read moved the work
    // on.
    const uint64_t progress_before = counts_.busy_polls + counts_.clear_polls;
    const bool busy_before = busy();
    if (offset == SAE_GPR0_OFFSET) {
        impl_->poll(Impl::Work::Command, counts_.busy_polls);
    } else if (offset == SAE_HCR_OFFSET) {
        impl_->poll(Impl::Work::Clear, counts_.clear_polls);
    }
    // A poll that moves running work on, however slow the engine is set to be, is no runaway.
    if (busy_before && (!busy() || counts_.busy_polls + counts_.clear_polls != progress_before)) {
        polls_in_a_row_ = 0;
    } else if (++polls_in_a_row_ == kPollsInARowLimit) {
        // The count starts again, so a wait that still goes on is reported once more after as many
        // further reads.
        polls_in_a_row_ = 0;
        runaway_ = true;
        breaches_.push_back(std::string(register_name(offset)) + " read " +
                            std::to_string(kPollsInARowLimit) +
                            " times in a row with no register written and no work moving on: a "
                            "wait that never ends");
    }
    // Read after the poll, so the read that finishes the work already returns the cleared bit or
    // the new register contents.
    return regs_[offset / 4];
}

void EngineModel::on_register_write(unsigned offset, uint32_t value) {
    if (offset / 4 >= kRegisterCount || offset % 4 != 0) {
        breaches_.push_back("write of no register at offset " + hex(offset));
        return;
    }
    polls_in_a_row_ = 0;
    // Logged before the busy check, so the log also holds writes that are refused below.
    if (log_writes_) {
        write_log_.push_back({offset, value});
    }
    if (busy() && !impl_->allowed_while_busy(offset, value)) {
        return;
    }
    uint32_t& r = regs_[offset / 4];
    if (offset == SAE_HCR_OFFSET) {
        // Both edges compare with the old register value, so they have to be worked out before it
        // is replaced.
        bool enabling = (r & SAE_HCR_ENABLE) == 0 && (value & SAE_HCR_ENABLE) != 0;
        bool disabling = (r & SAE_HCR_ENABLE) != 0 && (value & SAE_HCR_ENABLE) == 0;
        // The clear bit reads 1 only while a clear runs, whatever else is written.
        r = (value & ~SAE_HCR_CLEAR) | (impl_->work == Impl::Work::Clear ? SAE_HCR_CLEAR : 0u);
        if (enabling) {
            if (std::memcmp(ram_.data(), impl_->while_disabled.data(), kMemorySize) != 0) {
                impl_->breach("engine memory written while the engine was disabled");
            }
            impl_->fill_junk(0, kMemorySize); // the memory powers up with whatever it holds
            impl_->mont_valid = false;
        }
        if (disabling) {
            std::memcpy(impl_->while_disabled.data(), ram_.data(), kMemorySize);
        }
        if ((value & SAE_HCR_CLEAR) != 0) {
            if ((value & SAE_HCR_ENABLE) == 0) {
                impl_->breach("clear while the engine is disabled");
                if (strict_) {
                    return;
                }
            }
            // Set before the clear starts, because a clear of zero polls removes the bit again
            // inside start_clear. Enabling was handled above, so one write may enable and clear
            // together.
            r |= SAE_HCR_CLEAR;
            impl_->start_clear();
        }
        return;
    }
    if (offset == SAE_GPR0_OFFSET && (value & SAE_GPR0_BUSY) != 0) {
        // The refusal switches the budget off, so the clean-up that follows can still run engine
        // commands. SAEGPR0 is left unchanged and never shows busy.
        if (budgeted_ && budget_left_ == 0) {
            budgeted_ = false;
            runaway_ = true;
            breaches_.push_back(budget_work_ + " did not end: command " + hex(value) +
                                " refused after the budget of engine commands ran out");
            return; // nothing starts, so nothing is left busy for whoever cleans up
        }
        // Counts down only under a budget; otherwise the zero would wrap round to a huge number.
        budget_left_ -= budgeted_ ? 1 : 0;
        // Stored before the command starts, since one that takes no polls clears the busy bit in
        // this register straight away.
        r = value;
        impl_->start_command(value);
        return;
    }
    r = value;
}

uint32_t EngineModel::on_ram_read(unsigned offset, unsigned size) {
    if ((size != 1 && size != 2 && size != 4) || offset + size > kMemorySize) {
        breaches_.push_back("engine memory read of " + std::to_string(size) + " bytes at " +
                            hex(offset));
        return 0;
    }
    // Unlike a write, a read at the wrong time is reported but still served; while work runs it
    // returns junk from the areas being written.
    if (busy()) {
        breaches_.push_back("engine memory read at offset " + hex(offset) + " while " +
                            impl_->running_what() + " ran");
    }
    if ((regs_[SAE_HCR_OFFSET / 4] & SAE_HCR_ENABLE) == 0) {
        breaches_.push_back("engine memory read at offset " + hex(offset) +
                            " while the engine was disabled");
    }
    uint32_t v = 0;
    // Bytes 78 56 34 12 read as 0x12345678, as a little-endian CPU would see them; the SAECR byte
    // order plays no part.
    for (unsigned i = size; i > 0; --i) {
        v = v << 8 | ram_[offset + i - 1];
    }
    return v;
}

void EngineModel::on_ram_write(unsigned offset, unsigned size, uint32_t value) {
    if ((size != 1 && size != 2 && size != 4) || offset + size > kMemorySize) {
        breaches_.push_back("engine memory write of " + std::to_string(size) + " bytes at " +
                            hex(offset));
        return;
    }
    // The write is dropped, so one made through this path cannot reach the check in finish and be
    // reported twice.
    if (busy()) {
        breaches_.push_back("engine memory written at offset " + hex(offset) + " while " +
                            impl_->running_what() + " ran");
        return;
    }
    if ((regs_[SAE_HCR_OFFSET / 4] & SAE_HCR_ENABLE) == 0) {
        breaches_.push_back("engine memory written at offset " + hex(offset) +
                            " while the engine was disabled");
        return;
    }
    for (unsigned i = 0; i < size; ++i) {
        ram_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::vector<uint8_t> EngineModel::montgomery_parameters(const uint8_t* n, std::size_t nbytes) {
    mpz_class m;
    if (nbytes > 0) {
        mpz_import(m.get_mpz_t(), nbytes, -1, 1, 0, 0, n);
    }
    // N has to be odd and not zero, which montgomery_init checks first; an even N has no inverse
    // modulo 2^32. Both sizes follow N's real length, not nbytes.
    size_t bits = mpz_sizeinbase(m.get_mpz_t(), 2);
    size_t nb = (bits + 7) / 8;
    mpz_class two32 = mpz_class(1) << 32;
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), mpz_class(m % two32).get_mpz_t(), two32.get_mpz_t());
    // The word is -1/N modulo 2^32, and the second value is R^2 modulo N, with R being 2^32 to the
    // power of N's length in words. For N = 7 they are 0x49249249 and 2, returned as the bytes 49
    // 92 24 49 02.
    mpz_class word = (two32 - inv) % two32;
    mpz_class r2 = (mpz_class(1) << (2 * 32 * ((bits + 31) / 32))) % m;

    std::vector<uint8_t> out(4 + nb, 0);
    size_t count = 0;
    mpz_export(out.data(), &count, -1, 1, 0, 0, word.get_mpz_t());
    // The export writes significant bytes only, so a short value relies on the zeros here to fill
    // its upper bytes.
    std::vector<uint8_t> tmp(nb + 1, 0);
    mpz_export(tmp.data(), &count, -1, 1, 0, 0, r2.get_mpz_t());
    std::memcpy(out.data() + 4, tmp.data(), nb);
    return out;
}

} // namespace kelvo::sae
