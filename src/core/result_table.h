#pragma once
// The rows a tab stores during a run. The table grows as rows arrive, so a long
// run costs only the memory of the rows it really measured; the file saved from it
// is the one a table sized up front and NaN-filled would give: the rows 0 to N - 1,
// a row never written reading as NaN.
//
// GUI thread only, like the tab that owns it.

#include <QString>
#include <QVector>

#include <cstddef>
#include <vector>

class CreateDataSettingsBox;

class ResultTable {
public:
    explicit ResultTable(std::size_t columns = 0) : columns_(columns) {}

    // Empties the table and fixes the number of values per row (start of a run).
    void reset(std::size_t columns);
    // Reserves room for up to `rows` rows, never more than kMaxReserveRows: a hint
    // from the run's planned size, not an up-front allocation.
    void reserve(std::size_t rows);

    std::size_t columns() const { return columns_; }
    // Rows held: every row up to the highest one written.
    std::size_t rows() const { return columns_ == 0 ? 0 : values_.size() / columns_; }
    bool empty() const { return values_.empty(); }

    // Writes row `index`; rows between the last one held and `index` read as NaN.
    // A row whose length is not columns() throws std::invalid_argument, before
    // anything changes.
    void store_row(std::size_t index, const double* values, std::size_t count);
    void store_row(std::size_t index, const QVector<double>& row) {
        store_row(index, row.constData(), static_cast<std::size_t>(row.size()));
    }
    void append_row(const QVector<double>& row) { store_row(rows(), row); }

    // The value at (row, column); out of range throws std::out_of_range.
    double at(std::size_t row, std::size_t column) const;
    // Column `column` over the rows [start, start + count), cut at the rows held
    // (a plot's current curve). A column out of range throws std::out_of_range.
    QVector<double> column(std::size_t column, std::size_t start, std::size_t count) const;

    // Keeps the first n rows: later rows are dropped, missing ones read as NaN.
    void cut(std::size_t n);

    // Row-major values, rows() x columns().
    const double* data() const { return values_.data(); }

    // The header line and every row into a new CSV file of the data-settings panel.
    void save(CreateDataSettingsBox& box, const QString& header) const;

    static constexpr std::size_t kMaxReserveRows = 1 << 16;

private:
    std::size_t columns_ = 0;
    std::vector<double> values_;
};
