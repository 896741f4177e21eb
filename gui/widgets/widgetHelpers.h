#pragma once

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <functional>

// Small helpers for windows built in code.

// Gives a widget its name (tests and the rest of the program find controls by it) and answers it.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The width a control with `text` needs, never less than the width it was designed with: a longer translation
// widens it, while the program's own texts keep the sizes they were laid out with.
inline int widthFor(const QWidget* widget, const QString& text, int designed, int padding = 16)
{
    return std::max(designed, widget->fontMetrics().horizontalAdvance(text) + padding);
}

// Runs a handler when a widget without a click signal of its own (a label used as a link) is clicked.
inline void onClick(QWidget* widget, std::function<void()> handler)
{
    class ClickFilter : public QObject
    {
    public:
        ClickFilter(QObject* parent, std::function<void()> handler)
            : QObject(parent)
            , m_handler(std::move(handler))
        {
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonRelease) {
                m_handler();
                return true;
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        std::function<void()> m_handler;
    };
    widget->installEventFilter(new ClickFilter(widget, std::move(handler)));
}

// A label drawn as a link: blue, underlined, with a hand cursor.
inline QLabel* linkLabel(QWidget* parent, const char* name, const QString& text, int pixelSize = 0)
{
    auto* label = named(new QLabel(text, parent), name);
    QFont font = label->font();
    font.setUnderline(true);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: blue;"));
    label->setCursor(Qt::PointingHandCursor);
    label->adjustSize();
    return label;
}
