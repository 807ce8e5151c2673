// SPDX-License-Identifier: Apache-2.0
#include "ui/qt/file_filter.h"

#include <QString>
#include <QStringList>

namespace glyphon {

std::string QtFileFilter(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Each step consumes a description and its pattern; a last part without a partner is ignored,
    // and a blank description ends the list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        if (description.isEmpty()) {
            break;
        }
        // Semicolons become the spaces Qt expects: "Text|*.txt;*.log" gives "Text (*.txt *.log)".
        // These patterns go unused when the description brings its own parentheses.
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parentheses of the description.
        filters << (description.contains(QLatin1Char('('))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;")).toStdString();
}

}  // namespace glyphon
