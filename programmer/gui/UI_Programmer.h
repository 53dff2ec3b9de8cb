/*
 * Holds plain public pointers to the widgets of one window, all assigned by setupUi, which runs
 * the private page builders and then retranslateUi. The members have no initial values, so nothing
 * may read them, or call retranslateUi, before setupUi has run. They are listed in the order the
 * widgets are created, which is also the focus order. Qt's parent tree deletes the widgets, so the
 * pointers dangle once the window is gone.
 */
#pragma once
// The main window's widget tree: every widget at its fixed place, with its object name as the
// member name. Behaviour lives in KelvoProgrammer; this class only builds and labels.

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QWidget>

// Pointers need only this declaration. Code that calls anything through them has to include
// UartComboBox.h itself.
class UartComboBox;

// Neither a widget nor a QObject: the window to fill is passed in. A copy of this object would
// point to the same widgets, not to new ones.
class Ui_MainWindow {
public:
    QWidget* centralwidget;
    // Has to exist before the page builders run, since each ends by adding its page here.
    QTabWidget* tabWidget;

    // Flash page
    QWidget* tab_flash;
    QGroupBox* groupBox;
    // This picker and the ones on the two option pages are separate widgets; nothing in this class
    // keeps their selections in step.
    UartComboBox* portComboBox;
    QLabel* label;
    QLabel* label_2;
    QComboBox* baudComboBox;
    QGroupBox* groupBox_2;
    QPushButton* pushButton_file1;
    QLabel* label_3;
    QCheckBox* checkBox_file1;
    QLineEdit* lineEdit_file1;
    // Disabled and filled with a fixed text, whereas the address fields of rows 2 to 6 start empty
    // and editable.
    QLineEdit* lineEdit_addr1;
    QPushButton* pushButton_file2;
    QCheckBox* checkBox_file2;
    QLineEdit* lineEdit_file2;
    QLabel* label_4;
    QLineEdit* lineEdit_addr2;
    QPushButton* pushButton_file3;
    QCheckBox* checkBox_file3;
    QLineEdit* lineEdit_file3;
    QLabel* label_5;
    QLineEdit* lineEdit_addr3;
    QLabel* label_6;
    QLineEdit* lineEdit_file4;
    QLineEdit* lineEdit_addr4;
    QPushButton* pushButton_file4;
    QCheckBox* checkBox_file4;
    QLabel* label_24;
    QLineEdit* lineEdit_file5;
    QLineEdit* lineEdit_addr5;
    QPushButton* pushButton_file5;
    QCheckBox* checkBox_file5;
    QLabel* label_25;
    QLineEdit* lineEdit_file6;
    QLineEdit* lineEdit_addr6;
    QPushButton* pushButton_file6;
    QCheckBox* checkBox_file6;
    QGroupBox* groupBox_3;
    QPushButton* downloadButton;
    QProgressBar* progressBar;
    QPushButton* pushButton_erase;

    // Option0 page
    QWidget* tab_option0;
    QLabel* label_7;
    QLineEdit* lineEdit_option0_value;
    QGroupBox* groupBox_4;
    QLineEdit* lineEdit_option0_exeo1start;
    QLabel* label_9;
    QComboBox* comboBox_option0_useflashboot0;
    QLabel* label_10;
    QComboBox* comboBox_option0_flashboot0;
    QLabel* label_11;
    QComboBox* comboBox_option0_flashboot1;
    QLabel* label_12;
    QComboBox* comboBox_option0_sysramreset;
    QLabel* label_13;
    QComboBox* comboBox_option0_exeokeep;
    QLabel* label_14;
    // The only combo box built with three items; its index 0 to 2 equals the number shown.
    QComboBox* comboBox_option0_debuglevel;
    QLabel* label_15;
    QLabel* label_16;
    QLineEdit* lineEdit_option0_exeo1end;
    QLabel* label_17;
    QLineEdit* lineEdit_option0_exeo2start;
    QLabel* label_18;
    QLineEdit* lineEdit_option0_exeo2end;
    QLabel* label_19;
    QLineEdit* lineEdit_option0_wp1start;
    QLabel* label_20;
    QLineEdit* lineEdit_option0_wp1end;
    QPushButton* pushButton_option0_load;
    QPushButton* pushButton_option0_save;
    QGroupBox* groupBox_5;
    UartComboBox* comboBox_option0_port;
    QLabel* label_23;
    QPushButton* pushButton_option0_default;

    // Option1 page
    QWidget* tab_option1;
    QLineEdit* lineEdit_option1_value;
    QLabel* label_26;
    QGroupBox* groupBox_6;
    UartComboBox* comboBox_option1_port;
    QLabel* label_27;
    QPushButton* pushButton_option1_load;
    QPushButton* pushButton_option1_save;
    QGroupBox* groupBox_7;
    QLineEdit* lineEdit_option1_flash_hide_start;
    QComboBox* comboBox_option1_flash_hide_enable;
    QComboBox* comboBox_option1_sysram_hide_enable;
    QLineEdit* lineEdit_option1_sysram_hide_start;
    QLineEdit* lineEdit_option1_flash_sec_start;
    QLineEdit* lineEdit_option1_flash_sec_end;
    QLineEdit* lineEdit_option1_sysram_sec_start;
    QLineEdit* lineEdit_option1_sysram_sec_end;
    QLineEdit* lineEdit_option1_retram_sec_start;
    QLineEdit* lineEdit_option1_retram_sec_end;
    QLabel* label_28;
    QLabel* label_35;
    QLabel* label_29;
    QLabel* label_36;
    QLabel* label_37;
    QLabel* label_38;
    QLabel* label_39;
    QLabel* label_40;
    QLabel* label_41;
    QLabel* label_42;
    QPushButton* pushButton_option1_default;

    QMenuBar* menubar;
    QStatusBar* statusbar;

    void setupUi(QMainWindow* MainWindow);
    // Safe to repeat after setupUi; user entries other than the text of lineEdit_addr1 are kept.
    void retranslateUi(QMainWindow* MainWindow);

private:
    // The builders append their tabs, so the order in which setupUi calls them decides the tab
    // indexes.
    void setup_flash_page();
    void setup_option0_page();
    void setup_option1_page();
};

namespace Ui {
// Adds no members; it only makes the class available as Ui::MainWindow, which leaves the plain
// name MainWindow free outside the namespace.
class MainWindow : public Ui_MainWindow {};
} // namespace Ui
