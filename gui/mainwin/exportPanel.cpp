/*
 * Lets the user pick one of six export kinds with radio buttons and run it. A click picks the
 * kind, proposes a time-stamped name in the documents folder, then asks where to save, either
 * through a dialog or through a function a test installed. It then runs the exporter on the store
 * file under a window-modal progress dialog, whose cancel button sets an atomic flag the exporter
 * is given. The outcome, the cancel notice or the exception text is shown in a message box. The
 * test chooser is one function-local static shared by every panel, so setting it affects all
 * instances until it is cleared.
 */
#include "gui/mainwin/exportPanel.h"

#include "gui/widgets/Boxes.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>

#include <atomic>

namespace {

// A function-local static, so the chooser exists on first use whatever the static-initialization
// order. It starts empty, which makes exportBtnClick show the real dialog.
std::function<QString(const QString&)>& saveFileChooser()
{
    static std::function<QString(const QString&)> chooser;
    return chooser;
}

// Excel and CSV get their own pattern; every other kind, including Text and the three single-field
// kinds, falls to the default and is offered as a text file.
QString fileFilter(Exporter::Kind kind)
{
    switch (kind) {
    case Exporter::Kind::Excel:
        return QCoreApplication::translate("ExportPanel", "Excel 工作簿 (*.xlsx)");
    case Exporter::Kind::Csv:
        return QCoreApplication::translate("ExportPanel", "CSV 文件 (*.csv)");
    default:
        return QCoreApplication::translate("ExportPanel", "文本文件 (*.txt)");
    }
}

// The three single-field kinds report both the records read and the values written, because empty
// and duplicate values are dropped: for example, 120 records yielding 85 addresses. Every other
// kind reports only result.written.
QString doneText(Exporter::Kind kind, const Exporter::Result& result, const QString& target)
{
    const QString where = QDir::toNativeSeparators(target);
    switch (kind) {
    case Exporter::Kind::Emails:
    case Exporter::Kind::Websites:
    case Exporter::Kind::Phones:
        // Each arg call fills the lowest remaining marker, so records fills %1 and written fills
        // %2; the two-argument call then fills %3 with the label and %4 with the native path.
        return QCoreApplication::translate("ExportPanel", "已从 %1 条记录中导出 %2 个%3（已去除空值和重复）到：\n%4")
            .arg(result.records)
            .arg(result.written)
            .arg(Exporter::kindLabel(kind), where);
    default:
        return QCoreApplication::translate("ExportPanel", "已导出 %1 条记录到：\n%2").arg(result.written).arg(where);
    }
}

// A scoped wait cursor: the destructor restores the cursor on every exit from its scope, including
// when exportRecords throws.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Children are placed by absolute geometry inside a fixed 337×120 box. The left column holds the
// three full-record exports and the right column holds the three single-field ones.
ExportPanel::ExportPanel(const QString& databasePath, QWidget* parent)
    : QGroupBox(QCoreApplication::translate("ExportPanel", "导出文件"), parent), m_databasePath(databasePath)
{
    setObjectName(QStringLiteral("exportBox"));
    setFixedSize(337, 120);

    const auto radio = [this](const char* name, const QString& caption, int x, int y) {
        auto* button = new QRadioButton(caption, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(x, y, 150, 22);
        return button;
    };
    m_excel = radio("ExcelRaBtn", QCoreApplication::translate("ExportPanel", "导出到Excel(全部)"), 14, 20);
    m_csv = radio("CSVRaBtn", QCoreApplication::translate("ExportPanel", "导出到CSV(全部)"), 14, 42);
    m_txt = radio("txtRaBtn", QCoreApplication::translate("ExportPanel", "导出到txt(全部)"), 14, 64);
    m_email = radio("emailRaBtn", QCoreApplication::translate("ExportPanel", "导出邮箱到txt"), 178, 20);
    m_website = radio("WebsiteRaBtn", QCoreApplication::translate("ExportPanel", "导出网址到txt"), 178, 42);
    m_phone = radio("PhoneRaBtn", QCoreApplication::translate("ExportPanel", "导出电话到txt"), 178, 64);
    auto* group = new QButtonGroup(this); // one choice at a time across both columns
    for (QRadioButton* button : {m_excel, m_csv, m_txt, m_email, m_website, m_phone})
        group->addButton(button);
    // Excel starts checked, matching selectedKind's fallback when no other button is checked.
    m_excel->setChecked(true);

    m_exportBtn = new QPushButton(QCoreApplication::translate("ExportPanel", "执行"), this);
    m_exportBtn->setObjectName(QStringLiteral("exportBtn"));
    // Bottom-right corner: x = 337 − 68 − 10 = 259 and y = 120 − 25 − 5 = 90, leaving 10 pixels on
    // the right and 5 below.
    m_exportBtn->setGeometry(337 - 68 - 10, 120 - 25 - 5, 68, 25);
    connect(m_exportBtn, &QPushButton::clicked, this, [this] { guarded(this, [this] { exportBtnClick(); }); });
}

// Tests each non-Excel button in turn; Excel is returned whenever none of them is checked.
Exporter::Kind ExportPanel::selectedKind() const
{
    if (m_csv->isChecked())
        return Exporter::Kind::Csv;
    if (m_txt->isChecked())
        return Exporter::Kind::Text;
    if (m_email->isChecked())
        return Exporter::Kind::Emails;
    if (m_website->isChecked())
        return Exporter::Kind::Websites;
    if (m_phone->isChecked())
        return Exporter::Kind::Phones;
    return Exporter::Kind::Excel;
}

void ExportPanel::setSaveFileNameForTests(std::function<QString(const QString&)> chooser)
{
    saveFileChooser() = std::move(chooser);
}

QString ExportPanel::proposedFileName() const
{
    // Falls back to the home folder when the documents location is unknown or is not an existing
    // directory.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const Exporter::Kind kind = selectedKind();
    // The stamp has one-second resolution, so two exports of the same kind started in the same
    // second propose the same name.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    return QDir(folder).filePath(QCoreApplication::translate("ExportPanel", "客户数据_%1_%2.%3")
                                     .arg(Exporter::kindLabel(kind), stamp, Exporter::fileSuffix(kind)));
}

void ExportPanel::exportBtnClick()
{
    const Exporter::Kind kind = selectedKind();
    const QString proposed = proposedFileName();
    // A test chooser, when set, replaces the dialog entirely and receives the proposed path.
    // fileFilter is used only by the real dialog.
    QString target = saveFileChooser()
                         ? saveFileChooser()(proposed)
                         : QFileDialog::getSaveFileName(this, QCoreApplication::translate("ExportPanel", "导出文件"),
                                                        proposed, fileFilter(kind));
    if (target.isEmpty())
        return; // the user changed their mind
    // A name without any extension gets the kind's suffix. A name with a suffix, even a different
    // one, is kept as typed.
    if (QFileInfo(target).suffix().isEmpty())
        target += QLatin1Char('.') + Exporter::fileSuffix(kind);
    runExport(kind, target);
}

void ExportPanel::runExport(Exporter::Kind kind, const QString& target)
{
    // Shown only when the export takes longer than a moment; its value runs from 0 to 1000.
    QProgressDialog progress(QCoreApplication::translate("ExportPanel", "正在导出，请稍候…"),
                             QCoreApplication::translate("ExportPanel", "取消"), 0, 1000, this);
    progress.setWindowTitle(appTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // With auto close and auto reset off, the dialog stays as it is when the value reaches 1000,
    // and wasCanceled keeps reporting; the dialog is closed explicitly below.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    // The flag lives on this stack frame and is reached through options.cancel only while
    // exportRecords runs.
    std::atomic_bool cancel{false};
    Exporter::Options options;
    options.cancel = &cancel;
    options.progress = [&](qint64 done, qint64 total) {
        // Scales progress to 0–1000: 3 of 4 done gives 750. Multiplying before dividing in 64 bits
        // keeps precision, and a zero total shows 0 instead of dividing by zero.
        progress.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
        // A cancel is noticed only when the exporter reports progress; the flag is set here for
        // the exporter to read.
        if (progress.wasCanceled())
            cancel = true;
    };

    Exporter::Result result;
    try {
        // The cursor lives only for the export call, so it is restored before any message box
        // appears, whether the call returns or throws.
        BusyCursor busy;
        result = Exporter::exportRecords(m_databasePath, kind, target, options);
    } catch (const std::exception& e) {
        // Closed before the error box, so the modal progress dialog does not stay open behind it.
        progress.close();
        Boxes::error(this, QString::fromUtf8(e.what()));
        return;
    }
    progress.close();
    // A cancelled result shows only the notice that no file was produced; no counts are reported.
    if (result.cancelled) {
        Boxes::information(this, QCoreApplication::translate("ExportPanel", "导出已取消，没有生成文件。"));
        return;
    }
    Boxes::information(this, doneText(kind, result, target));
}
