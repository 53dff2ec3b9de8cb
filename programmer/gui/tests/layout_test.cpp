// The window's widget tree as data: names, kinds, parents, geometry, texts, states, focus order.

#include "reset_menu.h"
#include "window_branding.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabBar>

namespace {

// One expected widget per row. EveryWidgetHasItsKindParentGeometryTextAndState looks each row up
// in the open window by object name and compares the other columns with the live widget, so a
// change to the window's layout needs the matching row changed with it. Tab order is kept apart,
// in the three focus lists below the table.
struct WidgetSpec {
    // Key for findChild, which stops at its first match, so a name has to be unique in the whole
    // window, not just on its page.
    const char* name;
    // The exact class name from the meta object. A base class does not match: a row saying
    // QComboBox fails for a UartComboBox, although that is a QComboBox too.
    const char* kind;
    // Object name of the direct parent, not of some ancestor further up.
    const char* parent;
    // Pixels relative to the parent, as QWidget::geometry gives them. For example checkBox_file1
    // at 20, 30 inside groupBox_2, itself at 20, 120, sits at 40, 150 on the Flash page.
    int x, y, w, h;
    // A nullptr skips the text check, while "" demands that the text is empty. Combo boxes and the
    // progress bar use nullptr because own_text has no branch for them.
    const char* text; // nullptr: no text of its own
    // The effective state: isEnabled is also false when an ancestor is disabled, so disabling a
    // group box would fail the rows of its children. Four rows expect false: the first file's
    // address and the three boot selectors of the Option0 page.
    bool enabled;
};

// clang-format off
const WidgetSpec WIDGETS[] = {
    {"tabWidget", "QTabWidget", "centralwidget", 0, 0, 500, 571, nullptr, true},
    // Flash page
    {"groupBox", "QGroupBox", "tab_flash", 20, 10, 201, 91, "Serial Setting", true},
    {"portComboBox", "UartComboBox", "groupBox", 90, 20, 91, 22, nullptr, true},
    {"label", "QLabel", "groupBox", 20, 20, 51, 20, "Port", true},
    {"label_2", "QLabel", "groupBox", 20, 52, 51, 20, "Baudrate", true},
    {"baudComboBox", "QComboBox", "groupBox", 90, 50, 91, 22, nullptr, true},
    {"groupBox_2", "QGroupBox", "tab_flash", 20, 120, 451, 281, "Download Files", true},
    {"groupBox_3", "QGroupBox", "tab_flash", 20, 420, 451, 101, "Download", true},
    {"downloadButton", "QPushButton", "groupBox_3", 20, 20, 91, 31, "Start", true},
    {"progressBar", "QProgressBar", "groupBox_3", 20, 60, 411, 21, nullptr, true},
    {"pushButton_erase", "QPushButton", "groupBox_3", 120, 20, 91, 31, "Erase All", true},
    {"checkBox_file1", "QCheckBox", "groupBox_2", 20, 30, 20, 20, "", true},
    {"lineEdit_file1", "QLineEdit", "groupBox_2", 40, 30, 241, 21, "", true},
    {"pushButton_file1", "QPushButton", "groupBox_2", 280, 30, 41, 21, "...", true},
    {"label_3", "QLabel", "groupBox_2", 325, 30, 21, 21, "@", true},
    {"lineEdit_addr1", "QLineEdit", "groupBox_2", 350, 30, 81, 21, "0x08000000", false},
    {"checkBox_file2", "QCheckBox", "groupBox_2", 20, 60, 20, 20, "", true},
    {"lineEdit_file2", "QLineEdit", "groupBox_2", 40, 60, 241, 21, "", true},
    {"pushButton_file2", "QPushButton", "groupBox_2", 280, 60, 41, 21, "...", true},
    {"label_4", "QLabel", "groupBox_2", 325, 60, 21, 21, "@", true},
    {"lineEdit_addr2", "QLineEdit", "groupBox_2", 350, 60, 81, 21, "", true},
    {"checkBox_file3", "QCheckBox", "groupBox_2", 20, 90, 20, 20, "", true},
    {"lineEdit_file3", "QLineEdit", "groupBox_2", 40, 90, 241, 21, "", true},
    {"pushButton_file3", "QPushButton", "groupBox_2", 280, 90, 41, 21, "...", true},
    {"label_5", "QLabel", "groupBox_2", 325, 90, 21, 21, "@", true},
    {"lineEdit_addr3", "QLineEdit", "groupBox_2", 350, 90, 81, 21, "", true},
    {"checkBox_file4", "QCheckBox", "groupBox_2", 20, 120, 20, 20, "", true},
    {"lineEdit_file4", "QLineEdit", "groupBox_2", 40, 120, 241, 21, "", true},
    {"pushButton_file4", "QPushButton", "groupBox_2", 280, 120, 41, 21, "...", true},
    {"label_6", "QLabel", "groupBox_2", 325, 120, 21, 21, "@", true},
    {"lineEdit_addr4", "QLineEdit", "groupBox_2", 350, 120, 81, 21, "", true},
    {"checkBox_file5", "QCheckBox", "groupBox_2", 20, 150, 20, 20, "", true},
    {"lineEdit_file5", "QLineEdit", "groupBox_2", 40, 150, 241, 21, "", true},
    {"pushButton_file5", "QPushButton", "groupBox_2", 280, 150, 41, 21, "...", true},
    {"label_24", "QLabel", "groupBox_2", 325, 150, 21, 21, "@", true},
    {"lineEdit_addr5", "QLineEdit", "groupBox_2", 350, 150, 81, 21, "", true},
    {"checkBox_file6", "QCheckBox", "groupBox_2", 20, 180, 20, 20, "", true},
    {"lineEdit_file6", "QLineEdit", "groupBox_2", 40, 180, 241, 21, "", true},
    {"pushButton_file6", "QPushButton", "groupBox_2", 280, 180, 41, 21, "...", true},
    {"label_25", "QLabel", "groupBox_2", 325, 180, 21, 21, "@", true},
    {"lineEdit_addr6", "QLineEdit", "groupBox_2", 350, 180, 81, 21, "", true},
    // Option0 page
    {"label_7", "QLabel", "tab_option0", 20, 20, 41, 21, "Value", true},
    {"lineEdit_option0_value", "QLineEdit", "tab_option0", 60, 20, 240, 20, "", true},
    {"groupBox_4", "QGroupBox", "tab_option0", 20, 50, 321, 481, "Details", true},
    {"pushButton_option0_load", "QPushButton", "tab_option0", 400, 440, 70, 22, "Load", true},
    {"pushButton_option0_save", "QPushButton", "tab_option0", 400, 470, 70, 22, "Save", true},
    {"groupBox_5", "QGroupBox", "tab_option0", 360, 350, 120, 71, "Serial Setting", true},
    {"comboBox_option0_port", "UartComboBox", "groupBox_5", 40, 30, 70, 22, nullptr, true},
    {"label_23", "QLabel", "groupBox_5", 10, 34, 31, 16, "Port", true},
    {"pushButton_option0_default", "QPushButton", "tab_option0", 400, 500, 70, 22, "Default", true},
    {"label_9", "QLabel", "groupBox_4", 40, 20, 151, 21, "Use Flash Boot0", true},
    {"comboBox_option0_useflashboot0", "QComboBox", "groupBox_4", 210, 20, 69, 22, nullptr, false},
    {"label_10", "QLabel", "groupBox_4", 40, 50, 151, 21, "Flash Boot0", true},
    {"comboBox_option0_flashboot0", "QComboBox", "groupBox_4", 210, 50, 69, 22, nullptr, false},
    {"label_11", "QLabel", "groupBox_4", 40, 80, 151, 21, "Flash Boot1", true},
    {"comboBox_option0_flashboot1", "QComboBox", "groupBox_4", 210, 80, 69, 22, nullptr, false},
    {"label_12", "QLabel", "groupBox_4", 40, 110, 151, 21, "SysRam Reset", true},
    {"comboBox_option0_sysramreset", "QComboBox", "groupBox_4", 210, 110, 69, 22, nullptr, true},
    {"label_13", "QLabel", "groupBox_4", 40, 140, 151, 21, "ExeOnly Keep", true},
    {"comboBox_option0_exeokeep", "QComboBox", "groupBox_4", 210, 140, 69, 22, nullptr, true},
    {"label_14", "QLabel", "groupBox_4", 40, 170, 151, 21, "Debug Level", true},
    {"comboBox_option0_debuglevel", "QComboBox", "groupBox_4", 210, 170, 69, 22, nullptr, true},
    {"label_15", "QLabel", "groupBox_4", 40, 200, 151, 21, "ExeOnly Area1 Start", true},
    {"lineEdit_option0_exeo1start", "QLineEdit", "groupBox_4", 210, 200, 69, 22, "", true},
    {"label_16", "QLabel", "groupBox_4", 40, 230, 151, 21, "ExeOnly Area1 End", true},
    {"lineEdit_option0_exeo1end", "QLineEdit", "groupBox_4", 210, 230, 69, 22, "", true},
    {"label_17", "QLabel", "groupBox_4", 40, 260, 151, 21, "ExeOnly Area2 Start", true},
    {"lineEdit_option0_exeo2start", "QLineEdit", "groupBox_4", 210, 260, 69, 22, "", true},
    {"label_18", "QLabel", "groupBox_4", 40, 290, 151, 21, "ExeOnly Area2 End", true},
    {"lineEdit_option0_exeo2end", "QLineEdit", "groupBox_4", 210, 290, 69, 22, "", true},
    {"label_19", "QLabel", "groupBox_4", 40, 320, 151, 21, "Write-Protect Area Start", true},
    {"lineEdit_option0_wp1start", "QLineEdit", "groupBox_4", 210, 320, 69, 22, "", true},
    {"label_20", "QLabel", "groupBox_4", 40, 350, 151, 21, "Write-Protect Area End", true},
    {"lineEdit_option0_wp1end", "QLineEdit", "groupBox_4", 210, 350, 69, 22, "", true},
    // Option1 page
    {"lineEdit_option1_value", "QLineEdit", "tab_option1", 60, 20, 240, 20, "", true},
    {"label_26", "QLabel", "tab_option1", 20, 20, 41, 21, "Value", true},
    {"groupBox_6", "QGroupBox", "tab_option1", 360, 350, 120, 71, "Serial Setting", true},
    {"comboBox_option1_port", "UartComboBox", "groupBox_6", 40, 30, 70, 22, nullptr, true},
    {"label_27", "QLabel", "groupBox_6", 10, 34, 31, 16, "Port", true},
    {"pushButton_option1_load", "QPushButton", "tab_option1", 400, 440, 70, 22, "Load", true},
    {"pushButton_option1_save", "QPushButton", "tab_option1", 400, 470, 70, 22, "Save", true},
    {"groupBox_7", "QGroupBox", "tab_option1", 20, 50, 321, 481, "Details", true},
    {"pushButton_option1_default", "QPushButton", "tab_option1", 400, 500, 70, 22, "Default", true},
    {"label_28", "QLabel", "groupBox_7", 40, 20, 151, 21, "Flash Hide Enable", true},
    {"comboBox_option1_flash_hide_enable", "QComboBox", "groupBox_7", 210, 20, 69, 22, nullptr, true},
    {"label_35", "QLabel", "groupBox_7", 40, 50, 151, 21, "Flash Hide Start", true},
    {"lineEdit_option1_flash_hide_start", "QLineEdit", "groupBox_7", 210, 50, 69, 22, "", true},
    {"label_29", "QLabel", "groupBox_7", 40, 80, 151, 21, "SysRam Hide Enable", true},
    {"comboBox_option1_sysram_hide_enable", "QComboBox", "groupBox_7", 210, 80, 69, 22, nullptr, true},
    {"label_36", "QLabel", "groupBox_7", 40, 110, 151, 21, "SysRam Hide Start", true},
    {"lineEdit_option1_sysram_hide_start", "QLineEdit", "groupBox_7", 210, 110, 69, 22, "", true},
    {"label_37", "QLabel", "groupBox_7", 40, 140, 151, 21, "Flash Sec Start", true},
    {"lineEdit_option1_flash_sec_start", "QLineEdit", "groupBox_7", 210, 140, 69, 22, "", true},
    {"label_38", "QLabel", "groupBox_7", 40, 170, 151, 21, "Flash Sec End", true},
    {"lineEdit_option1_flash_sec_end", "QLineEdit", "groupBox_7", 210, 170, 69, 22, "", true},
    {"label_39", "QLabel", "groupBox_7", 40, 200, 151, 21, "SysRam Sec Start", true},
    {"lineEdit_option1_sysram_sec_start", "QLineEdit", "groupBox_7", 210, 200, 69, 22, "", true},
    {"label_40", "QLabel", "groupBox_7", 40, 230, 151, 21, "SysRam Sec End", true},
    {"lineEdit_option1_sysram_sec_end", "QLineEdit", "groupBox_7", 210, 230, 69, 22, "", true},
    {"label_41", "QLabel", "groupBox_7", 40, 260, 151, 21, "RetRam Sec Start", true},
    {"lineEdit_option1_retram_sec_start", "QLineEdit", "groupBox_7", 210, 260, 69, 22, "", true},
    {"label_42", "QLabel", "groupBox_7", 40, 290, 151, 21, "RetRam Sec End", true},
    {"lineEdit_option1_retram_sec_end", "QLineEdit", "groupBox_7", 210, 290, 69, 22, "", true},
};

// Rows one to three go button, check box, path, address, but rows four to six go path, address,
// button, check box. The first row has no address stop because lineEdit_addr1 is disabled and
// tab_order leaves disabled widgets out.
const char* const FLASH_FOCUS[] = {
    "portComboBox", "baudComboBox",
    "pushButton_file1", "checkBox_file1", "lineEdit_file1",
    "pushButton_file2", "checkBox_file2", "lineEdit_file2", "lineEdit_addr2",
    "pushButton_file3", "checkBox_file3", "lineEdit_file3", "lineEdit_addr3",
    "lineEdit_file4", "lineEdit_addr4", "pushButton_file4", "checkBox_file4",
    "lineEdit_file5", "lineEdit_addr5", "pushButton_file5", "checkBox_file5",
    "lineEdit_file6", "lineEdit_addr6", "pushButton_file6", "checkBox_file6",
    "downloadButton", "pushButton_erase"};
// Starts at the Area1 start field although three selectors lie above it on the page. The boot
// selectors are missing because they are disabled, and the value field because its focus policy is
// NoFocus.
const char* const OPTION0_FOCUS[] = {
    "lineEdit_option0_exeo1start", "comboBox_option0_sysramreset", "comboBox_option0_exeokeep",
    "comboBox_option0_debuglevel", "lineEdit_option0_exeo1end", "lineEdit_option0_exeo2start",
    "lineEdit_option0_exeo2end", "lineEdit_option0_wp1start", "lineEdit_option0_wp1end",
    "pushButton_option0_load", "pushButton_option0_save", "comboBox_option0_port",
    "pushButton_option0_default"};
// The order differs from the layout here too: the flash hide start comes before its enable
// selector, while for SysRam the selector comes first. The value field is no Tab stop, as on the
// Option0 page.
const char* const OPTION1_FOCUS[] = {
    "comboBox_option1_port", "pushButton_option1_load", "pushButton_option1_save",
    "lineEdit_option1_flash_hide_start", "comboBox_option1_flash_hide_enable",
    "comboBox_option1_sysram_hide_enable", "lineEdit_option1_sysram_hide_start",
    "lineEdit_option1_flash_sec_start", "lineEdit_option1_flash_sec_end",
    "lineEdit_option1_sysram_sec_start", "lineEdit_option1_sysram_sec_end",
    "lineEdit_option1_retram_sec_start", "lineEdit_option1_retram_sec_end",
    "pushButton_option1_default"};
// clang-format on

QString own_text(const QWidget* w) {
    // qobject_cast gives null when the widget is of another class, so each test falls through to
    // the next. The four classes do not derive from one another, so the order of the branches does
    // not matter.
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    // This one branch serves both the push buttons and the check boxes, which share
    // QAbstractButton.
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    // A null QString compares equal to an empty one. A row with "" for a kind that has no branch
    // above would therefore pass without its text being read; give such a row nullptr or add a
    // branch.
    return QString();
}

// The widgets of `page` that Tab visits, in the window's focus chain order.
QStringList tab_order(QWidget* window, QWidget* page) {
    // Visibility is deliberately not among the conditions below: the pages behind the current tab
    // are hidden, and their order has to be readable without switching tabs.
    QStringList names;
    QWidget* w = window;
    // The focus chain is a ring through the whole window, so the walk steps first and tests
    // afterwards; testing first would stop at once, as it starts on the window itself. The policy
    // is tested by bit: StrongFocus contains TabFocus and counts, ClickFocus does not.
    do {
        w = w->nextInFocusChain();
        // A widget that hands its focus on (an editable picker's own line edit) is no stop.
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            !w->focusProxy())
            names << w->objectName();
    } while (w != window);
    // A Tab stop without an object name appears here as an empty string, so it shows up as a
    // difference from the expected list instead of going unnoticed.
    return names;
}

// Taking the array by reference lets the compiler deduce N, so entries can be added to a focus
// list without keeping a count. A plain pointer would lose the length and could not be used in the
// range loop.
template <std::size_t N> QStringList names(const char* const (&list)[N]) {
    QStringList out;
    for (const char* n : list)
        out << QString::fromLatin1(n);
    return out;
}

using LayoutTest = WindowFixture;

// The table is checked in one direction only: each row must have its widget, but a widget without
// a row is not reported. A new widget needs a row of its own to be covered.
TEST_F(LayoutTest, EveryWidgetHasItsKindParentGeometryTextAndState) {
    KelvoProgrammer& w = open_window();
    for (const WidgetSpec& s : WIDGETS) {
        // Adds the widget's name to the messages of failures in this round, which would otherwise
        // all point at the same few lines.
        SCOPED_TRACE(s.name);
        // The search goes down through all levels, so it also finds widgets on pages that are not
        // showing.
        auto* widget = w.findChild<QWidget*>(QString::fromLatin1(s.name));
        // Must be an ASSERT because the lines below dereference the pointer. It ends the whole
        // test, so rows after a missing widget are not checked in that run.
        ASSERT_NE(widget, nullptr);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(widget->metaObject()->className(), s.kind);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(s.parent));
        EXPECT_EQ(widget->geometry(), QRect(s.x, s.y, s.w, s.h));
        if (s.text) {
            EXPECT_EQ(own_text(widget), QString::fromUtf8(s.text));
        }
        EXPECT_EQ(widget->isEnabled(), s.enabled);
    }
}

// Covers what the table has no columns for: the window itself, the tab widget's settings, and the
// menu and status bars.
TEST_F(LayoutTest, WindowPagesAndBars) {
    KelvoProgrammer& w = open_window();
    EXPECT_EQ(w.objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(w.size(), QSize(500, 600));
    EXPECT_EQ(w.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(w.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(w.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(w.centralWidget(), w.centralwidget);

    QTabWidget* tabs = w.tabWidget;
    // widget(i) returns null past the last page and the loop below dereferences it, so the count
    // has to stop the test first.
    ASSERT_EQ(tabs->count(), 3);
    // Runs parallel to titles: the same index gives a page's object name and its tab text, so a
    // new or moved page changes both arrays and the count above.
    const char* const pages[] = {"tab_flash", "tab_option0", "tab_option1"};
    const char* const titles[] = {"Flash", "Option0", "Option1"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tabs->widget(i)->objectName(), QString::fromLatin1(pages[i]));
        EXPECT_EQ(tabs->tabText(i), QString::fromLatin1(titles[i]));
    }
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::North);
    EXPECT_EQ(tabs->elideMode(), Qt::ElideNone);
    EXPECT_TRUE(tabs->usesScrollButtons());
    EXPECT_TRUE(tabs->documentMode());
    EXPECT_FALSE(tabs->tabsClosable());
    EXPECT_FALSE(tabs->isMovable());
    EXPECT_FALSE(tabs->autoFillBackground());
    EXPECT_EQ(tabs->contextMenuPolicy(), Qt::DefaultContextMenu);

    // QMainWindow::menuBar() creates an empty bar when none is set, so a null check would prove
    // nothing. Comparing it with the member shows that the window's own bar is the one installed.
    EXPECT_EQ(w.menuBar(), w.menubar);
    EXPECT_EQ(w.menubar->geometry(), QRect(0, 0, 500, 23));
    // The bar's one menu holds the write setting and the reset choice; the fixed layout below it
    // is untouched.
    ASSERT_EQ(w.menubar->actions().size(), 1);
    EXPECT_EQ(w.menubar->actions().front()->menu(), w.menu_options);
    EXPECT_EQ(w.menu_options->title(), QStringLiteral("Options"));
    // With exactly two entries, front() and back() below are different actions; with one they
    // would be the same.
    ASSERT_EQ(w.menu_options->actions().size(), 2);
    EXPECT_EQ(w.menu_options->actions().front(), w.action_full_write);
    // menu() is null for an ordinary action, so this also establishes that the last entry opens a
    // submenu.
    QMenu* reset = w.menu_options->actions().back()->menu();
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->title(), QStringLiteral("Reset"));
    QStringList choices;
    for (const QAction* a : reset->actions())
        choices << a->text();
    // Comparing whole lists fixes the order and the number as well as the texts; a separator would
    // show up as an extra empty entry.
    EXPECT_EQ(choices,
              (QStringList{QStringLiteral("DTR/RTS"), QStringLiteral("None (boot pin strapped)"),
                           QStringLiteral("From settings")}));
    EXPECT_TRUE(w.reset_menu->modem_lines_action->isChecked()); // the default
    EXPECT_EQ(w.action_full_write->text(), QStringLiteral("Full erase and write"));
    EXPECT_TRUE(w.action_full_write->isCheckable());
    EXPECT_FALSE(w.action_full_write->isChecked());
    // statusBar() also creates a bar on demand, hence the comparison with the member.
    EXPECT_EQ(w.statusBar(), w.statusbar);
}

// Fonts, policies, starting values and selector entries, which the widget table does not hold.
TEST_F(LayoutTest, RowsAndFieldsDetails) {
    KelvoProgrammer& w = open_window();
    for (QPushButton* b : {w.pushButton_file1, w.pushButton_file2, w.pushButton_file3,
                           w.pushButton_file4, w.pushButton_file5, w.pushButton_file6}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_EQ(b->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        EXPECT_EQ(b->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(b->font().pointSize(), 10);
        EXPECT_FALSE(b->font().bold());
        // 50 is QFont::Normal on the weight scale of Qt 5. Qt 6 numbers the same weight 400, so
        // this line depends on the major version.
        EXPECT_EQ(b->font().weight(), 50);
    }
    for (QLabel* l : {w.label_3, w.label_4, w.label_5, w.label_6, w.label_24, w.label_25}) {
        SCOPED_TRACE(l->objectName().toStdString());
        // family() returns the family that was asked for, not the one the platform found, so this
        // holds on a machine without Arial.
        EXPECT_EQ(l->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(l->font().pointSize(), 10);
        EXPECT_EQ(l->indent(), 2);
    }
    for (QCheckBox* c : {w.checkBox_file1, w.checkBox_file2, w.checkBox_file3, w.checkBox_file4,
                         w.checkBox_file5, w.checkBox_file6})
        EXPECT_FALSE(c->isChecked());
    // A new QProgressBar reports -1 until a value is set, so 0 means the window sets it
    // explicitly.
    EXPECT_EQ(w.progressBar->value(), 0);
    EXPECT_EQ(w.progressBar->minimum(), 0);
    EXPECT_EQ(w.progressBar->maximum(), 100);
    // The picker is filled when its list is opened, not when it is built, so it is empty here even
    // on a machine that has serial ports.
    EXPECT_EQ(w.portComboBox->count(), 0);
    EXPECT_TRUE(w.portComboBox->currentText().isEmpty());
    for (QLineEdit* e : {w.lineEdit_option0_value, w.lineEdit_option1_value}) {
        // NoFocus keeps keyboard input away from the value fields and is why neither of them
        // appears in the focus lists. They are nevertheless not read-only, which the next line
        // fixes.
        EXPECT_EQ(e->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(e->isReadOnly());
    }
    const QStringList bit{QStringLiteral("0"), QStringLiteral("1")};
    // The selectors with the entries 0 and 1, in that order, so index and text agree. The debug
    // level has three entries and is checked after the loop.
    for (QComboBox* c : {w.comboBox_option0_useflashboot0, w.comboBox_option0_flashboot0,
                         w.comboBox_option0_flashboot1, w.comboBox_option0_sysramreset,
                         w.comboBox_option0_exeokeep, w.comboBox_option1_flash_hide_enable,
                         w.comboBox_option1_sysram_hide_enable}) {
        SCOPED_TRACE(c->objectName().toStdString());
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        EXPECT_EQ(items, bit);
        EXPECT_EQ(c->currentText(), QStringLiteral("0"));
    }
    ASSERT_EQ(w.comboBox_option0_debuglevel->count(), 3);
    EXPECT_EQ(w.comboBox_option0_debuglevel->itemText(2), QStringLiteral("2"));
}

// Qt links a widget into the window's focus chain as it is created, unless setTabOrder rearranges
// it. Reordering the construction code can therefore change these lists even when nothing moves on
// screen.
TEST_F(LayoutTest, FocusOrderFollowsCreationOrder) {
    KelvoProgrammer& w = open_window();
    EXPECT_EQ(tab_order(&w, w.tab_flash), names(FLASH_FOCUS));
    EXPECT_EQ(tab_order(&w, w.tab_option0), names(OPTION0_FOCUS));
    EXPECT_EQ(tab_order(&w, w.tab_option1), names(OPTION1_FOCUS));
}

TEST_F(LayoutTest, TitleIsTheBuildsBranding) {
    for (const char* title : {"Kelvo Programmer", "KX3310Programmer"}) {
        // Set before the window is opened, and the window is opened again in each round, so each
        // title is read after its text was set.
        set_window_title_text(title);
        EXPECT_EQ(open_window().windowTitle(), QString::fromLatin1(title));
    }
    // The text outlives the test and the loop ends on its second title, so the first is put back
    // for tests that follow in the same process. The loop uses EXPECT, so a mismatch there does
    // not skip this line.
    set_window_title_text("Kelvo Programmer");
}

TEST_F(LayoutTest, StartUpState) {
    KelvoProgrammer& w = open_window();
    EXPECT_EQ(status(), QStringLiteral("IDLE"));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Start"));
    QStringList rates;
    for (int i = 0; i < w.baudComboBox->count(); ++i)
        rates << w.baudComboBox->itemText(i);
    EXPECT_EQ(rates, (QStringList{QStringLiteral("115200"), QStringLiteral("230400"),
                                  QStringLiteral("460800"), QStringLiteral("921600"),
                                  QStringLiteral("1000000"), QStringLiteral("1500000")}));
    // The fourth entry. A combo box selects its first item by default, which would be 115200, so
    // the window has to choose this one itself.
    EXPECT_EQ(w.baudComboBox->currentText(), QStringLiteral("921600"));
    // Compared as an optional, so a missing rate fails the check instead of being dereferenced. It
    // also shows that the selected text arrives as a number.
    EXPECT_EQ(w.current_baudrate(), std::optional<int>(921600));
    // No port has been picked or typed yet, and that is reported as an empty optional, not as an
    // empty name.
    EXPECT_FALSE(w.current_port().has_value());
    EXPECT_FALSE(w.is_downloading());
    EXPECT_FALSE(w.is_erasing());
    // The two status labels share the bar one to six.
    const QList<QLabel*> labels = w.statusbar->findChildren<QLabel*>();
    // findChildren searches at any depth, so a label counts even if it sits inside another widget
    // of the bar.
    EXPECT_TRUE(labels.contains(w.status_label()));
    EXPECT_TRUE(labels.contains(w.log_label()));
}

} // namespace
