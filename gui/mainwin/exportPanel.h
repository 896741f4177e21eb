#pragma once

#include "core/export/exporter.h"

#include <QGroupBox>
#include <QString>

#include <functional>

class QPushButton;
class QRadioButton;

// The export choices of the main window: six kinds of export and the button that runs the chosen
// one. Every stored record is exported, read from the store file, not from the grid.
class ExportPanel : public QGroupBox
{
    Q_OBJECT

public:
    // databasePath: the record store file (dwz.db).
    explicit ExportPanel(const QString& databasePath, QWidget* parent = nullptr);

    Exporter::Kind selectedKind() const;

    // Test seam: answers the save dialog instead of showing it. The function receives the proposed
    // path and returns the chosen one (empty: the user cancelled). An empty function restores the dialog.
    static void setSaveFileNameForTests(std::function<QString(const QString& proposed)> chooser);

    // The file name offered in the save dialog: the kind and the time, in the documents folder.
    QString proposedFileName() const;

public Q_SLOTS:
    // Runs the chosen export: asks where to save, writes the file with a progress dialog that can
    // cancel it, and tells the user how many records went where (or why nothing was written).
    void exportBtnClick();

private:
    void runExport(Exporter::Kind kind, const QString& target);

    QString m_databasePath;
    QRadioButton* m_excel;
    QRadioButton* m_csv;
    QRadioButton* m_txt;
    QRadioButton* m_email;
    QRadioButton* m_website;
    QRadioButton* m_phone;
    QPushButton* m_exportBtn;
};
