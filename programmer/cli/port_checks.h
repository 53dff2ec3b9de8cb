#pragma once
// The ports of a run, checked before any is opened: two --port options that name one device
// (usb-sn:A12B and the /dev/ttyUSB0 it is, a link and its target, two locations of one adapter)
// would have the second board find the port busy, so the run is refused up front.

#include <QStringList>

// Throws UsageError naming both spellings and the device when two of `ports` name the same
// device as the system lists its ports now (serial/PortFactory.h).
void refuse_ports_naming_one_device(const QStringList& ports);
