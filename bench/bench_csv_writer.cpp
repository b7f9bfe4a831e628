// Time of the CSV writer for 1,000,000 rows x 4 values against a plain std::to_chars
// loop that writes the same bytes through one buffer and fwrite. Prints the ratio.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ui/CreateDataSettingsBox.h"

namespace {

// Fills one row-major array with made-up measurements, then lets
// CreateDataSettingsBox::save_recording and plain_loop each write it to a CSV file in the same
// temporary directory. Both take the same array and header, so their files can be compared byte
// for byte once the timing is done. The exit code reports only that comparison, and a slow ratio
// does not change it.
constexpr std::size_t kRows = 1000000;
constexpr std::size_t kColumns = 4;
const char* const kHeader = "Vds(V), Vgs(V), Current(A), Log(Current(A))";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference: every value by to_chars into one buffer with an upper-case exponent
// marker, written out with fwrite in 1 MB pieces.
void plain_loop(const std::vector<double>& values, const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::vector<char> buf(1 << 20);
    char* p = buf.data();
    // A row takes at most 60 bytes: four values of up to 14 characters, three commas and a
    // newline. With 128 bytes held back, one check per row is enough, because a row begun below
    // this mark fits.
    char* const end = buf.data() + buf.size() - 128;
    p = std::copy(kHeader, kHeader + std::char_traits<char>::length(kHeader), p);
    *p++ = '\n';
    for (std::size_t r = 0; r < kRows; ++r) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            const double v = values[r * kColumns + c];
            if (c) *p++ = ',';
            char* const start = p;
            p = std::to_chars(p, p + 32, v, std::chars_format::scientific, 6).ptr;
            // In 1.234567e-05 the marker sits at index 8, and a minus sign moves it to 9. signbit
            // also catches -0.0, which to_chars prints with its sign. This holds for finite values
            // only.
            start[std::signbit(v) ? 9 : 8] = 'E';
        }
        *p++ = '\n';
        if (p >= end) {
            std::fwrite(buf.data(), 1, static_cast<std::size_t>(p - buf.data()), f);
            p = buf.data();
        }
    }
    std::fwrite(buf.data(), 1, static_cast<std::size_t>(p - buf.data()), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir tmp;

    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> volts(-10.0, 10.0);
    std::uniform_real_distribution<double> decades(-12.0, -2.0);
    std::vector<double> values(kRows * kColumns);
    for (std::size_t r = 0; r < kRows; ++r) {
        // The magnitude stays between 1e-12 and 1e-2, never zero, so the log10 below is finite.
        const double current = std::pow(10.0, decades(rng)) * (rng() & 1 ? 1 : -1);
        values[r * kColumns + 0] = volts(rng);
        values[r * kColumns + 1] = volts(rng);
        values[r * kColumns + 2] = current;
        values[r * kColumns + 3] = std::log10(std::fabs(current));
    }

    CreateDataSettingsBox box;
    box.root.dirName = tmp.path();
    const QByteArray plain_path = QFile::encodeName(tmp.filePath("plain.csv"));

    double best_writer = 1e9, best_plain = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Deleted before the clock starts, so no round's writer meets the previous file;
        // plain_loop needs no such step, as "wb" truncates.
        QFile::remove(tmp.filePath("noname.csv"));
        auto t0 = std::chrono::steady_clock::now();
        box.save_recording(values.data(), kRows, kColumns, kHeader);
        best_writer = std::min(best_writer, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        plain_loop(values, plain_path.constData());
        best_plain = std::min(best_plain, seconds_since(t0));
    }

    QFile a(tmp.filePath("noname.csv")), b(tmp.filePath("plain.csv"));
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    const bool same = a.readAll() == b.readAll();

    std::printf("rows %zu x %zu values\n", kRows, kColumns);
    std::printf("CSV writer       %.3f s\n", best_writer);
    std::printf("plain to_chars   %.3f s\n", best_plain);
    std::printf("ratio            %.2f (target <= 1.5)\n", best_writer / best_plain);
    std::printf("same bytes       %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
