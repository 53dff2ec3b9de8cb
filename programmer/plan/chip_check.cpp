#include "plan/chip_check.h"

bool chip_holds(KelvoLoader& loader, quint32 address, const char* data, qint64 size) {
    try {
        loader.verify(address, static_cast<uint32_t>(size), crc_of(data, size));
        return true;
    } catch (const CmdException& e) {
        if (e.kind() != FailureKind::verify_mismatch)
            throw;
        return false;
    }
}

bool chip_reads_blank(KelvoLoader& loader, quint32 address, qint64 size) {
    const QByteArray blank(static_cast<int>(size), '\xFF');
    return chip_holds(loader, address, blank.constData(), blank.size());
}
