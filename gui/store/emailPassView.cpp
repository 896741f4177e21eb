/*
 * Adapts the main window to the e-mail pass's view interface. Each call is forwarded to TForm2,
 * with two exceptions: the button caption is read straight from its child named Button6, and the
 * empty-store box is parented to the collector window.
 */
#include "gui/store/emailPassView.h"

#include "gui/mainwin/Boxes.h"
#include "gui/mainwin/Unit2.h"

#include <QPushButton>
#include <QTimer>

MainWindowEmailView::MainWindowEmailView(TForm2& mainWindow, QWidget* collectorWindow)
    : m_mainWindow(mainWindow)
    , m_collectorWindow(collectorWindow)
{
}

void MainWindowEmailView::log(const QString& text)
{
    m_mainWindow.log(text);
}

void MainWindowEmailView::setStatus(const QString& text)
{
    m_mainWindow.setStatus(text);
}

void MainWindowEmailView::setLaneStatus(int lane, const QString& text)
{
    // Lane 1 goes to the second status line; every other lane number goes to the third.
    if (lane == 1)
        m_mainWindow.setStatus2(text);
    else
        m_mainWindow.setStatus3(text);
}

QString MainWindowEmailView::emailButtonCaption() const
{
    const auto* button = m_mainWindow.findChild<QPushButton*>(QStringLiteral("Button6"));
    // Without a Button6 child the caption read is an empty string.
    return button ? button->text() : QString();
}

void MainWindowEmailView::setEmailButtonCaption(const QString& caption)
{
    m_mainWindow.setEmailButtonCaption(caption);
}

void MainWindowEmailView::setTimerInterval(int milliseconds)
{
    m_mainWindow.timer()->setInterval(milliseconds);
}

void MainWindowEmailView::showEmptyStoreBox(const QString& text)
{
    Boxes::information(m_collectorWindow, text, appTitle());
}
