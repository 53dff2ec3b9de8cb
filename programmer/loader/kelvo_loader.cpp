#include "kelvo_loader.h"

#include "crc32.h"
#include "serial/PortFactory.h"
#include "trace/TraceWriter.h"

#include <QtEndian>
#include <chrono>

using namespace bootloader;

const char* const KelvoLoader::DEFAULT_PORT = "COM4";

namespace {

uint32_t frame_crc(const QByteArray& bytes, int length) {
    return crc_of(bytes.constData(), length);
}

void append_u32(QByteArray& out, uint32_t value) {
    char le[4];
    qToLittleEndian(value, le);
    out.append(le, 4);
}

QByteArray u32_payload(std::initializer_list<uint32_t> values) {
    QByteArray out;
    for (uint32_t v : values)
        append_u32(out, v);
    return out;
}

uint32_t u32_at(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// The hex text of a 512-byte chunk costs more than its frame: built only for a trace that goes
// somewhere.
void trace_frame(const char* direction, const QByteArray& frame) {
    if (!trace::enabled())
        return;
    trace::line(direction + QByteArrayLiteral(" Packed Value : b'") + frame.toHex() + '\'');
}

// Puts the port's read timeout back as it was when the scope ends (a port the scope closed is
// left alone).
class ReadTimeoutKept {
public:
    explicit ReadTimeoutKept(SerialPort& port) : port_(port), kept_(port.read_timeout()) {}
    ~ReadTimeoutKept() {
        if (port_.is_open())
            port_.set_read_timeout(kept_);
    }
    ReadTimeoutKept(const ReadTimeoutKept&) = delete;
    ReadTimeoutKept& operator=(const ReadTimeoutKept&) = delete;
    std::chrono::milliseconds kept() const { return kept_; }

private:
    SerialPort& port_;
    const std::chrono::milliseconds kept_;
};

std::chrono::milliseconds ms(int value) {
    return std::chrono::milliseconds(value);
}

} // namespace

KelvoLoader::KelvoLoader(const QString& port, int baud)
    : ser_(open_port(port, baud, ms(READ_TIMEOUT_MS))) {}

KelvoLoader::KelvoLoader(std::unique_ptr<SerialPort> port) : ser_(std::move(port)) {}

KelvoLoader::~KelvoLoader() = default;

void KelvoLoader::requeset(int cmd, const QByteArray& data) {
    if (data.size() > MAX_REQUEST_PAYLOAD)
        throw CmdException(FailureKind::bad_request, loader_text::REQUEST_TOO_LONG);
    QByteArray frame;
    frame.reserve(data.size() + FRAME_OVERHEAD);
    frame.append(static_cast<char>(FRAME_START));
    frame.append(static_cast<char>(cmd & 0xFF));
    char length[2];
    qToLittleEndian(static_cast<quint16>(data.size()), length);
    frame.append(length, 2);
    frame.append(data);
    append_u32(frame, frame_crc(frame, frame.size()));
    frame.append(static_cast<char>(FRAME_END));

    trace_frame("send", frame);
    ser_->discard_input();
    ser_->write(frame);
}

QByteArray KelvoLoader::read_exactly(int count, const char* timeout_text,
                                     const char* partial_text) {
    QByteArray bytes = ser_->read(count);
    if (bytes.isEmpty())
        throw CmdException(FailureKind::no_answer, timeout_text);
    if (bytes.size() < count)
        throw CmdException(FailureKind::no_answer, partial_text);
    return bytes;
}

Response KelvoLoader::wait_response() {
    QByteArray frame = read_exactly(FRAME_HEADER_SIZE, loader_text::HEADER_TIMEOUT,
                                    loader_text::HEADER_INCOMPLETE);
    const auto start = static_cast<uint8_t>(frame[0]);
    const auto status = static_cast<uint8_t>(frame[1]);
    const int length = qFromLittleEndian<quint16>(frame.constData() + 2);
    if (start != FRAME_START)
        throw CmdException(FailureKind::spoilt_answer, loader_text::WRONG_PACKET);
    if (length > MAX_RESPONSE_PAYLOAD)
        throw CmdException(FailureKind::spoilt_answer, loader_text::WRONG_LENGTH);

    frame += read_exactly(length + FRAME_TRAILER_SIZE, loader_text::DATA_TIMEOUT,
                          loader_text::DATA_INCOMPLETE);
    trace_frame("recv", frame);

    const int crc_offset = FRAME_HEADER_SIZE + length;
    if (static_cast<uint8_t>(frame[frame.size() - 1]) != FRAME_END)
        throw CmdException(FailureKind::spoilt_answer, loader_text::WRONG_PACKET);
    if (u32_at(frame, crc_offset) != frame_crc(frame, crc_offset))
        throw CmdException(FailureKind::spoilt_answer, loader_text::CRC_ERROR);
    return {status, frame.mid(FRAME_HEADER_SIZE, length)};
}

void KelvoLoader::hw_reset(int mode) {
    play_reset(mode != 0 ? ResetSequence() : hard_reset());
}

void KelvoLoader::play_reset(const ResetSequence& sequence) {
    if (sequence.plays_nothing())
        return;
    // Either pulse restarts the chip, which comes back at DEFAULT_BAUD or in its application.
    chip_away_from_first_rate_ = false;
    ::play_reset(*ser_, sequence);
}

bool KelvoLoader::sync_attempt(std::string& last_error) {
    last_error.clear();
    ser_->discard_input();
    ser_->discard_output();
    try {
        sync();
        return true;
    } catch (const CmdException& e) {
        ser_->wait_for(ms(RETRY_PAUSE_MS));
        last_error = e.what();
        return false;
    }
}

bool KelvoLoader::sync_at_other_rates(std::string& last_error) {
    const int tried = ser_->baudrate();
    const ReadTimeoutKept restore(*ser_);
    ser_->set_read_timeout(std::min(restore.kept(), ms(SCAN_READ_TIMEOUT_MS)));
    for (const int rate : OFFERED_RATES) {
        if (rate == tried)
            continue;
        try {
            ser_->set_baudrate(rate);
        } catch (const SerialError& e) {
            if (e.is_cancelled())
                throw;
            continue; // this adapter can't run at that rate, so no chip talks to it there
        }
        if (sync_attempt(last_error))
            return true;
    }
    return false;
}

void KelvoLoader::connect(int retry, ResetBefore before) {
    ConnectSettings settings;
    settings.attempts = retry;
    if (before == ResetBefore::none)
        settings.reset = no_reset();
    connect(settings);
}

void KelvoLoader::connect(const ConnectSettings& settings) {
    trace::line(QByteArrayLiteral("Connecting..."));
    const ReadTimeoutKept restore(*ser_);
    if (settings.answer_timeout)
        ser_->set_read_timeout(*settings.answer_timeout);
    const bool strapped = settings.reset.plays_nothing();
    std::string last_error;
    bool answered = false;
    for (int attempt = 0; attempt < settings.attempts && !answered; ++attempt) {
        play_reset(settings.reset);
        answered = sync_attempt(last_error);
    }
    if (!answered && strapped) {
        std::string probe_error; // silence at a rate with no chip says less than a spoilt answer
        answered = sync_at_other_rates(probe_error);
    }
    if (answered) {
        chip_away_from_first_rate_ = ser_->baudrate() != DEFAULT_BAUD;
        return;
    }
    ser_->close();
    std::string text = loader_text::CONNECT_FAILED;
    text.replace(text.find("%s"), 2, last_error);
    throw CmdException(FailureKind::connect_failed, text);
}

bool KelvoLoader::probe_syncs(int syncs, std::string& last_error) {
    const ReadTimeoutKept restore(*ser_);
    ser_->set_read_timeout(std::min(restore.kept(), ms(SCAN_READ_TIMEOUT_MS)));
    for (int attempt = 0; attempt < syncs; ++attempt)
        if (sync_attempt(last_error))
            return true;
    return false;
}

bool KelvoLoader::probe(const ResetSequence& reset) {
    trace::line(QByteArrayLiteral("Probing..."));
    std::string last_error;
    bool answered = false;
    if (!reset.plays_nothing()) {
        play_reset(reset);
        answered = probe_syncs(PROBE_SYNCS, last_error);
    } else {
        // A strapped chip may still listen at the rate an earlier session left it at.
        answered = probe_syncs(1, last_error) || sync_at_other_rates(last_error);
    }
    if (answered)
        chip_away_from_first_rate_ = ser_->baudrate() != DEFAULT_BAUD;
    return answered;
}

void KelvoLoader::return_to_first_rate() {
    if (chip_away_from_first_rate_)
        set_baudrate(DEFAULT_BAUD);
}

void KelvoLoader::sync() {
    requeset(CMD_SYNC);
    wait_response();
}

QByteArray KelvoLoader::command(uint8_t cmd, const QByteArray& data, const char* failure_text) {
    requeset(cmd, data);
    Response response = wait_response();
    if (response.status != STATUS_OK)
        throw CmdException(cmd == CMD_VERIFY ? FailureKind::verify_mismatch : FailureKind::refused,
                           failure_text, cmd);
    return response.payload;
}

QByteArray KelvoLoader::command_fixed(uint8_t cmd, const QByteArray& data, const char* command_name,
                                      int length) {
    QByteArray payload = command(cmd, data, (std::string(command_name) + " error").c_str());
    if (payload.size() != length)
        throw CmdException(FailureKind::spoilt_answer,
                           std::string(command_name) + " response has " +
                               std::to_string(payload.size()) + " data bytes, expected " +
                               std::to_string(length));
    return payload;
}

void KelvoLoader::jump(uint32_t addr) {
    command(CMD_JUMP, u32_payload({addr}), "Jump error");
    chip_away_from_first_rate_ = false; // the bootloader no longer listens
}

void KelvoLoader::flash(uint32_t addr, const QByteArray& image_data) {
    const auto size = static_cast<uint32_t>(image_data.size());
    if (flash_watcher_)
        flash_watcher_->before_write(addr, size);
    command(CMD_FLASH, u32_payload({addr, size}) + image_data, "Flash error");
}

void KelvoLoader::erase(uint32_t addr, uint32_t size) {
    if (flash_watcher_)
        flash_watcher_->before_erase(addr, size);
    command(CMD_ERASE, u32_payload({addr, size}), "Erase error");
    if (flash_watcher_)
        flash_watcher_->after_erase(addr, size);
}

void KelvoLoader::verify(uint32_t addr, uint32_t size, uint32_t checksum) {
    try {
        command(CMD_VERIFY, u32_payload({addr, size, checksum}), loader_text::VERIFY_REFUSED);
    } catch (const CmdException& e) {
        if (flash_watcher_ && e.kind() == FailureKind::verify_mismatch)
            flash_watcher_->after_crc(addr, size, checksum, false);
        throw;
    }
    if (flash_watcher_)
        flash_watcher_->after_crc(addr, size, checksum, true);
}

void KelvoLoader::write_otp(uint32_t addr, const QByteArray& data) {
    QByteArray payload = u32_payload({addr, static_cast<uint32_t>(data.size())});
    command(CMD_WROTP, payload + data, "Write_otp error");
}

QByteArray KelvoLoader::read_otp(uint32_t addr, uint32_t size) {
    return command(CMD_RDOTP, u32_payload({addr, size}), "Read_otp error");
}

void KelvoLoader::write_option0(uint32_t option0l, uint32_t option0h) {
    command(CMD_WROPT0, u32_payload({option0l, option0h}), "Write_option0 error");
}

OptionWord KelvoLoader::read_option0() {
    QByteArray p = command_fixed(CMD_RDOPT0, {}, "Read_option0", OPTION_WORD_PAYLOAD);
    return {u32_at(p, 0), u32_at(p, 4)};
}

void KelvoLoader::write_option1(uint32_t option1l, uint32_t option1h) {
    command(CMD_WROPT1, u32_payload({option1l, option1h}), "Write_option1 error");
}

OptionWord KelvoLoader::read_option1() {
    QByteArray p = command_fixed(CMD_RDOPT1, {}, "Read_option1", OPTION_WORD_PAYLOAD);
    return {u32_at(p, 0), u32_at(p, 4)};
}

void KelvoLoader::reboot(int mode) {
    command(CMD_REBOOT, QByteArray(1, static_cast<char>(mode & 0xFF)), "Reboot error");
    chip_away_from_first_rate_ = false; // back at DEFAULT_BAUD, or in the application
}

QByteArray KelvoLoader::read_sn() {
    return command(CMD_SN, {}, "Read_sn error");
}

void KelvoLoader::write_reg(uint32_t addr, uint32_t value) {
    command(CMD_WRREG, u32_payload({addr, value}), "Write_reg error");
}

uint32_t KelvoLoader::read_reg(uint32_t addr) {
    return u32_at(command_fixed(CMD_RDREG, u32_payload({addr}), "Read_reg", REGISTER_PAYLOAD), 0);
}

void KelvoLoader::set_baudrate(int baud) {
    command(CMD_BAUDRATE, u32_payload({static_cast<uint32_t>(baud)}), "Set_baudrate error");
    // The chip listens at `baud` from here on, whether or not the port follows.
    chip_away_from_first_rate_ = false;
    try {
        ser_->set_baudrate(baud);
    } catch (const SerialError& e) {
        if (e.is_cancelled())
            throw; // given up on purpose, not refused by the port
        throw CmdException(FailureKind::host_rate_refused, loader_text::HOST_RATE_REFUSED);
    }
    chip_away_from_first_rate_ = baud != DEFAULT_BAUD;
}

uint32_t KelvoLoader::read_version() {
    return u32_at(command_fixed(CMD_VERSION, {}, "Read_version", VERSION_PAYLOAD), 0);
}
