/*
 * Gives tests and servers access to the simulated chip whose state and behaviour live in Impl.
 * create() checks the configuration and loads any kept files; after that a host talks to the chip
 * through the port from open() or through serve(), and both work on the same state. Accessors lock
 * the mutex for a single call and return copies, so two calls in a row are not one snapshot.
 * Setters change memory only and bypass the rules that the host's commands obey.
 */
#include "chipsim/SimulatedChip.h"

#include "chipsim/ChipCore.h"
#include "chipsim/SimulatedPort.h"
#include "chipsim/chip_state_file.h"
#include "chipsim/flash_file.h"

#include <QFile>
#include <stdexcept>

namespace {

constexpr uint32_t TEST_LOCK_BIT = 1u << 30; // in option0's high word
constexpr uint32_t MIN_ERASE_UNIT = 256;     // bytes; the smallest sector a flash of its kind has

} // namespace

// Checks nothing and reads no file; create() does both, so a chip should come from there.
SimulatedChip::SimulatedChip(SimulatedChipConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defaulted here, where Impl is a complete type, as unique_ptr needs that to delete it.
SimulatedChip::~SimulatedChip() = default;

std::shared_ptr<SimulatedChip> SimulatedChip::create(SimulatedChipConfig config) {
    const uint32_t unit = config.erase_unit;
    // A power of two has no bit in common with the number below it: 4096 & 4095 is 0, while 3000 &
    // 2999 is not. The lower limit also rules out 0, which erase_units() would divide by.
    if (unit < MIN_ERASE_UNIT || (unit & (unit - 1)) != 0 ||
        unit > bootloader::flash_size_for_config(config.config_register))
        throw std::invalid_argument("the erase unit must be a power of two from 256 bytes to the "
                                    "flash size");
    // Programming is modelled for these two values only: it clears bits when erased bytes read
    // 0xFF and sets them otherwise.
    if (config.erased_value != 0xFF && config.erased_value != 0x00)
        throw std::invalid_argument("an erased byte reads 0xFF or 0x00");
    // An empty serial number is allowed and leaves the choice to load_state().
    if (!config.serial_number.isEmpty() && !valid_serial(config.serial_number))
        throw std::invalid_argument("a serial number is 1 to 64 printable characters");
    std::shared_ptr<SimulatedChip> chip(new SimulatedChip(std::move(config)));
    // No lock is taken from here on, because nobody else can reach the chip before it is returned.
    Impl& core = *chip->impl_;
    if (!core.config.flash_file.isEmpty())
        core.flash = load_flash_file(core.config.flash_file, core.flash_size,
                                     static_cast<char>(core.config.erased_value));
    core.load_state();
    return chip;
}

// Only one port can be open at a time; a second call fails like a busy device. Failures are thrown
// as SerialError, so callers can treat them like those of a real port.
std::unique_ptr<SerialPort> SimulatedChip::open(int baudrate,
                                                std::chrono::milliseconds read_timeout) {
    if (baudrate <= 0)
        throw SerialError(QStringLiteral("Invalid baud rate value")); // as the facility refuses it
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->port_open)
            throw SerialError(QStringLiteral("Device or resource busy"));
        if (!impl_->config.flash_file.isEmpty()) {
            // One program at a time, and what the file holds now, not what it held at creation.
            auto file_lock = std::make_unique<FlashFileLock>(impl_->config.flash_file);
            // The file is locked before it is read, and the lock moves into the chip only after
            // the reload. If the reload throws, the local pointer drops the lock and the chip
            // still counts as closed.
            impl_->reload_files();
            impl_->file_lock = std::move(file_lock);
        }
        impl_->port_open = true;
    }
    return std::make_unique<SimulatedPort>(shared_from_this(), baudrate, read_timeout);
}

// The returned function holds a shared pointer, so the chip lives at least as long as the opener
// does.
PortOpener SimulatedChip::opener() {
    std::shared_ptr<SimulatedChip> self = shared_from_this();
    return [self](int baudrate, std::chrono::milliseconds read_timeout) {
        return self->open(baudrate, read_timeout);
    };
}

// Needs no lock: the size is set during construction and does not change afterwards.
uint32_t SimulatedChip::flash_size() const {
    return impl_->flash_size;
}

QByteArray SimulatedChip::flash() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->flash;
}

void SimulatedChip::set_flash(const QByteArray& content) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The size must match exactly, since commands check their ranges against flash_size and then
    // index this array directly.
    if (content.size() != static_cast<int>(impl_->flash_size))
        throw std::invalid_argument("flash content must be exactly the flash size");
    // The flash file is not written. On a chip that has one, the next open() loads the file again
    // and replaces this content.
    impl_->flash = content;
}

OptionWord SimulatedChip::option0() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->option0;
}

OptionWord SimulatedChip::option1() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->option1;
}

void SimulatedChip::set_option0(OptionWord word) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Can clear the test lock, which CMD_WROPT0 refuses to do. The word is not saved by this call,
    // but goes out with the next state that a command persists.
    impl_->option0 = word;
}

void SimulatedChip::set_option1(OptionWord word) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->option1 = word;
}

void SimulatedChip::set_test_lock(bool locked) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (locked)
        impl_->option0.second |= TEST_LOCK_BIT;
    else
        impl_->option0.second &= ~TEST_LOCK_BIT;
}

uint32_t SimulatedChip::reg(uint32_t address) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->registers.value(address, 0);
}

void SimulatedChip::set_reg(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Takes any address, unlike CMD_WRREG. A value stored inside the flash window is visible
    // through reg() only, because CMD_RDREG reads flash there.
    impl_->registers.insert(address, value);
}

QByteArray SimulatedChip::otp() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->otp;
}

int SimulatedChip::baudrate() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->chip_baud;
}

bool SimulatedChip::bootloader_running() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->mode == Impl::Mode::bootloader;
}

void SimulatedChip::add_fault(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The new rule starts with both counters at 0. Order matters, as match_fault() gives
    // precedence to the rule added first.
    impl_->faults.push_back({rule});
}

// Also brings back a vanished chip and lifts both refusals. The request hook stays installed.
void SimulatedChip::clear_faults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
    impl_->frames_until_vanish = -1;
    impl_->vanished = false;
    impl_->refuse_lines = false;
    impl_->refuse_rate = false;
}

void SimulatedChip::vanish_after_frames(int frames) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->frames_until_vanish = frames;
    // Zero or less makes the chip vanish at once. A positive count brings it back until that many
    // valid frames have been handled.
    impl_->vanished = frames <= 0;
}

void SimulatedChip::refuse_modem_lines(bool refuse) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->refuse_lines = refuse;
}

void SimulatedChip::refuse_host_rate_change(bool refuse) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->refuse_rate = refuse;
}

void SimulatedChip::set_request_hook(std::function<void(uint8_t)> hook) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An empty function removes the hook. An exchange() already under way goes on with the copy it
    // took.
    impl_->request_hook = std::move(hook);
}

QVector<WireRecord> SimulatedChip::wire_log() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->wire;
}

QVector<int> SimulatedChip::received_commands() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->commands;
}

QVector<LineEvent> SimulatedChip::line_events() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lines;
}

int SimulatedChip::bootloader_starts() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->bootloader_starts;
}

qint64 SimulatedChip::virtual_time_ms() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Rounds down: 1999 us reads as 1 ms.
    return impl_->clock.count() / 1000;
}

std::chrono::microseconds SimulatedChip::virtual_time() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->clock;
}

QVector<PortAction> SimulatedChip::port_actions() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->actions;
}

QStringList SimulatedChip::breaches() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->breaches;
}

QStringList SimulatedChip::take_breaches() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    QStringList out;
    // Reading and emptying happen under one lock, so a breach noted by another thread is neither
    // lost nor reported twice.
    out.swap(impl_->breaches);
    return out;
}

QVector<ChipReply> SimulatedChip::serve(const QByteArray& bytes, int host_baud) {
    QVector<ChipReply> out;
    // The mutex must not be held here, since exchange() locks it and a std::mutex can't be locked
    // twice by the same thread. A reply left out below still delays the ones after it, as its time
    // is already in their `ready`.
    for (Impl::Reply& r : impl_->exchange(bytes, host_baud)) {
        if (!r.answer.port_error) // a glitch of the host's adapter has no place on a real line
            out.push_back({r.answer.bytes, r.ready, r.answer.baud, r.answer.late});
    }
    return out;
}

// Breaches and the virtual clock are kept, so clearing the log can't hide a broken contract;
// take_breaches() empties that list.
void SimulatedChip::clear_log() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->wire.clear();
    impl_->commands.clear();
    impl_->lines.clear();
    impl_->actions.clear();
    impl_->bootloader_starts = 0;
}
