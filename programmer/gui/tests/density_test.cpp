// The fixed layout reads correctly at the common display densities: 96, 120 and 144 dpi (desktop
// scaling of 100 %, 125 % and 150 %). At each, every widget's fixed text is measured with the font
// metrics the window really uses and compared with the room its geometry leaves for text, and
// every widget in a group box must lie inside the box's frame.
//
// A process meets one display, so each density runs in a child, this executable started with
// --check-layout, on the offscreen platform with QT_FONT_DPI set to the density (the same logical
// density an X server announces through -dpi or Xft.dpi). The child starts up as the program
// does and prints one line per text that does not fit, then the density it saw.

#include "KelvoProgrammer.h"
#include "demo/demo_port.h"
#include "display_setup.h"
#include "serial/PortFactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const char* const CHILD_FLAG = "--check-layout";
constexpr int BOUND_MS = 60000;

// ---- the child ----

int misfits = 0;
int checked = 0;

void check(const QWidget* w, const QString& text, const QRect& room) {
    ++checked;
    const QFontMetrics fm = w->fontMetrics();
    const int need_w = fm.horizontalAdvance(text);
    const int need_h = fm.height();
    if (need_w > room.width() || need_h > room.height()) {
        ++misfits;
        std::printf("misfit %s \"%s\": needs %dx%d, has %dx%d\n", qPrintable(w->objectName()),
                    qPrintable(text), need_w, need_h, room.width(), room.height());
    }
}

// The room a label leaves for its text: its contents less margin and indent.
QRect label_room(const QLabel* label) {
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                -label->margin());
    if (label->indent() > 0)
        room.setWidth(room.width() - label->indent());
    return room;
}

void check_label(const QLabel* label) {
    if (!label->text().isEmpty())
        check(label, label->text(), label_room(label));
}

void check_button(const QAbstractButton* button) {
    if (button->text().isEmpty())
        return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle::SubElement contents = qobject_cast<const QPushButton*>(button)
                                            ? QStyle::SE_PushButtonContents
                                            : QStyle::SE_CheckBoxContents;
    check(button, button->text(), button->style()->subElementRect(contents, &option, button));
}

void check_group_box(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The style sizes the title's rect to the text; what must hold is that it lies in the box.
    check(box, box->title(), label.intersected(box->rect()));
}

void check_line_edit(const QLineEdit* edit) {
    if (edit->text().isEmpty())
        return;
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    room = room.marginsRemoved(margins);
    const int text_margin = 2; // QLineEdit's own space on each side of its text
    room.adjust(text_margin, 0, -text_margin, 0);
    check(edit, edit->text(), room);
}

void check_combo_box(const QComboBox* combo, const QStringList& extra_items) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    QStringList items = extra_items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    for (const QString& item : items)
        check(combo, item, field);
}

// A widget in a group box lies inside the box's frame, clear of its border lines.
void check_inside_group(const QWidget* w) {
    const auto box = qobject_cast<const QGroupBox*>(w->parentWidget());
    if (!box)
        return;
    ++checked;
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect frame =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
    const int border = option.lineWidth;
    const QRect inside = frame.adjusted(border, border, -border, -border);
    if (!inside.contains(w->geometry())) {
        ++misfits;
        const QRect g = w->geometry();
        std::printf("misplaced %s: x %d..%d, y %d..%d; inside %s: x %d..%d, y %d..%d\n",
                    qPrintable(w->objectName()), g.left(), g.right(), g.top(), g.bottom(),
                    qPrintable(box->objectName()), inside.left(), inside.right(), inside.top(),
                    inside.bottom());
    }
}

// The bar's own text, at its widest ("100%"), fits where the style puts it.
void check_progress_bar(const QProgressBar* bar) {
    QStyleOptionProgressBar option;
    option.initFrom(bar);
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.progress = bar->maximum();
    option.text = QStringLiteral("100%");
    option.textVisible = bar->isTextVisible();
    option.textAlignment = bar->alignment();
    const QRect label = bar->style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, bar);
    check(bar, option.text, label.intersected(bar->rect()));
}

int run_child(int argc, char** argv) {
    prepare_display_scaling();
    QApplication app(argc, argv);
    apply_layout_font();
    KelvoProgrammer window;
    window.setFixedSize(500, 600);
    window.show();
    QCoreApplication::processEvents();

    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (w->parentWidget() == window.statusBar())
            continue; // laid out by the status bar, texts of any length (elided)
        check_inside_group(w);
        if (auto bar = qobject_cast<const QProgressBar*>(w))
            check_progress_bar(bar);
        else if (auto label = qobject_cast<const QLabel*>(w))
            check_label(label);
        else if (auto button = qobject_cast<const QAbstractButton*>(w))
            check_button(button);
        else if (auto box = qobject_cast<const QGroupBox*>(w))
            check_group_box(box);
        else if (auto edit = qobject_cast<const QLineEdit*>(w))
            check_line_edit(edit);
        else if (auto combo = qobject_cast<const QComboBox*>(w))
            // The port box lists ports; the demo port's name is one the program chooses. (The
            // option pages' narrower boxes are out of the user's reach: start-up removes them.)
            check_combo_box(combo, w->objectName() == QLatin1String("portComboBox")
                                       ? QStringList{demo_port_name()}
                                       : QStringList{});
    }
    const qreal density = window.logicalDpiY() * window.devicePixelRatioF();
    std::printf("checked %d texts, %d misfits, density %.0f\n", checked, misfits, density);
    return 0;
}

// ---- the test's side ----

class Density : public testing::TestWithParam<int> {};

TEST_P(Density, EveryFixedTextFitsItsWidget) {
    const int dpi = GetParam();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(CHILD_FLAG)});
    ASSERT_TRUE(child.waitForFinished(BOUND_MS)) << "the layout check never ended";
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("misfit "))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(" 0 misfits, density %1\n").arg(dpi)))
        << "the child did not see a display of " << dpi << " dpi: " << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("checked 0 texts"))) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Dpi, Density, testing::Values(96, 120, 144));

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], CHILD_FLAG) == 0) {
        int qt_argc = 1;
        return run_child(qt_argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
