#include "UartComboBox.h"

#include "serial/PortFactory.h"

#include <QtDebug>
#include <exception>
#include <utility>

namespace {
UartComboBox::PortListing& port_listing() {
    static UartComboBox::PortListing listing;
    return listing;
}
} // namespace

UartComboBox::UartComboBox(QWidget* parent) : QComboBox(parent) {
    // A port the facility does not list (a pseudo-terminal of kelvo-chipsim, a device behind a
    // symlink) can be typed. A typed name is used as it stands and never joins the list.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void UartComboBox::set_port_listing(PortListing listing) {
    port_listing() = std::move(listing);
}

QStringList UartComboBox::get_port_list() {
    QStringList names;
    const auto emit_name = [&names](const QString& name) { names.append(name); };
    try {
        if (port_listing())
            port_listing()(emit_name);
        else
            for (const QString& name : list_ports())
                emit_name(name);
    } catch (const std::exception& e) {
        qCritical().noquote() << QString::fromUtf8(e.what());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Listing the serial ports failed");
    }
    return names;
}

void UartComboBox::showPopup() {
    clear();
    const QStringList names = get_port_list();
    for (int i = 0; i < names.size(); ++i)
        insertItem(i, names.at(i));
    QComboBox::showPopup();
}
