#pragma once
// Host side of the chip ROM bootloader's serial protocol.
//
// Every exchange is one request frame (requeset) answered by one response frame (wait_response).
// Every frame sent and every response read in full is traced as one line (trace/TraceWriter.h;
// standard output unless the front end chose otherwise):
//   send Packed Value : b'fe010000bfd43f46ef'
//   recv Packed Value : b'fe00000088befd47ef'
// Protocol failures throw CmdException with a fixed one-line text; failures of the serial facility
// (SerialError) pass through unchanged and are never turned into CmdException, except the host
// port refusing a new rate in set_baudrate ("Set baudrate error").
//
// A loader owns its port and belongs to the thread that created it; it has no lock.

#include "bootloader_protocol.h"
#include "failure_kind.h"
#include "reset/reset_sequence.h"
#include "serial/SerialPort.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// Error of the bootloader client: one line of fixed text, returned by what(), and its kind, by
// which callers decide. A refusal also names the command the chip refused (0 otherwise).
class CmdException : public std::exception {
public:
    CmdException(FailureKind kind, std::string text, int command = 0)
        : text_(std::move(text)), kind_(kind), command_(command) {}
    const char* what() const noexcept override { return text_.c_str(); }
    QString text() const { return QString::fromStdString(text_); }
    FailureKind kind() const { return kind_; }
    int command() const { return command_; }
    bool refused(int command) const { return kind_ == FailureKind::refused && command_ == command; }

private:
    std::string text_;
    FailureKind kind_;
    int command_;
};

// Told of every request that may change the flash, and of every CRC answer about it, so that
// what the chip holds can be known from what was asked and answered (plan/flash_ledger.h). Each
// before_ call comes before the request is sent; the after_ calls only once the chip's answer
// said so, so an answer that is lost leaves only the before_ call.
class FlashWatcher {
public:
    virtual ~FlashWatcher() = default;
    virtual void before_erase(quint32 address, quint32 size) = 0;
    virtual void after_erase(quint32 address, quint32 size) = 0;
    virtual void before_write(quint32 address, quint32 size) = 0;
    // The chip confirmed (`matches`) or refused that `size` bytes at `address` have CRC `crc`.
    virtual void after_crc(quint32 address, quint32 size, quint32 crc, bool matches) = 0;
};

// Texts of the frame-level failures.
namespace loader_text {
constexpr const char* HEADER_TIMEOUT = "Read response header timeout";
constexpr const char* WRONG_PACKET = "Wrong response packet";
constexpr const char* WRONG_LENGTH = "Wrong response packet length";
constexpr const char* DATA_TIMEOUT = "Read response data timeout";
constexpr const char* CRC_ERROR = "Response crc error";
// Some but not all of the header, or of the rest of the frame, arrived before the read timeout.
constexpr const char* HEADER_INCOMPLETE = "Read response header incomplete";
constexpr const char* DATA_INCOMPLETE = "Read response data incomplete";
// A request payload longer than the 16-bit length field can carry; nothing is sent.
constexpr const char* REQUEST_TOO_LONG = "Request payload too long";
constexpr const char* CONNECT_FAILED = "Connect failed: %s"; // %s: the last attempt's error
constexpr const char* HOST_RATE_REFUSED = "Set baudrate error";
// The chip found a CRC over the flash range other than the one sent: the bytes differ.
constexpr const char* VERIFY_REFUSED = "Verify error";
} // namespace loader_text

// How a connect reaches the chip: the reset played before each attempt (plays_nothing() for a
// strapped boot pin), how many attempts, and how long each waits for the chip's answer.
struct ConnectSettings {
    static constexpr int MAX_ATTEMPTS = 100;
    static constexpr std::chrono::milliseconds MIN_ANSWER_TIMEOUT{10};
    static constexpr std::chrono::milliseconds MAX_ANSWER_TIMEOUT{60000};

    ResetSequence reset;
    int attempts = bootloader::DEFAULT_CONNECT_TRIES;
    // Unset: the port's own read timeout (READ_TIMEOUT_MS for a port the loader opened).
    std::optional<std::chrono::milliseconds> answer_timeout;
};

// One response frame as read: its status (0 = success) and its payload.
struct Response {
    int status = 0;
    QByteArray payload;
};

class KelvoLoader {
public:
    static const char* const DEFAULT_PORT;                        // "COM4"
    static constexpr int DEFAULT_BAUD = bootloader::DEFAULT_BAUD; // 921600

    // Opens `port` through the serial facility (PortFactory) at `baud` with a 5 s read timeout.
    // A port that can't be opened throws the facility's SerialError.
    explicit KelvoLoader(const QString& port = QString::fromLatin1(DEFAULT_PORT),
                         int baud = DEFAULT_BAUD);
    // Takes an already open port (tests, fuzzing).
    explicit KelvoLoader(std::unique_ptr<SerialPort> port);
    ~KelvoLoader();
    KelvoLoader(const KelvoLoader&) = delete;
    KelvoLoader& operator=(const KelvoLoader&) = delete;

    // The open port; callers close it with ser().close() when done.
    SerialPort& ser() { return *ser_; }
    // Tells `watcher` (or nobody, when null) of every erase, write and CRC check from now on. The
    // watcher outlives its watching.
    void watch_flash(FlashWatcher* watcher) { flash_watcher_ = watcher; }

    // Frame layer.
    // Sends one request frame. Throws CmdException when `data` is longer than a frame can carry
    // (nothing is sent then).
    void requeset(int cmd, const QByteArray& data = QByteArray());
    // Receives and checks one response frame; returns (status, payload).
    Response wait_response();

    // Connection.
    // mode != 0: DTR on, RTS on, 0.1 s, RTS off, 0.1 s, DTR off (reset into the bootloader).
    // mode == 0: RTS on, 0.1 s, RTS off.
    void hw_reset(int mode = 0);
    // Plays `sequence` (reset/reset_sequence.h). Any sequence that drives a line is taken to
    // restart the chip, which comes back at DEFAULT_BAUD or in its application.
    void play_reset(const ResetSequence& sequence);
    // Up to `retry` attempts of reset + sync. Retries only CmdException; a SerialError ends it at
    // once. After the last failed attempt closes the port and throws "Connect failed: <error>".
    // ResetBefore::none syncs without touching DTR or RTS, for boards whose boot pin is strapped
    // and whose adapter has no modem lines (a pseudo-terminal refuses them outright). Such a chip
    // is never reset, so it may still listen at the rate an earlier session left it at: when no
    // attempt at the port's rate is answered, every other offered rate is tried once, and the
    // port stays at the rate the chip answered at (link_rate()). A rate the port refuses is
    // passed over. Those other rates are probed with a read timeout of SCAN_READ_TIMEOUT_MS: a
    // chip listening there answers a SYNC within milliseconds, and a port with no chip behind
    // it should fail in seconds, not half a minute.
    enum class ResetBefore { modem_lines, none };
    static constexpr int SCAN_READ_TIMEOUT_MS = 250;
    void connect(int retry = bootloader::DEFAULT_CONNECT_TRIES,
                 ResetBefore before = ResetBefore::modem_lines);
    // As above with the reset `settings.reset` (none when it plays nothing), `settings.attempts`
    // attempts, and each sync waiting `settings.answer_timeout`, when set, for its answer (the
    // port's own read timeout is restored afterwards).
    void connect(const ConnectSettings& settings);
    // A short look for a chip behind the port, for a socket that may be empty: `reset` (unless it
    // plays nothing), then up to PROBE_SYNCS syncs with a read timeout of SCAN_READ_TIMEOUT_MS;
    // for a reset that plays nothing one sync at the port's rate and then one at each other
    // offered rate. True once the chip answered: it is then connected, as after connect(). False
    // when nothing answered (about 1.1 s with the reset, 1.8 s without); the port stays open. A
    // SerialError ends it at once, as in connect().
    static constexpr int PROBE_SYNCS = 3;
    bool probe(const ResetSequence& reset);
    void sync();
    // The rate host and chip talk at now.
    int link_rate() const { return ser_->baudrate(); }
    // Ends a session that left the chip listening at another rate than DEFAULT_BAUD (a rate
    // switch, or a connect that found it there): switches chip and port back, so the next
    // connect, which starts at DEFAULT_BAUD, finds the chip without a reset. Sends nothing when
    // the chip is at DEFAULT_BAUD already or has been restarted since (hw_reset, reboot, jump:
    // it comes back up at DEFAULT_BAUD or runs the application). Throws as set_baudrate does.
    void return_to_first_rate();

    // Commands. Each throws CmdException with its text when the chip answers a non-zero status.
    void jump(uint32_t addr);
    void flash(uint32_t addr, const QByteArray& image_data);
    void erase(uint32_t addr, uint32_t size);
    void verify(uint32_t addr, uint32_t size, uint32_t checksum);
    void write_otp(uint32_t addr, const QByteArray& data);
    QByteArray read_otp(uint32_t addr, uint32_t size);
    void write_option0(uint32_t option0l, uint32_t option0h);
    OptionWord read_option0();
    void write_option1(uint32_t option1l, uint32_t option1h);
    OptionWord read_option1();
    void reboot(int mode = 0);
    QByteArray read_sn();
    void write_reg(uint32_t addr, uint32_t value);
    uint32_t read_reg(uint32_t addr);
    // Sends CMD_BAUDRATE at the current rate, then switches the port: "Set_baudrate error" when
    // the chip refuses, "Set baudrate error" when the host port refuses the new rate.
    void set_baudrate(int baud);
    uint32_t read_version();

private:
    // One exchange; throws `failure_text` (a refusal of `cmd`) when the status is not 0, returns
    // the payload.
    QByteArray command(uint8_t cmd, const QByteArray& data, const char* failure_text);
    // As command() with the text "<command_name> error", and also requires the payload to be
    // exactly `length` bytes: "<command_name> response has <n> data bytes, expected <length>".
    QByteArray command_fixed(uint8_t cmd, const QByteArray& data, const char* command_name,
                             int length);
    QByteArray read_exactly(int count, const char* timeout_text, const char* partial_text);
    // One discard + sync; false with `last_error` set when the chip did not answer.
    bool sync_attempt(std::string& last_error);
    // Every offered rate but the port's, once each; true once the chip answers.
    bool sync_at_other_rates(std::string& last_error);
    bool probe_syncs(int syncs, std::string& last_error);

    std::unique_ptr<SerialPort> ser_;
    // The chip's bootloader listens at the port's rate, which is not DEFAULT_BAUD.
    bool chip_away_from_first_rate_ = false;
    FlashWatcher* flash_watcher_ = nullptr;
};
