#include "ui/literal_text.h"

namespace ui {

// Call it once per text: a second pass turns "&&" into "&&&&".
QString literal_text(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

}  // namespace ui
