#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QVariant>

#include <exception>
#include <optional>

class QWidget;

// Caption of the application's standard error box and of every box that names none of its own.
inline QString appTitle()
{
    return QCoreApplication::translate("Boxes", "提示");
}

// Every message box and input box of the program goes through here, so that a test can answer a
// box before it would appear and read what would have been shown. Nothing here is used across threads.
namespace Boxes {

struct Record
{
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

QMessageBox::StandardButton show(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);
void information(QWidget* parent, const QString& text, const QString& caption = appTitle());
void error(QWidget* parent, const QString& text, const QString& caption = appTitle());
QMessageBox::StandardButton question(QWidget* parent, const QString& text, const QString& caption = appTitle());
// An input line; nullopt when cancelled. A password box never echoes what is typed.
std::optional<QString> input(QWidget* parent, const QString& caption, const QString& prompt,
                             const QString& initial = {}, bool password = false);

// Test seam. A preset answer (a StandardButton for message boxes, a QString or an invalid QVariant
// meaning "cancelled" for input boxes) is taken by the next box instead of showing it. In
// non-interactive mode a box without a preset answer is not shown and answers with its escape choice.
void presetAnswer(const QVariant& answer);
void setNonInteractive(bool on);
QList<Record> records();
void clearRecords();

} // namespace Boxes

// Runs a window event handler so that no exception crosses the event loop: an error is shown in
// the application's standard error box.
template <typename Handler>
void guarded(QWidget* parent, Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        Boxes::error(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        Boxes::error(parent, QCoreApplication::translate("Boxes", "未知错误"));
    }
}
