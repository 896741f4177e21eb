#include "core/store/emailVerdictColumns.h"

const char* const kEmailListSeparator = " ; ";

namespace {

// The values of a joined column, in order; empty for an empty column.
QStringList valuesOf(const QString& column)
{
    if (column.trimmed().isEmpty())
        return {};
    QStringList values = column.split(QString::fromLatin1(kEmailListSeparator));
    for (QString& v : values)
        v = v.trimmed();
    return values;
}

} // namespace

QStringList emailAddressesOf(const QString& emailColumn)
{
    QStringList addresses = valuesOf(emailColumn);
    addresses.removeAll(QString());
    return addresses;
}

QString emailVerdictTooltip(const QString& emailColumn, const QString& statesValue, const QString& labelsValue)
{
    const QStringList addresses = emailAddressesOf(emailColumn);
    const QStringList states = valuesOf(statesValue);
    const QStringList labels = valuesOf(labelsValue);
    QStringList lines;
    for (int i = 0; i < addresses.size(); ++i) {
        const QString state = i < states.size() && !states[i].isEmpty() ? states[i] : QStringLiteral("未检查");
        const QString label = i < labels.size() ? labels[i] : QString();
        QString line = addresses[i] + QStringLiteral("：") + state;
        if (!label.isEmpty() && label != QString::fromUtf8(kNoEmailLabels))
            line += QStringLiteral("（") + label + QStringLiteral("）");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}
