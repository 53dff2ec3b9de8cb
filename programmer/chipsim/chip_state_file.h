#pragma once
// What a simulated chip keeps besides its flash when its flash lives in a file: the option words,
// the one-time area and the serial number, in an INI file beside the flash file, so that an
// options write survives a restart as it does on a chip. A missing file, or a key missing from it,
// leaves that part at the chip's defaults: flash files kept before there was a side file load as
// they always did.
//
//   <flash file>.chip.ini
//   [chip]
//   serial=KX3310A1B2C3
//   option0_low=0xFC07F545
//   option0_high=0x00FC0FC0
//   option1_low=0x0003F03F
//   option1_high=0x007EFC1F
//   otp=ffff...          (hex, the whole area; absent while nothing is programmed)

#include "bootloader_protocol.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct StoredChipState {
    QByteArray serial; // empty: none stored
    std::optional<OptionWord> option0;
    std::optional<OptionWord> option1;
    QByteArray otp; // empty: none stored
};

// The side file of `flash_file`.
QString chip_state_path(const QString& flash_file);

// Reads the side file; a missing one is an empty state. A value that can't be what the chip holds
// (a word that is not 32-bit hex, an area of the wrong size, a serial number that is not 1 to
// MAX_SERIAL_LENGTH printable characters) throws SerialError naming the file and the key.
StoredChipState load_chip_state(const QString& path, int otp_size);

// Writes the whole state; false when the file can't be written (nothing half-written is left:
// the file is replaced whole).
bool save_chip_state(const QString& path, const QByteArray& serial, OptionWord option0,
                     OptionWord option1, const QByteArray& otp);

constexpr int MAX_SERIAL_LENGTH = 64; // characters of a serial number the chip can answer

// Whether `serial` can be a simulated chip's serial number: 1 to MAX_SERIAL_LENGTH printable
// ASCII characters.
bool valid_serial(const QByteArray& serial);

// A serial number of the usual shape, "KX3310" and six hex digits, different for every call
// (random), so that chips started side by side tell themselves apart.
QByteArray fresh_serial();
