#include "core/link_errors.h"

#include <iostream>

// Never destroyed: a measurement thread may still notify while the process winds down.
LinkNotifier& link_notifier = *new LinkNotifier;

void notify(const QString& text) {
    std::cout << text.toStdString() + "\n" << std::flush;
    emit link_notifier.message(text);
}
