/*
 * Unpacks both option words and pairs each entry of the field table with its value, in table
 * order.
 */
#include "cli/option_field_values.h"

QVector<OptionFieldValue> option_field_values(const OptionBytes& option0,
                                              const OptionBytes& option1) {
    const Option0Values v0 = unpack_option0(option0);
    const Option1Values v1 = unpack_option1(option1);
    QVector<OptionFieldValue> out;
    for (const NamedOptionField& f : option_field_names()) {
        OptionFieldValue v;
        v.field = &f;
        v.value = f.word == 0 ? v0[f.index] : v1[f.index];
        if (f.word == 0 && f.index == static_cast<std::size_t>(Option0Field::debug_level)) {
            v.is_debug_level = true;
            const int level = debug_level_from_byte(v.value);
            // The level is turned back into a byte and compared, so a byte that is not exactly the
            // one written for 0, 1 or 2 leaves level empty.
            if (level >= 0 && level <= 2 && debug_level_byte(level) == v.value)
                v.level = level;
        }
        out.append(v);
    }
    return out;
}
