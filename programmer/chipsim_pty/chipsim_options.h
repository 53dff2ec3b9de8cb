#pragma once
// The command line of kelvo-chipsim: which chip to simulate (flash, size, serial number), which
// faults to inject, whether to take the line's time, where to hear about modem lines.

#include "chipsim/SimulatedChip.h"

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

struct ChipsimOptions {
    SimulatedChipConfig chip;
    std::vector<FaultRule> faults;
    int vanish_after_frames = -1; // -1: the port never vanishes
    bool pacing = true; // answers take the time line and chip take; else chip.timing is instant
    QString modem_socket_dir; // empty: no modem lines (a bare pseudo-terminal has none)
    bool exit_with_parent = false;
};

// A command line that can't be followed; its text says which option and why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The usage text printed for --help.
QString chipsim_usage();

// Parses the arguments after the program name. Throws UsageError on anything it can't follow;
// returns with `help` set when --help was given.
ChipsimOptions parse_chipsim_options(const QStringList& arguments, bool* help = nullptr);
