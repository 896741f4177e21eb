#include "core/store/emailVerdictColumns.h"

#include <QCoreApplication>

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

// A stored state or label word as the reader's language shows it; the stored value itself stays as it is.
QString shownWord(const QString& stored)
{
    return QCoreApplication::translate("MailCheckWord", stored.toUtf8().constData());
}

// A stored labels value ("角色邮箱、免费邮箱") with each word shown in the reader's language.
QString shownLabels(const QString& stored)
{
    QStringList words = stored.split(QStringLiteral("、"));
    for (QString& w : words)
        w = shownWord(w);
    return words.join(QCoreApplication::translate("RecordStore", "、"));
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
        const QString state = i < states.size() && !states[i].isEmpty()
                                  ? shownWord(states[i])
                                  : QCoreApplication::translate("RecordStore", "未检查");
        const QString label = i < labels.size() ? labels[i] : QString();
        QString line = QCoreApplication::translate("RecordStore", "%1：%2").arg(addresses[i], state);
        if (!label.isEmpty() && label != QString::fromUtf8(kNoEmailLabels))
            line += QCoreApplication::translate("RecordStore", "（%1）").arg(shownLabels(label));
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}
