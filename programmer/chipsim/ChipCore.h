#pragma once
// The simulated chip's state and its bootloader, shared by SimulatedChip (the test-facing API) and
// SimulatedPort (the host's side of the wire). Every member is guarded by `mutex`.

#include "chipsim/SimulatedChip.h"
#include "chipsim/chip_state_file.h"
#include "chipsim/flash_file.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <vector>

struct SimulatedChip::Impl {
    enum class Mode { bootloader, application, held_in_reset };

    using Duration = ChipTiming::Duration;

    // A response on its way to the host.
    struct Answer {
        QByteArray bytes;
        bool late = false;       // arrives only after the host's next read has timed out
        bool port_error = false; // the host's next read fails instead (the answer is lost)
        Duration work{0};        // chip time between the request's last byte and the answer
        int baud = 0;            // the rate the answer travels at
    };

    // An answer as the host's side sees it: when its last byte is in, counted from the moment
    // the request was written.
    struct Reply {
        Answer answer;
        Duration ready{0};
    };

    struct ActiveFault {
        FaultRule rule;
        int seen = 0;
        int applied = 0;
    };

    explicit Impl(SimulatedChipConfig config);

    // Bytes written by the host at `host_baud`; returns the complete frames the bootloader heard.
    QVector<QByteArray> receive(const QByteArray& bytes, int host_baud);
    // Executes one frame and builds its answer (none for silence or a frame that fails its checks).
    std::vector<Answer> handle_frame(const QByteArray& frame);
    // Everything the chip does with one write of the host: the frames it completes are executed
    // in order (the request hook runs before each, with the mutex released) and answered one after
    // the other. Locks the mutex itself.
    std::vector<Reply> exchange(const QByteArray& bytes, int host_baud);
    // With a flash file: takes the option words, the one-time area and the serial number kept
    // beside it, and keeps them there from now on. Throws SerialError as SimulatedChip::create.
    void load_state();
    // Takes the flash file and the state beside it afresh, as another program may have changed
    // them while no port was open (flash_file.h).
    void reload_files();
    // The option words and the one-time area a state file holds; what it lacks stays as it is.
    void take_stored_words(const StoredChipState& stored);
    // Notes a breach of the link's contract by the host; tests fail on any they did not expect.
    void breach(const QString& what);
    // What the host did to its port, at the chip's virtual time.
    void note(PortAction::Kind kind, int value = 0);
    void set_line(LineEvent::Line line, bool asserted);
    void start(Mode next);

    mutable std::mutex mutex;
    SimulatedChipConfig config;
    uint32_t flash_size;
    QByteArray flash;
    QByteArray otp;
    QByteArray serial;
    OptionWord option0;
    OptionWord option1;
    QHash<uint32_t, uint32_t> registers;
    int chip_baud = bootloader::DEFAULT_BAUD;
    Mode mode;
    bool dtr = false;
    bool rts = false;
    QByteArray rx; // received bytes that are not yet a whole frame

    std::vector<ActiveFault> faults;
    int frames_until_vanish = -1; // -1: never
    bool vanished = false;
    bool refuse_lines = false;
    bool refuse_rate = false;
    std::function<void(uint8_t)> request_hook;
    bool port_open = false;
    std::unique_ptr<FlashFileLock> file_lock; // held while a port is open on a flash file

    QVector<WireRecord> wire;
    QVector<int> commands;
    QVector<LineEvent> lines;
    QVector<PortAction> actions;
    QStringList breaches;
    int bootloader_starts = 0;
    Duration clock{0}; // virtual time; only the in-process port's waits and reads move it

private:
    struct ByteRange {
        uint32_t offset; // from the flash base
        uint32_t size;
    };
    // The whole erase units that an erase of `size` bytes from `offset` wipes.
    ByteRange erase_units(uint32_t offset, uint32_t size) const;
    struct Result {
        uint8_t status;
        QByteArray payload;
    };
    Result execute(uint8_t cmd, const QByteArray& payload);
    Duration work_of(uint8_t cmd, const QByteArray& payload, const Result& result) const;
    const FaultRule* match_fault(uint8_t cmd);
    bool in_flash(uint64_t address, uint64_t size) const;
    // The address range decoded as flash (0x08000000 to 0x0FFFFFFF); past the chip's own flash
    // nothing answers there.
    bool in_flash_window(uint64_t address) const;
    bool persist(uint32_t offset, uint32_t size);
    // Writes the state kept beside the flash file; false when it can't be written.
    bool persist_state() const;
    // Sets an option word and keeps it; on failure the word stays as it was.
    bool store_option(OptionWord& word, OptionWord value);
};

QByteArray build_frame(uint8_t code, const QByteArray& payload);
