#pragma once
// The serial-port picker: a combo box whose list is rebuilt from the ports present each time the
// user opens it, never in the background and never at creation. A device path can also be typed.
// Opening the list never changes the port by itself: only a choice in it, or typing, does.
// The list shows each port's description beside its device name (gui/port_item_delegate.h); the
// text chosen, and opened, is the device name alone.

#include "serial/port_identity.h"

#include <QComboBox>
#include <QStringList>
#include <QVector>
#include <functional>

class UartComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit UartComboBox(QWidget* parent = nullptr);

    void showPopup() override;

    // Device names of the ports present, in the order the serial facility lists them. A failure
    // while listing is logged at error level on standard error and ends the list early; it never
    // reaches the caller.
    static QStringList get_port_list();
    // The same ports with what the system knows of each: from the facility's listing, or, under
    // a scripted listing, its names with nothing known.
    static QVector<PortIdentity> get_port_details();

    // Where the names come from: the serial facility's port listing unless replaced. The listing
    // calls `emit_name` once per port, in order, and throws on failure, so the names listed before
    // a failure are kept. Tests put a scripted listing here; `{}` restores the facility's.
    using PortListing = std::function<void(const std::function<void(const QString&)>& emit_name)>;
    static void set_port_listing(PortListing listing);
};
