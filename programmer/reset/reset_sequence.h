#pragma once
// How a board's modem-control lines reset its chip: a short sequence of line levels and waits,
// chosen by name or written out, played on the port before a connect (and, when asked, after a
// run).
//
// Written form: steps separated by blanks, each one of
//   D1 / D0   DTR asserted / released
//   R1 / R0   RTS asserted / released
//   wN        wait N milliseconds (1 to MAX_WAIT_MS)
// for example "D1 R1 w100 R0 w100 D0", the default: on the usual wiring DTR selects the boot
// loader and RTS holds the chip in reset, so DTR is held across the RTS pulse and for 100 ms after.
// To assert a line is to set it true on the host's side; an adapter that inverts a line turns
// that around, which is what the inverted presets are for.
//
// The named choices (reset_presets()): "default" (also "reset"), "no-reset" (nothing is played,
// for a strapped boot pin or a port without modem lines), "inverted-dtr", "inverted-rts",
// "swapped" (DTR drives reset, RTS the boot pin) and "hard-reset" (one RTS pulse with DTR left
// alone: the chip starts its application). A choice is checked when given: a bad step is refused
// with ResetSequenceError naming it, before any port is opened.

#include <QString>
#include <QVector>
#include <chrono>
#include <stdexcept>

class SerialPort;

struct ResetStep {
    enum Kind { dtr, rts, wait };
    Kind kind = wait;
    bool asserted = false; // dtr, rts
    int ms = 0;            // wait

    QString text() const; // "D1", "R0", "w100"
    bool operator==(const ResetStep& other) const {
        return kind == other.kind && asserted == other.asserted && ms == other.ms;
    }
};

class ResetSequence {
public:
    static constexpr int MAX_WAIT_MS = 10000; // one step's wait
    static constexpr int MAX_STEPS = 32;

    // The default reset into the boot loader.
    ResetSequence();
    ResetSequence(QString name, QVector<ResetStep> steps)
        : name_(std::move(name)), steps_(std::move(steps)) {}

    // The name it was chosen by, or "custom" for a written sequence.
    const QString& name() const { return name_; }
    const QVector<ResetStep>& steps() const { return steps_; }
    // Nothing to play: the modem lines are left alone.
    bool plays_nothing() const { return steps_.isEmpty(); }
    // The steps in written form ("" for no-reset).
    QString text() const;
    // "default (D1 R1 w100 R0 w100 D0)", "no-reset", "custom (D1 w50 D0)".
    QString description() const;

    bool operator==(const ResetSequence& other) const { return steps_ == other.steps_; }
    bool operator!=(const ResetSequence& other) const { return !(*this == other); }

private:
    QString name_;
    QVector<ResetStep> steps_;
};

class ResetSequenceError : public std::runtime_error {
public:
    explicit ResetSequenceError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

struct ResetPreset {
    QString name;
    QString steps; // written form
    QString summary;
};
// Every named choice, the default first.
const QVector<ResetPreset>& reset_presets();

// A preset's name or a written sequence. Throws ResetSequenceError naming the bad step
// ("reset step 3 'x5' of 'D1 R1 x5': ...") or the unknown name.
ResetSequence parse_reset_sequence(const QString& text);
ResetSequence no_reset();
ResetSequence hard_reset();

// Plays `sequence` on `port`, one trace line per step as it is played ("reset default: D1").
// Only the port's own errors (ModemLinesRefused, a stop) come out of it.
void play_reset(SerialPort& port, const ResetSequence& sequence);
