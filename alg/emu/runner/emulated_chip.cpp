// The emulated Cortex-M4 and its devices. See emulated_chip.h for what it holds the code to.
#include "emulated_chip.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "Pairloom.h"
#include "emu_memory_map.h"
#include "rng.h"
#include "sae_engine.h"
#include "thumb_decode.h"

namespace kelvo::emu {
namespace {

constexpr uint32_t kStackPaint = 0x5AC3A55Cu;  // what an untouched stack word holds
constexpr uint32_t kCalleeSaved = 0xC0DE0000u; // r4..r11 enter as this plus the register number
// A library busy-wait such as sae_run has no time-out of its own, so this limit is what ends a run
// whose engine never reports idle. Any register write or engine memory access starts the count
// again.
constexpr uint64_t kPollLimit = 1000000;       // register reads with no other engine access
// Fourteen registers make 56 bytes (0x38), while the emulator maps a full page for them. Offsets
// from 0x38 up therefore still reach the handlers and have to be refused there.
constexpr unsigned kRegisterBlockBytes = sae::kRegisterCount * 4;

// Indexed by register offset / 4, so the order must follow the register layout: offset 0x0C, for
// example, gives entry 3, SAEGPR0.
const char* const kRegisterNames[sae::kRegisterCount] = {
    "SAECR",   "SAEHCR",  "SAESR",     "SAEGPR0",     "SAEGPR1",     "SAEGPR2",     "SAEGPR3",
    "SAEGPR4", "SAEGPR5", "SAEMASKCR", "SAEMASKDAT0", "SAEMASKDAT1", "SAEMASKDAT2", "SAEBUFCR"};

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}

// For example, 0x1001 rounded to 0x1000 gives 0x2000, and an exact multiple stays as it is. Zero
// stays zero, which reserve has to handle.
uint32_t round_up(uint32_t v, uint32_t to) {
    return (v + to - 1) / to * to;
}

sae::EngineModel& model() {
    return sae::EngineModel::instance();
}

} // namespace

// State shared by the emulator's callbacks and the public methods. Its address is registered with
// every hook and device mapping as the user pointer, so the object must stay in place for as long
// as the emulator is open.
struct EmulatedChip::Impl {
    // Held by reference, not copied: the image must outlive the chip, because block decoding and
    // fault messages read it during calls.
    const ChipImage& image;
    uc_engine* uc = nullptr;
    uint32_t trap = 0; // address of emu_return_trap, without the Thumb bit

    // SRAM buffers: pages mapped from EMU_SRAM_BASE upward, one unmapped page after each buffer.
    uint32_t next_page = EMU_SRAM_BASE;
    // The exact ranges reserve mapped, kept so that release_buffers can unmap them again.
    std::vector<std::pair<uint32_t, uint32_t>> mapped; // base, size

    // Run state of the current call.
    std::optional<std::string> fault;
    uint64_t instructions = 0;
    uint64_t budget = kDefaultInstructionBudget;
    uint32_t lowest_sp = 0;
    uint64_t polls = 0;
    // Length of the model's breach list that has already been accounted for. Only growth beyond it
    // counts as a new fault.
    std::size_t breaches_seen = 0;
    bool exact = false;
    EngineMemoryAccess memory_policy = EngineMemoryAccess::words_only;
    uint64_t unaligned = 0;
    uint64_t sub_word = 0;
    uint32_t watched = 0; // entry of the watched function without the Thumb bit; 0: none
    uint64_t watched_entries = 0;
    CallStats stats;
    struct BlockLength {
        uint32_t instructions;
        uint32_t if_then;
    };
    // Decoded lengths by block address and size. Entries stay valid across calls because they come
    // from the constant image.
    std::unordered_map<uint64_t, BlockLength> block_lengths;
    uint64_t if_then = 0;
    uint64_t hooked = 0;
    // Handle of the per-instruction hook, meaningful only while exact is true; set_exact needs it
    // to remove the hook.
    uc_hook exact_hook = 0;

    // Platform devices.
    bool rng_started = false;
    uint32_t crt_args[EMU_CRT_ARG_COUNT] = {};
    uint32_t crt_result = 0;

    explicit Impl(const ChipImage& img) : image(img) {}

    uint32_t pc() const {
        uint32_t v = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &v);
        return v;
    }
    uint32_t reg(int id) const {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }

    // Records the fault and asks the emulator to stop; call turns it into an exception once
    // uc_emu_start has returned. Throwing here would unwind through the emulator's C frames. Only
    // the first reason is kept, since later ones may be consequences of it.
    void stop(const std::string& why) {
        if (!fault) {
            fault = why + " (near " + image.describe(pc()) + ")";
        }
        uc_emu_stop(uc);
    }

    std::string where(uint64_t address) const {
        // The stack guard is tested first and covers 0x2001D000 to 0x2001DFFF. SRAM below that
        // belongs to the buffers and their guard pages.
        if (address >= EMU_STACK_GUARD && address < EMU_STACK_GUARD + EMU_PAGE_SIZE) {
            return "the guard page below the stack: stack overflow";
        }
        if (address >= EMU_SRAM_BASE && address < EMU_STACK_GUARD) {
            return "a guard page after a buffer or unused SRAM";
        }
        return "unmapped memory";
    }

    // ---- engine model behind the I/O ----
    void check_breaches() {
        const auto& b = model().breaches();
        // Comparing sizes reports a breach once, although this runs after each model access. If
        // one access adds several, the message carries the last.
        if (b.size() > breaches_seen) {
            breaches_seen = b.size();
            stop("engine breach: " + b.back());
        }
    }

    uint64_t register_read(uint64_t offset, unsigned size) {
        if (!register_access_ok(offset, size, "read")) {
            return 0;
        }
        if (++polls > kPollLimit) {
            stop(std::string(kRegisterNames[offset / 4]) + " read " + std::to_string(kPollLimit) +
                 " times with no other engine access: the engine never finished");
        }
        // The model may record a breach during the read itself, so the check has to come after it.
        uint32_t v = model().on_register_read(static_cast<unsigned>(offset));
        check_breaches();
        return v;
    }
    void register_write(uint64_t offset, unsigned size, uint64_t value) {
        if (!register_access_ok(offset, size, "write")) {
            return;
        }
        polls = 0;
        model().on_register_write(static_cast<unsigned>(offset), static_cast<uint32_t>(value));
        check_breaches();
    }
    bool register_access_ok(uint64_t offset, unsigned size, const char* what) {
        // This test must come before the next one, which uses offset / 4 as an index into
        // kRegisterNames. Offset 0x34 is the last register and 0x38 the first refused.
        if (offset >= kRegisterBlockBytes) {
            stop(std::string("register ") + what + " at " + hex(EMU_SAE_REG_BASE + offset) +
                 ", beyond the fourteen engine registers");
            return false;
        }
        if (size != 4 || offset % 4 != 0) {
            stop(std::to_string(size) + "-byte register " + what + " of " +
                 kRegisterNames[offset / 4] + " at " + hex(EMU_SAE_REG_BASE + offset) +
                 ": the engine registers are 32-bit words");
            return false;
        }
        return true;
    }
    // No width check here: engine_access applies the width and alignment rules, because by this
    // point an unaligned access may already have been split.
    uint64_t ram_read(uint64_t offset, unsigned size) {
        polls = 0;
        uint32_t v = model().on_ram_read(static_cast<unsigned>(offset), size);
        check_breaches();
        return v;
    }
    void ram_write(uint64_t offset, unsigned size, uint64_t value) {
        polls = 0;
        model().on_ram_write(static_cast<unsigned>(offset), size, static_cast<uint32_t>(value));
        check_breaches();
    }
    // Sees each access as the CPU made it, before the emulator splits an unaligned one. The
    // register block's own checks (register_access_ok) stop narrow register accesses.
    void engine_access(uint64_t address, int size, bool write) {
        const bool aligned = address % static_cast<uint64_t>(size) == 0;
        // The hook covers engine memory and the register page directly above it, so one comparison
        // tells them apart.
        const bool registers = address >= EMU_SAE_REG_BASE;
        // Aligned narrow register accesses pass here on purpose: register_access_ok stops them
        // with a message that names the register.
        if (aligned && (registers || size >= 4)) {
            return;
        }
        // Under this policy the access goes ahead and is only counted. A halfword at 0x40030001
        // adds one to both counters, a word at 0x40030002 only to unaligned. Unaligned register
        // accesses still stop the run under either policy.
        if (!registers && memory_policy == EngineMemoryAccess::others_counted) {
            unaligned += aligned ? 0 : 1;
            sub_word += size < 4 ? 1 : 0;
            return;
        }
        const std::string access = std::to_string(size) + "-byte " + (write ? "write" : "read") +
                                   " of engine " + (registers ? "registers" : "memory") + " at " +
                                   hex(address);
        if (!aligned) {
            stop("unaligned " + access);
        } else {
            stop(access + ": engine memory is reached through whole 32-bit words only");
        }
    }

    // ---- platform devices ----
    uint64_t platform_read(uint64_t offset, unsigned size) {
        if (size != 4) {
            stop(std::to_string(size) + "-byte read of platform register " + hex(offset));
            return 0;
        }
        if (offset == EMU_RNG_DATA_OFFSET) {
            if (!rng_started) {
                stop("random generator read before rng_init started it");
                return 0;
            }
            U8 byte = 0;
            // Draws from the host's random number driver, one byte per register read. The chip's
            // driver reads the register once per byte, so both sides consume the same stream.
            rng_get_rand(&byte, 1);
            return byte;
        }
        if (offset == EMU_CRT_RESULT_OFFSET) {
            return crt_result;
        }
        stop("read of platform register " + hex(offset) + ", which cannot be read");
        return 0;
    }
    void platform_write(uint64_t offset, unsigned size, uint64_t value) {
        auto v = static_cast<uint32_t>(value);
        if (size != 4) {
            stop(std::to_string(size) + "-byte write of platform register " + hex(offset));
            return;
        }
        if (offset == EMU_RNG_CTRL_OFFSET) {
            // rng_init(15, 255) on the chip writes 0x1FF0F: bit 16 starts the generator, bits 8-15
            // give rate 255 and bits 0-7 mode 15. A write without bit 16 makes later data reads a
            // fault again.
            rng_started = (v & EMU_RNG_CTRL_START) != 0;
            rng_init(static_cast<U8>(v), static_cast<U8>(v >> 8));
        } else if (offset >= EMU_CRT_ARG_OFFSET &&
                   offset < EMU_CRT_ARG_OFFSET + 4 * EMU_CRT_ARG_COUNT) {
            // Arguments are only stored until the write to CALL. Offset 0x28, for example, gives
            // index 6, the out pointer.
            crt_args[(offset - EMU_CRT_ARG_OFFSET) / 4] = v;
        } else if (offset == EMU_CRT_CALL_OFFSET && v == 1) {
            crt_call();
        } else {
            stop("write of " + hex(v) + " to platform register " + hex(offset));
        }
    }
    // rsa_modexpwithcrt through the mailbox: the host's independent implementation on copies of
    // the emulated buffers.
    void crt_call() {
        const auto nbitlen = static_cast<U16>(crt_args[7]);
        const std::size_t nbytes = (nbitlen + 7u) / 8u;
        // The primes and the values that go with them are half the modulus long: nbitlen 2048
        // gives 256 bytes for in and out and 128 for the other five.
        const std::size_t pbytes = (nbitlen / 2u + 7u) / 8u;
        static const char* const names[7] = {"in", "p", "q", "dp", "dq", "u", "out"};
        std::vector<Bytes> bufs;
        for (unsigned i = 0; i < 7; ++i) {
            std::size_t len = (i == 0 || i == 6) ? nbytes : pbytes;
            Bytes b(len);
            // The out buffer is read as well. That finds a bad pointer before the exponentiation,
            // and bytes the host function leaves alone go back with their old values.
            if (len > 0 && uc_mem_read(uc, crt_args[i], b.data(), len) != UC_ERR_OK) {
                stop(std::string("CRT mailbox: ") + names[i] + " at " + hex(crt_args[i]) +
                     " is not readable memory");
                return;
            }
            bufs.push_back(std::move(b));
        }
        crt_result =
            rsa_modexpwithcrt(bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                              bufs[4].data(), bufs[5].data(), bufs[6].data(), nbitlen);
        // The copy goes back whatever the result code is; the chip side fetches that code
        // afterwards from the RESULT register.
        if (nbytes > 0 && uc_mem_write(uc, crt_args[6], bufs[6].data(), nbytes) != UC_ERR_OK) {
            stop("CRT mailbox: out at " + hex(crt_args[6]) + " is not writable memory");
        }
    }

    // ---- CPU hooks ----
    void block(uint64_t address, uint32_t size) {
        // Size is part of the key because blocks of different length can start at the same
        // address. A 12-byte block at 0x08000100 gets the key 0x08000100000C.
        uint64_t key = address << 16 | size;
        auto it = block_lengths.find(key);
        if (it == block_lengths.end()) {
            BlockLength length{0, 0};
            // Walks the block by instruction length, since Thumb code mixes 2-byte and 4-byte
            // instructions: lengths 2, 4 and 2 make an 8-byte block of three instructions.
            for (uint32_t off = 0; off < size;) {
                uint16_t hw = image.halfword(static_cast<uint32_t>(address) + off);
                length.instructions++;
                length.if_then += is_if_then(hw) ? 1 : 0;
                off += thumb_length(hw);
            }
            it = block_lengths.emplace(key, length).first;
        }
        // The whole block is counted on entry, so a run that stops inside a block has its
        // remaining instructions included, and the budget is tested only at block starts.
        instructions += it->second.instructions;
        if_then += it->second.if_then;
        // Counts blocks that begin at the entry address, so a jump back to the function's first
        // instruction counts like a call.
        if (watched != 0 && address == watched) {
            ++watched_entries;
        }
        // Without exact mode SP is sampled only at block starts. A push is then seen when the next
        // block begins; call's scan of the painted stack covers what lies between.
        if (!exact) {
            lowest_sp = std::min(lowest_sp, reg(UC_ARM_REG_SP));
        }
        if (instructions > budget) {
            stop("no return after " + std::to_string(budget) + " instructions");
        }
    }
    void instruction() {
        ++hooked;
        lowest_sp = std::min(lowest_sp, reg(UC_ARM_REG_SP));
    }
    // Runs before the instruction at address executes, so the base register still holds the value
    // the access will use.
    void multi_word(uint64_t address) {
        auto a = static_cast<uint32_t>(address);
        auto access = multi_word_access(image.halfword(a), image.halfword(a + 2));
        if (!access) {
            return;
        }
        uint32_t base = reg(UC_ARM_REG_R0 + static_cast<int>(access->base));
        // Unsigned wrap-around makes a negative offset count backwards: base 0x20000010 with
        // offset -8 gives 0x20000008.
        uint32_t target = base + static_cast<uint32_t>(access->offset);
        if (target % 4 != 0) {
            stop(std::string(access->mnemonic) + " at unaligned address " + hex(target) +
                 ": a UsageFault on the Cortex-M4");
        }
    }

    // ---- set-up ----
    void check(uc_err err, const char* what) {
        // For failures of the emulator or its set-up, which throw at once. Faults of the emulated
        // code go through stop instead.
        if (err != UC_ERR_OK) {
            throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
        }
    }
    void map_pages(uint32_t base, uint32_t size, uint32_t perms) {
        check(uc_mem_map(uc, base, size, perms), "mapping memory");
    }
};

namespace {

// The user pointer must be the Impl registered with the hook. The callbacks below have the plain
// signatures the emulator's C interface needs and only forward to it.
EmulatedChip::Impl& self(void* user) {
    return *static_cast<EmulatedChip::Impl*>(user);
}

uint64_t on_reg_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return self(user).register_read(offset, size);
}
void on_reg_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    self(user).register_write(offset, size, value);
}
uint64_t on_ram_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return self(user).ram_read(offset, size);
}
void on_ram_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    self(user).ram_write(offset, size, value);
}
uint64_t on_platform_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return self(user).platform_read(offset, size);
}
void on_platform_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    self(user).platform_write(offset, size, value);
}
void on_engine_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                      void* user) {
    self(user).engine_access(address, size, type == UC_MEM_WRITE);
}
bool on_bad_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& s = self(user);
    const char* what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        what = "read";
        break;
    case UC_MEM_WRITE_UNMAPPED:
        what = "write";
        break;
    case UC_MEM_FETCH_UNMAPPED:
        what = "instruction fetch";
        break;
    case UC_MEM_WRITE_PROT:
        what = "write to flash";
        break;
    case UC_MEM_FETCH_PROT:
        what = "instruction fetch";
        break;
    default:
        break;
    }
    s.stop(std::string(what) + " of " + std::to_string(size) + " bytes at " + hex(address) + ": " +
           (type == UC_MEM_WRITE_PROT ? std::string("flash is read-only") : s.where(address)));
    // False tells the emulator that the access was not repaired, so it is not retried.
    return false;
}
void on_interrupt(uc_engine*, uint32_t intno, void* user) {
    // The emulator's exception numbers: 1 undefined instruction, 2 SVC, 3/4 aborts, 7 BKPT.
    static const char* const names[] = {
        "exception 0", "undefined instruction", "SVC", "prefetch abort", "data abort", "IRQ",
        "FIQ",         "breakpoint (BKPT)"};
    self(user).stop("CPU exception: " +
                    (intno < 8 ? std::string(names[intno]) : "number " + std::to_string(intno)));
}
void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    self(user).block(address, size);
}
void on_instruction(uc_engine*, uint64_t, uint32_t, void* user) {
    self(user).instruction();
}
void on_multi_word(uc_engine*, uint64_t address, uint32_t, void* user) {
    self(user).multi_word(address);
}

} // namespace

EmulatedChip::EmulatedChip(const ChipImage& image) : impl_(std::make_unique<Impl>(image)) {
    Impl& s = *impl_;
    s.check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &s.uc),
            "opening a Cortex-M CPU");
    // The CPU model has to be chosen before the other emulator calls, which initialise the CPU.
    s.check(uc_ctl_set_cpu_model(s.uc, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4");

    // Mapped without write permission, so a store by the emulated code reaches on_bad_access. The
    // host's uc_mem_write below is not bound by that permission.
    s.map_pages(EMU_FLASH_BASE, EMU_FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC);
    for (const Segment& seg : image.segments()) {
        if (seg.address < EMU_FLASH_BASE ||
            seg.address + seg.bytes.size() > EMU_FLASH_BASE + EMU_FLASH_SIZE) {
            throw std::runtime_error("chip image " + image.path() + ": segment at " +
                                     hex(seg.address) + " is not in flash");
        }
        s.check(uc_mem_write(s.uc, seg.address, seg.bytes.data(), seg.bytes.size()),
                "loading the image");
    }
    // The page below stays unmapped, so running past the 8 KiB raises an access fault instead of
    // overwriting buffers.
    s.map_pages(EMU_STACK_TOP - EMU_STACK_SIZE, EMU_STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE);
    s.check(uc_mmio_map(s.uc, EMU_SAE_RAM_BASE, 0x2000, on_ram_read, &s, on_ram_write, &s),
            "mapping engine memory");
    s.check(uc_mmio_map(s.uc, EMU_SAE_REG_BASE, EMU_PAGE_SIZE, on_reg_read, &s, on_reg_write, &s),
            "mapping engine registers");
    s.check(uc_mmio_map(s.uc, EMU_PLATFORM_BASE, EMU_PAGE_SIZE, on_platform_read, &s,
                        on_platform_write, &s),
            "mapping the platform block");

    // One variable serves all of these hooks: their handles are not needed again, because the
    // hooks stay until uc_close.
    uc_hook h;
    // A begin of 1 above an end of 0 is the emulator's way of saying the whole address space.
    s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                        reinterpret_cast<void*>(on_bad_access), &s, 1, 0),
            "hooking bad accesses");
    s.check(uc_hook_add(s.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &s, 1, 0),
            "hooking exceptions");
    s.check(uc_hook_add(s.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &s, 1, 0),
            "hooking blocks");
    s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void*>(on_engine_access), &s, EMU_SAE_RAM_BASE,
                        EMU_SAE_REG_BASE + EMU_PAGE_SIZE - 1),
            "hooking engine accesses");
    // Only the addresses that hold multi-word accesses get a hook, which spares the other
    // instructions a callback. The walk relies on each range beginning at an instruction boundary.
    for (const CodeRange& r : image.code()) {
        for (uint32_t a = r.begin; a + 2 <= r.end;) {
            uint16_t hw1 = image.halfword(a);
            if (multi_word_access(hw1, image.halfword(a + 2))) {
                s.check(uc_hook_add(s.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_multi_word),
                                    &s, a, a),
                        "hooking a multi-word access");
            }
            a += thumb_length(hw1);
        }
    }
    // The PC reads without the Thumb bit, so the trap is kept that way for comparison; call sets
    // the bit again for the link register.
    s.trap = image.symbol("emu_return_trap") & ~1u;
}

EmulatedChip::~EmulatedChip() {
    if (impl_->uc) {
        uc_close(impl_->uc);
    }
}

const ChipImage& EmulatedChip::image() const {
    return impl_->image;
}

// Places the buffer at the top of its pages, against the guard page. With align 1 it ends exactly
// there; size 10 and align 4 at 0x20000000 give 0x20000FF4, leaving two filler bytes before the
// guard. align must not be zero.
uint32_t EmulatedChip::reserve(std::size_t size, uint8_t fill, uint32_t align) {
    Impl& s = *impl_;
    // The extra align - 1 bytes make sure that rounding the address down cannot take it below the
    // first mapped page.
    uint32_t span = round_up(static_cast<uint32_t>(size) + align - 1, EMU_PAGE_SIZE);
    // Reached for size 0 with align 1. The address returned is then the start of the guard page,
    // so any access through it stops the run.
    if (span == 0) {
        span = EMU_PAGE_SIZE;
    }
    if (s.next_page + span + EMU_PAGE_SIZE > EMU_STACK_GUARD) {
        throw std::runtime_error("emulated SRAM is full: " + std::to_string(size) +
                                 " more bytes do not fit");
    }
    s.map_pages(s.next_page, span, UC_PROT_READ | UC_PROT_WRITE);
    s.mapped.emplace_back(s.next_page, span);
    Bytes filler(span, fill);
    s.check(uc_mem_write(s.uc, s.next_page, filler.data(), span), "filling a buffer");
    uint32_t end = s.next_page + span;
    uint32_t address = (end - static_cast<uint32_t>(size)) / align * align;
    s.next_page = end + EMU_PAGE_SIZE; // the guard page stays unmapped
    return address;
}

uint32_t EmulatedChip::place(const Bytes& data, uint32_t align) {
    uint32_t address = reserve(data.size(), 0xEE, align);
    write(address, data);
    return address;
}

// Addresses handed out earlier are invalid from here on, and the next reserve starts again at the
// bottom of SRAM.
void EmulatedChip::release_buffers() {
    for (auto [base, size] : impl_->mapped) {
        uc_mem_unmap(impl_->uc, base, size);
    }
    impl_->mapped.clear();
    impl_->next_page = EMU_SRAM_BASE;
}

// Returns buffers, platform devices and the watch to their initial state. The instruction budget,
// exact mode and engine memory policy stay as set.
void EmulatedChip::power_on_reset() {
    release_buffers();
    impl_->rng_started = false;
    std::fill(std::begin(impl_->crt_args), std::end(impl_->crt_args), 0u);
    impl_->crt_result = 0;
    impl_->watched = 0;
}

Bytes EmulatedChip::read(uint32_t address, std::size_t size) const {
    Bytes out(size);
    if (size > 0) {
        impl_->check(uc_mem_read(impl_->uc, address, out.data(), size), "reading SRAM");
    }
    return out;
}

void EmulatedChip::write(uint32_t address, const Bytes& data) {
    if (!data.empty()) {
        impl_->check(uc_mem_write(impl_->uc, address, data.data(), data.size()), "writing SRAM");
    }
}

void EmulatedChip::set_exact(bool on) {
    Impl& s = *impl_;
    // Without this return a second switch-on would add another hook and lose the handle of the
    // first, and instructions would be counted twice.
    if (on == s.exact) {
        return;
    }
    s.exact = on;
    if (on) {
        s.check(uc_hook_add(s.uc, &s.exact_hook, UC_HOOK_CODE,
                            reinterpret_cast<void*>(on_instruction), &s, EMU_FLASH_BASE,
                            EMU_FLASH_BASE + EMU_FLASH_SIZE - 1),
                "hooking instructions");
    } else {
        uc_hook_del(s.uc, s.exact_hook);
    }
    // Code translated before the change has the old instrumentation built in.
    s.check(uc_ctl_remove_cache(s.uc, static_cast<uint64_t>(EMU_FLASH_BASE),
                                static_cast<uint64_t>(EMU_FLASH_BASE + EMU_FLASH_SIZE)),
            "flushing translated code");
}

void EmulatedChip::set_engine_memory_access(EngineMemoryAccess policy) {
    impl_->memory_policy = policy;
}

void EmulatedChip::watch(const std::string& function) {
    // Block addresses arrive without the Thumb bit, so it is cleared here for the comparison in
    // block. An empty name ends the watch.
    impl_->watched = function.empty() ? 0u : impl_->image.symbol(function) & ~1u;
}

void EmulatedChip::set_instruction_budget(uint64_t budget) {
    impl_->budget = budget;
}

// The reference shows the latest call and changes with the next one. It is also filled in for a
// call that ended in EmulationFault.
const CallStats& EmulatedChip::last_call() const {
    return impl_->stats;
}

// Sets up stack and registers as a C caller would, runs until the trap address, then checks what
// the calling convention promises. Statistics are stored before a fault is thrown.
uint32_t EmulatedChip::call(const std::string& function, const std::vector<uint32_t>& args,
                            Returns returns) {
    Impl& s = *impl_;
    const uint32_t entry = s.image.symbol(function);
    if ((entry & 1u) == 0) {
        throw std::runtime_error(function + " is not a Thumb function");
    }

    // Arguments beyond the fourth go on the stack, which is 8-byte aligned at the call.
    std::size_t stacked = args.size() > 4 ? args.size() - 4 : 0;
    // Eight arguments stack four words and give 0x2001FFF0. Five stack one: 0x2001FFFC is rounded
    // down to 0x2001FFF8, and the argument lies at SP with an unused word above it.
    uint32_t sp = (EMU_STACK_TOP - 4 * static_cast<uint32_t>(stacked)) & ~7u;
    const uint32_t stack_base = EMU_STACK_TOP - EMU_STACK_SIZE;
    // Paints from the bottom of the stack up to SP only, so the stacked arguments are not part of
    // the later scan.
    std::vector<uint32_t> paint((sp - stack_base) / 4, kStackPaint);
    s.check(uc_mem_write(s.uc, stack_base, paint.data(), paint.size() * 4), "painting the stack");
    for (std::size_t i = 0; i < stacked; ++i) {
        s.check(uc_mem_write(s.uc, sp + 4 * static_cast<uint32_t>(i), &args[4 + i], 4),
                "stacking arguments");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // Registers without an argument get a fixed nonzero pattern, so code that reads one does
        // not find a convenient zero.
        uint32_t v = i < args.size() ? args[i] : 0xA5A5A5A5u;
        uc_reg_write(s.uc, UC_ARM_REG_R0 + static_cast<int>(i), &v);
    }
    for (int r = 4; r <= 11; ++r) {
        uint32_t v = kCalleeSaved + static_cast<uint32_t>(r);
        uc_reg_write(s.uc, UC_ARM_REG_R0 + r, &v);
    }
    // The link register needs the Thumb bit: the Cortex-M4 has no other instruction set, and
    // returning to an even address would fault.
    uint32_t lr = s.trap | 1u, r12 = 0xA5A5A5A5u;
    uc_reg_write(s.uc, UC_ARM_REG_R12, &r12);
    uc_reg_write(s.uc, UC_ARM_REG_LR, &lr);
    uc_reg_write(s.uc, UC_ARM_REG_SP, &sp);

    s.fault.reset();
    s.instructions = 0;
    s.if_then = 0;
    s.hooked = 0;
    s.lowest_sp = sp;
    s.unaligned = 0;
    s.sub_word = 0;
    s.watched_entries = 0;
    s.polls = 0;
    // Breaches recorded before this call are taken as known and are not charged to it.
    s.breaches_seen = model().breaches().size();

    // Stops on reaching the trap, before its breakpoint executes. The two zeros mean no time limit
    // and no instruction limit; the budget in block bounds the run.
    uc_err err = uc_emu_start(s.uc, entry, s.trap, 0, 0);
    // A fault recorded by a hook takes precedence over the emulator's error code, since it names
    // the cause.
    if (!s.fault && err == UC_ERR_INSN_INVALID) {
        s.fault = "undefined instruction at " + s.image.describe(s.pc());
    }
    if (!s.fault && err != UC_ERR_OK) {
        s.fault = std::string("emulator stopped: ") + uc_strerror(err) + " at " +
                  s.image.describe(s.pc());
    }
    if (!s.fault && s.pc() != s.trap) {
        s.fault = "stopped at " + s.image.describe(s.pc()) + " before returning";
    }
    // Registers are compared only after a proper return: in the middle of a function they may
    // rightly hold other values.
    if (!s.fault) {
        for (int r = 4; r <= 11; ++r) {
            if (s.reg(UC_ARM_REG_R0 + r) != kCalleeSaved + static_cast<uint32_t>(r)) {
                s.fault = "callee-saved register r" + std::to_string(r) + " not restored";
                break;
            }
        }
        if (!s.fault && s.reg(UC_ARM_REG_SP) != sp) {
            s.fault = "SP " + hex(s.reg(UC_ARM_REG_SP)) + " on return, " + hex(sp) + " at the call";
        }
    }
    uint32_t r0 = s.reg(UC_ARM_REG_R0);
    // The caller may rely on a narrow result being zero-extended to the full register, so 0x100
    // from a function returning U8 is a fault even though its low byte looks valid.
    if (!s.fault &&
        ((returns == Returns::u8 && r0 > 0xFFu) || (returns == Returns::u16 && r0 > 0xFFFFu))) {
        s.fault = "result " + hex(r0) + " not zero-extended to a word";
    }

    std::vector<uint32_t> after(paint.size());
    s.check(uc_mem_read(s.uc, stack_base, after.data(), after.size() * 4), "reading the stack");
    uint32_t lowest = s.lowest_sp;
    // Scans upward from the deepest word, so the first changed one marks the lowest write. This
    // catches stack use between SP samples; a word written with the paint value itself goes
    // unnoticed.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != kStackPaint) {
            lowest = std::min(lowest, stack_base + 4 * static_cast<uint32_t>(i));
            break;
        }
    }
    s.stats.instructions = s.instructions;
    s.stats.if_then = s.if_then;
    s.stats.hooked = s.hooked;
    // Measured from SP at the call, so the stacked arguments above it are not included.
    s.stats.stack_bytes = sp - lowest;
    s.stats.unaligned_engine_ram = s.unaligned;
    s.stats.sub_word_engine_ram = s.sub_word;
    s.stats.watched_entries = s.watched_entries;

    if (s.fault) {
        throw EmulationFault(function + ": " + *s.fault);
    }
    return returns == Returns::nothing ? 0 : r0;
}

} // namespace kelvo::emu
