#pragma once
// Small helpers shared by the panels: the parameter rows both parameter boxes
// build, and the ownership rule every panel follows for its group box.

#include <QPointer>
#include <QRegExp>
#include <QString>
#include <vector>

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ui {

// What a parameter field lets the user type: decimal numbers (optional sign, no
// exponent) separated by one blank or one comma.
extern const char* const PARAMETER_PATTERN;

// The pattern as a QRegExp (default syntax, case sensitive). QRegExp is kept on
// purpose: its validator stays linear on long input.
QRegExp parameter_regexp();

// The rows of a parameter box and what both parameter boxes do with them; entry i
// of each list belongs to row i. An index outside the rows throws
// std::out_of_range before anything changes.
struct ParameterRows {
    std::vector<QLabel*> lbl_param_list;
    std::vector<QLineEdit*> le_list;
    std::vector<QLabel*> lbl_unit_list;
    std::vector<QHBoxLayout*> hbox_list;

    // Name, value text and unit of one row; the value is not validated.
    void set_item(int index, const QString& name, const QString& value, const QString& unit);
    // The field's text as it stands, also for a row shown by name only.
    QString get_value(int index) const;
    // Takes the field and unit of the row out of its layout and hides them, for good.
    void show_only_name(int index);
};

// Every parameter field shows at least this many characters.
constexpr int FIELD_MIN_CHARS = 10;

// The width at which `field` shows a number of `chars` characters whole: digits,
// and a sign, point or separator in one of the places, frame included.
int field_width_for(const QLineEdit* field, int chars);

// Builds `count` rows ("Parameter<i>:", a right-aligned "0" field with its own
// validator on `rx` and room for FIELD_MIN_CHARS characters, "Unit<i>") and adds
// each row's layout to `vbox`.
void build_parameter_rows(QVBoxLayout* vbox, int count, const QRegExp& rx, ParameterRows& rows);

// "prefix" + i in decimal.
QString numbered(const char* prefix, int i);

// A panel owns its group box until a parent window takes it over: deleting the
// panel deletes the box, unless the window has already deleted it.
class GroupBoxOwner {
public:
    GroupBoxOwner() = default;
    ~GroupBoxOwner();
    void own(QGroupBox* box) { box_ = box; }
    GroupBoxOwner(const GroupBoxOwner&) = delete;
    GroupBoxOwner& operator=(const GroupBoxOwner&) = delete;

private:
    QPointer<QGroupBox> box_;
};

}  // namespace ui
