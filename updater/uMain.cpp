/*
 * Sets up the updater's window with a fixed font, sized by placeCentred, then locked; it keeps a
 * reference to paths, which must outlive it.
 */
#include "updater/uMain.h"

#include "mainwin/windowPlacement.h"

TFrmMain::TFrmMain(const Paths& paths, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_paths(paths)
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("软件升级"));
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(13);
    setFont(font);
    placeCentred(this, 453, 229);
    // Locks the window to the size placeCentred gave it, so the user cannot resize it.
    setFixedSize(size());
}
