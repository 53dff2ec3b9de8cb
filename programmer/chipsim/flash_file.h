#pragma once
// The file a simulated chip keeps its flash in is the chip, as a board is: a regular file of
// exactly the flash's size, and one user at a time.
//
// - Only a regular file (or a name not yet taken, created erased) is a flash file: a FIFO, a
//   device or a folder is refused at once, before anything waits on it.
// - Its size is the flash's: 0x20000 or 0x40000 bytes. Any other size is refused with the size
//   found; nothing is ever padded or cut.
// - While a port is open on the chip the file is locked (flock); a second process, or a second
//   chip on the same file, is refused as a busy port is: "the simulated chip is busy".
// Failures throw SerialError naming the file, so they reach a user as the error of the open.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// The size of the flash file at `path`: nothing when there is no file yet. Throws SerialError for
// something that is not a regular file.
std::optional<qint64> flash_file_size(const QString& path);

// The flash content kept at `path`, `size` bytes; a missing or empty file is created holding
// `erased` bytes. Throws SerialError for anything that is not a regular file of `size` bytes.
QByteArray load_flash_file(const QString& path, uint32_t size, char erased);

// The lock on a flash file, held for as long as the object lives.
class FlashFileLock {
public:
    // Throws SerialError "the simulated chip is busy: <path> is held by another program" when
    // another holds it, or naming the cause when the file can't be opened.
    explicit FlashFileLock(const QString& path);
    ~FlashFileLock();
    FlashFileLock(const FlashFileLock&) = delete;
    FlashFileLock& operator=(const FlashFileLock&) = delete;

private:
    int fd_ = -1;
};

// The text of a busy flash file.
QString busy_chip_text(const QString& path);
