#pragma once
// The data-settings panel: the folder of the data files, the typed file name, the
// file-name rules and the CSV writer.

#include <QByteArray>
#include <QChar>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// A saved file's path as the program shows it (log, boxes): the folder, one
// separator, the file name. A folder that already ends in "/" or in `separator`
// (a root such as "C:/" or "/") gets none added. The file itself is opened through
// QDir; this is only its text.
QString shown_file_path(const QString& folder, const QString& file_name, QChar separator);
// The same with this system's separator: "\\" on Windows, "/" elsewhere (where a
// backslash is a character of a file name).
QString shown_file_path(const QString& folder, const QString& file_name);

// A file that appears under its name only once it is complete: the bytes go to a
// temporary file in the same folder, which commit() renames into place. Whatever
// fails (open, a write, the commit), nothing is left under the name and no
// temporary file stays behind; reason() then says why, in the system's words.
class WholeFile {
public:
    explicit WholeFile(const QString& path);
    bool open();
    // Writes all of it, or fails.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    bool commit();
    QString reason() const { return reason_; }

private:
    bool failed();
    // Empty when the written bytes reached the disk, else the system's reason.
    QString flush_to_disk();

    QSaveFile file_;
    QString reason_;
};

class CreateDataSettingsBox {
public:
    CreateDataSettingsBox();
    ~CreateDataSettingsBox();
    CreateDataSettingsBox(const CreateDataSettingsBox&) = delete;
    CreateDataSettingsBox& operator=(const CreateDataSettingsBox&) = delete;

    // Slot of "Select folder": a folder chosen in the dialog becomes root.dirName.
    void select_folder();
    // The name (no folder, no extension) under which a new data file and its picture
    // can be written in folderpath without replacing anything: filename, else
    // filename(1), filename(2), ... A name is taken when name.csv or name.jpg exists.
    QString file_name_check(const QString& folderpath, const QString& filename) const;
    // Tests the text of le_filename: true, or throws ValueError("Invalid filename.").
    bool is_valid_filename() const;
    // Writes the header line and one line per row ("%.6E" values joined by ",", LF ends)
    // into root.dirName under a free name, stored in newfilename first. Creates the folder
    // when missing. Every failure is thrown (std::runtime_error with the reason).
    void save_recording(const std::vector<std::vector<double>>& data, const QString& header);
    // The same for a row-major table: rows x columns values starting at values.
    void save_recording(const double* values, std::size_t rows, std::size_t columns, const QString& header);
    // The same into `folder` instead of root.dirName (which stays as it is), under the
    // same name rules: where the rows go when the data folder cannot take them.
    void save_recording_to(const QString& folder, const double* values, std::size_t rows, std::size_t columns,
                           const QString& header);

    QGroupBox* groupbox = nullptr;
    QVBoxLayout* vbox_settings = nullptr;
    QHBoxLayout* hbox_settings_subbox_folder = nullptr;
    QHBoxLayout* hbox_settings_subbox_filename = nullptr;
    QLabel* lbl_location = nullptr;
    QLineEdit* le_location = nullptr;
    QPushButton* btn_location = nullptr;
    QLabel* lbl_filename = nullptr;
    QLineEdit* le_filename = nullptr;

    // The save folder; only the folder dialog changes it.
    struct Root {
        QString dirName;
    } root;
    // Name without extension that the last save used; empty before the first save.
    QString newfilename;

    // The folder dialog (parent, caption, start folder) -> chosen folder or empty when
    // cancelled. Qt's existing-folder dialog by default; tests put their answer here.
    using FolderDialog = std::function<QString(QWidget*, const QString&, const QString&)>;
    FolderDialog folder_dialog;

private:
    template <typename RowWriter>
    void write_csv(const QString& folder, std::size_t rows, const QString& header, RowWriter&& write_row);

    QPointer<QGroupBox> owned_box_;
    QMetaObject::Connection folder_connection_;
};
