#pragma once

#include "core/store/emailHarvester.h"

class QWidget;
class TForm2;

// The e-mail pass's view on the main window: its status lines, the e-mail button, Timer1 and the log.
// The empty-store box belongs to the collector window.
class MainWindowEmailView : public EmailPassView
{
public:
    MainWindowEmailView(TForm2& mainWindow, QWidget* collectorWindow);

    void log(const QString& text) override;
    void setStatus(const QString& text) override;
    void setLaneStatus(int lane, const QString& text) override;
    QString emailButtonCaption() const override;
    void setEmailButtonCaption(const QString& caption) override;
    void setTimerInterval(int milliseconds) override;
    void showEmptyStoreBox(const QString& text) override;

private:
    TForm2& m_mainWindow;
    QWidget* m_collectorWindow;
};
