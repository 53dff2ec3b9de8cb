#pragma once
// The demo port: a simulated chip the application offers in its port list, so the program can be
// tried without a board. The application registers it at start-up; the serial facility treats it
// like any other registered name.
//
// It is offered only while the environment variable KELVO_SIMULATOR names a file: the chip's flash
// is kept in that file (created 0xFF-filled when missing, written back after every erase and
// program so it persists between runs), its option words, one-time area and serial number beside
// it (chipsim/chip_state_file.h). The file must be a regular file of 0x20000 or 0x40000 bytes
// (the chip's flash size follows it), and it is locked while a port is open on it, so a second
// program gets "the simulated chip is busy" as from a held port (chipsim/flash_file.h). One chip
// lives per registration, created at the first open, so its rate survives closing and reopening
// the port, as a real chip's would; its flash and option words are taken from the files afresh
// at every open, as another program may have changed them in between. It takes the time a real line
// and chip take (ChipTiming), in real time, so progress, "Downloading" and Stop can be seen. A file
// that can't be used fails that open with SerialError.

#include "serial/PortFactory.h"

#include <QString>
#include <memory>

// Environment variable naming the demo chip's flash file.
constexpr const char* SIMULATOR_ENV_VAR = "KELVO_SIMULATOR";

// Environment variable that keeps the demo chip's time virtual: set to anything, the chip's line
// and programming time pass on its virtual clock instead of in real time (tests).
constexpr const char* SIMULATOR_VIRTUAL_TIME_ENV_VAR = "KELVO_SIMULATOR_VIRTUAL_TIME";

// Name of the demo port; short enough to read in full in the window's narrow port box.
QString demo_port_name();

// Registers the demo port when KELVO_SIMULATOR names a file; returns null when it is unset or
// empty. The port is offered for as long as the returned registration lives.
std::unique_ptr<VirtualPortRegistration> register_demo_port();
