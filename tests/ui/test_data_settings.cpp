/*
 * Checks CreateDataSettingsBox, the panel that holds a save folder and a file name and writes
 * recordings as CSV text, against real temporary folders. A save case builds a box, puts the
 * folder in root.dirName, calls a save and then compares newfilename and the bytes on disk.
 * populate and touch prepare a folder before the save; read_all and entries_of look at it
 * afterwards. The binary has two roles: main runs the Qt test slots or, when
 * save_cut_off_by_file_size_limit starts it again with kLimitedSaveArg, a single save under a
 * lowered file-size limit.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

#include "platform/platform.h"
#include "text/value_error.h"
#include "ui/CreateDataSettingsBox.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A file that cannot be opened gives "<missing>", so a comparison tells it from an empty file. It
// is opened without QIODevice::Text, so a CR before a line end stays visible on Windows too.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

// The "old\n" written here is what save_recording_failures later looks for to see that the file
// was left alone. QVERIFY returns only from this helper: the test is marked failed, but its caller
// runs on.
void touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old\n");
}

// Entries named with a trailing "/" are made as folders, "@" as dangling links.
void populate(const QString& folder, const QStringList& entries) {
    // Entries are made in the order given, so a folder must come before the files in it, as
    // "other/" before "other/noname.jpg".
    for (const QString& e : entries) {
        if (e.endsWith('/')) {
            QVERIFY(QDir(folder).mkpath(e.chopped(1)));
        } else if (e.endsWith('@')) {
            // The target does not exist, so QFile::exists, which follows links, answers false for
            // this entry although its name is taken in the folder.
            QVERIFY(QFile::link(QDir(folder).filePath("no-such-target"), QDir(folder).filePath(e.chopped(1))));
        } else {
            touch(QDir(folder).filePath(e));
        }
    }
}

#ifdef Q_OS_UNIX
// Every entry of a folder, hidden ones included: what a save leaves behind.
QStringList entries_of(const QString& folder) {
    // QDir::System is needed to list broken links and special files, and QDir::Hidden to list
    // names starting with a dot. Without them a leftover temporary file could go unseen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The test binary run again with this argument and a folder saves 4,000 rows
// there under a 64 KiB file-size limit and prints what the save threw.
const char* const kLimitedSaveArg = "--save-under-file-size-limit";
// One row of three values such as 1.250000E+00 takes 3 * 12 digits and signs, 2 commas and a line
// end, 39 bytes. 4,000 rows make 156,000 bytes, well past these 65,536, so the write has to stop
// part of the way.
constexpr rlim_t kFileSizeLimit = 64 * 1024;

// Runs in a child process because the limit holds for the whole process and would hit every later
// save in it. The exit code tells the parent what happened: 0 when the save threw, 1 when it
// returned as if all had been written, 2 when the limit could not be set.
int save_under_file_size_limit(const QString& folder) {
    // The write past the limit then fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and the hard limit are both lowered; an ordinary process cannot raise the hard one
    // again.
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    CreateDataSettingsBox box;
    box.root.dirName = folder;
    const std::vector<double> flat(4000 * 3, 1.25);
    try {
        box.save_recording(flat.data(), 4000, 3, "A, B, C");
    } catch (const std::runtime_error& e) {
        // No line end is added, since the parent compares the whole output with the expected
        // message.
        std::cout << e.what() << std::flush;
        return 0;
    }
    return 1;
}
#endif

}  // namespace

// QtTest finds the private slots by name: a slot ending in "_data" fills a table, and the slot of
// the same name without the ending runs once for each row, reading its columns with QFETCH by the
// names given to addColumn.
class TestDataSettings : public QObject {
    Q_OBJECT

private slots:
    // The texts are read from a real box while the table is filled. The rows keep their own
    // copies, so the box may be gone when constructor_widgets compares them.
    void constructor_widgets_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        CreateDataSettingsBox box;
        QTest::newRow("title") << box.groupbox->title() << "Data location and filename";
        QTest::newRow("location caption") << box.lbl_location->text() << "Location:";
        QTest::newRow("location field") << box.le_location->text() << platform::default_data_folder();
        QTest::newRow("folder button") << box.btn_location->text() << "Select folder";
        QTest::newRow("filename caption") << box.lbl_filename->text() << "Filename:";
        QTest::newRow("filename field") << box.le_filename->text() << "noname";
        QTest::newRow("save folder") << box.root.dirName << platform::default_data_folder();
        QTest::newRow("no save yet") << box.newfilename << QString();
    }
    void constructor_widgets() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void constructor_layout() {
        CreateDataSettingsBox box;
        // The comparisons are of pointers: the public members must be the very objects laid out in
        // the box, in this order, not just similar ones.
        QCOMPARE(box.groupbox->layout(), box.vbox_settings);
        QCOMPARE(box.vbox_settings->count(), 2);
        QCOMPARE(box.vbox_settings->itemAt(0)->layout(), box.hbox_settings_subbox_folder);
        QCOMPARE(box.vbox_settings->itemAt(1)->layout(), box.hbox_settings_subbox_filename);
        const QList<QWidget*> folder_row = {box.lbl_location, box.le_location, box.btn_location};
        QCOMPARE(box.hbox_settings_subbox_folder->count(), 3);
        for (int i = 0; i < 3; ++i) QCOMPARE(box.hbox_settings_subbox_folder->itemAt(i)->widget(), folder_row[i]);
        QCOMPARE(box.hbox_settings_subbox_filename->count(), 2);
        QCOMPARE(box.hbox_settings_subbox_filename->itemAt(0)->widget(), static_cast<QWidget*>(box.lbl_filename));
        QCOMPARE(box.hbox_settings_subbox_filename->itemAt(1)->widget(), static_cast<QWidget*>(box.le_filename));
        // Neither field filters what is typed, so forbidden characters can get into le_filename
        // and it is left to is_valid_filename to refuse them.
        QVERIFY(!box.le_location->isReadOnly() && !box.le_location->validator());
        QVERIFY(!box.le_filename->isReadOnly() && !box.le_filename->validator());
    }

    // The field only shows the folder chosen in the dialog; typing into it moves nothing.
    void select_folder() {
        CreateDataSettingsBox box;
        QStringList starts;
        QString answer;
        // Replaces the modal dialog, which would block the test. The lambda holds answer and
        // starts by reference, so setting answer decides what the next call returns. It calls
        // QTest::qFail because QFAIL contains a bare return, which does not compile in a lambda
        // that returns a QString.
        box.folder_dialog = [&](QWidget* parent, const QString& caption, const QString& start) {
            if (parent != box.groupbox) QTest::qFail("dialog parent", __FILE__, __LINE__);
            if (caption != QString::fromUtf8("저장 폴더 선택")) QTest::qFail("dialog caption", __FILE__, __LINE__);
            starts << start;
            return answer;
        };
        const QString first = platform::default_data_folder();

        box.le_location->setText("/typed/by/hand");
        answer = QString();  // cancelled
        // The click also covers the button's connection; the later calls go to select_folder
        // directly.
        QTest::mouseClick(box.btn_location, Qt::LeftButton);
        QCOMPARE(box.le_location->text(), QString("/typed/by/hand"));
        QCOMPARE(box.root.dirName, first);

        answer = "/chosen/folder";
        box.select_folder();
        QCOMPARE(box.le_location->text(), QString("/chosen/folder"));
        QCOMPARE(box.root.dirName, QString("/chosen/folder"));

        box.le_location->setText("/typed/again");
        answer = QString();
        box.select_folder();
        QCOMPARE(box.root.dirName, QString("/chosen/folder"));
        // Each dialog opens at root.dirName, not at the text in the field. The cancelled first
        // call leaves the default folder for the second, and the third starts at /chosen/folder
        // although the field then read /typed/again.
        QCOMPARE(starts, QStringList({first, first, "/chosen/folder"}));
    }

    // The device names are matched without regard to case against the text before the first dot:
    // "nul.tar.gz" is refused for "nul", while "data.con" passes as "data". Blanks are not
    // stripped for this match, so " aux" and "aux " pass, yet a name of nothing but blanks,
    // Unicode ones included, is refused.
    void is_valid_filename_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks") << "   " << false;
        QTest::newRow("tab and unicode space") << QString("\t\u3000") << false;
        QTest::newRow("blanks around") << " noname " << true;
        QTest::newRow("con") << "con" << false;
        QTest::newRow("Con.csv") << "Con.csv" << false;
        QTest::newRow("lpt9.data") << "lpt9.data" << false;
        QTest::newRow("nul.tar.gz") << "nul.tar.gz" << false;
        QTest::newRow("prn") << "PRN" << false;
        QTest::newRow("com1") << "com1" << false;
        QTest::newRow("con2") << "con2" << true;
        QTest::newRow("COM10") << "COM10" << true;
        QTest::newRow("COM0") << "COM0" << true;
        QTest::newRow("LPT0") << "LPT0" << true;
        QTest::newRow("blank aux") << " aux" << true;
        QTest::newRow("aux blank") << "aux " << true;
        QTest::newRow("reserved later") << "data.con" << true;
        QTest::newRow(".csv") << ".csv" << true;
        // Adds nine rows, one for each character, with names such as "a<b" and "a:b".
        for (const char c : QByteArray("<>:\"/\\|?*"))
            QTest::newRow(qPrintable(QString("forbidden %1").arg(c))) << QString("a%1b").arg(c) << false;
        QTest::newRow("forbidden after blank") << " x? " << false;
        QTest::newRow("ordinary") << "fet_W10_L2 (run 3)" << true;
    }
    void is_valid_filename() {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        CreateDataSettingsBox box;
        box.le_filename->setText(typed);
        if (valid) {
            QVERIFY(box.is_valid_filename());
        } else {
            // A refusal arrives as a ValueError, not as a false return, so getting past the call
            // is itself the failure.
            try {
                box.is_valid_filename();
                QFAIL("accepted");
            } catch (const ValueError& e) {
                QCOMPARE(QString(e.what()), QString("Invalid filename."));
            }
        }
        // Holds for accepted and refused names alike: the check does not trim or correct the
        // field.
        QCOMPARE(box.le_filename->text(), typed);
    }

    // The lowest free number wins, not one past the highest: with noname.csv and noname(2).csv
    // present the answer is noname(1). Each candidate is tested against both extensions, so with
    // noname.csv and noname(1).jpg the plain name falls to the first, number 1 to the second, and
    // noname(2) is returned.
    void file_name_check_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << "noname";
        QTest::newRow("taken") << QStringList{"noname.csv"} << "noname(1)";
        QTest::newRow("first free number") << QStringList{"noname.csv", "noname(2).csv"} << "noname(1)";
        QTest::newRow("past the run") << QStringList{"noname.csv", "noname(1).csv", "noname(2).csv"} << "noname(3)";
        QTest::newRow("folder counts") << QStringList{"noname.csv/"} << "noname(1)";
        QTest::newRow("dangling link counts") << QStringList{"noname.csv@"} << "noname(1)";
        // The picture goes beside the data file under its name: either file takes it.
        QTest::newRow("picture alone takes the name") << QStringList{"noname.jpg"} << "noname(1)";
        QTest::newRow("picture of a numbered name") << QStringList{"noname.csv", "noname(1).jpg"} << "noname(2)";
        QTest::newRow("folder named like the picture") << QStringList{"noname.jpg/"} << "noname(1)";
        // Only the exact names noname.csv and noname.jpg block the plain name; the same stem with
        // no extension, or with another one, does not.
        QTest::newRow("other files are free") << QStringList{"noname", "noname.png", "noname.csv.bak"} << "noname";
        QTest::newRow("numbered alone") << QStringList{"noname(1).csv"} << "noname";
    }
    void file_name_check() {
        QFETCH(QStringList, entries);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        populate(tmp.path(), entries);
        CreateDataSettingsBox box;
        QCOMPARE(box.file_name_check(tmp.path(), "noname"), expected);
        // In a folder that does not exist nothing can hold the name, so it comes back unchanged
        // and the check does not throw.
        QCOMPARE(box.file_name_check(tmp.filePath("missing/folder"), "noname"), QString("noname"));
    }

    void save_recording_bytes() {
        QTemporaryDir tmp;
        CreateDataSettingsBox box;
        box.root.dirName = tmp.path();
        // The values cover the special spellings: negative zero keeps its sign, NaN loses it,
        // infinity keeps it, and an exponent grows to three digits only when it needs them.
        const std::vector<std::vector<double>> data = {
            {0.5, 1e-6, -6.0},
            {0.0, -0.0, 1.2345e-7},
            {kNan, -kNan, kInf},
            {-kInf, 1e100, 1e-100},
        };
        box.save_recording(data, "Voltage(V), Current(A), Log(Current(A))");
        QCOMPARE(box.newfilename, QString("noname"));
        // The header is written as given, with its blanks after the commas, while the values are
        // joined by bare commas.
        const QByteArray expected =
            "Voltage(V), Current(A), Log(Current(A))\n"
            "5.000000E-01,1.000000E-06,-6.000000E+00\n"
            "0.000000E+00,-0.000000E+00,1.234500E-07\n"
            "NAN,NAN,INF\n"
            "-INF,1.000000E+100,1.000000E-100\n";
        QCOMPARE(read_all(tmp.filePath("noname.csv")), expected);

        // The row-major form writes the same bytes; the old file is kept, the next name taken.
        std::vector<double> flat;
        // Row-major means that column c of row r lands at index r * 3 + c, so the four rows become
        // 12 values.
        for (const auto& row : data) flat.insert(flat.end(), row.begin(), row.end());
        box.save_recording(flat.data(), data.size(), 3, "Voltage(V), Current(A), Log(Current(A))");
        QCOMPARE(box.newfilename, QString("noname(1)"));
        QCOMPARE(read_all(tmp.filePath("noname(1).csv")), expected);
        QCOMPARE(read_all(tmp.filePath("noname.csv")), expected);
    }

    void save_recording_cases_data() {
        QTest::addColumn<QString>("subfolder");  // save folder below the temporary one
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("entries");  // present in the save folder before the save
        QTest::addColumn<QString>("expected_name");
        QTest::newRow("numbering restarts at 1") << "" << "noname" << QStringList{"noname.csv", "noname(2).csv"} << "noname(1)";
        QTest::newRow("folder named like the file") << "" << "noname" << QStringList{"noname.csv/"} << "noname(1)";
        QTest::newRow("missing folders made") << "a/b/c" << "noname" << QStringList() << "noname";
        QTest::newRow("folder with trailing slash") << "d/" << "run" << QStringList() << "run";
        QTest::newRow("blanks kept") << "" << " noname " << QStringList() << " noname ";
        QTest::newRow("non-ASCII folder") << QString::fromUtf8("dane_Łódź_ツール") << "noname" << QStringList() << "noname";
    }
    void save_recording_cases() {
        QFETCH(QString, subfolder);
        QFETCH(QString, typed);
        QFETCH(QStringList, entries);
        QFETCH(QString, expected_name);
        QTemporaryDir tmp;
        const QString folder = subfolder.isEmpty() ? tmp.path() : tmp.path() + "/" + subfolder;
        // The entries go into the temporary folder itself, which is the save folder only when
        // subfolder is empty. A row that names a subfolder therefore lists no entries.
        populate(tmp.path(), entries);
        CreateDataSettingsBox box;
        box.root.dirName = folder;
        box.le_filename->setText(typed);
        box.save_recording(std::vector<std::vector<double>>{{1.0, 2.0}}, "A, B");
        QCOMPARE(box.newfilename, expected_name);
        // The extension is added to the name as typed, so " noname " ends up in the file " noname
        // .csv".
        QCOMPARE(read_all(QDir(folder).filePath(expected_name + ".csv")), QByteArray("A, B\n1.000000E+00,2.000000E+00\n"));
    }

    // Into another folder than the data folder, under the same name rules there.
    void save_recording_to_other_folder() {
        QTemporaryDir tmp;
        // The two folders are filled so that a check in the wrong one shows. In "other" the
        // picture takes noname, which gives noname(1); in "data" the plain name is free and would
        // have been returned.
        populate(tmp.path(), {"other/", "other/noname.jpg", "data/", "data/noname(1).csv"});
        CreateDataSettingsBox box;
        box.root.dirName = tmp.filePath("data");
        const double row[] = {1.0, 2.0};
        box.save_recording_to(tmp.filePath("other"), row, 1, 2, "A, B");
        QCOMPARE(box.newfilename, QString("noname(1)"));
        QCOMPARE(read_all(tmp.filePath("other/noname(1).csv")), QByteArray("A, B\n1.000000E+00,2.000000E+00\n"));
        // The other folder counts for this one call: root.dirName stays as it was, and the data
        // folder gains no file.
        QCOMPARE(box.root.dirName, tmp.filePath("data"));
        QCOMPARE(QDir(tmp.filePath("data")).entryList(QDir::Files), QStringList{"noname(1).csv"});
    }

    void save_recording_empty_table() {
        QTemporaryDir tmp;
        CreateDataSettingsBox box;
        box.root.dirName = tmp.path();
        // With no rows there is no first row to take a column count from; the header line must
        // still be written.
        box.save_recording(std::vector<std::vector<double>>{}, "Time(s), Current(A)");
        QCOMPARE(read_all(tmp.filePath("noname.csv")), QByteArray("Time(s), Current(A)\n"));
    }

    // Rows beyond one write chunk keep their order and their line ends.
    void save_recording_large() {
        QTemporaryDir tmp;
        CreateDataSettingsBox box;
        box.root.dirName = tmp.path();
        const std::size_t rows = 60000;
        std::vector<double> flat(rows * 4);
        // Steps of 0.25 fit exactly in a double, and up to the largest value, 59999.75, in the
        // seven digits written. Every value thus has its own text, and a lost or swapped row
        // cannot hide behind rounding.
        for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<double>(i) * 0.25;
        box.save_recording(flat.data(), rows, 4, "a, b, c, d");
        const QByteArray bytes = read_all(tmp.filePath("noname.csv"));
        QVERIFY(!bytes.contains('\r'));
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), static_cast<int>(rows) + 2);  // header, rows, empty after the last LF
        QCOMPARE(lines.last(), QByteArray());
        QCOMPARE(lines[rows], QByteArray("5.999900E+04,5.999925E+04,5.999950E+04,5.999975E+04"));
    }

    // The first two rows cannot get their save folder because a file is in the way. In the last
    // two the typed name itself leads into a folder that does not exist: "sub/" with the extension
    // added becomes "sub/.csv".
    void save_recording_failures_data() {
        QTest::addColumn<QString>("folder");  // relative to the temporary folder, which holds the file "blocker"
        QTest::addColumn<QString>("typed");
        QTest::newRow("file where the folder should be") << "blocker" << "noname";
        QTest::newRow("file above the folder") << "blocker/sub" << "noname";
        QTest::newRow("name into a missing subfolder") << "data" << "nowhere/noname";
        QTest::newRow("name is a folder path") << "data" << "sub/";
    }
    void save_recording_failures() {
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        QTemporaryDir tmp;
        touch(tmp.filePath("blocker"));
        CreateDataSettingsBox box;
        box.root.dirName = tmp.filePath(folder);
        box.le_filename->setText(typed);
        try {
            box.save_recording(std::vector<std::vector<double>>{{1.0}}, "A");
            QFAIL("save reported success");
        } catch (const std::runtime_error& e) {
            QVERIFY(!QString(e.what()).isEmpty());
        }
        // The name is chosen before anything is touched on disk.
        QCOMPARE(box.newfilename, typed);
        // The file standing in the way must not be replaced or emptied to make room for the
        // folder.
        QCOMPARE(read_all(tmp.filePath("blocker")), QByteArray("old\n"));
    }

    // A write that stops part of the way leaves nothing under the name, not even the
    // temporary file, and says why in the system's words.
    void save_cut_off_by_file_size_limit() {
#ifndef Q_OS_UNIX
        QSKIP("file-size limits are a POSIX feature");
#else
        QTemporaryDir tmp;
        QProcess child;
        // Starts this same test binary; main sees the argument and does the limited save instead
        // of running the tests.
        child.start(QCoreApplication::applicationFilePath(), {kLimitedSaveArg, tmp.path()});
        QVERIFY(child.waitForFinished(30000));
        // Checked before the exit code, which means nothing after a crash. A child killed by
        // SIGXFSZ would show up here.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()),
                 QStringLiteral("Cannot write ") + tmp.path() + QStringLiteral("/noname.csv: File too large"));
        QCOMPARE(entries_of(tmp.path()), QStringList());

        // The name is still free for the next save.
        CreateDataSettingsBox box;
        // The limit was set in the child only, so this save in the parent can write freely.
        box.root.dirName = tmp.path();
        box.save_recording(std::vector<std::vector<double>>{{1.0}}, "A");
        QCOMPARE(box.newfilename, QString("noname"));
        QCOMPARE(entries_of(tmp.path()), QStringList{"noname.csv"});
#endif
    }

    // The separator is added only when the folder does not already end in one, and the slashes
    // inside the folder are left as they are: "C:/tandrel" gives "C:/tandrel\noname.csv". With a
    // backslash as separator a final "/" counts as an end too, so "C:/" gives "C:/noname.csv".
    void shown_file_path_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("separator");  // empty: this system's
        QTest::addColumn<QString>("expected");
        QTest::newRow("windows default folder") << "C:/tandrel" << "\\" << "C:/tandrel\\noname.csv";
        QTest::newRow("windows drive root") << "C:/" << "\\" << "C:/noname.csv";
        QTest::newRow("windows backslash end") << "D:\\data\\" << "\\" << "D:\\data\\noname.csv";
        QTest::newRow("windows share") << "//lab/share" << "\\" << "//lab/share\\noname.csv";
        QTest::newRow("linux folder") << "/home/lab/tandrel" << "/" << "/home/lab/tandrel/noname.csv";
        QTest::newRow("linux root") << "/" << "/" << "/noname.csv";
        QTest::newRow("linux slash end") << "/home/lab/" << "/" << "/home/lab/noname.csv";
        // On Linux a backslash is part of the folder's name.
        QTest::newRow("linux backslash end") << "/home/lab\\" << "/" << "/home/lab\\/noname.csv";
#ifdef Q_OS_WIN
        QTest::newRow("this system") << "C:/tandrel" << "" << "C:/tandrel\\noname.csv";
        QTest::newRow("this system, root") << "C:/" << "" << "C:/noname.csv";
#else
        QTest::newRow("this system") << "/home/lab/tandrel" << "" << "/home/lab/tandrel/noname.csv";
        QTest::newRow("this system, root") << "/" << "" << "/noname.csv";
#endif
    }
    void shown_file_path() {
        QFETCH(QString, folder);
        QFETCH(QString, separator);
        QFETCH(QString, expected);
        const QString name = QStringLiteral("noname.csv");
        // The two-argument call covers the default separator, which is why its expected rows
        // differ by platform.
        QCOMPARE(separator.isEmpty() ? ::shown_file_path(folder, name) : ::shown_file_path(folder, name, separator[0]),
                 expected);
    }

    void panel_outlived_by_its_box() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QPushButton* button = nullptr;
        {
            CreateDataSettingsBox box;
            // addWidget makes the window the parent of the group box, so the destructor of the
            // panel must leave the box and the widgets in it alive.
            layout->addWidget(box.groupbox);
            // The pointer is taken while the panel still exists, as its members cannot be read
            // after the block. The button lives on as a descendant of the group box.
            button = box.btn_location;
        }
        // The window owns the box now; a click must not reach the dead panel.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(window.findChildren<QGroupBox*>().size(), 1);
    }
};

// Written out instead of using QTEST_MAIN so that the child's argument can be caught before QtTest
// reads the command line.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
#ifdef Q_OS_UNIX
    // Comes after QApplication, because the limited save builds widgets, and before qExec, which
    // would not know the option.
    if (argc == 3 && qstrcmp(argv[1], kLimitedSaveArg) == 0) return save_under_file_size_limit(QString::fromLocal8Bit(argv[2]));
#endif
    TestDataSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_data_settings.moc"
