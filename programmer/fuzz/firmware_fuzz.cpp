// libFuzzer targets for the firmware file readers, one build per reader (FIRMWARE_READER selects
// it): whatever the bytes, reading ends in runs that a plan can carry or in a FileError naming the
// file, never a crash, a hang or any other exception.
//
// A checksum guards every text record, so nearly every mutation of a record would only ever reach
// "checksum mismatch". The text readers therefore read every input twice: as it is, and with each
// record's checksum set right, which lets the fuzzer reach addresses, lengths and overlaps.

#include "file_error.h"
#include "firmware/elf_image.h"
#include "firmware/intel_hex.h"
#include "firmware/srecord.h"

#include <cstdlib>
#include <cstring>

namespace {

const QString NAME = QStringLiteral("fuzz.in");

// Runs come in address order, each with bytes, none touching or overlapping the next, and all
// inside 32 bits.
void check_runs(const FlashPlan& plan) {
    quint64 previous_end = 0;
    for (int i = 0; i < plan.size(); ++i) {
        const PlannedImage& run = plan[i];
        const quint64 end = quint64{run.address} + static_cast<quint64>(run.data.size());
        if (run.data.isEmpty() || end > (quint64{1} << 32))
            std::abort();
        if (i > 0 && run.address <= previous_end)
            std::abort();
        if ((plan.size() == 1) != (run.name == NAME))
            std::abort();
        previous_end = end;
    }
}

#if FIRMWARE_READER != 3
// Sets the last byte of every ":..." or "Sn..." line of hex digits to the checksum its format
// wants: two's complement of the sum (Intel HEX) or ones' complement (S-record).
QByteArray with_checksums_set(QByteArray text) {
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        int stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        const bool hex = text[start] == ':';
        const int digits = start + (hex ? 1 : 2);
        QByteArray bytes = QByteArray::fromHex(text.mid(digits, stop - digits));
        const bool well_formed =
            (hex || text[start] == 'S') && stop - digits >= 4 && (stop - digits) % 2 == 0 &&
            bytes.toHex().toUpper() == text.mid(digits, stop - digits).toUpper();
        if (well_formed) {
            quint8 sum = 0;
            for (int i = 0; i + 1 < bytes.size(); ++i)
                sum = static_cast<quint8>(sum + static_cast<quint8>(bytes[i]));
            const quint8 check = hex ? static_cast<quint8>(0x100 - sum) : static_cast<quint8>(~sum);
            text.replace(stop - 2, 2, QByteArray(1, static_cast<char>(check)).toHex());
        }
        start = end + 1;
    }
    return text;
}
#endif

MemoryRuns read(const QByteArray& content) {
#if FIRMWARE_READER == 1
    return parse_intel_hex(NAME, content);
#elif FIRMWARE_READER == 2
    return parse_srecord(NAME, content);
#else
    return parse_elf(NAME, content);
#endif
}

void read_and_check(const QByteArray& content) {
    try {
        check_runs(read(content).runs(NAME));
    } catch (const FileError& e) {
        if (std::strncmp(e.what(), "fuzz.in:", 8) != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    read_and_check(content);
#if FIRMWARE_READER != 3
    read_and_check(with_checksums_set(content));
#endif
    return 0;
}
