/*
 * Routes every message box and input box through one function-local state. Each box is recorded
 * first. It is then answered from the front of the preset queue if an answer is waiting. Failing
 * that, in non-interactive mode it is answered without being shown. Only otherwise is it shown
 * modally. Tests fill the queue with presetAnswer, read what was shown with records, and reset
 * both with clearRecords.
 */
#include "gui/widgets/Boxes.h"

#include <QInputDialog>
#include <QLineEdit>

#include <deque>

namespace Boxes {

namespace {

struct SeamState
{
    std::deque<QVariant> answers;
    QList<Record> records;
    bool nonInteractive = false;
};

SeamState& seam()
{
    static SeamState state;
    return state;
}

// Answers are taken first in, first out, so presets must be pushed in the order the boxes will
// appear.
std::optional<QVariant> takePreset()
{
    auto& answers = seam().answers;
    if (answers.empty())
        return std::nullopt;
    QVariant answer = answers.front();
    answers.pop_front();
    return answer;
}

// Picks the first of Cancel, No and Ok that the box offers: Yes|No gives No, Ok alone gives Ok,
// and a box offering none of them, such as Yes alone, gives NoButton.
QMessageBox::StandardButton escapeChoice(QMessageBox::StandardButtons buttons)
{
    for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        if (buttons.testFlag(b))
            return b;
    return QMessageBox::NoButton;
}

} // namespace

QMessageBox::StandardButton show(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon,
                                 QMessageBox::StandardButtons buttons)
{
    // The box is recorded before any answer is taken, so a box answered by a preset or in
    // non-interactive mode still appears in records.
    seam().records.append({caption, text, icon});
    if (auto preset = takePreset())
        return static_cast<QMessageBox::StandardButton>(preset->toInt());
    if (seam().nonInteractive)
        return escapeChoice(buttons);
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void information(QWidget* parent, const QString& text, const QString& caption)
{
    show(parent, caption, text, QMessageBox::Information);
}

void error(QWidget* parent, const QString& text, const QString& caption)
{
    show(parent, caption, text, QMessageBox::Critical);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& text, const QString& caption)
{
    return show(parent, caption, text, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
}

std::optional<QString> input(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial,
                             bool password)
{
    seam().records.append({caption, prompt, QMessageBox::NoIcon});
    if (auto preset = takePreset()) {
        // An invalid QVariant preset stands for Cancel.
        if (!preset->isValid())
            return std::nullopt;
        return preset->toString();
    }
    if (seam().nonInteractive)
        return std::nullopt;
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, password ? QLineEdit::Password : QLineEdit::Normal,
                                               initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

void presetAnswer(const QVariant& answer)
{
    seam().answers.push_back(answer);
}

void setNonInteractive(bool on)
{
    seam().nonInteractive = on;
}

QList<Record> records()
{
    return seam().records;
}

void clearRecords()
{
    seam().records.clear();
    seam().answers.clear();
}

} // namespace Boxes
