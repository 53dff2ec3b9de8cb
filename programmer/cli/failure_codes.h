#pragma once
// Which exit code a failure of a board's work earns. The texts come from the loader, the serial
// facility and the firmware readers; the stage says how far the board had got, which separates a
// port that can't be opened from one that vanished mid-write.

#include <QString>
#include <exception>
#include <stdexcept>

enum class BoardStage { opening, connecting, working };

// An interruption by SIGINT/SIGTERM, noticed between frames.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "Interrupted"; }
};

// What was asked for is not on the chip: a word it accepted reads back different, or its CRC of
// an image's range differs from the image's.
class ReadBackMismatch : public std::runtime_error {
public:
    explicit ReadBackMismatch(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Call from inside a catch block; classifies the exception in flight.
int exit_code_for_current_exception(BoardStage stage);

// A failure a second try from the reset may cure: the chip never answered, an answer went missing
// or came back spoilt, or the port went away mid-run. A refusal or a mismatch is the chip's word
// and would only come again.
bool is_link_failure(int exit_code);
