#pragma once

#include <QWidget>

struct Paths;

// The updater window, in which an update run happens.
class TFrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmMain(const Paths& paths, QWidget* parent = nullptr);

private:
    const Paths& m_paths;
};
