#pragma once

#include <QString>
#include <stdexcept>

// A file that can't be measured, opened or read. The text names the file and the system's reason,
// e.g. "/tmp/app.bin: No such file or directory".
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& text) : std::runtime_error(text.toStdString()) {}
};
