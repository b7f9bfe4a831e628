/*
 * Runs data-driven checks on two parameter panels, one with plain rows and one with radio buttons
 * above the rows, by reading and driving the Qt widgets they expose. Each slot builds its own
 * panels, so no state passes between tests and their order does not matter. A slot ending in _data
 * fills a table, and Qt Test runs the slot of the same name once per table row, which QFETCH reads
 * by column name. Both panels share the ui::ParameterRows part, so check_rows can test either one,
 * given where its rows start.
 */
#include <QtTest>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "support/gui_helpers.h"
#include "ui/CreateParameterSettingsBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

// QFETCH and addColumn carry values through QVariant, which needs a metatype for types Qt does not
// register itself. The two declarations let an optional layout word and a validator state be table
// columns.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QValidator::State)

namespace {

// Checks the rows that both boxes build; `first_row_item` is where the rows
// begin in the box's vbox (after the toggle layout in the box with toggles).
void check_rows(const ui::ParameterRows& rows, QVBoxLayout* vbox, int n, int first_row_item) {
    // The sizes are compared first because the loop indexes all four lists up to n. A failed
    // QCOMPARE returns from this helper and so stops before an out-of-range access, but the
    // calling slot then carries on with its next statement.
    QCOMPARE(int(rows.lbl_param_list.size()), n);
    QCOMPARE(int(rows.le_list.size()), n);
    QCOMPARE(int(rows.lbl_unit_list.size()), n);
    QCOMPARE(int(rows.hbox_list.size()), n);
    // Nothing else may sit in the vbox: three plain rows give 0 + 3 = 3 items, while five rows
    // below a toggle layout give 1 + 5 = 6.
    QCOMPARE(vbox->count(), first_row_item + n);
    for (int i = 0; i < n; ++i) {
        const QString idx = QString::number(i);
        QCOMPARE(rows.lbl_param_list[i]->text(), "Parameter" + idx + ":");
        QCOMPARE(rows.le_list[i]->text(), QStringLiteral("0"));
        QCOMPARE(rows.le_list[i]->alignment(), Qt::Alignment(Qt::AlignRight));
        QCOMPARE(rows.lbl_unit_list[i]->text(), "Unit" + idx);
        // The cast yields null both for a missing validator and for one of another class, so the
        // check after it must come before the pointer is used.
        auto* validator = qobject_cast<const QRegExpValidator*>(rows.le_list[i]->validator());
        QVERIFY(validator);
        // With the field as parent, the validator is deleted together with the field it serves.
        QCOMPARE(validator->parent(), rows.le_list[i]);
        QCOMPARE(validator->regExp().pattern(), QString::fromLatin1(ui::PARAMETER_PATTERN));
        QCOMPARE(validator->regExp().caseSensitivity(), Qt::CaseSensitive);
        QCOMPARE(validator->regExp().patternSyntax(), QRegExp::RegExp);
        QHBoxLayout* row = rows.hbox_list[i];
        // The row must be nested in the vbox as the very layout kept in hbox_list, at the same
        // index, so that changing hbox_list[i] changes what is on screen.
        QCOMPARE(vbox->itemAt(first_row_item + i)->layout(), row);
        QCOMPARE(row->count(), 3);
        QCOMPARE(row->itemAt(0)->widget(), rows.lbl_param_list[i]);
        QCOMPARE(row->itemAt(1)->widget(), rows.le_list[i]);
        QCOMPARE(row->itemAt(2)->widget(), rows.lbl_unit_list[i]);
    }
    // Two fields are needed for the comparison, so boxes with no row or one row skip it.
    if (n > 1)  // one validator per field
        QVERIFY(rows.le_list[0]->validator() != rows.le_list[1]->validator());
}

}  // namespace

class TestParam : public QObject {
    Q_OBJECT

private slots:
    // The length counts characters after C++ escaping, where each double backslash is one. Every
    // part of the pattern is optional, which is why an empty field matches, while a point, once
    // typed, needs a digit after it.
    void pattern_is_the_fields_pattern() {
        const QString p = QString::fromLatin1(ui::PARAMETER_PATTERN);
        QCOMPARE(p.size(), 51);
        QCOMPARE(p, QStringLiteral("^[+-]?\\d*(\\.\\d+)?(\\s|,)?([+-]?\\d*(\\.\\d+)?(\\s|,)?)*$"));
    }

    // Each text is exactly ten characters long, counting signs, points, commas and spaces, to
    // match the count the test asks a width for.
    void field_keeps_ten_characters_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("ten digits") << "0123456789";
        QTest::newRow("sign and point") << "-123456.78";
        QTest::newRow("plus sign") << "+123456789";
        QTest::newRow("list") << "1, 2, 3, 4";
    }
    void field_keeps_ten_characters() {
        // A field at its minimum width shows a number of ten characters whole.
        QFETCH(QString, text);
        CreateParameterSettingsBox box(QStringLiteral("Setup"), 1);
        QCOMPARE(box.le_list[0]->minimumWidth(), ui::field_width_for(box.le_list[0], ui::FIELD_MIN_CHARS));
        // A child without a layout: neither a layout nor the platform's least
        // window width widens it.
        QWidget holder;
        QLineEdit field(&holder);
        field.setAlignment(Qt::AlignRight);
        field.resize(ui::field_width_for(&field, ui::FIELD_MIN_CHARS), field.sizeHint().height());
        field.setText(text);
        field.end(false);
        field.grab();  // a line edit settles its scroll when it paints
        // The cursor's x position is in widget coordinates, after scrolling. If the whole text
        // fits, the view does not scroll and the cursor travels the full text width between end
        // and home. If it does not fit, both positions are held within the visible part and their
        // distance falls short of the text's advance.
        const int end_x = field.inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
        field.home(false);
        field.grab();
        const int start_x = field.inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
        QVERIFY(end_x - start_x >= field.fontMetrics().horizontalAdvance(text));
    }

    void field_room_is_what_ten_characters_take() {
        // The room is that of ten characters of a number, not ten of the widest
        // character ("+" in many fonts), which made every field a third wider.
        QLineEdit field;
        // Subtracting the width for zero characters cancels whatever part of the width does not
        // depend on the count, leaving just the room for text.
        const int room = ui::field_width_for(&field, ui::FIELD_MIN_CHARS) - ui::field_width_for(&field, 0);
        const QFontMetricsF fm(field.font());
        int widest = 0;
        for (const QString& text : {QStringLiteral("0123456789"), QStringLiteral("+123456789"),
                                    QStringLiteral("-123456.78"), QStringLiteral("1, 2, 3, 4")})
            widest = std::max(widest, static_cast<int>(std::ceil(fm.horizontalAdvance(text))));
        // One pixel of slack allows for rounding: if the widest text measures 69.2, it is rounded
        // up to 70 and a room of up to 71 passes.
        QVERIFY2(room <= widest + 1, qPrintable(QString::number(room) + " > " + QString::number(widest)));
    }

    // Column n is the count asked for and rows the count expected, so -2 must give an empty box.
    // In the defaults row, n and title are not passed to the constructor; the title and rows
    // columns state what it must produce by itself.
    void plain_box_tree_data() {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("rows");
        QTest::newRow("defaults") << true << "Parameter Settings Box" << 5 << 5;
        QTest::newRow("three rows") << false << "Retention" << 3 << 3;
        QTest::newRow("no rows") << false << "Empty" << 0 << 0;
        QTest::newRow("negative count") << false << "Neg" << -2 << 0;
    }
    void plain_box_tree() {
        QFETCH(bool, defaults);
        QFETCH(QString, title);
        QFETCH(int, n);
        QFETCH(int, rows);
        auto box = defaults ? std::make_unique<CreateParameterSettingsBox>()
                            : std::make_unique<CreateParameterSettingsBox>(title, n);
        QCOMPARE(box->groupbox->title(), title);
        QCOMPARE(box->groupbox->layout(), box->vbox);
        check_rows(*box, box->vbox, rows, 0);
        // The search goes through all descendants, so a button nested deeper in the box would be
        // found too.
        QVERIFY(box->groupbox->findChildren<QRadioButton*>().isEmpty());
    }

    // Only the exact lower-case word "vertical" stacks the buttons. "Vertical", another word or an
    // empty optional all give a horizontal layout. Negative counts are expected to act as zero,
    // for rows and buttons alike.
    void toggle_box_tree_data() {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<std::optional<QString>>("layout");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("buttons");
        const std::optional<QString> none;
        QTest::newRow("defaults") << true << 5 << 2 << none << false << 5 << 2;
        QTest::newRow("vertical") << false << 5 << 3 << std::optional<QString>("vertical") << true << 5 << 3;
        QTest::newRow("Vertical") << false << 4 << 2 << std::optional<QString>("Vertical") << false << 4 << 2;
        QTest::newRow("horizontal") << false << 4 << 2 << std::optional<QString>("horizontal") << false << 4 << 2;
        QTest::newRow("other word") << false << 1 << 1 << std::optional<QString>("grid") << false << 1 << 1;
        QTest::newRow("nothing") << false << 0 << 0 << none << false << 0 << 0;
        QTest::newRow("negative counts") << false << -1 << -3 << none << false << 0 << 0;
    }
    void toggle_box_tree() {
        QFETCH(bool, defaults);
        QFETCH(int, n);
        QFETCH(int, toggles);
        QFETCH(std::optional<QString>, layout);
        QFETCH(bool, vertical);
        QFETCH(int, rows);
        QFETCH(int, buttons);
        auto box = defaults ? std::make_unique<CreateParameterSettingsBoxWithToggle>()
                            : std::make_unique<CreateParameterSettingsBoxWithToggle>("Drain bias setup", n,
                                                                                     toggles, layout);
        QCOMPARE(box->groupbox->title(), defaults ? QString("Parameter Settings Box") : QString("Drain bias setup"));
        // The word is kept as given, even when it is not recognised: "grid" stays "grid" although
        // the layout is horizontal.
        QCOMPARE(box->rbtn_layout, layout);
        QCOMPARE(box->groupbox->layout(), box->vbox);
        // Despite its name, hbox_toggle may point to a vertical layout. The two layout classes are
        // siblings, so at most one of these casts can succeed.
        QCOMPARE(bool(qobject_cast<QVBoxLayout*>(box->hbox_toggle)), vertical);
        QCOMPARE(bool(qobject_cast<QHBoxLayout*>(box->hbox_toggle)), !vertical);
        QCOMPARE(box->vbox->itemAt(0)->layout(), box->hbox_toggle);  // buttons above the rows
        QCOMPARE(int(box->rbtn_list.size()), buttons);
        QCOMPARE(box->hbox_toggle->count(), buttons);
        for (int i = 0; i < buttons; ++i) {
            QCOMPARE(box->rbtn_list[i]->text(), "Item" + QString::number(i));
            QVERIFY(!box->rbtn_list[i]->isChecked());
            QCOMPARE(box->hbox_toggle->itemAt(i)->widget(), box->rbtn_list[i]);
            // Adding a widget to a nested layout makes it a child of the widget that owns the
            // outermost layout, here the group box.
            QCOMPARE(box->rbtn_list[i]->parentWidget(), box->groupbox);
        }
        // Rows start at item 1 because the toggle layout holds item 0, even when it has no
        // buttons.
        check_rows(*box, box->vbox, rows, 1);
    }

    // What the validator says of a whole text: complete, may still become one, refused.
    void validator_states_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QValidator::State>("state");
        const auto ok = QValidator::Acceptable;
        const auto mid = QValidator::Intermediate;
        const auto bad = QValidator::Invalid;
        // The repeated group explains the odd members of this list. "1-2" reads as "1" then "-2",
        // "1.2.3" as "1.2" then ".3", and "1,,2" as "1,", a group holding just a comma, then "2".
        for (const char* s : {"0", "-1", "-0.5", "+.5", "0.05", ".5", "1,2,3", "1, 2", "1, 2, 3", "1 2 3",
                              "0.1 1.0 5.0", "", "-", "+-", "1-2", "1.2.3", "1,,2"})
            QTest::newRow(s[0] ? s : "empty") << QString(s) << ok;
        // A trailing point is a valid beginning, since a digit may still follow, but not a
        // complete match.
        QTest::newRow("1.") << "1." << mid;
        QTest::newRow("2.") << "2." << mid;
        // No further typing could turn these into a match, which is what separates them from "1.".
        for (const char* s : {"1e3", "1e", "abc", "1;2", ";", "1..", "1.a", "x"})
            QTest::newRow(s) << QString(s) << bad;
    }
    void validator_states() {
        QFETCH(QString, text);
        QFETCH(QValidator::State, state);
        CreateParameterSettingsBox box("t", 1);
        QString input = text;
        // validate takes both arguments by non-const reference, so it needs named variables, with
        // the cursor placed at the end as after typing.
        int pos = input.size();
        QCOMPARE(box.le_list[0]->validator()->validate(input, pos), state);
    }

    // Keystrokes that would make the text impossible are dropped one by one.
    void typing_data() {
        // For "1e3" the field holds "1", refuses "1e", then takes the 3 and shows "13". For "1..5"
        // the text "1." is let through as unfinished, the second point is refused, and "1.5"
        // results.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("exponent") << "1e3" << "13";
        QTest::newRow("letters") << "abc" << "";
        QTest::newRow("semicolon") << "1;2" << "12";
        QTest::newRow("double point") << "1..5" << "1.5";
        QTest::newRow("negative") << "-0.5" << "-0.5";
        QTest::newRow("comma list") << "1, 2" << "1, 2";
        QTest::newRow("small") << "0.05" << "0.05";
        QTest::newRow("unfinished point") << "2." << "2.";
    }
    void typing() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        CreateParameterSettingsBoxWithToggle box("t", 1, 1);
        QLineEdit* field = box.le_list[0];
        // The field starts with "0", which would otherwise stand in front of the typed text.
        field->clear();
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), shown);
    }

    void set_item_get_value_and_show_only_name() {
        CreateParameterSettingsBox box("t", 3);
        // isVisible is false for a child of a hidden parent, so without this the visibility check
        // on the name label further down would fail.
        box.groupbox->show();
        box.set_item(1, "Vds step", "0.05", "V");
        QCOMPARE(box.lbl_param_list[1]->text(), QStringLiteral("Vds step"));
        QCOMPARE(box.lbl_unit_list[1]->text(), QStringLiteral("V"));
        QCOMPARE(box.get_value(1), QStringLiteral("0.05"));
        // Text set by program is not validated.
        box.set_item(0, "n", "abc;", "u");
        QCOMPARE(box.get_value(0), QStringLiteral("abc;"));

        box.show_only_name(2);
        // The field and unit leave the row's layout and are hidden, but stay in their lists. That
        // keeps indexes aligned and lets set_item and get_value go on working for the row, as the
        // last lines check.
        QCOMPARE(box.hbox_list[2]->count(), 1);
        QCOMPARE(box.hbox_list[2]->itemAt(0)->widget(), box.lbl_param_list[2]);
        QVERIFY(box.lbl_param_list[2]->isVisible());
        QVERIFY(!box.le_list[2]->isVisible());
        QVERIFY(!box.lbl_unit_list[2]->isVisible());
        QCOMPARE(int(box.le_list.size()), 3);
        box.set_item(2, "Mode", "7", "s");
        QCOMPARE(box.get_value(2), QStringLiteral("7"));
        QCOMPARE(box.lbl_param_list[2]->text(), QStringLiteral("Mode"));
    }

    // With three rows and three buttons the valid indexes are 0 to 2, so 3 is the first one past
    // the end.
    void bad_indexes_change_nothing_data() {
        QTest::addColumn<bool>("toggle_box");
        QTest::addColumn<int>("index");
        QTest::newRow("plain, index = rows") << false << 3;
        QTest::newRow("plain, negative") << false << -1;
        QTest::newRow("toggles, index = rows") << true << 3;
        QTest::newRow("toggles, far") << true << 100;
    }
    void bad_indexes_change_nothing() {
        QFETCH(bool, toggle_box);
        QFETCH(int, index);
        CreateParameterSettingsBox plain("t", 3);
        CreateParameterSettingsBoxWithToggle toggles("t", 3, 3);
        // The two box types share only a base, so one branch is cast to it to give the conditional
        // a common type.
        ui::ParameterRows* rows = toggle_box ? static_cast<ui::ParameterRows*>(&toggles) : &plain;
        QVERIFY_EXCEPTION_THROWN(rows->set_item(index, "x", "1", "y"), std::out_of_range);
        QVERIFY_EXCEPTION_THROWN(rows->get_value(index), std::out_of_range);
        QVERIFY_EXCEPTION_THROWN(rows->show_only_name(index), std::out_of_range);
        if (toggle_box)
            QVERIFY_EXCEPTION_THROWN(toggles.set_toggle_item(index, "x", true), std::out_of_range);
        // All the calls above have thrown by now. Each row and button must still show its initial
        // text and state, so an index has to be checked before anything is changed.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows->lbl_param_list[i]->text(), "Parameter" + QString::number(i) + ":");
            QCOMPARE(rows->le_list[i]->text(), QStringLiteral("0"));
            QCOMPARE(rows->lbl_unit_list[i]->text(), "Unit" + QString::number(i));
            QCOMPARE(rows->hbox_list[i]->count(), 3);
            if (toggle_box) {
                QCOMPARE(toggles.rbtn_list[i]->text(), "Item" + QString::number(i));
                QVERIFY(!toggles.rbtn_list[i]->isChecked());
            }
        }
    }

    // Exclusivity is tested with two boxes alive at once, so that a choice leaking from one group
    // into the other would show.
    void toggles_are_exclusive_per_box() {
        CreateParameterSettingsBoxWithToggle box("Drain bias setup", 5, 3, QString("vertical"));
        CreateParameterSettingsBoxWithToggle other("Gate", 2, 2);
        box.set_toggle_item(0, "Single sweep", true);
        box.set_toggle_item(1, "Double sweep", false);
        box.set_toggle_item(2, "Cycle sweep", false);
        other.set_toggle_item(1, "B", true);
        QCOMPARE(box.rbtn_list[1]->text(), QStringLiteral("Double sweep"));
        QVERIFY(box.rbtn_list[0]->isChecked());
        // The button that is on cannot be switched off by program.
        box.set_toggle_item(0, "Single sweep", false);
        QVERIFY(box.rbtn_list[0]->isChecked());
        // Turning another button on is what releases the first one.
        box.set_toggle_item(1, "Double sweep", true);
        QVERIFY(!box.rbtn_list[0]->isChecked());
        QVERIFY(box.rbtn_list[1]->isChecked());
        QVERIFY(!box.rbtn_list[2]->isChecked());
        // The other box kept its own choice.
        QVERIFY(other.rbtn_list[1]->isChecked());
        QVERIFY(!other.rbtn_list[0]->isChecked());

        // A lone radio button has no sibling to be exclusive with, so here, unlike in the box
        // above, switching it off takes effect. The box also has no rows, which must not hinder
        // its button.
        CreateParameterSettingsBoxWithToggle single("One", 0, 1);
        single.set_toggle_item(0, "Only", true);
        single.set_toggle_item(0, "Only", false);
        QVERIFY(!single.rbtn_list[0]->isChecked());
    }

    // An "&" in a box title or a button text shows as itself and makes no shortcut.
    void ampersands_show_as_written_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("between words") << "Read & train setup";
        QTest::newRow("two in a row") << "A && B";
        QTest::newRow("first") << "&Go";
        QTest::newRow("last") << "Go&";
        QTest::newRow("none") << "Drain bias setup";
    }
    void ampersands_show_as_written() {
        QFETCH(QString, text);
        CreateParameterSettingsBox plain(text, 1);
        CreateParameterSettingsBoxWithToggle toggles(text, 1, 2);
        toggles.set_toggle_item(1, text, true);
        // The stored text may differ from the given one, because Qt reads a single "&" as a
        // shortcut marker and "&&" as a literal one. "&Go" stored unchanged would yield a shortcut
        // on G. Titles come in through the constructors and the button text through
        // set_toggle_item, so both paths are covered.
        for (const QString& raw : {plain.groupbox->title(), toggles.groupbox->title(), toggles.rbtn_list[1]->text()}) {
            QCOMPARE(gui::shown_text(raw), text);
            QVERIFY(QKeySequence::mnemonic(raw).isEmpty());
        }
    }

    void box_outlives_or_precedes_its_window() {
        // The window may delete the group box first; the panel must not delete it again.
        auto box = std::make_unique<CreateParameterSettingsBox>("t", 2);
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Adding the group box to the window's layout makes the window its parent, so two owners
        // now have a claim on it.
        layout->addWidget(box->groupbox);
        window.reset();
        box.reset();
        // And a panel that goes first takes its box along.
        auto window2 = std::make_unique<QWidget>();
        auto box2 = std::make_unique<CreateParameterSettingsBoxWithToggle>("t", 2, 2);
        (new QVBoxLayout(window2.get()))->addWidget(box2->groupbox);
        // QPointer turns null when its object is destroyed. The window is still alive at that
        // point, so a null pointer shows that the panel itself deleted the group box.
        QPointer<QGroupBox> gb = box2->groupbox;
        box2.reset();
        QVERIFY(gb.isNull());
    }
};

// Widgets need an application object before they are built; this macro creates it and then runs
// the slots of the class.
QTEST_MAIN(TestParam)
#include "test_param.moc"
