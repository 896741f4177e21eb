#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// Gives a top-level window its designed client size and places it at the centre of the desktop.
inline void placeCentred(QWidget* window, int clientWidth, int clientHeight)
{
    window->resize(clientWidth, clientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}
