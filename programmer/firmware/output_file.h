#pragma once
// Writing a file that must be whole or absent: memory read back from a chip.
//
// A regular file (or a name not yet taken) is written to a temporary file beside it, synced to the
// disk and renamed over the target only once every byte is in, so a full disk, a write error or a
// crash leaves the file that was there as it was, and never an empty or cut one. A name that is
// a symbolic link to a regular file writes that file, the link stays. Anything else that exists
// (a device, a FIFO, /dev/stdout) is written in place and never replaced: renaming a regular file
// over /dev/null would break the machine. "-" is standard output.
//
// Failures throw FileError naming the file and the cause ("backup.bin: No space left on device").

#include <QByteArray>
#include <QString>

// The name that stands for standard output.
inline QString standard_output_name() {
    return QStringLiteral("-");
}

// Whether `path` can be written before anything is read for it: not a folder, and a missing
// file's folder exists. Throws FileError ("out/flash.bin: the folder out does not exist").
void check_output_target(const QString& path);

void write_output_file(const QString& path, const QByteArray& content);
