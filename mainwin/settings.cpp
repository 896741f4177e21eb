#include "mainwin/settings.h"

#include "mainwin/windowPlacement.h"

// CustomizeWindowHint drops the default title-bar buttons, so only the listed hints apply and the
// dialog has no maximise button.
TForm5::TForm5(AppState& state, const Paths& paths, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_state(state)
    , m_paths(paths)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("参数设置"));
    placeCentred(this, 627, 490);
}
