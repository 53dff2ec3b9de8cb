#pragma once
// The option words' fields by name, as the option editor names them ("exeo1_start",
// "flash_hide_en"), for front ends that take fields as text. Names are unique across both words.

#include "option_words.h"

#include <QString>
#include <QVector>

struct NamedOptionField {
    QString name;
    int word;          // 0: option0, 1: option1
    std::size_t index; // into Option0Values or Option1Values
    // false for the fields the editor never lets a user change: the boot selection bits, which it
    // shows disabled, and those it derives itself (write-protect area 2 from the flash size,
    // test_lock from the chip).
    bool editable;
    const BitField& layout() const;
};

// Every field of option0, then of option1, in bit order.
const QVector<NamedOptionField>& option_field_names();
// The field called `name`, or nullptr.
const NamedOptionField* find_option_field(const QString& name);
