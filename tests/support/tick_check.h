#pragma once
// Whether the tick labels a plot drew stay clear of each other. Reads back what
// the axis drew on its last replot (its tick and tick-label vectors), places each
// label's box centred on its tick's pixel and compares neighbours. The boxes are
// generous: a label is as wide as the wider of its raw text and the text drawn
// for a power of ten with the exponent in the full font (the plot draws it
// smaller), so a pass means the drawn labels are clear too.

#include <QFontMetricsF>
#include <QString>
#include <QStringList>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace tickcheck {

// The text drawn for a label: "9.8e-05" is drawn as "9.8·10" with the power "-5".
inline QString drawn_text(const QCPAxis& axis, const QString& label) {
    if (!axis.numberFormat().contains(QLatin1Char('b'))) return label;
    const int e = label.indexOf(QLatin1Char('e'));
    if (e <= 0 || !label.at(e - 1).isDigit()) return label;
    QString power = label.mid(e + 1);
    if (power.startsWith(QLatin1Char('+'))) power.remove(0, 1);
    const bool minus = power.startsWith(QLatin1Char('-'));
    if (minus) power.remove(0, 1);
    while (power.size() > 1 && power.startsWith(QLatin1Char('0'))) power.remove(0, 1);
    return label.left(e) + QChar(0xB7) + QStringLiteral("10") + (minus ? QStringLiteral("-") : QString()) + power;
}

// The extent of a label along the axis, in pixels.
inline double extent(const QCPAxis& axis, const QString& label) {
    const QFontMetricsF fm(axis.tickLabelFont());
    if (axis.orientation() == Qt::Vertical) return fm.height();
    return std::max(fm.horizontalAdvance(label), fm.horizontalAdvance(drawn_text(axis, label))) + 2;
}

// The axis' length in pixels.
inline int length(const QCPAxis& axis) {
    const QRect r = axis.axisRect()->rect();
    return axis.orientation() == Qt::Horizontal ? r.width() : r.height();
}

// Empty when every two neighbouring labels keep at least `min_gap` pixels
// between their boxes; else what overlaps, for the failure message.
inline QString overlaps(const QCPAxis& axis, double min_gap = 2) {
    const QVector<double> ticks = axis.tickVector();
    const QVector<QString> labels = axis.tickVectorLabels();
    if (ticks.size() != labels.size())
        return QStringLiteral("%1 ticks but %2 labels").arg(ticks.size()).arg(labels.size());
    QStringList bad;
    for (int i = 1; i < ticks.size(); ++i) {
        const double a = axis.coordToPixel(ticks[i - 1]), b = axis.coordToPixel(ticks[i]);
        const double gap = std::abs(b - a) - (extent(axis, labels[i - 1]) + extent(axis, labels[i])) / 2;
        if (gap < min_gap)
            bad << QStringLiteral("\"%1\" and \"%2\" (gap %3 px)").arg(labels[i - 1], labels[i]).arg(gap, 0, 'f', 1);
    }
    return bad.join(QStringLiteral(", "));
}

// The labels as one line, for messages.
inline QString shown(const QCPAxis& axis) {
    return QStringList(axis.tickVectorLabels().toList()).join(QLatin1Char(' '));
}

}  // namespace tickcheck
