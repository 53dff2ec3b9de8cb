/*
 * Builds the window from fixed coordinates and then fills in its texts. setupUi creates the
 * central widget and the tab widget, has three page builders each append one tab, and adds the
 * menu bar and status bar. Only then does it call retranslateUi, which writes to widgets of every
 * page and so needs them all to exist. The helpers at the top create, name and place a widget in
 * one step and give the option pages their common rows. Qt's parent tree owns the widgets; the
 * members only point to them.
 */
#include "UI_Programmer.h"

#include "UartComboBox.h"
#include "window_branding.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtGui/QFont>

// Widgets are created in focus order: without an explicit tab order, Qt's keyboard focus follows
// creation. So the creation order below is part of the layout and must not be tidied.

namespace {

// Creates a W as a child of parent, with x and y counted from the parent's top left corner. The
// parent deletes the widget, so callers keep plain pointers. Any W that can be constructed from a
// parent pointer fits, which is how UartComboBox takes the same path as the stock widgets.
template <typename W, typename P> W* make(P* parent, const char* name, int x, int y, int w, int h) {
    W* widget = new W(parent);
    // connectSlotsByName looks widgets up by this name. It is converted at run time because
    // QStringLiteral accepts only a literal, not a pointer.
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(QRect(x, y, w, h));
    return widget;
}

// The Option pages' rows: label at (40, y), field at (210, y).
QLabel* row_label(QWidget* parent, const char* name, int y) {
    // The label ends at x = 40 + 151 = 191, which leaves 19 pixels before the field column.
    return make<QLabel>(parent, name, 40, y, 151, 21);
}
template <typename W> W* row_field(QWidget* parent, const char* name, int y) {
    // The field ends at x = 210 + 69 = 279, inside the 321-pixel-wide boxes that hold these rows.
    return make<W>(parent, name, 210, y, 69, 22);
}

// Reserves the items with empty texts; retranslateUi words them later through setItemText, which
// changes existing items but adds none. A box passed to set_bit_items therefore needs at least 2
// items, and the debug level needs 3 because its index 2 is set too.
QComboBox* bit_combo(QWidget* parent, const char* name, int y, int items = 2) {
    QComboBox* box = row_field<QComboBox>(parent, name, y);
    for (int i = 0; i < items; ++i)
        box->addItem(QString());
    return box;
}

// Only size and weight are set on the font, so the family still comes from the application font.
// The size policy matters only to a layout; as the buttons stand in none, the geometry given by
// make holds.
void set_browse_button_look(QPushButton* button) {
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // A fresh QSizePolicy starts without this flag, so the button's own setting is carried over.
    policy.setHeightForWidth(button->sizePolicy().hasHeightForWidth());
    button->setSizePolicy(policy);
    QFont font;
    font.setPointSize(10);
    font.setBold(false);
    // On the 0 to 99 weight scale 50 is QFont::Normal, so this agrees with setBold(false).
    font.setWeight(50);
    button->setFont(font);
}

// Styles the labels that stand between the browse button and the address field. The indent moves
// their text 2 pixels in from the edge it is aligned to.
void set_separator_look(QLabel* label) {
    QFont font;
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(10);
    label->setFont(font);
    label->setIndent(2);
}

// The context is part of the lookup key: a translation is found only under "MainWindow" with the
// same source text. Without a match the source text itself comes back, so the English wording
// doubles as the default.
QString tr_main(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// Gives index 0 the text "0" and index 1 the text "1", so the current index of such a box equals
// the number it shows. Items beyond index 1 are left alone.
void set_bit_items(QComboBox* box) {
    box->setItemText(0, tr_main("0"));
    box->setItemText(1, tr_main("1"));
}

} // namespace

// Must run before any member is used, since the pointers have no value until then. Run it once per
// window: a second call would build a second set of widgets and point the members at those.
void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
    // A name the caller has already given is kept.
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    // The tab widget below has the same width of 500. No layout stretches it, so a wider window
    // would only show empty space beside it.
    MainWindow->resize(500, 600);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(MainWindow->sizePolicy().hasHeightForWidth());
    MainWindow->setSizePolicy(policy);
    MainWindow->setCursor(QCursor(Qt::ArrowCursor));
    MainWindow->setContextMenuPolicy(Qt::NoContextMenu);

    // This widget gets no layout, which is why its child keeps the exact place it is given.
    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    tabWidget = make<QTabWidget>(centralwidget, "tabWidget", 0, 0, 500, 571);
    tabWidget->setEnabled(true);
    tabWidget->setContextMenuPolicy(Qt::DefaultContextMenu);
    tabWidget->setAutoFillBackground(false);
    tabWidget->setTabPosition(QTabWidget::North);
    // Captions are not shortened with dots; if they outgrow the width, the scroll buttons enabled
    // below appear instead.
    tabWidget->setElideMode(Qt::ElideNone);
    tabWidget->setUsesScrollButtons(true);
    tabWidget->setDocumentMode(true);
    tabWidget->setTabsClosable(false);
    tabWidget->setMovable(false);

    // Each call appends its page, so this order fixes the tab indexes: 0 Flash, 1 Option0, 2
    // Option1. All three need tabWidget to exist.
    setup_flash_page();
    setup_option0_page();
    setup_option1_page();

    // The main window takes ownership of the central widget, menu bar and status bar, and its own
    // layout then decides where they stand.
    MainWindow->setCentralWidget(centralwidget);
    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 500, 23));
    MainWindow->setMenuBar(menubar);
    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    MainWindow->setStatusBar(statusbar);

    // Has to follow the page builders, because it dereferences widgets of all three pages and
    // replaces the empty captions they passed to addTab.
    retranslateUi(MainWindow);
    tabWidget->setCurrentIndex(0);
    // Connects slots of MainWindow named on_<object name>_<signal> to the child of that name;
    // on_downloadButton_clicked would match downloadButton. It searches the children present now,
    // so widgets created after this call are not connected, and changing an object name cuts off a
    // slot that relies on it.
    QMetaObject::connectSlotsByName(MainWindow);
}

// Stacks three boxes with 19 pixels between them: the serial box spans y = 10 to 101, the files
// box 120 to 401 and the download box 420 to 521. Making one taller means moving those below it.
void Ui_MainWindow::setup_flash_page() {
    // Created without a parent; addTab at the end of the method puts the page into tabWidget,
    // which owns it from then on.
    tab_flash = new QWidget();
    tab_flash->setObjectName(QStringLiteral("tab_flash"));

    groupBox = make<QGroupBox>(tab_flash, "groupBox", 20, 10, 201, 91);
    groupBox->setAutoFillBackground(false);
    portComboBox = make<UartComboBox>(groupBox, "portComboBox", 90, 20, 91, 22);
    label = make<QLabel>(groupBox, "label", 20, 20, 51, 20);
    label_2 = make<QLabel>(groupBox, "label_2", 20, 52, 51, 20);
    // Neither this method nor retranslateUi adds items, so the list is empty when setupUi returns.
    baudComboBox = make<QComboBox>(groupBox, "baudComboBox", 90, 50, 91, 22);

    // Columns of a row, in x: check box from 20, path 40 to 281, browse button 280 to 321,
    // separator 325 to 346, address 350 to 431. That leaves 20 pixels to the right edge of the
    // 451-wide box.
    groupBox_2 = make<QGroupBox>(tab_flash, "groupBox_2", 20, 120, 451, 281);
    QWidget* rows = groupBox_2;
    // Row n stands at y = 30 * n.
    pushButton_file1 = make<QPushButton>(rows, "pushButton_file1", 280, 30, 41, 21);
    label_3 = make<QLabel>(rows, "label_3", 325, 30, 21, 21);
    checkBox_file1 = make<QCheckBox>(rows, "checkBox_file1", 20, 30, 20, 20);
    lineEdit_file1 = make<QLineEdit>(rows, "lineEdit_file1", 40, 30, 241, 21);
    lineEdit_addr1 = make<QLineEdit>(rows, "lineEdit_addr1", 350, 30, 81, 21);
    // Only row 1 is locked. A disabled field is also skipped by the Tab key, so focus goes from
    // the path of row 1 straight to row 2.
    lineEdit_addr1->setEnabled(false);

    pushButton_file2 = make<QPushButton>(rows, "pushButton_file2", 280, 60, 41, 21);
    checkBox_file2 = make<QCheckBox>(rows, "checkBox_file2", 20, 60, 20, 20);
    lineEdit_file2 = make<QLineEdit>(rows, "lineEdit_file2", 40, 60, 241, 21);
    label_4 = make<QLabel>(rows, "label_4", 325, 60, 21, 21);
    lineEdit_addr2 = make<QLineEdit>(rows, "lineEdit_addr2", 350, 60, 81, 21);

    pushButton_file3 = make<QPushButton>(rows, "pushButton_file3", 280, 90, 41, 21);
    checkBox_file3 = make<QCheckBox>(rows, "checkBox_file3", 20, 90, 20, 20);
    lineEdit_file3 = make<QLineEdit>(rows, "lineEdit_file3", 40, 90, 241, 21);
    label_5 = make<QLabel>(rows, "label_5", 325, 90, 21, 21);
    lineEdit_addr3 = make<QLineEdit>(rows, "lineEdit_addr3", 350, 90, 81, 21);

    // From here on a row is created as path, address, button, check box, while rows 1 to 3 go
    // button, check box, path, address. The Tab key follows that difference.
    label_6 = make<QLabel>(rows, "label_6", 325, 120, 21, 21);
    lineEdit_file4 = make<QLineEdit>(rows, "lineEdit_file4", 40, 120, 241, 21);
    lineEdit_addr4 = make<QLineEdit>(rows, "lineEdit_addr4", 350, 120, 81, 21);
    pushButton_file4 = make<QPushButton>(rows, "pushButton_file4", 280, 120, 41, 21);
    checkBox_file4 = make<QCheckBox>(rows, "checkBox_file4", 20, 120, 20, 20);

    label_24 = make<QLabel>(rows, "label_24", 325, 150, 21, 21);
    lineEdit_file5 = make<QLineEdit>(rows, "lineEdit_file5", 40, 150, 241, 21);
    lineEdit_addr5 = make<QLineEdit>(rows, "lineEdit_addr5", 350, 150, 81, 21);
    pushButton_file5 = make<QPushButton>(rows, "pushButton_file5", 280, 150, 41, 21);
    checkBox_file5 = make<QCheckBox>(rows, "checkBox_file5", 20, 150, 20, 20);

    label_25 = make<QLabel>(rows, "label_25", 325, 180, 21, 21);
    lineEdit_file6 = make<QLineEdit>(rows, "lineEdit_file6", 40, 180, 241, 21);
    lineEdit_addr6 = make<QLineEdit>(rows, "lineEdit_addr6", 350, 180, 81, 21);
    pushButton_file6 = make<QPushButton>(rows, "pushButton_file6", 280, 180, 41, 21);
    checkBox_file6 = make<QCheckBox>(rows, "checkBox_file6", 20, 180, 20, 20);

    // A further row would have to be entered in this list and the next, and in the matching lists
    // of retranslateUi, or it would lack its look and its texts.
    for (QPushButton* b : {pushButton_file1, pushButton_file2, pushButton_file3, pushButton_file4,
                           pushButton_file5, pushButton_file6})
        set_browse_button_look(b);
    for (QLabel* l : {label_3, label_4, label_5, label_6, label_24, label_25})
        set_separator_look(l);

    groupBox_3 = make<QGroupBox>(tab_flash, "groupBox_3", 20, 420, 451, 101);
    downloadButton = make<QPushButton>(groupBox_3, "downloadButton", 20, 20, 91, 31);
    // As wide as the box less the 20 pixels it keeps on the left, on the right too: a bar to the
    // box's edge would cover its right border.
    progressBar = make<QProgressBar>(groupBox_3, "progressBar", 20, 60, 411, 21);
    // A new QProgressBar is in its reset state below the minimum and shows no percentage; the
    // value 0 makes it start at 0 %.
    progressBar->setValue(0);
    // Stands beside downloadButton but is created after it, so the Tab key reaches Start before
    // Erase All.
    pushButton_erase = make<QPushButton>(groupBox_3, "pushButton_erase", 120, 20, 91, 31);

    // The caption stays empty until retranslateUi finds the page again through indexOf.
    tabWidget->addTab(tab_flash, QString());
}

// The left side holds the value line and a box of twelve rows, 30 pixels apart from y = 20 to 350.
// That box ends at x = 341; the port box and the buttons stand to the right of it, from x = 360.
void Ui_MainWindow::setup_option0_page() {
    tab_option0 = new QWidget();
    tab_option0->setObjectName(QStringLiteral("tab_option0"));
    QWidget* page = tab_option0;

    label_7 = make<QLabel>(page, "label_7", 20, 20, 41, 21);
    lineEdit_option0_value = make<QLineEdit>(page, "lineEdit_option0_value", 60, 20, 240, 20);
    // Without a focus policy the field receives no typing, although it is not read-only. Code can
    // still set its text.
    lineEdit_option0_value->setFocusPolicy(Qt::NoFocus);
    lineEdit_option0_value->setReadOnly(false);

    groupBox_4 = make<QGroupBox>(page, "groupBox_4", 20, 50, 321, 481);
    QWidget* g = groupBox_4;
    // Created ahead of the rows above it, so it comes first in the box's focus order although it
    // stands at y = 200, beside label_15.
    lineEdit_option0_exeo1start = row_field<QLineEdit>(g, "lineEdit_option0_exeo1start", 200);
    label_9 = row_label(g, "label_9", 20);
    comboBox_option0_useflashboot0 = bit_combo(g, "comboBox_option0_useflashboot0", 20);
    // This box and the two below it can't be changed by the user and are skipped by the Tab key;
    // code can still select an item in them.
    comboBox_option0_useflashboot0->setEnabled(false);
    label_10 = row_label(g, "label_10", 50);
    comboBox_option0_flashboot0 = bit_combo(g, "comboBox_option0_flashboot0", 50);
    comboBox_option0_flashboot0->setEnabled(false);
    label_11 = row_label(g, "label_11", 80);
    comboBox_option0_flashboot1 = bit_combo(g, "comboBox_option0_flashboot1", 80);
    comboBox_option0_flashboot1->setEnabled(false);
    label_12 = row_label(g, "label_12", 110);
    comboBox_option0_sysramreset = bit_combo(g, "comboBox_option0_sysramreset", 110);
    label_13 = row_label(g, "label_13", 140);
    comboBox_option0_exeokeep = bit_combo(g, "comboBox_option0_exeokeep", 140);
    label_14 = row_label(g, "label_14", 170);
    // The third item is for the text "2", which retranslateUi sets separately because
    // set_bit_items covers only two.
    comboBox_option0_debuglevel = bit_combo(g, "comboBox_option0_debuglevel", 170, 3);
    label_15 = row_label(g, "label_15", 200);
    label_16 = row_label(g, "label_16", 230);
    lineEdit_option0_exeo1end = row_field<QLineEdit>(g, "lineEdit_option0_exeo1end", 230);
    label_17 = row_label(g, "label_17", 260);
    lineEdit_option0_exeo2start = row_field<QLineEdit>(g, "lineEdit_option0_exeo2start", 260);
    label_18 = row_label(g, "label_18", 290);
    lineEdit_option0_exeo2end = row_field<QLineEdit>(g, "lineEdit_option0_exeo2end", 290);
    label_19 = row_label(g, "label_19", 320);
    lineEdit_option0_wp1start = row_field<QLineEdit>(g, "lineEdit_option0_wp1start", 320);
    label_20 = row_label(g, "label_20", 350);
    lineEdit_option0_wp1end = row_field<QLineEdit>(g, "lineEdit_option0_wp1end", 350);

    pushButton_option0_load = make<QPushButton>(page, "pushButton_option0_load", 400, 440, 70, 22);
    pushButton_option0_save = make<QPushButton>(page, "pushButton_option0_save", 400, 470, 70, 22);
    groupBox_5 = make<QGroupBox>(page, "groupBox_5", 360, 350, 120, 71);
    comboBox_option0_port = make<UartComboBox>(groupBox_5, "comboBox_option0_port", 40, 30, 70, 22);
    label_23 = make<QLabel>(groupBox_5, "label_23", 10, 34, 31, 16);
    // Created after the port box, so the Tab key goes Load, Save, port, Default, although Default
    // stands right under Save.
    pushButton_option0_default =
        make<QPushButton>(page, "pushButton_option0_default", 400, 500, 70, 22);

    tabWidget->addTab(tab_option0, QString());
}

// Uses the same coordinates as the Option0 page for the value line, both boxes and the buttons,
// but its details box has ten rows, from y = 20 to 290. Focus order differs: port, Load and Save
// come before the detail fields, and Default comes last.
void Ui_MainWindow::setup_option1_page() {
    tab_option1 = new QWidget();
    tab_option1->setObjectName(QStringLiteral("tab_option1"));
    QWidget* page = tab_option1;

    lineEdit_option1_value = make<QLineEdit>(page, "lineEdit_option1_value", 60, 20, 240, 20);
    lineEdit_option1_value->setFocusPolicy(Qt::NoFocus);
    lineEdit_option1_value->setReadOnly(false);
    label_26 = make<QLabel>(page, "label_26", 20, 20, 41, 21);
    groupBox_6 = make<QGroupBox>(page, "groupBox_6", 360, 350, 120, 71);
    comboBox_option1_port = make<UartComboBox>(groupBox_6, "comboBox_option1_port", 40, 30, 70, 22);
    label_27 = make<QLabel>(groupBox_6, "label_27", 10, 34, 31, 16);
    pushButton_option1_load = make<QPushButton>(page, "pushButton_option1_load", 400, 440, 70, 22);
    pushButton_option1_save = make<QPushButton>(page, "pushButton_option1_save", 400, 470, 70, 22);

    groupBox_7 = make<QGroupBox>(page, "groupBox_7", 20, 50, 321, 481);
    QWidget* g = groupBox_7;
    // The start field at y = 50 is created before the enable box at y = 20, so the Tab key visits
    // it first.
    lineEdit_option1_flash_hide_start =
        row_field<QLineEdit>(g, "lineEdit_option1_flash_hide_start", 50);
    comboBox_option1_flash_hide_enable = bit_combo(g, "comboBox_option1_flash_hide_enable", 20);
    comboBox_option1_sysram_hide_enable = bit_combo(g, "comboBox_option1_sysram_hide_enable", 80);
    lineEdit_option1_sysram_hide_start =
        row_field<QLineEdit>(g, "lineEdit_option1_sysram_hide_start", 110);
    lineEdit_option1_flash_sec_start =
        row_field<QLineEdit>(g, "lineEdit_option1_flash_sec_start", 140);
    lineEdit_option1_flash_sec_end = row_field<QLineEdit>(g, "lineEdit_option1_flash_sec_end", 170);
    lineEdit_option1_sysram_sec_start =
        row_field<QLineEdit>(g, "lineEdit_option1_sysram_sec_start", 200);
    lineEdit_option1_sysram_sec_end =
        row_field<QLineEdit>(g, "lineEdit_option1_sysram_sec_end", 230);
    lineEdit_option1_retram_sec_start =
        row_field<QLineEdit>(g, "lineEdit_option1_retram_sec_start", 260);
    lineEdit_option1_retram_sec_end =
        row_field<QLineEdit>(g, "lineEdit_option1_retram_sec_end", 290);
    // A label belongs to a field only by sharing its y: label_35 at 50 names
    // lineEdit_option1_flash_hide_start. The label numbers don't follow the rows, so go by y when
    // moving one. Labels take no keyboard focus, so creating them last leaves the focus order
    // alone.
    label_28 = row_label(g, "label_28", 20);
    label_35 = row_label(g, "label_35", 50);
    label_29 = row_label(g, "label_29", 80);
    label_36 = row_label(g, "label_36", 110);
    label_37 = row_label(g, "label_37", 140);
    label_38 = row_label(g, "label_38", 170);
    label_39 = row_label(g, "label_39", 200);
    label_40 = row_label(g, "label_40", 230);
    label_41 = row_label(g, "label_41", 260);
    label_42 = row_label(g, "label_42", 290);

    pushButton_option1_default =
        make<QPushButton>(page, "pushButton_option1_default", 400, 500, 70, 22);

    tabWidget->addTab(tab_option1, QString());
}

// Can run again, for instance after a change of language, without rebuilding anything. Among the
// line edits it writes only lineEdit_addr1, so paths and values already entered survive.
void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
    MainWindow->setWindowTitle(tr_main(window_title_text()));

    groupBox->setTitle(tr_main("Serial Setting"));
    label->setText(tr_main("Port"));
    label_2->setText(tr_main("Baudrate"));
    groupBox_2->setTitle(tr_main("Download Files"));
    for (QCheckBox* c : {checkBox_file1, checkBox_file2, checkBox_file3, checkBox_file4,
                         checkBox_file5, checkBox_file6})
        c->setText(QString());
    for (QPushButton* b : {pushButton_file1, pushButton_file2, pushButton_file3, pushButton_file4,
                           pushButton_file5, pushButton_file6})
        b->setText(tr_main("..."));
    for (QLabel* l : {label_3, label_4, label_5, label_6, label_24, label_25})
        l->setText(tr_main("@"));
    // The same text as first_row_address_text() in download_list.h; a change to one has to be made
    // in the other as well.
    lineEdit_addr1->setText(tr_main("0x08000000"));
    groupBox_3->setTitle(tr_main("Download"));
    downloadButton->setText(tr_main("Start"));
    pushButton_erase->setText(tr_main("Erase All"));
    // Looking the page up keeps the caption right even if the tabs are reordered. The page must
    // have been added already, as indexOf gives -1 for an unknown one.
    tabWidget->setTabText(tabWidget->indexOf(tab_flash), tr_main("Flash"));

    label_7->setText(tr_main("Value"));
    groupBox_4->setTitle(tr_main("Details"));
    label_9->setText(tr_main("Use Flash Boot0"));
    label_10->setText(tr_main("Flash Boot0"));
    label_11->setText(tr_main("Flash Boot1"));
    label_12->setText(tr_main("SysRam Reset"));
    label_13->setText(tr_main("ExeOnly Keep"));
    label_14->setText(tr_main("Debug Level"));
    label_15->setText(tr_main("ExeOnly Area1 Start"));
    label_16->setText(tr_main("ExeOnly Area1 End"));
    label_17->setText(tr_main("ExeOnly Area2 Start"));
    label_18->setText(tr_main("ExeOnly Area2 End"));
    label_19->setText(tr_main("Write-Protect Area Start"));
    label_20->setText(tr_main("Write-Protect Area End"));
    for (QComboBox* c :
         {comboBox_option0_useflashboot0, comboBox_option0_flashboot0, comboBox_option0_flashboot1,
          comboBox_option0_sysramreset, comboBox_option0_exeokeep, comboBox_option0_debuglevel})
        set_bit_items(c);
    comboBox_option0_debuglevel->setItemText(2, tr_main("2"));
    pushButton_option0_load->setText(tr_main("Load"));
    pushButton_option0_save->setText(tr_main("Save"));
    groupBox_5->setTitle(tr_main("Serial Setting"));
    label_23->setText(tr_main("Port"));
    pushButton_option0_default->setText(tr_main("Default"));
    tabWidget->setTabText(tabWidget->indexOf(tab_option0), tr_main("Option0"));

    label_26->setText(tr_main("Value"));
    groupBox_6->setTitle(tr_main("Serial Setting"));
    label_27->setText(tr_main("Port"));
    pushButton_option1_load->setText(tr_main("Load"));
    pushButton_option1_save->setText(tr_main("Save"));
    groupBox_7->setTitle(tr_main("Details"));
    label_28->setText(tr_main("Flash Hide Enable"));
    label_35->setText(tr_main("Flash Hide Start"));
    label_29->setText(tr_main("SysRam Hide Enable"));
    label_36->setText(tr_main("SysRam Hide Start"));
    label_37->setText(tr_main("Flash Sec Start"));
    label_38->setText(tr_main("Flash Sec End"));
    label_39->setText(tr_main("SysRam Sec Start"));
    label_40->setText(tr_main("SysRam Sec End"));
    label_41->setText(tr_main("RetRam Sec Start"));
    label_42->setText(tr_main("RetRam Sec End"));
    set_bit_items(comboBox_option1_flash_hide_enable);
    set_bit_items(comboBox_option1_sysram_hide_enable);
    pushButton_option1_default->setText(tr_main("Default"));
    tabWidget->setTabText(tabWidget->indexOf(tab_option1), tr_main("Option1"));
}
