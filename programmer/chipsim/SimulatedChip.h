#pragma once
// A simulated KX3310 with its ROM bootloader, behind the serial facility's interface, in-process.
//
// What it models:
// - flash of 0x20000 or 0x40000 bytes at 0x08000000 (chosen by the configuration register's low two
//   bits, as on the chip), erased bytes 0xFF, programming can only clear bits; erase, program and
//   verify (zlib CRC-32) with range checks (out of range -> status 1). An erase wipes every whole
//   erase unit (2 KiB unless configured) that the requested range touches, as the flash can only
//   erase whole sectors. A chip whose erased state is 0x00 can be configured: its erase writes 0x00
//   and programming can only set bits;
// - the register file (CMD_RDREG/CMD_WRREG), with the configuration register at 0x10002010;
//   CMD_RDREG of a flash address answers the flash word there, little-endian as the bus reads it;
//   a word access off a 4-byte boundary, a read past the end of this chip's flash (up to
//   0x0FFFFFFF, where nothing answers) and a CMD_WRREG into that range are refused with status 1;
// - option words 0 and 1 (start at the editor's defaults) with test_lock (bit 30 of option0's high
//   word): once set it stays set, and a CMD_WROPT0 that would clear it is refused with status 1;
// - a 1 KiB one-time area (CMD_WROTP/CMD_RDOTP, addresses 0..1023), erased bytes 0xFF: a write
//   that would turn a programmed 0 bit back to 1 is refused with status 1 and changes nothing;
//   a serial number, a version;
// - the rate: CMD_BAUDRATE is answered at the old rate, then the chip listens only at the new rate;
//   a host at another rate gets no answer (rates 1200..4000000 are accepted, others -> status 1),
//   and a host that switches its port before the answer has arrived loses the answer, as a UART
//   at the wrong rate sees only framing errors;
// - the request table: a command whose request payload has a fixed size answers status 1 to any
//   other length;
// - reset through the modem lines: RTS holds the chip in reset, releasing RTS starts it; DTR
//   asserted at that moment starts the ROM bootloader at 921600 baud, otherwise the application,
//   which never answers. CMD_JUMP and CMD_REBOOT mode 0 also start the application; other reboot
//   modes restart the bootloader.
// - a request frame that fails its own CRC or end byte is dropped without an answer.
//
// The host's port behaves as the real facility's does: once closed, every operation but close
// throws SerialError "Port is closed"; a rate the facility refuses (not above 0) throws
// "Invalid baud rate value", at open and at a rate change.
//
// Time (ChipTiming): every answer arrives when the line and the chip would have delivered it:
// the request's line time, the chip's programming or erase time, then the answer's line time. By
// default that time is virtual: SerialPort::wait_for and reads advance the chip's clock instead of
// sleeping, and a read whose bytes would come after its timeout returns without them, so tests
// never wait real seconds yet a chip too slow for the host's timeout still times out. With
// `real_time` (the demo port) the port sleeps instead.
//
// Breaches: what a correct host never does (a request frame with a bad CRC, a rate switch before
// the answer to CMD_BAUDRATE has arrived, a request while the previous answer is still unread) is
// recorded; fixtures fail a test that leaves any it did not take with take_breaches().
//
// Use from tests (and the window's end-to-end tests):
//   auto chip = SimulatedChip::create();                 // chip_cfg 1: 256 KiB flash
//   VirtualPortRegistration sim(QStringLiteral("SIM0"), chip->opener());
//   ... open_port("SIM0", ...) / KelvoLoader(QStringLiteral("SIM0")) / DownloadThread on "SIM0" ...
//   chip->add_fault(status_on(bootloader::CMD_FLASH, 1, /*skip=*/3)); // 4th flash: "Flash error"
//   chip->add_fault(fault_on(bootloader::CMD_VERIFY, ResponseFault::silence));
//   chip->flash(); chip->received_commands(); chip->wire_log();
//
// Thread-safety: every public function may be called from any thread at any time (a test thread
// inspects the chip while a job thread talks to it). The request hook runs on the host's thread.

#include "bootloader_protocol.h"
#include "chipsim/ChipTiming.h"
#include "serial/PortFactory.h"
#include "serial/SerialPort.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// How the chip spoils the answer to a request.
enum class ResponseFault {
    silence,         // the request is lost: not executed, no answer
    late_answer,     // executed; the answer arrives only after the host's read has timed out
    wrong_start,     // executed; the answer's first byte is 0x00 instead of 0xFE
    wrong_end,       // executed; the answer's last byte is 0x00 instead of 0xEF
    bad_crc,         // executed; one bit of the answer's CRC field is flipped
    oversize_length, // executed; the answer's length field says 513 (and 513 + 5 bytes follow)
    partial_frame,   // executed; only the first `partial_bytes` bytes of the answer are sent
    stray_bytes,     // executed; `bytes` arrive right before the (correct) answer
    status,          // not executed; answered with `status` and an empty payload
    payload,         // not executed; answered with status 0 and `bytes` as the payload
    port_error,      // executed; the answer is lost and the host's next read fails once with
                     // SerialError "Input/output error" (a glitch of the adapter); later reads work
};

constexpr int ANY_COMMAND = -1;
constexpr int FOREVER = -1;

struct FaultRule {
    ResponseFault fault = ResponseFault::silence;
    int command = ANY_COMMAND; // request code it applies to
    int skip = 0;              // matching requests answered normally before it applies
    int times = 1;             // matching requests it applies to after that, or FOREVER
    uint8_t status = 1;        // for ResponseFault::status
    int partial_bytes = 6;     // for ResponseFault::partial_frame
    QByteArray bytes;          // for ResponseFault::stray_bytes and ResponseFault::payload
};

// Shorthands for the common rules.
inline FaultRule fault_on(int command, ResponseFault fault, int skip = 0, int times = 1) {
    FaultRule rule;
    rule.fault = fault;
    rule.command = command;
    rule.skip = skip;
    rule.times = times;
    return rule;
}
inline FaultRule status_on(int command, uint8_t status, int skip = 0, int times = 1) {
    FaultRule rule = fault_on(command, ResponseFault::status, skip, times);
    rule.status = status;
    return rule;
}
inline FaultRule payload_on(int command, const QByteArray& payload, int skip = 0) {
    FaultRule rule = fault_on(command, ResponseFault::payload, skip);
    rule.bytes = payload;
    return rule;
}

// One write by the host, as the chip saw it.
struct WireRecord {
    QByteArray bytes; // exactly as written
    int host_baud;    // the host port's rate at the time
    bool understood;  // the chip's bootloader was running and listening at that rate
};

// One change of a modem-control line, at the chip's virtual time.
struct LineEvent {
    enum Line { dtr, rts };
    Line line;
    bool asserted;
    qint64 at_ms;
};

// One thing the host did to its port, at the chip's virtual time.
struct PortAction {
    enum Kind { dtr, rts, discard_input, discard_output, write, set_rate, close };
    Kind kind;
    int value; // dtr, rts: 1 asserted, 0 released; write: bytes written; set_rate: the rate
    qint64 at_us;
};

// One answer of the chip as serve() hands it out.
struct ChipReply {
    QByteArray bytes;
    // Time from the moment the request bytes were written until the answer's last byte has
    // reached the host, under the chip's timing (request line time, chip time, answer line time).
    std::chrono::microseconds ready;
    int baud;  // the rate the answer travels at
    bool late; // the fault "late_answer" asks for it to come after the host's read timeout
};

struct SimulatedChipConfig {
    uint32_t config_register = 0x1; // low two bits 0 -> 128 KiB flash, else 256 KiB
    bool bootloader_running = true; // false: the chip runs its application until reset
    // When not empty, the flash content lives in this file: loaded (created erased when missing
    // or empty; a file of another size, or one that is not a regular file, is refused), taken
    // afresh and locked at every open of a port, and written back after every erase and program
    // (chipsim/flash_file.h).
    // The option words, the one-time area and the serial number then live beside it
    // (chipsim/chip_state_file.h), written back after every change.
    QString flash_file;
    // What CMD_SN answers: 1 to 64 printable characters. Empty: the serial number kept beside the
    // flash file, or else a fresh one (different for every chip made), kept there from then on.
    QByteArray serial_number = QByteArrayLiteral("KX3310SIM001");
    // Whether wire_log() keeps every write. The demo port turns it off: a long session would
    // otherwise keep every image it ever sent.
    bool keep_wire_log = true;
    // The flash's erase granularity: an erase wipes every whole unit its range touches. A power of
    // two from 256 bytes to the flash size; create() refuses anything else.
    uint32_t erase_unit = 2048;
    // What an erased byte reads: 0xFF (programming clears bits) or 0x00 (programming sets bits).
    uint8_t erased_value = 0xFF;
    // How long the line and the chip take (ChipTiming.h).
    ChipTiming timing{};
    // false: that time passes on the virtual clock (tests); true: the port sleeps it (demo).
    bool real_time = false;
};

class SimulatedChip : public std::enable_shared_from_this<SimulatedChip> {
public:
    // Throws SerialError when the flash file or the state beside it can't be read or created (or
    // holds what no chip can), std::invalid_argument for an erase unit or erased value the flash
    // can't have, or a serial number the chip can't answer.
    static std::shared_ptr<SimulatedChip> create(SimulatedChipConfig config = {});
    ~SimulatedChip();

    // A host port onto the chip's UART, opened at `baudrate`. Only one port may be open at a time
    // (a second open throws SerialError "Device or resource busy", as a real port held by another
    // program does).
    std::unique_ptr<SerialPort> open(int baudrate, std::chrono::milliseconds read_timeout);
    // open() as a PortOpener, for VirtualPortRegistration; it keeps the chip alive.
    PortOpener opener();

    // --- state ---
    uint32_t flash_size() const;
    QByteArray flash() const;                  // the whole flash, from 0x08000000
    void set_flash(const QByteArray& content); // content.size() must be flash_size()
    OptionWord option0() const;
    OptionWord option1() const;
    void set_option0(OptionWord word);
    void set_option1(OptionWord word);
    void set_test_lock(bool locked);
    uint32_t reg(uint32_t address) const; // unwritten registers read 0
    void set_reg(uint32_t address, uint32_t value);
    QByteArray otp() const;
    int baudrate() const; // the rate the chip listens at
    bool bootloader_running() const;

    // --- faults ---
    void add_fault(const FaultRule& rule);
    void clear_faults();
    // After the chip has received `frames` more request frames, the host port fails every further
    // operation with SerialError "Input/output error" (the adapter was pulled out).
    void vanish_after_frames(int frames);
    // The host port refuses DTR/RTS changes with "Inappropriate ioctl for device", as a
    // pseudo-terminal does.
    void refuse_modem_lines(bool refuse);
    // The host port refuses every rate change with "Invalid argument".
    void refuse_host_rate_change(bool refuse);
    // Called with each request code the chip is about to handle, on the host's thread, before the
    // request is executed and answered. Tests use it to act at an exact point of a job.
    void set_request_hook(std::function<void(uint8_t cmd)> hook);

    // --- serving the chip on another transport ---
    // For a server that carries the chip's UART over a real line (a pseudo-terminal): hands the
    // chip `bytes` that the host wrote at `host_baud`, and returns the answers to the requests they
    // complete, in order, each with the time after the write at which it has fully arrived. A
    // paced server sleeps by `ready` before it writes the answer. Faults, the request hook and the
    // logs apply as for the in-process port; nothing here takes real time.
    QVector<ChipReply> serve(const QByteArray& bytes, int host_baud);

    // --- what the chip saw ---
    QVector<WireRecord> wire_log() const;
    // The command codes of the well-formed request frames the bootloader received, in order.
    QVector<int> received_commands() const;
    QVector<LineEvent> line_events() const;
    QVector<PortAction> port_actions() const;
    // Breaches of the link's contract by the host, oldest first; take_breaches() also forgets them.
    QStringList breaches() const;
    QStringList take_breaches();
    int bootloader_starts() const; // resets that came up in the bootloader
    qint64 virtual_time_ms() const;
    std::chrono::microseconds virtual_time() const;
    void clear_log();

    // --- used by the simulated port ---
    struct Impl;

private:
    explicit SimulatedChip(SimulatedChipConfig config);
    std::unique_ptr<Impl> impl_;
    friend class SimulatedPort;
};
