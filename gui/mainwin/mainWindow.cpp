/*
 * Builds and runs the main window. The top panel holds the intake filters, four action buttons and
 * the export panel; the record grid in the middle is bound to the domain's grid model; the bottom
 * panel holds status lines, the collected-count label and a vendor panel. Each filter toggle
 * pushes the full set of choices into the domain's intake, and intake's counter and status signals
 * write back into labels. Actions that need the record store go through ensureStore, which tries
 * to open it again on each call; a failed open at creation is reported once the window is up. The
 * window also acts as the e-mail pass view and turns the e-mail button into a signal.
 */
#include "gui/mainwin/mainWindow.h"

#include "core/base/AppState.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/base/progressLog.h"
#include "core/base/webAddress.h"
#include "core/collect/dituGoogle.h"
#include "core/collect/recordIntake.h"
#include "core/Domain.h"
#include "core/store/recordGridModel.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/exportPanel.h"
#include "gui/widgets/urlOpener.h"
#include "gui/widgets/widgetHelpers.h"
#include "gui/widgets/windowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Red 12-pixel label in plain-text format, so status text is shown literally and never interpreted
// as markup.
QLabel* statusLine(QWidget* parent, const char* name, const QString& text)
{
    auto* label = named(new QLabel(text, parent), name);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: red;"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Plain-text label with a chosen pixel size and weight, used for the counter and the vendor lines.
QLabel* sizedLabel(QWidget* parent, const char* name, int pixelSize, bool bold)
{
    auto* label = named(new QLabel(parent), name);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Fixed 30-pixel-high button whose width comes from widthFor for this caption and 75.
QPushButton* button(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = named(new QPushButton(caption, parent), name);
    b->setFixedSize(widthFor(b, caption, 75), 30);
    return b;
}

} // namespace

// Order matters: the controls must exist before the window is placed and before FormCreate, which
// sets up the grid columns and fills the vendor labels.
TForm2::TForm2(Domain& domain, QWidget* parent)
    : QWidget(parent)
    , m_domain(domain)
    , m_state(domain.state())
{
    setObjectName(QStringLiteral("Form2"));
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);
    buildControls();
    placeCentred(this, 982, 580);
    FormCreate();
}

TForm2::~TForm2()
{
    // Fetches hand listings to the grid this window shows; none may outlive it.
    m_domain.tobjGoogle().shutdown();
}

void TForm2::buildControls()
{
    // Top panel: filters, the four buttons, the export panel.
    auto* panel3 = named(new QWidget(this), "Panel3");
    panel3->setFixedHeight(129);
    auto* filterBox = named(new QGroupBox(QCoreApplication::translate("TForm2", "过滤"), panel3), "filterBox");
    filterBox->setFixedSize(185, 120);
    m_checkBox1 =
        named(new QCheckBox(QCoreApplication::translate("TForm2", "不要没有电话的数据"), filterBox), "CheckBox1");
    m_checkBox2 =
        named(new QCheckBox(QCoreApplication::translate("TForm2", "不要没有网址的数据"), filterBox), "CheckBox2");
    m_radioButton1 =
        named(new QRadioButton(QCoreApplication::translate("TForm2", "网址相同去重"), filterBox), "RadioButton1");
    m_radioButton2 =
        named(new QRadioButton(QCoreApplication::translate("TForm2", "标题和地址相同去重"), filterBox), "RadioButton2");
    // Title-and-address dedupe is the starting rule: with RadioButton1 unchecked,
    // applyIntakeChoices passes SameTitleAndAddress.
    m_radioButton2->setChecked(true);
    auto* filters = new QVBoxLayout(filterBox);
    filters->setContentsMargins(10, 4, 4, 4);
    filters->setSpacing(2);
    for (QWidget* w : {static_cast<QWidget*>(m_checkBox1), static_cast<QWidget*>(m_checkBox2),
                       static_cast<QWidget*>(m_radioButton1), static_cast<QWidget*>(m_radioButton2)})
        filters->addWidget(w);
    // The box grows past 185 only when the translated captions need more room.
    filterBox->setFixedWidth(std::max(185, filterBox->sizeHint().width()));

    auto* buttons = new QWidget(panel3);
    auto* buttonGrid = new QGridLayout(buttons);
    buttonGrid->setContentsMargins(8, 10, 8, 10);
    buttonGrid->setHorizontalSpacing(10);
    buttonGrid->setVerticalSpacing(12);
    auto* button2 = button(buttons, "Button2", QCoreApplication::translate("TForm2", "打开浏览器"));
    auto* button5 = button(buttons, "Button5", QCoreApplication::translate("TForm2", "参数设置"));
    m_button6 = button(buttons, "Button6", QCoreApplication::translate("TForm2", "采集邮箱"));
    auto* clearBtn = button(buttons, "clearBtn", QCoreApplication::translate("TForm2", "清空数据"));
    buttonGrid->addWidget(button2, 0, 0);
    buttonGrid->addWidget(m_button6, 0, 1);
    buttonGrid->addWidget(button5, 1, 0);
    buttonGrid->addWidget(clearBtn, 1, 1);
    // Stretch in an empty third row keeps the two button rows at the top.
    buttonGrid->setRowStretch(2, 1);

    auto* top = new QHBoxLayout(panel3);
    top->setContentsMargins(4, 4, 4, 5);
    top->addWidget(filterBox, 0, Qt::AlignTop);
    top->addWidget(buttons, 0, Qt::AlignTop);
    // The stretch pushes the export panel to the right edge of the top panel.
    top->addStretch(1);
    // Owned by panel3 through its Qt parent, so no member keeps a pointer to it.
    top->addWidget(new ExportPanel(m_domain.storeLocation(), panel3), 0, Qt::AlignTop);

    // The record grid.
    m_stringGrid1 = named(new QTableView(this), "StringGrid1");
    // The view does not take ownership of the model, so the domain's grid model outlives and is
    // not deleted by this window.
    m_stringGrid1->setModel(&m_domain.grid());

    // Bottom panel: status lines, the counter, the vendor panel.
    auto* panel1 = named(new QWidget(this), "Panel1");
    panel1->setFixedHeight(60);
    m_statusLabel = statusLine(panel1, "statusLabel", QStringLiteral("  "));
    m_statusLabel2 = statusLine(panel1, "statusLabel2", QStringLiteral(" "));
    m_statusLabel3 = statusLine(panel1, "statusLabel3", QStringLiteral(" "));
    auto* label3 = named(new QLabel(QCoreApplication::translate("TForm2", "成功采集条数："), panel1), "Label3");
    m_resultCountLabel = sizedLabel(panel1, "resultCountLabel", 16, true);
    m_resultCountLabel->setText(QStringLiteral("0"));
    m_resultCountLabel->setForegroundRole(QPalette::Highlight);

    auto* comPanel = named(new QWidget(panel1), "comPanel");
    comPanel->setFixedWidth(278);
    // Background filling is turned on so the panel's Window colour is actually painted.
    comPanel->setAutoFillBackground(true);
    QPalette vendorColours = comPanel->palette();
    vendorColours.setColor(QPalette::Window, QColor(100, 151, 205));
    comPanel->setPalette(vendorColours);
    m_label5 = sizedLabel(comPanel, "Label5", 15, false);
    m_label6 = linkLabel(comPanel, "Label6", QString(), 15);
    m_label7 = sizedLabel(comPanel, "Label7", 15, false);
    m_label1 = sizedLabel(comPanel, "Label1", 16, true);
    m_label2 = sizedLabel(comPanel, "Label2", 16, true);
    m_label1->setText(QCoreApplication::translate("TForm2", "鸦鸣软件有限公司"));
    m_label2->setText(QCoreApplication::translate("TForm2", "服务热线：010-0000-0000"));
    m_label1->hide();
    m_label2->hide();
    m_label6->setContentsMargins(6, 0, 0, 0);
    // Clicking the web-address label opens that address with the version appended.
    onClick(m_label6, [this] { Label6Click(); });
    auto* vendor = new QGridLayout(comPanel);
    vendor->setContentsMargins(8, 4, 8, 4);
    vendor->setVerticalSpacing(2);
    vendor->setHorizontalSpacing(8);
    vendor->addWidget(m_label5, 0, 0);
    vendor->addWidget(m_label6, 0, 1, Qt::AlignLeft);
    vendor->setColumnStretch(1, 1);
    vendor->addWidget(m_label7, 1, 0, 1, 2);
    // Label1 and Label2 occupy the same two rows as Label5–Label7. Label1 and Label2 start hidden,
    // and FormCreate decides which set is visible.
    vendor->addWidget(m_label1, 0, 0, 1, 2);
    vendor->addWidget(m_label2, 1, 0, 1, 2);

    auto* counter = new QHBoxLayout;
    counter->addWidget(label3);
    counter->addWidget(m_resultCountLabel);
    counter->addStretch(1);
    auto* left = new QVBoxLayout;
    left->addWidget(m_statusLabel);
    left->addLayout(counter);
    auto* middle = new QVBoxLayout;
    middle->addWidget(m_statusLabel2);
    middle->addWidget(m_statusLabel3);
    auto* bottom = new QHBoxLayout(panel1);
    bottom->setContentsMargins(8, 2, 0, 2);
    // Stretch factors 3 and 4 split the width left over by the fixed-width comPanel between the
    // left and middle columns.
    bottom->addLayout(left, 3);
    bottom->addLayout(middle, 4);
    bottom->addWidget(comPanel);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(panel3);
    // Only the grid stretches, so it takes all the height the two fixed-height panels leave.
    page->addWidget(m_stringGrid1, 1);
    page->addWidget(panel1);

    connect(button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(m_button6, &QPushButton::clicked, this, [this] { guarded(this, [this] { Button6Click(); }); });
    connect(clearBtn, &QPushButton::clicked, this, [this] { guarded(this, [this] { clearBtnClick(); }); });
    // Uses clicked, not toggled, so only a user's click on RadioButton1 runs RadioButton1Click,
    // which also ticks CheckBox2.
    connect(m_radioButton1, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
    // Intake applies the filter choices as they stand; what it reports comes back to the counter and status line.
    for (QAbstractButton* choice : {static_cast<QAbstractButton*>(m_checkBox1), static_cast<QAbstractButton*>(m_checkBox2),
                                    static_cast<QAbstractButton*>(m_radioButton1)})
        connect(choice, &QAbstractButton::toggled, this, [this] { applyIntakeChoices(); });
    // Called once so intake matches the starting control states before any toggle. RadioButton2
    // needs no connection: the two radio buttons share a parent and are auto-exclusive, so
    // checking RadioButton2 toggles RadioButton1 as well.
    applyIntakeChoices();
    // The counter text comes from intake as it is and replaces the label's text directly.
    connect(&m_domain.intake(), &RecordIntake::counterChanged, m_resultCountLabel, &QLabel::setText);
    connect(&m_domain.intake(), &RecordIntake::statusChanged, m_statusLabel, &QLabel::setText);
    // The view's row index starts at 0; adding 1 gives the 1-based row StringGrid1DblClickCell
    // expects, which rejects rows below 1.
    connect(m_stringGrid1, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { StringGrid1DblClickCell(index.row() + 1, index.column()); });
}

void TForm2::InitDataTable()
{
    // Widths by column index. The loop starts at 1, so the first entry is never applied. The array
    // is sized by ColumnCount: a shorter list zero-fills the trailing entries, and a longer one
    // does not compile.
    static const int widths[RecordGridModel::ColumnCount] = {0, 50, 180, 100, 120, 150, 180, 180, 50, 60,
                                                             200, 160, 120, 70, 100, 50};
    QTableView* grid = m_stringGrid1;
    grid->setColumnHidden(RecordGridModel::Fixed, true);
    for (int column = 1; column < RecordGridModel::ColumnCount; ++column)
        grid->setColumnWidth(column, widths[column]);
    // The place's further columns are hidden until the user shows them from the header's menu.
    for (int column = RecordGridModel::FirstOptional; column < RecordGridModel::ColumnCount; ++column)
        grid->setColumnHidden(column, true);
    grid->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is built fresh on each right click, with one checkable entry per optional column
    // showing its current visibility. Toggling an entry shows or hides that column. The menu and
    // its actions are destroyed when the lambda returns.
    connect(grid->horizontalHeader(), &QWidget::customContextMenuRequested, grid, [grid](const QPoint& at) {
        QMenu menu(grid);
        menu.setObjectName(QStringLiteral("gridColumnsMenu"));
        for (int column = RecordGridModel::FirstOptional; column < RecordGridModel::ColumnCount; ++column) {
            QAction* shown = menu.addAction(grid->model()->headerData(column, Qt::Horizontal).toString());
            shown->setCheckable(true);
            shown->setChecked(!grid->isColumnHidden(column));
            connect(shown, &QAction::toggled, grid, [grid, column](bool on) { grid->setColumnHidden(column, !on); });
        }
        menu.exec(grid->horizontalHeader()->mapToGlobal(at));
    });
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(24);
    grid->horizontalHeader()->setFixedHeight(22);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setShowGrid(true);
    grid->setWordWrap(false);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No data cell starts selected.
    grid->setCurrentIndex(QModelIndex());
    grid->clearSelection();
}

// For example, a 720-pixel screen gives 500, while a 768- or 1080-pixel screen keeps
// designedHeight, which is 580 from the constructor.
int TForm2::heightForScreen(int screenHeight, int designedHeight)
{
    return screenHeight < 750 ? 500 : designedHeight;
}

void TForm2::FormCreate()
{
    InitDataTable();
    // Only the height adapts and the width stays as placed; without a primary screen, the designed
    // size is kept.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(width(), heightForScreen(screen->geometry().height(), height()));
    setWindowTitle(MyFunction::productTitle() + QStringLiteral(" V") + m_state.currentVersion);
    m_label5->setText(MyFunction::vendorNameLine());
    m_label6->setText(MyFunction::vendorWebAddress());
    m_label7->setText(MyFunction::vendorContactLine());
    QWidget* vendorPanel = m_label5->parentWidget();
    // The width is fixed after the vendor texts are set, so it grows past 278 only when those
    // texts need it.
    vendorPanel->setFixedWidth(std::max(278, vendorPanel->sizeHint().width()));
    // In this one edition, Label1 and Label2 replace the three vendor lines.
    if (MyFunction::editionId() == QLatin1String("wrenfold")) {
        m_label1->show();
        m_label2->show();
        m_label5->hide();
        m_label6->hide();
        m_label7->hide();
    }
    // A damaged or unreachable store must not keep the window from opening: the box comes once the
    // window is up, and collection and the e-mail pass wait until the store opens.
    QString failure;
    // A zero-delay timer shows the error box after the constructor returns and the window can
    // appear. failure is captured by value because the local variable ends with this function.
    if (!m_domain.openStore(failure))
        QTimer::singleShot(0, this, [this, failure] { Boxes::error(this, failure); });
}

// Returns true as soon as openStore succeeds; otherwise it shows openStore's failure text, and
// callers abandon their action.
bool TForm2::ensureStore()
{
    QString failure;
    if (m_domain.openStore(failure))
        return true;
    Boxes::error(this, failure);
    return false;
}

bool TForm2::event(QEvent* event)
{
    // Runs on each activation before the normal handling; the base class still receives the event.
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TForm2::FormActivate()
{
    // The map browser and the main window are never shown side by side; "打开浏览器" brings it back.
    if (m_collectorWindow)
        m_collectorWindow->hide();
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // Fetches stop before closed() is emitted, so whatever reacts to that signal runs after the
    // shutdown.
    m_domain.tobjGoogle().shutdown();
    event->accept();
    Q_EMIT closed();
}

void TForm2::Button2Click()
{
    // Does nothing until setCollectorWindow has been called, or while the store cannot be opened.
    if (!m_collectorWindow || !ensureStore())
        return;
    m_collectorWindow->show();
    m_collectorWindow->raise();
    m_collectorWindow->activateWindow();
}

void TForm2::Button5Click()
{
    // Does nothing until setSettingsDialog has been called; the same dialog is shown again rather
    // than created anew.
    if (!m_settingsDialog)
        return;
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

void TForm2::RadioButton1Click()
{
    // Website dedupe goes with keeping only rows that have a website: CheckBox2 is forced on, and
    // when its state changes, its toggled connection updates intake.
    if (m_radioButton1->isChecked())
        m_checkBox2->setChecked(true);
}

void TForm2::clearBtnClick()
{
    // Resets the status line to the same two-space placeholder it gets at construction.
    m_statusLabel->setText(QStringLiteral("  "));
    m_domain.clearData();
    // Repaints the grid's viewport after the domain's data is cleared.
    m_stringGrid1->viewport()->update();
}

void TForm2::StringGrid1DblClickCell(int gridRow, int column)
{
    // Only website cells of data rows react; every other cell does nothing.
    if (gridRow < 1 || column != RecordGridModel::Website)
        return;
    // Website texts come from the map service: only ever opened as web addresses.
    if (const auto url = webAddressFromText(m_domain.grid().cell(gridRow, column)))
        urlOpener::open(*url);
}

void TForm2::Label6Click()
{
    // The version is appended as a query parameter. If webAddressFromText rejects the combined
    // text, nothing opens.
    if (const auto url = webAddressFromText(m_label6->text() + QStringLiteral("?p5=") + m_state.currentVersion))
        urlOpener::open(*url);
}

void TForm2::applyIntakeChoices()
{
    // Both filter flags and one dedupe rule are sent together on every change, so intake always
    // holds the complete current choice.
    m_domain.intake().setChoices(m_checkBox1->isChecked(), m_checkBox2->isChecked(),
                                 m_radioButton1->isChecked() ? DedupeRule::SameWebsite : DedupeRule::SameTitleAndAddress);
}

void TForm2::addRowToTable(const QString& title, const QString& pMobile, const QString& website,
                           const QString& address, const QString& xlabel)
{
    m_domain.intake().addRowToTable(title, pMobile, website, address, xlabel);
}

void TForm2::log(const QString& text)
{
    progressLog(text);
}

void TForm2::setStatus(const QString& text)
{
    m_statusLabel->setText(text);
}

// Lane 1 writes statusLabel2; any other lane number writes statusLabel3.
void TForm2::setLaneStatus(int lane, const QString& text)
{
    (lane == 1 ? m_statusLabel2 : m_statusLabel3)->setText(text);
}

void TForm2::showEmptyStoreBox(const QString& text)
{
    Boxes::information(m_collectorWindow, text, appTitle());
}

void TForm2::showEmailPassRunning(bool running)
{
    m_button6->setText(running ? QCoreApplication::translate("TForm2", "停止采集")
                               : QCoreApplication::translate("TForm2", "采集邮箱"));
}

void TForm2::Button6Click()
{
    // The signal is emitted only once the store is open; starting or stopping the pass is left to
    // its receiver.
    if (ensureStore())
        Q_EMIT emailButtonClicked();
}

void TForm2::clearStatusLabels()
{
    // clear leaves the labels empty, unlike the one- and two-space placeholders set at
    // construction.
    m_statusLabel->clear();
    m_statusLabel2->clear();
    m_statusLabel3->clear();
}
