// The option-byte editor: the Option0 and Option1 pages of the main window.
//
// Each click is one complete exchange on the GUI thread with a board session of its own: open the
// port at 921600 baud, connect, work, and close the port when the session goes. The window does
// not respond meanwhile; the chip answers within its read timeouts.

#include "KelvoProgrammer.h"

#include "reset_menu.h"

#include "UartComboBox.h"
#include "bootloader_protocol.h"
#include "input_error.h"
#include "jobs/link_open.h"
#include "kelvo_loader.h"
#include "main_window_text.h"
#include "session/board_session.h"

#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <exception>
#include <functional>

namespace {

// One table entry tying a field to its widget. With such tables the same templates below read and
// show both option words, and a new field needs only a new entry. The pointers are borrowed from
// the window.
template <typename Field> struct FieldEdit {
    Field field;
    QLineEdit* edit;
    const QLabel* label; // names the field in error messages
};
// Has no label, because read_combos() reports no error that would have to name the field.
template <typename Field> struct FieldCombo {
    Field field;
    QComboBox* combo;
};

// Used in both directions, by refresh_option0_info() to show and by get_option0_info() to read.
// wp2_start, wp2_end and test_lock are in neither option0 table; get_option0_info() fills them
// from the chip's data.
std::array<FieldEdit<Option0Field>, 6> option0_edits(const Ui_MainWindow& ui) {
    return {{{Option0Field::exeo1_start, ui.lineEdit_option0_exeo1start, ui.label_15},
             {Option0Field::exeo1_end, ui.lineEdit_option0_exeo1end, ui.label_16},
             {Option0Field::exeo2_start, ui.lineEdit_option0_exeo2start, ui.label_17},
             {Option0Field::exeo2_end, ui.lineEdit_option0_exeo2end, ui.label_18},
             {Option0Field::wp1_start, ui.lineEdit_option0_wp1start, ui.label_19},
             {Option0Field::wp1_end, ui.lineEdit_option0_wp1end, ui.label_20}}};
}

// The debug level is handled apart: its combo box shows the level, the word holds a byte.
std::array<FieldCombo<Option0Field>, 5> option0_bit_combos(const Ui_MainWindow& ui) {
    return {{{Option0Field::flash_boot0, ui.comboBox_option0_flashboot0},
             {Option0Field::use_flash_boot0, ui.comboBox_option0_useflashboot0},
             {Option0Field::flash_boot1, ui.comboBox_option0_flashboot1},
             {Option0Field::sysram_reset, ui.comboBox_option0_sysramreset},
             {Option0Field::exeo_keep, ui.comboBox_option0_exeokeep}}};
}

// Together with the two combo boxes below, these are all the fields that get_option1_info() sets,
// so building that word needs nothing from the chip.
std::array<FieldEdit<Option1Field>, 8> option1_edits(const Ui_MainWindow& ui) {
    return {
        {{Option1Field::flash_sec_start, ui.lineEdit_option1_flash_sec_start, ui.label_37},
         {Option1Field::flash_sec_end, ui.lineEdit_option1_flash_sec_end, ui.label_38},
         {Option1Field::sysram_sec_start, ui.lineEdit_option1_sysram_sec_start, ui.label_39},
         {Option1Field::sysram_sec_end, ui.lineEdit_option1_sysram_sec_end, ui.label_40},
         {Option1Field::retram_sec_start, ui.lineEdit_option1_retram_sec_start, ui.label_41},
         {Option1Field::retram_sec_end, ui.lineEdit_option1_retram_sec_end, ui.label_42},
         {Option1Field::flash_hide_start, ui.lineEdit_option1_flash_hide_start, ui.label_35},
         {Option1Field::sysram_hide_start, ui.lineEdit_option1_sysram_hide_start, ui.label_36}}};
}

std::array<FieldCombo<Option1Field>, 2> option1_bit_combos(const Ui_MainWindow& ui) {
    return {{{Option1Field::flash_hide_en, ui.comboBox_option1_flash_hide_enable},
             {Option1Field::sysram_hide_en, ui.comboBox_option1_sysram_hide_enable}}};
}

// Runs over all fields before any is parsed. One empty field therefore gives the general message,
// even when a field ahead of it holds a bad value.
template <typename Edits> void require_filled(const Edits& edits) {
    for (const auto& e : edits) {
        if (e.edit->text().isEmpty())
            throw InputError(tr_main("Invalid input"));
    }
}

// Typed fields into `values`, each checked against its width before anything is packed.
template <typename Edits, typename Values, typename Layout>
void read_edits(const Edits& edits, Values& values, Layout layout) {
    // layout is option0_layout or option1_layout and supplies the field's limits; the label's text
    // lets the error name the field.
    for (const auto& e : edits)
        at(values, e.field) = parse_option_field(e.edit->text(), layout(e.field), e.label->text());
}

// Stores the number the item shows, not its index in the list. Text that is not a number reads as
// 0.
template <typename Combos, typename Values> void read_combos(const Combos& combos, Values& values) {
    for (const auto& c : combos)
        at(values, c.field) = c.combo->currentText().toUInt();
}

// The reverse of read_edits(), over the same table.
template <typename Edits, typename Values> void show_edits(const Edits& edits, const Values& v) {
    for (const auto& e : edits)
        e.edit->setText(format_option_field(at(v, e.field)));
}

// Looks the number up by its whole decimal text, so 1 does not match an item 10, and the order of
// the items does not matter.
void select_number(QComboBox* combo, int number) {
    // A number that no item shows (an undefined debug-level byte) leaves the selection alone.
    const int index = combo->findText(QString::number(number));
    if (index >= 0)
        combo->setCurrentIndex(index);
}

template <typename Combos, typename Values>
void show_combos(const Combos& combos, const Values& v) {
    for (const auto& c : combos)
        select_number(c.combo, static_cast<int>(at(v, c.field)));
}

// A click's board session: connected, and closed when it goes.
std::unique_ptr<BoardSession> connected_session(const QString& port, const ResetMenu* reset) {
    const ConnectSettings settings = reset->connect_settings();
    auto session = open_board_session(port, std::make_shared<StopSignal>());
    session->connect(settings);
    return session;
}

// One editor click: every failure ends it with "Error" and the failure's text; the widgets keep
// what they showed.
void guarded(KelvoProgrammer* window, const std::function<void()>& body) {
    // The loader is a local of body, so an exception destroys it, and with that closes the port,
    // before a handler here shows the text. The last handler keeps unknown exceptions from
    // reaching Qt's event loop.
    try {
        body();
    } catch (const InputError& e) {
        window->show_status(tr_main("Error"), e.text());
    } catch (const CmdException& e) {
        window->show_status(tr_main("Error"), e.text());
    } catch (const std::exception& e) {
        window->show_status(tr_main("Error"), QString::fromUtf8(e.what()));
    } catch (...) {
        window->show_status(tr_main("Error"), tr_main("Unknown error"));
    }
}

} // namespace

// ---- Showing and building the words ----

void KelvoProgrammer::refresh_option0_info(const OptionBytes& option0) {
    // Shows the word twice, whole and split into fields. The second write-protect area and
    // test_lock have no field of their own and can be seen only in the whole value.
    const Option0Values v = unpack_option0(option0);
    lineEdit_option0_value->setText(format_option_word(option0));
    show_edits(option0_edits(*this), v);
    show_combos(option0_bit_combos(*this), v);
    // Converted from byte to level first, because the items show levels. That is why this field is
    // missing from the combo table.
    select_number(comboBox_option0_debuglevel,
                  debug_level_from_byte(at(v, Option0Field::debug_level)));
}

// Builds the word from three sources: the widgets, the areas that follow from chip_cfg, and
// option0_orig as read from the chip. An empty field throws InputError before anything is packed,
// so the caller has written nothing yet.
OptionBytes KelvoProgrammer::get_option0_info(quint32 chip_cfg,
                                              const OptionBytes& option0_orig) const {
    const auto edits = option0_edits(*this);
    require_filled(edits);
    // Starts at zero, so a field that no line below sets would be packed as 0.
    Option0Values v{};
    read_edits(edits, v, option0_layout);
    read_combos(option0_bit_combos(*this), v);
    at(v, Option0Field::debug_level) =
        debug_level_byte(comboBox_option0_debuglevel->currentText().toInt());
    // Not editable: the bounds follow from the chip's configuration alone.
    const AreaBounds wp2 = write_protect_area2(chip_cfg);
    at(v, Option0Field::wp2_start) = wp2.start;
    at(v, Option0Field::wp2_end) = wp2.end;
    // Carried over from the chip's present word. Without this line a save would pack it as 0,
    // whatever the chip held.
    at(v, Option0Field::test_lock) = test_lock_of(option0_orig);
    return pack_option0(v);
}

// Reads no widget, so the defaults can be restored while fields are empty or hold bad values.
OptionBytes KelvoProgrammer::get_option0_default(quint32 chip_cfg,
                                                 const OptionBytes& option0_orig) const {
    return option0_default(chip_cfg, option0_orig);
}

// Simpler than option0: all its combo boxes show the stored number itself, so none needs
// converting.
void KelvoProgrammer::refresh_option1_info(const OptionBytes& option1) {
    const Option1Values v = unpack_option1(option1);
    lineEdit_option1_value->setText(format_option_word(option1));
    show_edits(option1_edits(*this), v);
    show_combos(option1_bit_combos(*this), v);
}

// Throws InputError on an empty field, before parsing any of them.
OptionBytes KelvoProgrammer::get_option1_info() const {
    const auto edits = option1_edits(*this);
    require_filled(edits);
    Option1Values v{};
    read_edits(edits, v, option1_layout);
    read_combos(option1_bit_combos(*this), v);
    return pack_option1(v);
}

OptionBytes KelvoProgrammer::get_option1_default() const {
    return option1_default();
}

// ---- Button handlers ----

void KelvoProgrammer::connect_option_pages() {
    connect(pushButton_option0_load, &QPushButton::clicked, this,
            &KelvoProgrammer::onclick_option0_load_button);
    connect(pushButton_option0_save, &QPushButton::clicked, this,
            &KelvoProgrammer::onclick_option0_save_button);
    connect(pushButton_option0_default, &QPushButton::clicked, this,
            &KelvoProgrammer::onclick_option0_default_button);
    connect(comboBox_option0_port, &QComboBox::currentTextChanged, this,
            &KelvoProgrammer::onchange_option0_port_combobox);
    connect(pushButton_option1_load, &QPushButton::clicked, this,
            &KelvoProgrammer::onclick_option1_load_button);
    connect(pushButton_option1_save, &QPushButton::clicked, this,
            &KelvoProgrammer::onclick_option1_save_button);
    connect(pushButton_option1_default, &QPushButton::clicked, this,
            &KelvoProgrammer::onclick_option1_default_button);
    connect(comboBox_option1_port, &QComboBox::currentTextChanged, this,
            &KelvoProgrammer::onchange_option1_port_combobox);
}

QString KelvoProgrammer::take_option_port(UartComboBox* picker) {
    controller_->set_port(picker->currentText());
    return picker->currentText();
}

void KelvoProgrammer::onchange_option0_port_combobox() {
    controller_->set_port(comboBox_option0_port->currentText());
}

void KelvoProgrammer::onchange_option1_port_combobox() {
    controller_->set_port(comboBox_option1_port->currentText());
}

void KelvoProgrammer::onclick_option0_load_button() {
    guarded(this, [this] {
        const auto session = connected_session(take_option_port(comboBox_option0_port), reset_menu);
        refresh_option0_info(session->read_option(0));
        show_status(tr_main("OK"), tr_main("Load option0 successfully"));
    });
}

void KelvoProgrammer::onclick_option0_save_button() {
    save_option0(false);
}
void KelvoProgrammer::onclick_option0_default_button() {
    save_option0(true);
}

void KelvoProgrammer::save_option0(bool restore_defaults) {
    guarded(this, [this, restore_defaults] {
        const auto session = connected_session(take_option_port(comboBox_option0_port), reset_menu);
        // Typed fields are checked only now, after the chip has been read: test_lock and the
        // flash size come from it. The defaults are written twice.
        session->rewrite_option(
            0,
            [this, restore_defaults](quint32 chip_cfg, const OptionBytes& orig) {
                return restore_defaults ? get_option0_default(chip_cfg, orig)
                                        : get_option0_info(chip_cfg, orig);
            },
            restore_defaults ? 2 : 1);
        refresh_option0_info(session->read_option(0));
        show_status(tr_main("OK"), restore_defaults
                                       ? tr_main("Restore option0 defaults successfully")
                                       : tr_main("Save option0 successfully"));
    });
}

void KelvoProgrammer::onclick_option1_load_button() {
    guarded(this, [this] {
        const auto session = connected_session(take_option_port(comboBox_option1_port), reset_menu);
        refresh_option1_info(session->read_option(1));
        show_status(tr_main("OK"), tr_main("Load option1 successfully"));
    });
}

void KelvoProgrammer::onclick_option1_save_button() {
    save_option1(false);
}
void KelvoProgrammer::onclick_option1_default_button() {
    save_option1(true);
}

void KelvoProgrammer::save_option1(bool restore_defaults) {
    guarded(this, [this, restore_defaults] {
        // option1 has no chip-dependent field, so its fields are checked before the port opens.
        const OptionBytes word = restore_defaults ? get_option1_default() : get_option1_info();
        const auto session = connected_session(take_option_port(comboBox_option1_port), reset_menu);
        session->write_option(1, word);
        refresh_option1_info(session->read_option(1));
        show_status(tr_main("OK"), restore_defaults
                                       ? tr_main("Restore option1 defaults successfully")
                                       : tr_main("Save option1 successfully"));
    });
}
