#pragma once

#include <QString>
#include <QStringList>

// The 邮箱 column's form and the two values the mail-domain check keeps beside it (ditudata_extra's
// email_state and email_labels): one value per address, in the 邮箱 column's order, joined like it. The store,
// the grid and the exports read them through here; core/email/emailListCheck.h writes them.

// The separator of the 邮箱 column's addresses, and of the state and label values that follow them.
extern const char* const kEmailListSeparator;
// The 邮箱标签 value of an address without a label.
inline constexpr char kNoEmailLabels[] = "无";

// The addresses of a 邮箱 value in their order.
QStringList emailAddressesOf(const QString& emailColumn);

// The 邮箱 tooltip from stored values: one line per address, "address：state（labels）"; an address without a
// stored state reads 未检查.
QString emailVerdictTooltip(const QString& emailColumn, const QString& statesValue, const QString& labelsValue);
