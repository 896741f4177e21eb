#pragma once

#include <QWidget>

struct AppState;

// The main window: record grid, filters, counters and the buttons that start everything else.
// Closing it ends the program.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm2(AppState& state, QWidget* parent = nullptr);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AppState& m_state;
};
