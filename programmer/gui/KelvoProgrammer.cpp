/*
 * Ties the widgets of the main window to a WindowController and keeps little state of its own.
 * User actions go through slots that forward to the controller; its view_changed signal brings a
 * whole WindowView back, which render writes into the widgets. The controller fetches the rows,
 * port, rate and options through callbacks that read the widgets when called. What the window does
 * keep is, for each download row, whether the address shown comes from the file and which address
 * the user typed, so that one can stand in for the other without losing it.
 */
#include "KelvoProgrammer.h"

#include "UartComboBox.h"
#include "bootloader_protocol.h"
#include "download_settings.h"
#include "main_window_text.h"
#include "plan/flash_plan.h"
#include "reset_menu.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

const std::array<int, 6> KelvoProgrammer::baud_list = bootloader::OFFERED_RATES;

KelvoProgrammer::KelvoProgrammer(QWidget* parent) : QMainWindow(parent) {
    setupUi(this);
    // Comes after setupUi because the callbacks read its widgets. action_full_write and reset_menu
    // are still null here; they must exist by the time the controller calls the callbacks that use
    // them.
    controller_ = std::make_unique<WindowController>(flash_inputs());
    progressBar->setValue(0);
    init_statusbar();
    init_options_menu();
    // render writes to the status labels and enables the Options menu, which the two init calls
    // above create.
    render(controller_->view());
    load_download_files_settings();
    // textChanged is not connected yet, so the loaded paths have to be followed by hand.
    follow_all_row_files();

    baudComboBox->clear();
    for (int rate : baud_list)
        baudComboBox->addItem(QString::number(rate));
    baudComboBox->setCurrentText(QString::number(DEFAULT_BAUD));
    // The rate handler is not connected yet either, so the controller is told the selected rate
    // directly.
    controller_->set_baudrate(DEFAULT_BAUD);

    // Only now, so that loading the rows and filling the rate list call no handler.
    connect(controller_.get(), &WindowController::view_changed, this, &KelvoProgrammer::render);
    connect_flash_page();
    connect_option_pages();
}

// The controller gives up its jobs and waits for their threads as it goes.
KelvoProgrammer::~KelvoProgrammer() = default;

// Each callback captures this and reads the widget at the time of the call, so a job gets what the
// window shows then and not what it showed at construction.
WindowInputs KelvoProgrammer::flash_inputs() {
    WindowInputs inputs;
    inputs.rows = [this] {
        follow_all_row_files(); // a file may have been rebuilt in another form since it was picked
        return download_rows();
    };
    inputs.port = [this] { return portComboBox->currentText(); };
    inputs.rate = [this] { return baudComboBox->currentText(); };
    inputs.full_write = [this] { return action_full_write->isChecked(); };
    inputs.connect = [this] { return reset_menu->connect_settings(); };
    return inputs;
}

void KelvoProgrammer::render(const WindowView& view) {
    label_statusbar_status->setText(view.status);
    label_statusbar_log->setText(view.log);
    // Must follow setText, which sets the label's tooltip to the log text and would overwrite this
    // one.
    label_statusbar_log->setToolTip(view.log_tooltip); // with the download's per-image lines
    progressBar->setValue(view.progress);
    downloadButton->setText(view.button);
    // What a job was started with can't be changed under it; Start/Stop stays live to stop it.
    groupBox->setEnabled(view.inputs_enabled);   // port and rate
    groupBox_2->setEnabled(view.inputs_enabled); // the rows; a row's own disabled fields stay so
    pushButton_erase->setEnabled(view.erase_enabled);
    menu_options->setEnabled(view.inputs_enabled);
}

void KelvoProgrammer::connect_flash_page() {
    connect(downloadButton, &QPushButton::clicked, this, &KelvoProgrammer::onclick_download_button);
    connect(pushButton_erase, &QPushButton::clicked, this, &KelvoProgrammer::onclick_erase_button);
    connect(portComboBox, &QComboBox::currentTextChanged, this,
            &KelvoProgrammer::onchange_port_combobox);
    connect(baudComboBox, &QComboBox::currentTextChanged, this,
            &KelvoProgrammer::onchange_baud_combobox);
    connect(pushButton_file1, &QPushButton::clicked, this, &KelvoProgrammer::onclick_file1_button);
    connect(pushButton_file2, &QPushButton::clicked, this, &KelvoProgrammer::onclick_file2_button);
    connect(pushButton_file3, &QPushButton::clicked, this, &KelvoProgrammer::onclick_file3_button);
    connect(pushButton_file4, &QPushButton::clicked, this, &KelvoProgrammer::onclick_file4_button);
    connect(pushButton_file5, &QPushButton::clicked, this, &KelvoProgrammer::onclick_file5_button);
    connect(pushButton_file6, &QPushButton::clicked, this, &KelvoProgrammer::onclick_file6_button);
    connect(tabWidget, &QTabWidget::currentChanged, this, &KelvoProgrammer::onchange_tab);
    const auto rows = file_rows();
    // Runs for a typed path as well as one set by browse_file. The row index is captured by value
    // because i is gone when the signal fires.
    for (std::size_t i = 0; i < rows.size(); ++i)
        connect(rows[i].file, &QLineEdit::textChanged, this, [this, i] { follow_row_file(i); });
}

void KelvoProgrammer::init_statusbar() {
    label_statusbar_status = new QLabel(tr_main("IDLE"), this);
    label_statusbar_status->setObjectName(QStringLiteral("label_statusbar_status"));
    label_statusbar_log = new ElidingLabel(this);
    label_statusbar_log->setObjectName(QStringLiteral("label_statusbar_log"));
    // The stretch factors 1 and 6 leave most of the bar to the log, which elides what still does
    // not fit.
    statusBar()->addPermanentWidget(label_statusbar_status, 1);
    statusBar()->addPermanentWidget(label_statusbar_log, 6);
    statusBar()->setSizeGripEnabled(false); // the window has a fixed size
}

void KelvoProgrammer::init_options_menu() {
    // The menu bar is the one place the fixed layout leaves free.
    menu_options = menubar->addMenu(tr_main("Options"));
    menu_options->setObjectName(QStringLiteral("menu_options"));
    action_full_write = menu_options->addAction(tr_main("Full erase and write"));
    action_full_write->setObjectName(QStringLiteral("action_full_write"));
    action_full_write->setCheckable(true);
    action_full_write->setStatusTip(
        tr_main("Erase and write every image whole, not only what the chip does not hold"));
    reset_menu = new ResetMenu(menu_options, DownloadSettings().path(), this);
}

void KelvoProgrammer::show_status(const QString& status) {
    controller_->show_status(status);
}

void KelvoProgrammer::show_status(const QString& status, const QString& log) {
    controller_->show_status(status, log);
}

void KelvoProgrammer::get_serial_setting() {
    controller_->take_serial_setting();
}

void KelvoProgrammer::get_download_files() {
    controller_->take_download_files();
}

void KelvoProgrammer::init_download(bool init_progress) {
    controller_->init_download(init_progress);
}

void KelvoProgrammer::onclick_download_button() {
    controller_->start_or_stop();
}

void KelvoProgrammer::onclick_erase_button() {
    controller_->erase_all();
}

void KelvoProgrammer::onchange_progressbar_value(int value) {
    controller_->download_progress(value);
}

void KelvoProgrammer::onerror_download_thread(const QString& error) {
    controller_->download_error(error);
}

void KelvoProgrammer::onreport_download_image(int index, const QString& line) {
    controller_->image_reported(index, line);
}

void KelvoProgrammer::onchange_erase_progressbar_value(int value) {
    controller_->erase_progress(value);
}

void KelvoProgrammer::onerror_erase_thread(const QString& error) {
    controller_->erase_error(error);
}

void KelvoProgrammer::onchange_port_combobox() {
    controller_->set_port(portComboBox->currentText());
}

void KelvoProgrammer::onchange_baud_combobox() {
    // toInt gives 0 for a text that is not a number, such as the empty text of a cleared list.
    controller_->set_baudrate(baudComboBox->currentText().toInt());
}

// The tab index is dropped; the controller learns only that the page changed.
void KelvoProgrammer::onchange_tab(int) {
    controller_->page_changed();
}

void KelvoProgrammer::closeEvent(QCloseEvent* event) {
    // The question is asked only while a job runs; an idle window goes straight on to saving and
    // closing.
    if (controller_->job_runs() && !confirm_stop_to_close()) {
        event->ignore(); // the job goes on, and so does the window
        return;
    }
    // Whatever a job is doing, the user has left: nothing more may reach the chip, and the
    // window must not wait out a silent chip's read timeouts. Abandoning ends a pending read
    // within a slice; Stop alone would only be seen at the next chunk.
    controller_->abandon_jobs();
    // Reached only when the window really closes, so declining the question leaves the settings
    // file as it was.
    save_download_files_settings();
    // The jobs' threads are waited for before the close is accepted, while the window and its
    // widgets still exist.
    controller_->stop_and_wait_for_jobs();
    event->accept();
}

// The dialog runs its own event loop, so the job goes on while the question is open and may have
// ended by the time it is answered. No is the default button, so pressing Enter at once keeps the
// job.
bool KelvoProgrammer::confirm_stop_to_close() {
    const QString question = controller_->is_downloading()
                                 ? tr_main("A download is running. Stop it and close?")
                                 : tr_main("An erase is running. Stop it and close?");
    return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// ---- Download rows and settings file ----

std::array<KelvoProgrammer::FileRowWidgets, DOWNLOAD_ROW_COUNT> KelvoProgrammer::file_rows() const {
    // The array index is the row number less one. The loops that load, read and follow rows all
    // rely on this order, and so do address_from_file and typed_address.
    return {{{checkBox_file1, lineEdit_file1, lineEdit_addr1},
             {checkBox_file2, lineEdit_file2, lineEdit_addr2},
             {checkBox_file3, lineEdit_file3, lineEdit_addr3},
             {checkBox_file4, lineEdit_file4, lineEdit_addr4},
             {checkBox_file5, lineEdit_file5, lineEdit_addr5},
             {checkBox_file6, lineEdit_file6, lineEdit_addr6}}};
}

DownloadRows KelvoProgrammer::download_rows() const {
    DownloadRows rows;
    const auto widgets = file_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].checked = widgets[i].check->isChecked();
        rows[i].file = widgets[i].file->text();
        rows[i].address = widgets[i].address->text();
        // The address text alone does not show whether the user typed it or it was read from the
        // file, so the flag travels with it.
        rows[i].address_from_file = address_from_file[i];
    }
    return rows;
}

void KelvoProgrammer::load_download_files_settings() {
    action_full_write->setChecked(DownloadSettings().load_full_write());
    const DownloadRows rows = DownloadSettings().load();
    const auto widgets = file_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].checked)
            widgets[i].check->setChecked(true); // loading never unchecks
        widgets[i].file->setText(rows[i].file);
        if (i > 0) // row 1's address is fixed by the layout
            widgets[i].address->setText(rows[i].address);
    }
}

void KelvoProgrammer::save_download_files_settings() {
    // download_rows returns what the fields show. With 8000 typed and a file that starts at 4000,
    // the field shows 4000 but 8000 is saved, so the user's address is back when a file without
    // addresses is chosen later.
    DownloadRows rows = download_rows();
    // A row showing its file's start keeps the address the user gave it.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (address_from_file[i])
            rows[i].address = typed_address[i];
    DownloadSettings().save(rows);
    DownloadSettings().save_full_write(action_full_write->isChecked());
}

// Moves a row between two states, typed address and address from the file, according to what the
// file holds now. It may be called again for an unchanged file: the typed address is stored only
// on entering the second state and put back only on leaving it.
void KelvoProgrammer::follow_row_file(std::size_t row) {
    const FileRowWidgets widgets = file_rows()[row];
    const FileAddresses found = addresses_in_file(widgets.file->text());
    if (found.carried) {
        // Without this check, going from one address-carrying file to another would store the
        // first file's start as the user's address.
        if (!address_from_file[row])
            typed_address[row] = widgets.address->text();
        address_from_file[row] = true;
        // A file can carry addresses and still yield no start; the field is then empty, and still
        // locked.
        widgets.address->setText(found.start ? format_address(*found.start) : QString());
        widgets.address->setEnabled(false);
        return;
    }
    // Must be tested before the flag is cleared below. A row that was already in the typed state
    // keeps its field as it is.
    if (address_from_file[row])
        widgets.address->setText(typed_address[row]);
    address_from_file[row] = false;
    widgets.address->setEnabled(row > 0); // row 1 always targets the start of flash
}

void KelvoProgrammer::follow_all_row_files() {
    for (std::size_t i = 0; i < DOWNLOAD_ROW_COUNT; ++i)
        follow_row_file(i);
}

// row counts from 1, as the button names do, and must be 1 to 6: the array index is not checked.
void KelvoProgrammer::browse_file(int row) {
    QLineEdit* edit = file_rows()[static_cast<std::size_t>(row - 1)].file;
    const QString path = QFileDialog::getOpenFileName(
        this, tr_main("choose a file"), file_dialog_folder(edit->text(), last_file_folder),
        firmware_file_filters());
    if (path.isEmpty())
        return; // cancelled: the row keeps what the user had
    // One folder is shared by all six rows. It lives only as long as the window; the settings do
    // not include it.
    last_file_folder = QFileInfo(path).absolutePath();
    // Changing the text fires textChanged, which updates the row's address. Picking the same path
    // again fires nothing; such a file is looked at again when the controller asks for the rows.
    edit->setText(path);
    // With the cursor at the end, a path longer than the field shows its file name and not its
    // first folders.
    edit->setCursorPosition(path.length());
}

// The clicked signal does not say which row it belongs to, so each button has its own slot to
// supply the number.
void KelvoProgrammer::onclick_file1_button() {
    browse_file(1);
}
void KelvoProgrammer::onclick_file2_button() {
    browse_file(2);
}
void KelvoProgrammer::onclick_file3_button() {
    browse_file(3);
}
void KelvoProgrammer::onclick_file4_button() {
    browse_file(4);
}
void KelvoProgrammer::onclick_file5_button() {
    browse_file(5);
}
void KelvoProgrammer::onclick_file6_button() {
    browse_file(6);
}
