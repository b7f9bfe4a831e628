/*
 * Keeps a run's rows in one flat row-major vector that grows as rows are written. The row count is
 * not stored but follows from the vector's size, so code that resizes it must keep the length a
 * multiple of columns_. A run starts with reset, which fixes the width that store_row then
 * enforces.
 */
#include "core/result_table.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "text/text.h"
#include "ui/CreateDataSettingsBox.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

void ResultTable::reset(std::size_t columns) {
    columns_ = columns;
    values_.clear();
    values_.shrink_to_fit();
}

void ResultTable::reserve(std::size_t rows) {
    if (columns_ == 0) return;
    // The cap keeps a huge planned run from claiming memory early; rows beyond it still fit, as
    // the vector grows on demand.
    values_.reserve(std::min(rows, kMaxReserveRows) * columns_);
}

void ResultTable::store_row(std::size_t index, const double* values, std::size_t count) {
    if (count != columns_ || columns_ == 0) {
        throw std::invalid_argument("a row of " + text::integer_text(static_cast<long long>(count)) +
                                    " values does not fit a table of " +
                                    text::integer_text(static_cast<long long>(columns_)) + " columns");
    }
    // Ensures that neither index * columns_ nor the end of that row can wrap around.
    if (index >= std::numeric_limits<std::size_t>::max() / columns_)
        throw std::out_of_range("row index out of range");
    const std::size_t first = index * columns_;
    // With 3 columns and 2 rows held, writing row 4 grows the vector from 6 to 15 values, leaving
    // rows 2 and 3 as NaN.
    if (first >= values_.size()) values_.resize(first + columns_, kNaN);
    std::copy(values, values + count, values_.begin() + static_cast<std::ptrdiff_t>(first));
}

double ResultTable::at(std::size_t row, std::size_t column) const {
    if (column >= columns_ || row >= rows()) throw std::out_of_range("result table index out of range");
    return values_[row * columns_ + column];
}

QVector<double> ResultTable::column(std::size_t column, std::size_t start, std::size_t count) const {
    if (column >= columns_) throw std::out_of_range("result table column out of range");
    const std::size_t held = rows();
    const std::size_t begin = std::min(start, held);
    // Comparing count with what is left avoids overflow in start + count. With 10 rows held, start
    // 8 and count 5 give rows 8 and 9.
    const std::size_t end = begin + std::min(count, held - begin);
    QVector<double> out;
    out.reserve(static_cast<int>(end - begin));
    for (std::size_t r = begin; r < end; ++r) out.append(values_[r * columns_ + column]);
    return out;
}

void ResultTable::cut(std::size_t n) {
    if (columns_ == 0) return;
    if (n >= std::numeric_limits<std::size_t>::max() / columns_) return;  // nothing to drop
    values_.resize(n * columns_, kNaN);
}

void ResultTable::save(CreateDataSettingsBox& box, const QString& header) const {
    box.save_recording(values_.data(), rows(), columns_, header);
}
