#include "ui/CreateDataSettingsBox.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#include "platform/platform.h"
#include "text/text.h"
#include "text/value_error.h"

namespace {

const char* const kInvalidFilename = "Invalid filename.";

// Rows are gathered into chunks of about this size before each write.
constexpr std::size_t kChunkBytes = 1 << 20;

// The suffix is appended, not swapped: "run.1" becomes "run.1.csv". filePath returns an absolute
// name without the folder, but the slashes and colon refused by is_valid_filename rule such names
// out.
QString csv_path(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name + QStringLiteral(".csv"));
}

QString picture_path(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name + QStringLiteral(".jpg"));
}

// Anything at the path counts as taken, a dangling link included.
bool entry_exists(const QString& path) {
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone; isSymLink() looks at the link
    // itself.
    return info.exists() || info.isSymLink();
}

std::filesystem::path fs_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    // encodeName gives the same bytes QFile uses, so the folder created through std::filesystem is
    // the one the file is later opened in.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

[[noreturn]] void fail(const QString& what, const QString& reason) {
    // toStdString produces UTF-8, so code that displays what() has to decode it as UTF-8.
    throw std::runtime_error((what + QStringLiteral(": ") + reason).toStdString());
}

void make_folder(const QString& folder) {
    std::error_code ec;
    std::filesystem::create_directories(fs_path(folder), ec);
    if (ec) fail(QStringLiteral("Cannot create the folder ") + folder, QString::fromStdString(ec.message()));
    // Covers the case where the call reports no error although the path is an existing file.
    if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("Cannot create the folder ") + folder, QStringLiteral("a file has that name"));
}

// Expects an upper-case name without extension. COM1 to COM9 and LPT1 to LPT9 match; COM0 fails
// the digit range and COM10 the length test.
bool is_reserved_device_name(const QString& upper) {
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (plain.contains(upper)) return true;
    if (upper.size() != 4) return false;
    const QChar digit = upper.at(3);
    return (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))) &&
           digit >= QLatin1Char('1') && digit <= QLatin1Char('9');
}

}  // namespace

QString shown_file_path(const QString& folder, const QString& file_name, QChar separator) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(separator)) return folder + file_name;
    return folder + separator + file_name;
}

QString shown_file_path(const QString& folder, const QString& file_name) {
    return shown_file_path(folder, file_name, QDir::separator());
}

WholeFile::WholeFile(const QString& path) : file_(path) {
    // Never write straight into the final file: a cut-off copy must not carry the name.
    file_.setDirectWriteFallback(false);
}

bool WholeFile::open() {
    // Unbuffered: every write reaches the system at once, so its failure is seen
    // at that write, with its reason.
    if (file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return true;
    return failed();
}

bool WholeFile::write(const char* data, qint64 size) {
    while (size > 0) {
        // A short write (the disk filled up part of the way) reports no error; the
        // next one, which writes nothing, brings the system's reason.
        const qint64 written = file_.write(data, size);
        if (written <= 0) return failed();
        data += written;
        size -= written;
    }
    return true;
}

bool WholeFile::commit() {
    // A network share or a quota may report a full disk only when the data goes
    // out to it, and QSaveFile's own flush to disk ignores its result: flush here,
    // so that such a failure leaves nothing under the name either.
    const QString flush_error = flush_to_disk();
    if (!flush_error.isEmpty()) {
        reason_ = flush_error;
        file_.cancelWriting();
        file_.commit();
        return false;
    }
    if (file_.commit()) return true;
    return failed();
}

QString WholeFile::flush_to_disk() {
    const int fd = file_.handle();
    if (fd < 0) return QString();
#if defined(Q_OS_WIN)
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || FlushFileBuffers(h)) return QString();
    return qt_error_string(static_cast<int>(GetLastError()));
#else
    if (::fsync(fd) == 0) return QString();
    const int e = errno;
    // A file system that cannot flush has nothing held back to lose.
    if (e == EINVAL || e == ENOTSUP || e == EROFS) return QString();
    return qt_error_string(e);
#endif
}

bool WholeFile::failed() {
    reason_ = file_.error() != QFileDevice::NoError && !file_.errorString().isEmpty()
                  ? file_.errorString()
                  : QStringLiteral("the system wrote nothing and gave no reason");
    // The temporary file goes now, not when the writer is dropped.
    file_.cancelWriting();
    if (file_.isOpen()) file_.commit();
    return false;
}

CreateDataSettingsBox::CreateDataSettingsBox() {
    groupbox = new QGroupBox(QStringLiteral("Data location and filename"));
    owned_box_ = groupbox;
    vbox_settings = new QVBoxLayout();
    hbox_settings_subbox_folder = new QHBoxLayout();
    hbox_settings_subbox_filename = new QHBoxLayout();

    const QString folder = platform::default_data_folder();
    lbl_location = new QLabel(QStringLiteral("Location:"));
    le_location = new QLineEdit(folder);
    btn_location = new QPushButton(QStringLiteral("Select folder"));
    lbl_filename = new QLabel(QStringLiteral("Filename:"));
    le_filename = new QLineEdit(QStringLiteral("noname"));

    vbox_settings->addLayout(hbox_settings_subbox_folder);
    vbox_settings->addLayout(hbox_settings_subbox_filename);
    hbox_settings_subbox_folder->addWidget(lbl_location);
    hbox_settings_subbox_folder->addWidget(le_location);
    hbox_settings_subbox_folder->addWidget(btn_location);
    hbox_settings_subbox_filename->addWidget(lbl_filename);
    hbox_settings_subbox_filename->addWidget(le_filename);
    groupbox->setLayout(vbox_settings);

    // The button is the context: the connection goes with the widget.
    folder_connection_ = QObject::connect(btn_location, &QPushButton::clicked, btn_location, [this] { select_folder(); });

    // select_folder opens the dialog only through this callable. A replacement has to return an
    // empty string for a cancelled choice, as getExistingDirectory does.
    folder_dialog = [](QWidget* parent, const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, caption, start);
    };
    root.dirName = folder;
}

CreateDataSettingsBox::~CreateDataSettingsBox() {
    // The box was already destroyed elsewhere, and the button and its connection went with it.
    if (!owned_box_) return;
    // The button's handler refers to this panel, which is going away.
    QObject::disconnect(folder_connection_);
    // A group box placed in a window belongs to the window; a loose one is ours.
    if (!owned_box_->parent()) delete owned_box_.data();
}

void CreateDataSettingsBox::select_folder() {
    const QString chosen = folder_dialog(groupbox, QString::fromUtf8("저장 폴더 선택"), root.dirName);
    const QString typed = le_location->text();
    if (!chosen.isEmpty()) {
        root.dirName = chosen;
        // The field shows forward slashes, so on Windows C:\data appears as C:/data, while
        // root.dirName keeps the path as the dialog returned it.
        le_location->setText(QDir::fromNativeSeparators(chosen));
    } else {
        le_location->setText(typed);
    }
}

QString CreateDataSettingsBox::file_name_check(const QString& folderpath, const QString& filename) const {
    // The picture is written beside the data file under the same name: a picture
    // left without its data file takes the name as well.
    const auto taken = [&folderpath](const QString& name) {
        return entry_exists(csv_path(folderpath, name)) || entry_exists(picture_path(folderpath, name));
    };
    // In a folder that does not exist yet nothing is taken, so the typed name comes back
    // unchanged. With run.csv and run(1).jpg present, "run" and "run(1)" are both taken and the
    // result is "run(2)".
    if (!taken(filename)) return filename;
    // The number always goes on the typed name: name(1), name(2), ..., never name(1)(1).
    for (long long uniq = 1;; ++uniq) {
        const QString candidate = filename + QLatin1Char('(') + QString::number(uniq) + QLatin1Char(')');
        if (!taken(candidate)) return candidate;
    }
}

// The result is true or an exception; false is never returned.
bool CreateDataSettingsBox::is_valid_filename() const {
    const QString name = le_filename->text();
    if (name.trimmed().isEmpty()) throw ValueError(kInvalidFilename);
    // The other tests see the text as typed, blanks included.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : forbidden) {
        if (name.contains(c)) throw ValueError(kInvalidFilename);
    }
    // Windows reserves device names with an extension too, so only the part before the first dot
    // is compared: "con.backup" gives "con", then "CON", and is refused.
    const int dot = name.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    if (is_reserved_device_name(stem.toUpper())) throw ValueError(kInvalidFilename);
    return true;
}

template <typename RowWriter>
void CreateDataSettingsBox::write_csv(const QString& folder, std::size_t rows, const QString& header,
                                      RowWriter&& write_row) {
    newfilename = file_name_check(folder, le_filename->text());
    const QString path = csv_path(folder, newfilename);
    const QString shown = shown_file_path(folder, newfilename + QStringLiteral(".csv"));
    make_folder(folder);

    WholeFile file(path);
    if (!file.open()) fail(QStringLiteral("Cannot open ") + shown + QStringLiteral(" for writing"), file.reason());

    std::string chunk;
    chunk.reserve(kChunkBytes + 4096);
    const QByteArray head = header.toLocal8Bit();
    chunk.append(head.constData(), static_cast<std::size_t>(head.size()));
    chunk += '\n';

    auto flush_chunk = [&] {
        if (!file.write(chunk.data(), static_cast<qint64>(chunk.size())))
            fail(QStringLiteral("Cannot write ") + shown, file.reason());
        chunk.clear();
    };
    for (std::size_t r = 0; r < rows; ++r) {
        write_row(r, chunk);
        chunk += '\n';
        if (chunk.size() >= kChunkBytes) flush_chunk();
    }
    flush_chunk();
    if (!file.commit()) fail(QStringLiteral("Cannot write ") + shown, file.reason());
}

namespace {

void append_row(std::string& out, const double* values, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c) {
        // The comma goes before each value except the first, so a row has no trailing comma and an
        // empty row becomes a blank line.
        if (c) out += ',';
        text::append_csv_value(out, values[c]);
    }
}

}  // namespace

void CreateDataSettingsBox::save_recording(const std::vector<std::vector<double>>& data, const QString& header) {
    // Each row is written at its own length. Capturing data by reference is enough, because
    // write_csv finishes with the callback before it returns.
    write_csv(root.dirName, data.size(), header,
              [&data](std::size_t r, std::string& out) { append_row(out, data[r].data(), data[r].size()); });
}

void CreateDataSettingsBox::save_recording(const double* values, std::size_t rows, std::size_t columns,
                                           const QString& header) {
    save_recording_to(root.dirName, values, rows, columns, header);
}

void CreateDataSettingsBox::save_recording_to(const QString& folder, const double* values, std::size_t rows,
                                              std::size_t columns, const QString& header) {
    // The values lie row by row in one block that must hold rows * columns doubles. With 3
    // columns, row 2 starts at index 6 and covers 6 to 8.
    write_csv(folder, rows, header, [values, columns](std::size_t r, std::string& out) {
        append_row(out, values + r * columns, columns);
    });
}
