/*
 * Plays the chip's side of the bootloader link. Bytes from the host enter through exchange(),
 * which has receive() cut them into frames and handle_frame() check each one, apply a matching
 * fault rule, run the command through execute() and price it with work_of(). What commands change
 * lives in Impl: flash, one-time area, option words, registers, rate and mode. When a flash file
 * is configured, programmed or changed data is also written out before a command reports success.
 * exchange() locks the mutex itself; the other methods don't lock, so their callers must hold it
 * once the chip is shared. set_line() and start() set the mode, which decides whether receive()
 * hears the host.
 */
#include "chipsim/ChipCore.h"

#include "chipsim/chip_state_file.h"
#include "crc32.h"

#include <QFile>
#include <QtEndian>

using namespace bootloader;

namespace {

constexpr int OTP_SIZE = 1024;               // bytes of one-time area, addresses 0..1023
constexpr uint32_t TEST_LOCK_BIT = 1u << 30; // in option0's high word
constexpr uint32_t SIM_VERSION = 0x00010000; // what CMD_VERSION answers
constexpr int MIN_BAUD = 1200;               // slowest rate the chip's UART accepts
constexpr int MAX_BAUD = 4000000;            // fastest rate the chip's UART accepts
constexpr uint8_t STATUS_REFUSED = 1;        // status of every refused command
// One more than the longest payload an answer may carry, so the length field alone is already out
// of bounds for the host.
constexpr int OVERSIZE_LENGTH = MAX_RESPONSE_PAYLOAD + 1;
constexpr uint32_t WORD_SIZE = 4;                 // bytes of a CMD_RDREG/CMD_WRREG access
constexpr uint64_t FLASH_WINDOW_END = 0x10000000; // flash is decoded from FLASH_BASE up to here

// Does no bounds check: the caller must know that four bytes exist at the offset. The Qt call
// copes with an unaligned pointer, which matters because fields sit at odd places in a frame.
uint32_t u32_at(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// Concatenates the words in the order given, each low byte first: 0x00010000 becomes 00 00 01 00.
QByteArray u32_bytes(std::initializer_list<uint32_t> values) {
    QByteArray out;
    for (uint32_t v : values) {
        char le[4];
        qToLittleEndian(v, le);
        out.append(le, 4);
    }
    return out;
}

// Request payload length of every command whose payload has a fixed size; -1 for the rest.
int fixed_request_length(uint8_t cmd) {
    switch (cmd) {
    case CMD_SYNC:
    case CMD_RDOPT0:
    case CMD_RDOPT1:
    case CMD_SN:
    case CMD_VERSION:
        return 0;
    case CMD_REBOOT:
        return 1;
    case CMD_JUMP:
    case CMD_RDREG:
    case CMD_BAUDRATE:
        return 4;
    case CMD_ERASE:
    case CMD_RDOTP:
    case CMD_WROPT0:
    case CMD_WROPT1:
    case CMD_WRREG:
        return 8;
    case CMD_VERIFY:
        return 12;
    default:
        return -1; // CMD_FLASH and CMD_WROTP carry their data after address and count
    }
}

// Only the high word depends on the chip's size class. Bit 30 is clear in both variants, so a new
// chip starts with its test lock off.
OptionWord default_option0(uint32_t config_register) {
    const bool small = (config_register & CHIP_CFG_MASK) == 0;
    return {0xFC07F545u, small ? 0x3F800FC0u : 0x00FC0FC0u};
}

} // namespace

QByteArray build_frame(uint8_t code, const QByteArray& payload) {
    QByteArray frame;
    frame.append(static_cast<char>(FRAME_START));
    frame.append(static_cast<char>(code));
    char length[2];
    qToLittleEndian(static_cast<quint16>(payload.size()), length);
    frame.append(length, 2);
    frame.append(payload);
    // The CRC covers everything appended so far, from the start byte to the end of the payload, so
    // it has to be computed at this point, before the end byte goes on. handle_frame() checks
    // requests over the same span. An empty payload gives a frame of 9 bytes: 4 of header, 4 of
    // CRC and the end byte.
    frame.append(u32_bytes({crc_of(frame.constData(), frame.size())}));
    frame.append(static_cast<char>(FRAME_END));
    return frame;
}

// The initialisers read `config`, not the moved-from `cfg`. This works because Impl declares
// config first, then flash_size, then flash; moving those members in the class would make them
// start from unset values. Flash begins fully erased, and load_state() may replace the option
// words and the one-time area afterwards.
SimulatedChip::Impl::Impl(SimulatedChipConfig cfg)
    : config(std::move(cfg)), flash_size(flash_size_for_config(config.config_register)),
      flash(static_cast<int>(flash_size), static_cast<char>(config.erased_value)),
      otp(OTP_SIZE, '\xFF'), serial(config.serial_number),
      option0(default_option0(config.config_register)), option1{0x0003F03Fu, 0x007EFC1Fu},
      mode(config.bootloader_running ? Mode::bootloader : Mode::application) {
    // Lets the host identify the chip with an ordinary CMD_RDREG, which answers from this table
    // for addresses outside flash.
    registers.insert(CHIP_CFG_REGISTER, config.config_register);
}

// Bytes sent in the wrong mode or at the wrong rate are logged but never reach `rx`, so they can't
// complete a frame later. Bytes that are heard stay in `rx` between calls, so a request may arrive
// in pieces, and one write may complete several frames.
QVector<QByteArray> SimulatedChip::Impl::receive(const QByteArray& bytes, int host_baud) {
    const bool understood = mode == Mode::bootloader && host_baud == chip_baud;
    if (config.keep_wire_log)
        wire.push_back({bytes, host_baud, understood});
    QVector<QByteArray> frames;
    if (!understood)
        return frames;
    rx += bytes;
    for (;;) {
        // Anything before a start byte is line noise to the bootloader.
        const int start = rx.indexOf(static_cast<char>(FRAME_START));
        if (start < 0) {
            rx.clear();
            break;
        }
        rx.remove(0, start);
        // The length field is at bytes 2 and 3, so it can't be read until the whole header is in.
        // What has arrived waits in `rx` for the next write.
        if (rx.size() < FRAME_HEADER_SIZE)
            break;
        const int length = qFromLittleEndian<quint16>(rx.constData() + 2);
        // The length field counts the payload only, so header and trailer are added to find where
        // the frame ends. CRC and end byte are left for handle_frame() to judge.
        const int total = length + FRAME_OVERHEAD;
        if (rx.size() < total)
            break;
        frames.push_back(rx.left(total));
        rx.remove(0, total);
    }
    return frames;
}

// Every rule counts the requests it matches, whether or not an earlier rule spoils them; the
// first rule that is due applies.
const FaultRule* SimulatedChip::Impl::match_fault(uint8_t cmd) {
    const FaultRule* due = nullptr;
    for (ActiveFault& f : faults) {
        if (f.rule.command != ANY_COMMAND && f.rule.command != cmd)
            continue;
        // The first `skip` matches pass untouched. With skip 1 and times 2, the first request is
        // spared, the second and third are hit, and the fourth finds the rule used up.
        if (++f.seen <= f.rule.skip)
            continue;
        if (f.rule.times != FOREVER && f.applied >= f.rule.times)
            continue;
        // Only the rule that is picked uses up one of its `times`. A later rule that was also due
        // keeps its count and can apply to a following request.
        if (!due) {
            ++f.applied;
            due = &f.rule;
        }
    }
    return due;
}

// Expects a whole frame as receive() cuts it, so that the trailer offsets exist, and the mutex
// held, because the fault pointer refers into `faults`. An empty result means that the host hears
// nothing.
std::vector<SimulatedChip::Impl::Answer>
SimulatedChip::Impl::handle_frame(const QByteArray& frame) {
    const int crc_offset = frame.size() - FRAME_TRAILER_SIZE;
    if (static_cast<uint8_t>(frame[frame.size() - 1]) != FRAME_END ||
        u32_at(frame, crc_offset) != crc_of(frame.constData(), crc_offset)) {
        // The chip drops it without a word, as the ROM does; the host only sees a timeout.
        breach(QStringLiteral("request frame %1 fails its CRC or end byte; the chip dropped it")
                   .arg(QString::fromLatin1(frame.left(32).toHex())));
        return {};
    }
    const auto cmd = static_cast<uint8_t>(frame[1]);
    const QByteArray payload = frame.mid(FRAME_HEADER_SIZE, crc_offset - FRAME_HEADER_SIZE);
    commands.push_back(cmd);
    // Counts only frames that passed their checks. With a count of 2, the second one sets the
    // flag, yet it is still carried through to its answer here; -1 never enters the countdown.
    if (frames_until_vanish > 0 && --frames_until_vanish == 0)
        vanished = true;
    const int answer_baud = chip_baud; // a rate switch applies after its own answer
    const auto answer_of = [answer_baud](const QByteArray& bytes, Duration work = Duration{0}) {
        Answer a;
        a.bytes = bytes;
        a.work = work;
        a.baud = answer_baud;
        return a;
    };

    // Silence, status and payload faults return before execute(), so the command is listed as
    // received but changes nothing on the chip. The remaining faults let the command take effect
    // and only spoil its answer, which is how a host meets a command that worked but looks failed.
    const FaultRule* fault = match_fault(cmd);
    if (fault && fault->fault == ResponseFault::silence)
        return {};
    if (fault && fault->fault == ResponseFault::status)
        return {answer_of(build_frame(fault->status, {}))};
    if (fault && fault->fault == ResponseFault::payload)
        return {answer_of(build_frame(STATUS_OK, fault->bytes))};

    // The command runs before its time is worked out, because work_of() needs to know whether it
    // was refused.
    const Result result = execute(cmd, payload);
    Answer answer =
        answer_of(build_frame(result.status, result.payload), work_of(cmd, payload, result));
    if (!fault)
        return {answer};

    // The damage is done to the finished frame and the CRC is not recomputed, so each fault
    // changes just what it names. exchange() takes the line time from the altered size.
    QByteArray& bytes = answer.bytes;
    switch (fault->fault) {
    case ResponseFault::late_answer:
        answer.late = true;
        break;
    case ResponseFault::port_error:
        answer.port_error = true;
        break;
    case ResponseFault::wrong_start:
        bytes[0] = 0;
        break;
    case ResponseFault::wrong_end:
        bytes[bytes.size() - 1] = 0;
        break;
    case ResponseFault::bad_crc:
        // Flips the lowest bit of the first CRC byte, which makes the CRC differ from the right
        // one whatever it was.
        bytes[bytes.size() - FRAME_TRAILER_SIZE] =
            static_cast<char>(bytes[bytes.size() - FRAME_TRAILER_SIZE] ^ 0x01);
        break;
    case ResponseFault::oversize_length: {
        QByteArray header = bytes.left(2);
        char length[2];
        qToLittleEndian(static_cast<quint16>(OVERSIZE_LENGTH), length);
        header.append(length, 2);
        // The start byte and status stay. As many bytes follow as the false length announces, plus
        // a trailer, so a host that believes the length doesn't run out of data.
        bytes = header + QByteArray(OVERSIZE_LENGTH + FRAME_TRAILER_SIZE, '\0');
        break;
    }
    case ResponseFault::partial_frame:
        bytes.truncate(fault->partial_bytes);
        break;
    case ResponseFault::stray_bytes:
        bytes.prepend(fault->bytes);
        break;
    default:
        break;
    }
    return {answer};
}

// `at` adds up along the frames, so each reply is timed behind the ones before it. With the
// default timing at 115200 baud, an erase of one unit is a 17-byte request (1476 us), 10000 us of
// work and a 9-byte answer (782 us), so it is ready at 12258 us.
std::vector<SimulatedChip::Impl::Reply> SimulatedChip::Impl::exchange(const QByteArray& bytes,
                                                                      int host_baud) {
    QVector<QByteArray> frames;
    std::function<void(uint8_t)> hook;
    Duration at{0};
    {
        std::lock_guard<std::mutex> lock(mutex);
        note(PortAction::write, bytes.size());
        frames = receive(bytes, host_baud);
        // A copy, so the hook can be called without the mutex and survives being replaced in the
        // meantime.
        hook = request_hook;
        at = config.timing.line(bytes.size(), host_baud); // the chip starts once all is in
    }
    std::vector<Reply> replies;
    for (const QByteArray& frame : frames) {
        if (hook)
            hook(static_cast<uint8_t>(frame[1])); // unlocked: the hook may use the chip's API
        std::lock_guard<std::mutex> lock(mutex);
        for (Answer& answer : handle_frame(frame)) {
            // Has to come before the move below, which may leave the answer's bytes empty.
            at += answer.work + config.timing.line(answer.bytes.size(), answer.baud);
            replies.push_back({std::move(answer), at});
        }
    }
    return replies;
}

void SimulatedChip::Impl::breach(const QString& what) {
    breaches << what;
}

void SimulatedChip::Impl::note(PortAction::Kind kind, int value) {
    actions.push_back({kind, value, clock.count()});
}

SimulatedChip::Impl::Duration SimulatedChip::Impl::work_of(uint8_t cmd, const QByteArray& p,
                                                           const Result& result) const {
    // A check reads its range before it can refuse: a CRC that differs costs what one that
    // matches does. Only a range the chip won't read at all is refused at once.
    if (cmd == CMD_VERIFY)
        return p.size() == fixed_request_length(cmd) && in_flash(u32_at(p, 0), u32_at(p, 4))
                   ? config.timing.verify(u32_at(p, 4))
                   : Duration{0};
    // Beyond this point execute() has accepted the command, so the payload is known to hold
    // address and size and the range lies in flash. The reads below rely on that.
    if (result.status != STATUS_OK)
        return Duration{0};
    if (cmd == CMD_FLASH)
        return config.timing.program(u32_at(p, 4));
    if (cmd == CMD_ERASE) {
        const ByteRange units = erase_units(u32_at(p, 0) - FLASH_BASE, u32_at(p, 4));
        return config.timing.erase(units.size / config.erase_unit);
    }
    return Duration{0};
}

// Rounds the start down and the end up to unit borders. With 4096-byte units, offset 5000 and size
// 4000 end at byte 8999, so the result is offset 4096 and size 8192, two units. The range must
// have passed in_flash() first.
SimulatedChip::Impl::ByteRange SimulatedChip::Impl::erase_units(uint32_t offset,
                                                                uint32_t size) const {
    // Without this, `offset + size - 1` would fall in the unit before the offset, or wrap around
    // at offset 0.
    if (size == 0)
        return {offset, 0};
    const uint32_t unit = config.erase_unit;
    const uint32_t first = offset / unit * unit;
    const uint32_t end = (offset + size - 1) / unit * unit + unit; // in flash: units divide it
    return {first, end - first};
}

// The 64-bit parameters keep the sum from wrapping. 0x08000000 plus 0xFFFFFFFF is 0x107FFFFFF and
// is rejected; in 32 bits it would become 0x07FFFFFF and pass. An empty range at the very end of
// flash is accepted.
bool SimulatedChip::Impl::in_flash(uint64_t address, uint64_t size) const {
    return address >= FLASH_BASE && address + size <= uint64_t{FLASH_BASE} + flash_size;
}

bool SimulatedChip::Impl::in_flash_window(uint64_t address) const {
    return address >= FLASH_BASE && address < FLASH_WINDOW_END;
}

// A configured serial number wins over a stored one, and a fresh one is made only if there is
// neither.
void SimulatedChip::Impl::load_state() {
    if (config.flash_file.isEmpty()) {
        if (serial.isEmpty())
            serial = fresh_serial();
        return;
    }
    const QString path = chip_state_path(config.flash_file);
    const StoredChipState stored = load_chip_state(path, OTP_SIZE);
    // Must come before persist_state() below, which writes the option words and one-time area
    // along with the serial number; otherwise the defaults would overwrite the stored ones.
    take_stored_words(stored);
    if (serial.isEmpty())
        serial = stored.serial.isEmpty() ? fresh_serial() : stored.serial;
    // Kept from the start, so that a chip keeps its serial number even if nothing is ever written.
    if (serial != stored.serial && !persist_state())
        throw SerialError(path + QStringLiteral(": can't be written"));
}

// Needs a configured flash file. The stored serial number is not taken here: the chip keeps the
// one load_state() settled on.
void SimulatedChip::Impl::reload_files() {
    flash = load_flash_file(config.flash_file, flash_size, static_cast<char>(config.erased_value));
    take_stored_words(load_chip_state(chip_state_path(config.flash_file), OTP_SIZE));
}

void SimulatedChip::Impl::take_stored_words(const StoredChipState& stored) {
    if (stored.option0)
        option0 = *stored.option0;
    if (stored.option1)
        option1 = *stored.option1;
    if (!stored.otp.isEmpty())
        otp = stored.otp;
}

bool SimulatedChip::Impl::store_option(OptionWord& word, OptionWord value) {
    const OptionWord before = word;
    // persist_state() saves the members themselves, so the new value has to be in place before the
    // call. For the same reason `word` must refer to option0 or option1, not to a copy.
    word = value;
    if (persist_state())
        return true;
    word = before; // a word the chip could not keep was never written
    return false;
}

bool SimulatedChip::Impl::persist_state() const {
    return config.flash_file.isEmpty() ||
           save_chip_state(chip_state_path(config.flash_file), serial, option0, option1, otp);
}

// Writes only the changed range, at the same offset in the file as in flash. True also means that
// there was nothing to keep.
bool SimulatedChip::Impl::persist(uint32_t offset, uint32_t size) {
    if (config.flash_file.isEmpty() || size == 0)
        return true;
    QFile file(config.flash_file);
    // ReadWrite leaves the rest of the file alone; opening with WriteOnly by itself would truncate
    // it.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    return file.write(flash.constData() + offset, size) == static_cast<qint64>(size);
}

// Runs one command against the chip's state and returns the status and payload of its answer.
// Fixed payload lengths are checked before the switch, so those cases can call word() freely.
// Commands with data check their own length, and unknown ones fall through to a refusal.
SimulatedChip::Impl::Result SimulatedChip::Impl::execute(uint8_t cmd, const QByteArray& p) {
    const Result ok{STATUS_OK, {}};
    const Result refused{STATUS_REFUSED, {}};
    const auto word = [&p](int index) { return u32_at(p, 4 * index); };
    const int fixed_length = fixed_request_length(cmd);
    if (fixed_length >= 0 && p.size() != fixed_length)
        return refused;
    switch (cmd) {
    case CMD_SYNC:
        return ok;
    case CMD_JUMP:
        // The address in the payload is not used: only the mode changes, after which receive()
        // ignores the host until a start in bootloader mode.
        mode = Mode::application; // takes effect once the answer is out
        return ok;
    case CMD_FLASH: {
        // The length test must stay first, since word(0) and word(1) read the first 8 bytes. The
        // count must match the data exactly: a payload of 264 bytes has to announce 256.
        if (p.size() < 8 || word(1) != static_cast<uint32_t>(p.size() - 8) ||
            !in_flash(word(0), word(1)))
            return refused;
        const uint32_t offset = word(0) - FLASH_BASE;
        // Programming moves bits away from their erased state only: a byte can't be written back
        // without an erase.
        const bool erased_high = config.erased_value == 0xFF;
        // With 0xFF as the erased value, writing 0x3C over 0xF0 leaves 0x30; with 0x00 it leaves
        // 0xFC. Writing the erased value changes nothing.
        for (uint32_t i = 0; i < word(1); ++i)
            flash[offset + i] = static_cast<char>(erased_high ? flash[offset + i] & p[8 + i]
                                                              : flash[offset + i] | p[8 + i]);
        return persist(offset, word(1)) ? ok : refused;
    }
    case CMD_ERASE: {
        if (!in_flash(word(0), word(1)))
            return refused;
        const ByteRange units = erase_units(word(0) - FLASH_BASE, word(1));
        flash.replace(
            static_cast<int>(units.offset), static_cast<int>(units.size),
            QByteArray(static_cast<int>(units.size), static_cast<char>(config.erased_value)));
        // Persists the rounded range, not the requested one, or the file would keep old bytes at
        // the edges of the wiped units.
        return persist(units.offset, units.size) ? ok : refused;
    }
    case CMD_VERIFY:
        if (!in_flash(word(0), word(1)))
            return refused;
        return crc_of(flash.constData() + (word(0) - FLASH_BASE), word(1)) == word(2) ? ok
                                                                                      : refused;
    case CMD_WROTP:
        // The sum is taken in 64 bits so that a huge address can't wrap into range. Address 1020
        // with 8 bytes gives 1028 and is refused.
        if (p.size() < 8 || word(1) != static_cast<uint32_t>(p.size() - 8) ||
            uint64_t{word(0)} + word(1) > OTP_SIZE)
            return refused;
        // A programmed bit is a blown fuse: a write that asks for any of them back is refused
        // whole, and nothing of it is programmed.
        for (uint32_t i = 0; i < word(1); ++i)
            if ((otp[word(0) + i] & p[8 + i]) != p[8 + i])
                return refused;
        {
            const QByteArray before = otp;
            // A plain store is enough, because the loop above has proved that every new byte only
            // clears bits: over 0x0F, 0x07 gets here and 0x1F does not.
            for (uint32_t i = 0; i < word(1); ++i)
                otp[word(0) + i] = p[8 + i];
            if (!persist_state()) {
                otp = before;
                return refused;
            }
        }
        return ok;
    case CMD_RDOTP:
        if (word(1) > MAX_RESPONSE_PAYLOAD || uint64_t{word(0)} + word(1) > OTP_SIZE)
            return refused;
        return {STATUS_OK, otp.mid(word(0), word(1))};
    case CMD_WROPT0:
        // For the host the lock goes one way: once the bit is set, a write that leaves it out is
        // refused whole, while one that keeps it may change the other bits.
        if ((option0.second & TEST_LOCK_BIT) && !(word(1) & TEST_LOCK_BIT))
            return refused;
        return store_option(option0, {word(0), word(1)}) ? ok : refused;
    case CMD_RDOPT0:
        return {STATUS_OK, u32_bytes({option0.first, option0.second})};
    case CMD_WROPT1:
        return store_option(option1, {word(0), word(1)}) ? ok : refused;
    case CMD_RDOPT1:
        return {STATUS_OK, u32_bytes({option1.first, option1.second})};
    case CMD_REBOOT:
        // Any value but 0 starts the bootloader, which also resets the rate. The answer still
        // travels at the old rate, as handle_frame() noted it beforehand.
        start(p[0] == 0 ? Mode::application : Mode::bootloader);
        return ok;
    case CMD_SN:
        return {STATUS_OK, serial};
    case CMD_WRREG:
        // Flash is changed by programming only; a word store there is a bus fault.
        if (word(0) % WORD_SIZE != 0 || in_flash_window(word(0)))
            return refused;
        registers.insert(word(0), word(1));
        return ok;
    case CMD_RDREG: {
        const uint32_t address = word(0);
        if (address % WORD_SIZE != 0)
            return refused; // a word access off its boundary
        // Registers are a sparse table: an address nobody has written reads as 0 and is not
        // refused.
        if (!in_flash_window(address))
            return {STATUS_OK, u32_bytes({registers.value(address, 0)})};
        if (!in_flash(address, WORD_SIZE))
            return refused; // past the end of this chip's flash: nothing answers on the bus
        return {STATUS_OK, flash.mid(static_cast<int>(address - FLASH_BASE), WORD_SIZE)};
    }
    case CMD_BAUDRATE: {
        const uint32_t baud = word(0);
        if (baud < MIN_BAUD || baud > MAX_BAUD)
            return refused;
        // The range check above also guarantees that the value fits an int.
        chip_baud = static_cast<int>(baud); // the answer already went out at the old rate
        return ok;
    }
    case CMD_VERSION:
        return {STATUS_OK, u32_bytes({SIM_VERSION})};
    default:
        return refused;
    }
}

void SimulatedChip::Impl::start(Mode next) {
    mode = next;
    // Drops a half-received request, which would otherwise be joined to the first bytes sent after
    // the restart.
    rx.clear();
    if (next == Mode::bootloader) {
        chip_baud = DEFAULT_BAUD;
        ++bootloader_starts;
    }
}

// RTS acts as reset and DTR as boot select. DTR is looked at only when RTS is released, so a host
// that wants the bootloader must have DTR asserted by then. Changing DTR at another time only
// stores it, and releasing an RTS that was not asserted restarts nothing.
void SimulatedChip::Impl::set_line(LineEvent::Line line, bool asserted) {
    lines.push_back({line, asserted, clock.count() / 1000});
    note(line == LineEvent::dtr ? PortAction::dtr : PortAction::rts, asserted ? 1 : 0);
    if (line == LineEvent::dtr) {
        dtr = asserted;
        return;
    }
    const bool was_held = rts;
    rts = asserted;
    if (asserted)
        mode = Mode::held_in_reset;
    else if (was_held)
        start(dtr ? Mode::bootloader : Mode::application); // DTR selects the ROM bootloader
}
