/*
 * Ties the text name of each option field to its option word and its position in that word's enum,
 * in one table that is built on first use. Lookups by name return pointers into that table, and
 * layout() goes the other way, from word and position to the bits.
 */
#include "option_field_names.h"

namespace {

// The enum value is stored as a plain index, which loses its type. Only `word` tells which enum it
// came from, so the two must be set together, as here and in field1().
NamedOptionField field0(const char* name, Option0Field f, bool editable) {
    return {QString::fromLatin1(name), 0, static_cast<std::size_t>(f), editable};
}
NamedOptionField field1(const char* name, Option1Field f) {
    return {QString::fromLatin1(name), 1, static_cast<std::size_t>(f), true};
}

QVector<NamedOptionField> build() {
    using F0 = Option0Field;
    using F1 = Option1Field;
    return {
        field0("flash_boot0", F0::flash_boot0, false),
        field0("use_flash_boot0", F0::use_flash_boot0, false),
        field0("flash_boot1", F0::flash_boot1, false),
        field0("sysram_reset", F0::sysram_reset, true),
        field0("debug_level", F0::debug_level, true),
        field0("exeo1_start", F0::exeo1_start, true),
        field0("exeo1_end", F0::exeo1_end, true),
        field0("exeo_keep", F0::exeo_keep, true),
        field0("exeo2_start", F0::exeo2_start, true),
        field0("exeo2_end", F0::exeo2_end, true),
        field0("wp1_start", F0::wp1_start, true),
        field0("wp1_end", F0::wp1_end, true),
        field0("wp2_start", F0::wp2_start, false),
        field0("wp2_end", F0::wp2_end, false),
        field0("test_lock", F0::test_lock, false),
        field1("flash_sec_start", F1::flash_sec_start),
        field1("flash_sec_end", F1::flash_sec_end),
        field1("sysram_sec_start", F1::sysram_sec_start),
        field1("sysram_sec_end", F1::sysram_sec_end),
        field1("retram_sec_start", F1::retram_sec_start),
        field1("retram_sec_end", F1::retram_sec_end),
        field1("flash_hide_start", F1::flash_hide_start),
        field1("flash_hide_en", F1::flash_hide_en),
        field1("sysram_hide_start", F1::sysram_hide_start),
        field1("sysram_hide_en", F1::sysram_hide_en),
    };
}

} // namespace

// Casts the index back to the enum of its word; any word other than 0 is taken as option1.
const BitField& NamedOptionField::layout() const {
    return word == 0 ? option0_layout(static_cast<Option0Field>(index))
                     : option1_layout(static_cast<Option1Field>(index));
}

const QVector<NamedOptionField>& option_field_names() {
    // Built once, on the first call, and kept until the program ends, so pointers to its entries
    // stay valid.
    static const QVector<NamedOptionField> fields = build();
    return fields;
}

const NamedOptionField* find_option_field(const QString& name) {
    // The comparison is exact, including case: "WP1_start" finds nothing.
    for (const NamedOptionField& f : option_field_names())
        if (f.name == name)
            return &f;
    return nullptr;
}
