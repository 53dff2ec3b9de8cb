#pragma once
// The fields of both option words with their values, as a report shows them: in the order of the
// field table, debug_level as its level (0 to 2) when its byte is one of the three a level is
// written as.

#include "option_field_names.h"
#include "option_words.h"

#include <QVector>
#include <optional>

struct OptionFieldValue {
    const NamedOptionField* field = nullptr;
    quint32 value = 0; // the field's bits; for debug_level, its byte
    bool is_debug_level = false;
    std::optional<int> level; // debug_level: the level its byte stands for, if any
};

QVector<OptionFieldValue> option_field_values(const OptionBytes& option0,
                                              const OptionBytes& option1);
