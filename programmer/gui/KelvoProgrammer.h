#pragma once
// The main window: applies the layout, wires its widgets and renders what its controller
// (window_controller.h: the flags, the jobs, their progress and status) publishes. It also hosts
// the option-byte editor (KelvoProgrammer_options.cpp).
//
// Everything here runs on the GUI thread.

#include "ElidingLabel.h"
#include "UI_Programmer.h"
#include "download_list.h"
#include "option_words.h"
#include "window_controller.h"

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QMenu;
class QComboBox;
class QLineEdit;

class ResetMenu;

class KelvoProgrammer : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT
public:
    // The offered link rates, in menu order; 921600 is selected at start.
    static const std::array<int, 6> baud_list;
    static constexpr int DEFAULT_BAUD = 921600;

    explicit KelvoProgrammer(QWidget* parent = nullptr);
    ~KelvoProgrammer() override;

    void init_statusbar();
    // The Options menu: "Full erase and write", kept in config.ini (DownloadSettings).
    void init_options_menu();
    void show_status(const QString& status);
    void show_status(const QString& status, const QString& log);
    void get_serial_setting();
    void init_download(bool init_progress = true);

    // Download rows and settings file.
    void load_download_files_settings();
    void save_download_files_settings();
    void get_download_files();
    DownloadRows download_rows() const;

    // Option-byte editor.
    void refresh_option0_info(const OptionBytes& option0);
    OptionBytes get_option0_info(quint32 chip_cfg, const OptionBytes& option0_orig) const;
    OptionBytes get_option0_default(quint32 chip_cfg, const OptionBytes& option0_orig) const;
    void refresh_option1_info(const OptionBytes& option1);
    OptionBytes get_option1_info() const;
    OptionBytes get_option1_default() const;

    // State, read by tests and by the handlers.
    const WindowController& controller() const { return *controller_; }
    bool is_downloading() const { return controller_->is_downloading(); }
    bool is_erasing() const { return controller_->is_erasing(); }
    const std::optional<QString>& current_port() const { return controller_->current_port(); }
    const std::optional<int>& current_baudrate() const { return controller_->current_baudrate(); }
    const DownloadList& current_download_files() const {
        return controller_->current_download_files();
    }
    DownloadThread* current_download_thread() const {
        return controller_->current_download_thread();
    }
    EraseThread* current_erase_thread() const { return controller_->current_erase_thread(); }
    QLabel* status_label() const { return label_statusbar_status; }
    ElidingLabel* log_label() const { return label_statusbar_log; }
    // The last download's per-image lines (jobs/image_report.h), in plan order.
    QStringList download_report() const { return controller_->view().report; }

    // Checked: every download erases and writes its images whole. Unchecked (the default): only
    // the pages the chip does not already hold.
    QMenu* menu_options = nullptr;
    QAction* action_full_write = nullptr;
    // How jobs reset the board (reset_menu.h).
    ResetMenu* reset_menu = nullptr;

public slots:
    void onclick_download_button();
    void onclick_erase_button();
    void onchange_port_combobox();
    void onchange_baud_combobox();
    void onchange_tab(int index);
    void onclick_file1_button();
    void onclick_file2_button();
    void onclick_file3_button();
    void onclick_file4_button();
    void onclick_file5_button();
    void onclick_file6_button();

    void onchange_progressbar_value(int value);
    void onchange_erase_progressbar_value(int value);
    void onerror_download_thread(const QString& error);
    void onreport_download_image(int index, const QString& line);
    void onerror_erase_thread(const QString& error);

    void onclick_option0_load_button();
    void onclick_option0_save_button();
    void onclick_option0_default_button();
    void onchange_option0_port_combobox();
    void onclick_option1_load_button();
    void onclick_option1_save_button();
    void onclick_option1_default_button();
    void onchange_option1_port_combobox();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct FileRowWidgets {
        QCheckBox* check;
        QLineEdit* file;
        QLineEdit* address;
    };
    std::array<FileRowWidgets, DOWNLOAD_ROW_COUNT> file_rows() const;
    void browse_file(int row);
    // Shows in a row's address field where its file's bytes start when the file carries its own
    // addresses (the field then can't be edited), and gives the typed address back otherwise.
    void follow_row_file(std::size_t row);
    void follow_all_row_files();
    void connect_flash_page();
    void connect_option_pages();
    // What a start reads from the widgets.
    WindowInputs flash_inputs();
    // Shows the controller's view state in the widgets.
    void render(const WindowView& view);
    // Asks whether to stop the running job so the window can close; true for yes.
    bool confirm_stop_to_close();

    // The option editor's one-click exchanges, each on a loader of its own.
    void save_option0(bool restore_defaults);
    void save_option1(bool restore_defaults);
    QString take_option_port(UartComboBox* picker);

    // Goes before the widgets: its jobs are given up and waited for first.
    std::unique_ptr<WindowController> controller_;
    QString last_file_folder; // where the last file was chosen from, for the next dialog
    // Per row: whether its file carries its own addresses, and the address the user typed, kept
    // while the field shows the file's.
    std::array<bool, DOWNLOAD_ROW_COUNT> address_from_file{};
    std::array<QString, DOWNLOAD_ROW_COUNT> typed_address;
    QLabel* label_statusbar_status = nullptr;
    ElidingLabel* label_statusbar_log = nullptr;
};
