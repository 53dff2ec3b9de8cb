#pragma once
// The error raised when something the user typed or picked can't be used. It carries one line of
// text, already translated, which the window shows after "Error".

#include <QString>
#include <stdexcept>

class InputError : public std::runtime_error {
public:
    explicit InputError(const QString& message)
        : std::runtime_error(message.toStdString()), text_(message) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};
