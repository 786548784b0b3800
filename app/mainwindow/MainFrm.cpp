#include "app/mainwindow/MainFrm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTemporaryFile>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "MOLV/MOLVUtils.h"
#include "MOLV/SourceUtils.h"
#include "app/binding/Workers.h"
#include "app/mainwindow/Outcomes.h"
#include "app/dialogs/AboutFrm.h"
#include "app/dialogs/HelpFrm.h"
#include "app/dialogs/MsgFrm.h"
#include "app/dialogs/OptionsFrm.h"
#include "app/dialogs/RecoveryOptionsFrm.h"
#include "app/dialogs/SelectSrcFrm.h"
#include "app/mainwindow/FileFilterBar.h"
#include "app/mainwindow/PreviewPane.h"
#include "app/mainwindow/WelcomePanel.h"
#include "app/thumbnails/ImageMagick.h"
#include "app/thumbnails/PreviewConverter.h"
#include "app/settings/LangStrings.h"
#include "app/skins/SkinMenu.h"

namespace {

const QString kLogSeparator = QStringLiteral("--------------------------------------------------------");

QString ClockText(int64_t milliseconds)
{
    const int64_t seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString StageName(int stage)
{
    const QString* const names[] = {&SScanStageName0, &SScanStageName1, &SScanStageName2, &SScanStageName3,
                                    &SScanStageName4, &SScanStageName5, &SScanStageName6};
    return stage >= 0 && stage < 7 ? *names[stage] : QString();
}

// Folder names followed by the number of files anywhere below them, "(n)", in a colour of its own.
class TFolderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QString CountText(const QModelIndex& index)
    {
        if (!TFoundItemModel::ItemAt(index)) return {};
        return QStringLiteral(" (%1)").arg(QLocale().toString(index.data(TFoundItemModel::FilesBelowRole).toInt()));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString count = CountText(index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QString name = opt.text;
        const int countWidth = opt.fontMetrics.horizontalAdvance(count);
        // The name is drawn by the style (elided when narrow); the count follows it.
        QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        const int nameWidth = qMin(opt.fontMetrics.horizontalAdvance(name) + 8, qMax(0, textRect.width() - countWidth));
        opt.text = opt.fontMetrics.elidedText(name, Qt::ElideRight, nameWidth);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        if (count.isEmpty()) return;
        painter->save();
        const bool selected = opt.state & QStyle::State_Selected;
        // The skin's Link colour: blue on light skins, a light blue on dark ones, readable on either.
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Link));
        QRect countRect = textRect;
        countRect.setLeft(textRect.left() + opt.fontMetrics.horizontalAdvance(opt.text) + 4);
        painter->drawText(countRect, Qt::AlignVCenter | Qt::AlignLeft, count);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += option.fontMetrics.horizontalAdvance(CountText(index)) + 8;
        return size;
    }
};

// The files of the thumbnail list and the details: a deleted file in the skin's colour for deleted items
// (its state column and tooltip say it in words), which every skin keeps readable on both row colours.
class TFileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(TFileListModel::kDeletedRole).toBool()) return;
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            option->palette.setColor(group, QPalette::Text, option->palette.color(group, QPalette::LinkVisited));
    }
};

QString MenuText(const QString& text)
{
    return text;
}

}  // namespace

TMainForm::TMainForm(const QString& programName, QWidget* parent)
    : QMainWindow(parent)
    , FSetting(programName.isEmpty() ? std::make_unique<TSetting>() : std::make_unique<TSetting>(programName))
{
    setObjectName(QStringLiteral("MainForm"));
    FSetting->LoadSetting();
    FAppLang.LoadLanguage(FSetting->Language);

    FTree = std::make_unique<TFoundItemTree>();
    FUDisks = std::make_unique<TUDisks>();
    FWorkers = std::make_unique<TWorkers>();
    FCacheManager = std::make_unique<TCacheManager>(FWorkers->Decoders());
    FCacheManager->FQueueDelay = 0;
    // Portrait photos stand upright, as their Exif orientation says.
    FCacheManager->FAdjustOrientation = true;
    FCacheManager->FLoadThumbnails = true;
    FCacheManager->FHighQualityRendering = true;
    FCacheManager->SetCapacity(256);
    // Conversions run in the kvt-preview helper process, so that a decoder's crash, hang or appetite never
    // ends the program; without the helper PSD and TIFF files show their type's placeholder.
    FPMagick = std::make_unique<TPreviewConverter>();
    {
        const TPreviewConverter* converter = FPMagick->IsAvailable() ? FPMagick.get() : nullptr;
        FWorkers->SetPreviewPreparer([converter](const QString& extracted) { return PreparePreviewFile(extracted, converter); });
    }
    FTreeModel = std::make_unique<TFoundItemModel>(FTree.get(), false);
    FFileModel = std::make_unique<TFileListModel>(FTree.get(), FCacheManager.get(), FWorkers.get());
    FFilterModel = std::make_unique<TFileFilterModel>();
    FFilterModel->setSourceModel(FFileModel.get());
    FHFormWnd = std::make_unique<TEngineMessageWindow>([this](uint32_t message, void* param) {
        uint8_t result = 0;
        return HandleEngineMessage(message, param, result);
    });

    CreateControls();
    FOptionsForm = new TOptionsForm(this);
    FRecoveryOptionsForm = new TRecoveryOptionsForm(this);
    // First time: a folder of its own in the user's home; after that the folder of the last recovery.
    FRecoveryOptionsForm->SetDir(FSetting->RecoveryDirectory.isEmpty()
                                     ? QDir::homePath() + QStringLiteral("/Recovered Files")
                                     : FSetting->RecoveryDirectory);
    FAboutForm = new TAboutForm(this);
    FAppTempDir = CreateAppTempDir();
    FWorkers->SetPreviewTempDir(FAppTempDir);
    ApplyLangStrings();

    const QRect rect = FitRectToScreens(FSetting->WindowRect, [] {
        QList<QRect> screens;
        for (QScreen* s : QGuiApplication::screens()) screens.append(s->availableGeometry());
        return screens;
    }());
    if (!rect.isNull())
        setGeometry(rect);
    else
        resize(1100, 720);
}

TMainForm::~TMainForm()
{
    // Nothing is freed while a scan thread could still call in: closing waits for the scan (closeEvent).
    // The workers stop first, so that nothing the views still ask for is extracted into the folder
    // removed below.
    FCacheManager->Stop();
    FWorkers->Stop();
    palPreview->ShowItem(nullptr, {});
    tvItems->setModel(nullptr);
    lvFileItems->setModel(nullptr);
    lvFileDetails->setModel(nullptr);
    if (!FAppTempDir.isEmpty()) RemoveDirTree(FAppTempDir);
    if (!isMaximized() && !isMinimized()) FSetting->WindowRect = geometry();
    FSetting->ZoomRate = tbZoomRate->value();
    FSetting->DetailsView = stFileViews->currentWidget() == lvFileDetails;
    FSetting->PreviewPaneVisible = miViewPreviewPane->isChecked();
    FSetting->SaveSetting();
}

void TMainForm::CreateControls()
{
    // Before the first scan the window says what to do (the welcome page); the work page follows.
    stCentral = new QStackedWidget(this);
    palWelcome = new TWelcomePanel(stCentral);
    auto* central = new QWidget(stCentral);
    stCentral->addWidget(palWelcome);
    stCentral->addWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 0);

    // Top panel: stage, percent and time above the progress bar; the scan and recover buttons beside.
    palTop = new QWidget(central);
    palTop->setObjectName(QStringLiteral("palTop"));
    auto* top = new QHBoxLayout(palTop);
    top->setContentsMargins(0, 0, 0, 0);
    auto* palProgress = new QWidget(palTop);
    auto* progress = new QGridLayout(palProgress);
    progress->setContentsMargins(0, 0, 0, 0);
    labStage = new QLabel(palProgress);
    labProgress = new QLabel(palProgress);
    labConsumedTime = new QLabel(palProgress);
    labConsumedTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pbProgress = new QProgressBar(palProgress);
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    pbProgress->setAccessibleName(QStringLiteral("progress"));
    progress->addWidget(labStage, 0, 0);
    progress->addWidget(labProgress, 0, 1);
    progress->addWidget(labConsumedTime, 0, 2);
    progress->setColumnStretch(1, 1);
    progress->addWidget(pbProgress, 1, 0, 1, 3);
    btnScan = new QPushButton(palTop);
    btnScan->setMinimumHeight(36);
    btnScan->setIcon(QIcon::fromTheme(QStringLiteral("edit-find")));
    btnRecovery = new QPushButton(palTop);
    btnRecovery->setMinimumHeight(36);
    btnRecovery->setIcon(QIcon::fromTheme(QStringLiteral("document-save")));
    top->addWidget(palProgress, 1);
    top->addWidget(btnScan);
    top->addWidget(btnRecovery);
    layout->addWidget(palTop);

    spMain = new QSplitter(Qt::Horizontal, central);
    tvItems = new QTreeView(spMain);
    tvItems->setObjectName(QStringLiteral("tvItems"));
    tvItems->setHeaderHidden(true);
    tvItems->setModel(FTreeModel.get());
    // Folders open as they are found, so that what a card holds is in view without a click per level.
    connect(FTreeModel.get(), &QAbstractItemModel::rowsInserted, tvItems,
            [this](const QModelIndex& parent) { if (parent.isValid()) tvItems->expand(parent); });
    tvItems->setItemDelegate(new TFolderDelegate(tvItems));
    tvItems->setUniformRowHeights(true);
    tvItems->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* palFiles = new QWidget(spMain);
    auto* filesLayout = new QVBoxLayout(palFiles);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(4);
    palFilter = new TFileFilterBar(palFiles);
    stFileViews = new QStackedWidget(palFiles);
    filesLayout->addWidget(palFilter);
    filesLayout->addWidget(stFileViews, 1);
    lvFileItems = new QListView(stFileViews);
    lvFileItems->setObjectName(QStringLiteral("lvFileItems"));
    lvFileItems->setViewMode(QListView::IconMode);
    lvFileItems->setResizeMode(QListView::Adjust);
    lvFileItems->setMovement(QListView::Static);
    lvFileItems->setUniformItemSizes(true);  // only painted rows are asked for their thumbnails
    lvFileItems->setWordWrap(true);
    lvFileItems->setTextElideMode(Qt::ElideRight);  // the full name is the tooltip
    lvFileItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFileItems->setSpacing(4);
    lvFileItems->setModel(FFilterModel.get());
    lvFileDetails = new QTreeView(stFileViews);
    lvFileDetails->setObjectName(QStringLiteral("lvFileDetails"));
    lvFileDetails->setRootIsDecorated(false);
    lvFileDetails->setUniformRowHeights(true);
    lvFileDetails->setAlternatingRowColors(true);
    lvFileDetails->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFileDetails->setIconSize(QSize(32, 32));
    lvFileDetails->setModel(FFilterModel.get());
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvFileItems), static_cast<QAbstractItemView*>(lvFileDetails)}) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->setItemDelegate(new TFileDelegate(view));
    }
    // Sortable by every column; the found order until the user picks one.
    lvFileDetails->header()->setSortIndicator(-1, Qt::AscendingOrder);
    lvFileDetails->setSortingEnabled(true);
    lvFileDetails->header()->setSortIndicatorShown(true);
    lvFileDetails->header()->setSectionsClickable(true);
    lvFileDetails->header()->setStretchLastSection(true);
    lvFileDetails->header()->resizeSection(TFileListModel::colName, 190);
    lvFileDetails->header()->resizeSection(TFileListModel::colSize, 85);
    lvFileDetails->header()->resizeSection(TFileListModel::colDate, 165);
    lvFileDetails->header()->resizeSection(TFileListModel::colType, 60);
    // Wide enough for the longest state in the chosen language ("Deleted, Incomplete").
    const QFontMetrics metrics(lvFileDetails->font());
    int stateWidth = 80;
    for (const QString& state : {SStateDeleted, SStatePresent})
        stateWidth = std::max(stateWidth, metrics.horizontalAdvance(state + QStringLiteral(", ") + SStateIncomplete) + 16);
    lvFileDetails->header()->resizeSection(TFileListModel::colState, stateWidth);
    lvFileDetails->header()->resizeSection(TFileListModel::colCheck, 230);
    stFileViews->addWidget(lvFileItems);
    stFileViews->addWidget(lvFileDetails);
    palPreview = new TPreviewPane(spMain);
    spMain->addWidget(tvItems);
    spMain->addWidget(palFiles);
    spMain->addWidget(palPreview);
    spMain->setStretchFactor(0, 0);
    spMain->setStretchFactor(1, 1);
    spMain->setStretchFactor(2, 0);
    spMain->setCollapsible(1, false);
    spMain->setSizes({220, 760, 300});
    palPreview->hide();
    layout->addWidget(spMain, 1);
    setCentralWidget(stCentral);

    // Status bar: found, checked and recovered counts; the zoom at the right.
    spFoundItemInfo = new QLabel(this);
    spCheckedItemInfo = new QLabel(this);
    spRecoveredItemInfo = new QLabel(this);
    labZoomRate = new QLabel(this);
    tbZoomRate = new QSlider(Qt::Horizontal, this);
    tbZoomRate->setRange(1, 8);
    tbZoomRate->setValue(8);
    tbZoomRate->setPageStep(1);
    tbZoomRate->setFixedWidth(120);
    tbZoomRate->setAccessibleName(QStringLiteral("zoom"));
    statusBar()->addWidget(spFoundItemInfo);
    statusBar()->addWidget(spCheckedItemInfo);
    statusBar()->addWidget(spRecoveredItemInfo);
    statusBar()->addPermanentWidget(labZoomRate);
    statusBar()->addPermanentWidget(tbZoomRate);

    tmTimer = new QTimer(this);
    tmTimer->setInterval(1000);

    // Menus.
    miScan = menuBar()->addMenu(QString());
    miScanDriveDisk = miScan->addAction(QString());
    miScanDriveDisk->setShortcut(Qt::Key_F5);
    miScanImageFile = miScan->addAction(QString());
    miScanImageFile->setShortcut(QKeySequence::Open);
    miScan->addSeparator();
    miOptions = miScan->addAction(QString());
    miView = menuBar()->addMenu(QString());
    auto* viewGroup = new QActionGroup(this);
    miViewLargeIcons = miView->addAction(QString());
    miViewDetails = miView->addAction(QString());
    for (QAction* a : {miViewLargeIcons, miViewDetails}) {
        a->setCheckable(true);
        viewGroup->addAction(a);
    }
    miViewLargeIcons->setChecked(true);
    miSkin = menuBar()->addMenu(QString());
    FSkinMenu = new TSkinMenu(miSkin, FSetting->SkinIndex, [this](int index) { FSetting->SkinIndex = index; });
    FSetting->SkinIndex = FSkinMenu->CurrentIndex();
    miView->addSeparator();
    miViewPreviewPane = miView->addAction(QString());
    miViewPreviewPane->setCheckable(true);
    miViewPreviewPane->setChecked(false);  // the thumbnails get the room until the user asks (F3, double click)
    miViewPreviewPane->setShortcut(Qt::Key_F3);
    miHelp = menuBar()->addMenu(QString());
    miHelpContents = miHelp->addAction(QString());
    miHelpContents->setShortcut(QKeySequence::HelpContents);
    miHelpContents->setShortcutContext(Qt::ApplicationShortcut);
    miAbout = miHelp->addAction(QString());
    // Ctrl+Q closes the window as its close button does (asking first while work runs).
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    connect(miScanDriveDisk, &QAction::triggered, this, &TMainForm::miScanDriveDiskClick);
    connect(btnScan, &QPushButton::clicked, this, &TMainForm::miScanDriveDiskClick);
    connect(miScanImageFile, &QAction::triggered, this, &TMainForm::miScanImageFileClick);
    connect(btnRecovery, &QPushButton::clicked, this, &TMainForm::btnRecoveryClick);
    connect(miOptions, &QAction::triggered, this, &TMainForm::miOptionsClick);
    connect(miAbout, &QAction::triggered, this, &TMainForm::miAboutClick);
    connect(miViewLargeIcons, &QAction::triggered, this, &TMainForm::miViewLargeIconsClick);
    connect(miViewDetails, &QAction::triggered, this, &TMainForm::miViewDetailsClick);
    connect(miHelpContents, &QAction::triggered, this, &TMainForm::FormHelp);
    connect(miViewPreviewPane, &QAction::toggled, this, &TMainForm::SetPreviewPaneVisible);
    connect(palWelcome, &TWelcomePanel::ScanDiskClicked, this, &TMainForm::miScanDriveDiskClick);
    connect(palWelcome, &TWelcomePanel::OpenImageClicked, this, &TMainForm::miScanImageFileClick);
    connect(palFilter, &TFileFilterBar::FilterChanged, this, [this] {
        FFilterModel->SetTypeFilter(palFilter->TypeFilter());
        FFilterModel->SetStateFilter(static_cast<TFileFilterModel::TStateFilter>(palFilter->StateFilter()));
        UpdateVisibleRange();
    });
    // The preview pane follows the current file of either view; a double click opens it when hidden. A
    // subfolder (listed where a folder holds no files) opens in the tree by a double click or Enter.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvFileItems), static_cast<QAbstractItemView*>(lvFileDetails)}) {
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, &TMainForm::UpdatePreviewPane);
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            if (!FFileModel->DirAt(FFilterModel->mapToSource(index).row())) SetPreviewPaneVisible(true);
        });
        connect(view, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
            if (TDirItem* dir = FFileModel->DirAt(FFilterModel->mapToSource(index).row())) OpenFolder(dir);
        });
    }
    connect(FFilterModel.get(), &QAbstractItemModel::modelReset, this, &TMainForm::UpdatePreviewPane);
    connect(FFilterModel.get(), &QAbstractItemModel::layoutChanged, this, &TMainForm::UpdateVisibleRange);
    connect(FFilterModel.get(), &QAbstractItemModel::rowsRemoved, this, &TMainForm::UpdatePreviewPane);
    connect(FFilterModel.get(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                const QModelIndex current = CurrentFileView()->currentIndex();
                if (current.isValid() && current.row() >= first.row() && current.row() <= last.row() &&
                    (roles.isEmpty() || roles.contains(Qt::DecorationRole)))
                    UpdatePreviewPane();
            });
    connect(tvItems->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { tvItemsChange(current); });
    connect(tbZoomRate, &QSlider::valueChanged, this, &TMainForm::tbZoomRateChange);
    connect(tmTimer, &QTimer::timeout, this, &TMainForm::tmTimerTimer);
    // Check boxes of either side: the checked panel follows at once.
    connect(FTreeModel.get(), &QAbstractItemModel::dataChanged, this, &TMainForm::UpdateCheckedInfo);
    connect(FFileModel.get(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(Qt::CheckStateRole)) UpdateCheckedInfo();
            });
    // The thumbnail workers drop requests of rows no longer on screen.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvFileItems), static_cast<QAbstractItemView*>(lvFileDetails)})
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &TMainForm::UpdateVisibleRange);
    connect(FFileModel.get(), &QAbstractItemModel::modelReset, this, &TMainForm::UpdateVisibleRange, Qt::QueuedConnection);
    connect(FFileModel.get(), &QAbstractItemModel::rowsInserted, this, &TMainForm::UpdateVisibleRange, Qt::QueuedConnection);

    // The view as the user left it.
    tbZoomRate->setValue(FSetting->ZoomRate);
    tbZoomRateChange(tbZoomRate->value());
    SetViewDetails(FSetting->DetailsView);
    if (FSetting->PreviewPaneVisible) SetPreviewPaneVisible(true);
    EnableRecovery(false);
}

void TMainForm::ApplyLangStrings()
{
    setWindowTitle(QStringLiteral("Velmora Data Recovery"));
    TMsgForm::SetHelpFile(FAppLang.GetHelpFileName());
    miScan->setTitle(MenuText(SScanCaption));
    miScanDriveDisk->setText(FInScan ? SStopScan : SScanDriveDiskCaption);
    miScanImageFile->setText(SScanImageCaption);
    miOptions->setText(SOptionsCaption);
    miView->setTitle(SViewCaption);
    miViewLargeIcons->setText(SViewIconsCaption);
    miViewDetails->setText(SViewDetailsCaption);
    miSkin->setTitle(SSkinCaption);
    FSkinMenu->ApplyLangStrings();
    miViewPreviewPane->setText(SViewPreviewPaneCaption);
    palWelcome->ApplyLangStrings();
    palFilter->ApplyLangStrings();
    palPreview->ApplyLangStrings();
    miHelp->setTitle(SHelpCaption);
    miHelpContents->setText(SHelpContentsCaption);
    miAbout->setText(SAboutCaption);
    labStage->setText(FormatStr(SScanStage, {FScanStage}) + StageName(FScanStage));
    labProgress->setText(FormatStr(SProgressPercentCompleted, {pbProgress->value()}));
    UpdateScanTime();
    btnScan->setText(FInScan ? SStopScan : SStartScan);
    btnRecovery->setText(FInRecovery ? SStopRecovery : SStartRecovery);
    labZoomRate->setText(SZoomRatePrompt);
    UpdateFoundInfo();
    UpdateCheckedInfo();
    UpdateRecoveredInfo();
    // The dialogs follow at once too (they may be open over this window).
    if (FOptionsForm) FOptionsForm->ApplyLangStrings();
    if (FRecoveryOptionsForm) FRecoveryOptionsForm->ApplyLangStrings();
    if (FAboutForm) FAboutForm->ApplyLangStrings();
}

void TMainForm::EnableRecovery(bool enable)
{
    btnRecovery->setEnabled(enable);
}

void TMainForm::SetInRecovery(bool inRecovery)
{
    FInRecovery = inRecovery;
    UpdateScanCommands();
}

void TMainForm::UpdateScanCommands()
{
    // No scan may start while a recovery reads the same source.
    for (QAction* a : {miScanDriveDisk, miScanImageFile}) a->setEnabled(!FInRecovery);
    btnScan->setEnabled(!FInRecovery);
}

void TMainForm::UpdateFoundInfo()
{
    spFoundItemInfo->setText(FTree->FoundItemInfo().GetInfoStr(SFoundItemInfo).trimmed());
}

void TMainForm::UpdateCheckedInfo()
{
    spCheckedItemInfo->setText(FTree->CheckedItemInfo().GetInfoStr(SCheckedItemInfo).trimmed());
}

void TMainForm::UpdateRecoveredInfo()
{
    spRecoveredItemInfo->setText(
        FormatStr(SRecoveredItemCount, {QVariant::fromValue<qulonglong>(FRecoveredItemCount)}).trimmed());
}

QAbstractItemView* TMainForm::CurrentFileView() const
{
    return stFileViews->currentWidget() == lvFileDetails ? static_cast<QAbstractItemView*>(lvFileDetails)
                                                         : static_cast<QAbstractItemView*>(lvFileItems);
}

void TMainForm::UpdateVisibleRange()
{
    QAbstractItemView* view = CurrentFileView();
    const int rows = FFilterModel->rowCount();
    const QRect area = view->viewport()->rect();
    // Both views lay rows out in order, top to bottom: the first row on screen is found by bisection and
    // the rest by walking on until a row lies below the viewport.
    int low = 0, high = rows;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (view->visualRect(FFilterModel->index(mid, 0)).bottom() < area.top())
            low = mid + 1;
        else
            high = mid;
    }
    int first = -1, last = -1;
    for (int row = low; row < rows; ++row) {
        const QRect rect = view->visualRect(FFilterModel->index(row, 0));
        if (rect.top() > area.bottom()) break;
        if (!rect.intersects(area)) continue;
        // The cache counts rows of the folder's list, not of the filtered, sorted view.
        const int source = FFilterModel->mapToSource(FFilterModel->index(row, 0)).row();
        first = first < 0 ? source : qMin(first, source);
        last = qMax(last, source);
    }
    FCacheManager->SetVisibleRange(first, last);
}

void TMainForm::UpdatePreviewPane()
{
    if (!palPreview->isVisible() && palPreview->ShownItem() == nullptr) return;
    const QModelIndex current = CurrentFileView()->currentIndex();
    const TFileItem* item = current.isValid() ? FFileModel->FileAt(FFilterModel->mapToSource(current).row()) : nullptr;
    palPreview->ShowItem(item, item ? current.siblingAtColumn(TFileListModel::colName).data(Qt::DecorationRole).value<QIcon>() : QIcon(),
                         item ? FWorkers->PreviewFile(item->FOffset) : QString());
}

void TMainForm::SetPreviewPaneVisible(bool visible)
{
    palPreview->setVisible(visible);
    if (miViewPreviewPane->isChecked() != visible) miViewPreviewPane->setChecked(visible);
    UpdatePreviewPane();
}

bool TMainForm::ShowsWelcome() const
{
    return stCentral->currentWidget() == palWelcome;
}

bool TMainForm::MagickAvailable() const
{
    return FPMagick && FPMagick->IsAvailable();
}

TSelectSrcForm* TMainForm::SelectSrcForm()
{
    if (!FSelectSrcForm) {
        FSelectSrcForm = new TSelectSrcForm(this, FSysRoot, FDevRoot, FMountsFile, FUdevDataDir);
        FSelectSrcForm->SetUDisks(FUDisks.get());
        FSelectSrcForm->btnRefreshClick();
    }
    return FSelectSrcForm;
}

void TMainForm::SetSourceRoots(const QString& sysRoot, const QString& devRoot, const QString& mountsFile,
                               const QString& udevDataDir)
{
    FSysRoot = sysRoot;
    FDevRoot = devRoot;
    FMountsFile = mountsFile;
    FUdevDataDir = udevDataDir;
    delete FSelectSrcForm;
    FSelectSrcForm = nullptr;
}

void TMainForm::SetUDisksBusAddress(const QString& address)
{
    if (FOpeningSource) return;
    FUDisks = std::make_unique<TUDisks>(address);
    if (FSelectSrcForm) FSelectSrcForm->SetUDisks(FUDisks.get());
}

bool TMainForm::HandleEngineMessage(uint32_t message, void* param, uint8_t& result)
{
    bool handled = true;
    result = 0;
    if (FInScan) {
        switch (message) {
        case EM_FILE_FOUND:
            if (param) AddFoundItem(*static_cast<const TFileAttributesStruct*>(param));
            break;
        case EM_FILE_VERDICT:
        case EM_FILE_CHECK:
            // Follow the record of the file they judge: what it lacks, how its extent was established.
            if (param && FLastFoundFile) {
                const auto& record = *static_cast<const TFileVerdictStruct*>(param);
                if (record.uOffset == FLastFoundFile->FOffset && record.lpszVerdict) {
                    const QString text = FromEngineText(record.lpszVerdict);
                    if (message == EM_FILE_VERDICT)
                        FTree->SetVerdict(FLastFoundFile, text);
                    else
                        FTree->SetCheck(FLastFoundFile, text);
                }
            }
            break;
        case EM_SCAN_PROGRESS:
            // After a stop or an error the bar stays where the scan was (the engine ends with 100 %).
            if (param && !FIsStoppingScan.load() && !FScanErrorSeen) {
                const int percent = *static_cast<const uint8_t*>(param);
                if (percent != pbProgress->value()) {
                    pbProgress->setValue(percent);
                    labProgress->setText(FormatStr(SProgressPercentCompleted, {percent}));
                }
            }
            break;
        case EM_SCAN_QUERY_STOP:
            result = FIsStoppingScan.load() ? 1 : 0;
            break;
        case EM_ERROR_TEXT:
            FScanErrorSeen = true;
            handled = false;
            break;
        case EM_SCAN_STAGE:
            if (param && !FIsStoppingScan.load() && !FScanErrorSeen) {
                FScanStage = static_cast<int>(*static_cast<const uint32_t*>(param));
                FStageStartTime = FStartTime.elapsed();
                labStage->setText(FormatStr(SScanStage, {FScanStage}) + StageName(FScanStage));
            }
            break;
        case EM_SCAN_DONE:
            break;
        default:
            handled = false;
        }
    }
    if (FInRecovery) {
        handled = true;
        switch (message) {
        case EM_RECOVER_PROGRESS:
            if (param) {
                const int percent = *static_cast<const uint8_t*>(param);
                if (percent != pbProgress->value()) {
                    pbProgress->setValue(percent);
                    labProgress->setText(FormatStr(SProgressPercentCompleted, {percent}));
                }
            }
            break;
        case EM_RECOVER_QUERY_STOP:
            result = FIsStoppingRecovery.load() ? 1 : 0;
            break;
        case EM_RECOVER_DONE:
            if (param) FRecoveredItemCount += *static_cast<const uint64_t*>(param);
            UpdateRecoveredInfo();
            break;
        default:
            handled = false;
        }
    }
    return handled;
}

void TMainForm::AddFoundItem(const TFileAttributesStruct& record)
{
    TCommonItem* item = FTree->AddFoundItem(record);
    FLastFoundFile = item && item->FItemType == itFile ? static_cast<TFileItem*>(item) : nullptr;
    // The found count rises live, but its label is set at most every 100 ms: a scan reporting thousands
    // of files a second would otherwise relayout the status bar for each one.
    if (FFoundInfoPending) return;
    FFoundInfoPending = true;
    QTimer::singleShot(100, this, [this] {
        FFoundInfoPending = false;
        UpdateFoundInfo();
        // The folders' counts of files below them grow with every file: repainted with the status bar.
        tvItems->viewport()->update();
    });
}

void TMainForm::OpenFolder(TDirItem* dir)
{
    const QModelIndex index = FTreeModel->IndexOf(dir);
    if (!index.isValid()) return;
    tvItems->expand(index.parent());
    tvItems->setCurrentIndex(index);
    tvItems->scrollTo(index);
}

void TMainForm::tvItemsChange(const QModelIndex& current)
{
    TCommonItem* item = TFoundItemModel::ItemAt(current);
    if (!item || item == FLastSelNode) return;
    FLastSelNode = item;
    if (item->FItemType == itDir) FFileModel->SetCurDirItem(static_cast<TDirItem*>(item));
}

void TMainForm::tbZoomRateChange(int position)
{
    const int size = position * 256 / 8;
    lvFileItems->setIconSize(QSize(size, size));
    const int textHeight = lvFileItems->fontMetrics().height() * 2 + 8;
    lvFileItems->setGridSize(QSize(qMax(size, 96) + 16, size + textHeight + 8));
    FFileModel->SetThumbnailSize(size);
    UpdateVisibleRange();
}

void TMainForm::tmTimerTimer()
{
    FCurConsumedTime = FStartTime.elapsed();
    UpdateScanTime();
}

void TMainForm::EndScanControls()
{
    FInScan = false;
    FIsStoppingScan = false;
    tmTimer->stop();
    btnScan->setText(SStartScan);
    miScanDriveDisk->setText(SScanDriveDiskCaption);
    miScanImageFile->setVisible(true);
    // Recover only when there is something to recover (a failed scan may have found nothing).
    EnableRecovery(FTree->FoundItemInfo().FFileCount > 0);
    if (!tvItems->currentIndex().isValid()) {
        tvItems->setFocus();
        tvItems->setCurrentIndex(FTreeModel->index(0, 0));
    }
}

void TMainForm::UpdateScanTime()
{
    QString text = FormatStr(SElapsedTime, {ClockText(FCurConsumedTime)});
    // The time left in the stage under way, from its pace so far, once that pace says something.
    const int percent = pbProgress->value();
    const int64_t inStage = FCurConsumedTime - FStageStartTime;
    if (FInScan && !FIsStoppingScan.load() && percent >= 2 && percent < 100 && inStage >= 3000)
        text += QStringLiteral(" · ") + FormatStr(STimeLeft, {ClockText(inStage * (100 - percent) / percent)});
    labConsumedTime->setText(text);
}

void TMainForm::FormHelp()
{
    THelpForm::ShowHelp(this, FAppLang.GetHelpFileName());
}

void TMainForm::miViewLargeIconsClick()
{
    SetViewDetails(false);
}

void TMainForm::miViewDetailsClick()
{
    SetViewDetails(true);
}

void TMainForm::SetViewDetails(bool details)
{
    stFileViews->setCurrentWidget(details ? static_cast<QWidget*>(lvFileDetails) : lvFileItems);
    (details ? miViewDetails : miViewLargeIcons)->setChecked(true);
    UpdateVisibleRange();
}

void TMainForm::miScanDriveDiskClick()
{
    if (FInScan) {
        FIsStoppingScan = true;
        return;
    }
    TSelectSrcForm* dialog = SelectSrcForm();
    if (dialog->exec() != QDialog::Accepted || !dialog->GetSelectedSrc()) return;
    // A copy: the dialog's list is rebuilt whenever it is shown again.
    const TSrcInfo src = *dialog->GetSelectedSrc();
    Scan(src);
}

void TMainForm::miScanImageFileClick()
{
    if (FInScan) {
        FIsStoppingScan = true;
        return;
    }
    ScanImageFile();
}

void TMainForm::ScanImageFile()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters({SImageFileFilter, SAllFilesFilter});
    if (!FImageFileName.isEmpty()) {
        dialog.setDirectory(QFileInfo(FImageFileName).absolutePath());
        dialog.selectFile(FImageFileName);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ScanImageFileNamed(dialog.selectedFiles().first());
}

bool TMainForm::ScanImageFileNamed(const QString& path)
{
    if (path.isEmpty() || FInScan) return false;
    FImageFileName = path;
    TSrcInfo src;
    src.SrcType = stFile;
    src.DisplayName = path;
    src.InternalName = path;
    const QFileInfo info(path);
    src.Size = info.exists() ? static_cast<uint64_t>(info.size()) : 0;
    src.CanOpen = true;
    return Scan(src);
}

void TMainForm::WriteLog(const QString& entry)
{
    if (!FLogFile) return;
    QByteArray bytes;
    bytes.reserve(entry.size() * 2);
    for (QChar c : entry) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    FLogFile->write(bytes);
}

bool TMainForm::OpenThroughUDisks(const TSrcInfo& src, TOwnedFd& fd)
{
    if (!FUDisks->IsAvailable()) {
        TMsgForm::ShowWarning(this, FormatStr(SDeviceNeedsAccess, {src.DeviceNode, src.DeviceNode}));
        return false;
    }
    FOpeningSource = true;
    statusBar()->showMessage(FormatStr(SAskingPermission, {src.DeviceNode}));
    TUDisksOpenResult opened = FUDisks->OpenForBackup(src.DeviceNode);
    statusBar()->clearMessage();
    FOpeningSource = false;
    if (!opened.Fd.IsValid()) {
        // Refused by polkit: the other ways to get access are the way forward.
        if (opened.Refused)
            TMsgForm::ShowWarning(this, FormatStr(SDeviceAccessRefused, {src.DeviceNode, src.DeviceNode}));
        else
            TMsgForm::ShowWarning(this, FormatStr(SDeviceOpenFailed, {src.DeviceNode, opened.Error}));
        return false;
    }
    fd = std::move(opened.Fd);
    return true;
}

bool TMainForm::Scan(const TSrcInfo& chosen)
{
    if (FInScan || FInRecovery || FOpeningSource) return false;
    // Found items that were never recovered are the user's work: a new scan drops them only when asked.
    if (FTree->FoundItemInfo().FFileCount > 0 && !FResultsRecovered && !TMsgForm::Ask(this, SAskDiscardResults))
        return false;
    // A device this user may not read: the desktop's service opens it, and the engine reads the descriptor
    // it hands over. The screen keeps naming the device, now readable.
    TSrcInfo src = chosen;
    TOwnedFd sourceFd;
    QString enginePath = src.InternalName;
    if (!src.CanOpen && src.SrcType != stFile && !src.DeviceNode.isEmpty()) {
        if (!OpenThroughUDisks(src, sourceFd)) return false;
        enginePath = DescriptorSourcePath(sourceFd.Get());
        src.CanOpen = true;
        src.DisplayName = SourceDisplayName(src);
    }
    FInScan = true;
    FScanErrorSeen = false;
    FResultsRecovered = false;
    FIsStoppingScan = false;
    stCentral->setCurrentWidget(stCentral->widget(1));
    FSourceIdentity = IdentifySource(src, FSysRoot, FDevRoot);
    btnScan->setText(SStopScan);
    miScanDriveDisk->setText(SStopScan);
    miScanImageFile->setVisible(false);
    EnableRecovery(false);

    bool success = false;
    // Whatever happens below, the window returns to idle.
    struct Restore {
        TMainForm* form;
        ~Restore() { form->EndScanControls(); }
    } restore{this};

    // The previous scan's log goes; the new one is created in the temporary folder.
    if (!FLogFileName.isEmpty()) QFile::remove(FLogFileName);
    FLogFileName.clear();
    FLogFile = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/tmpXXXXXX"));
    FLogFile->setAutoRemove(false);
    if (FLogFile->open())
        FLogFileName = FLogFile->fileName();
    else
        FLogFile.reset();
    WriteLog(QStringLiteral("Start scan process ..."));
    WriteLog(kLogSeparator);
    WriteLog(QStringLiteral("Drive/Disk to be scanned: '%1'; Drive/Disk size = %2 bytes")
                 .arg(src.DisplayName, QLocale().toString(static_cast<qulonglong>(src.Size))));
    WriteLog(kLogSeparator);

    // The previous scan's list, thumbnails, previews and tree go before the engine drops its sources.
    FWorkers->ClearPreviews();
    FCacheManager->ClearItems();
    FLastSelNode = nullptr;
    palPreview->ShowItem(nullptr, {});  // it points into the tree that goes now
    FFileModel->SetCurDirItem(nullptr);
    // The folder itself stays (it was made safely once); only what is inside goes.
    if (!FAppTempDir.isEmpty()) {
        const QFileInfoList entries = QDir(FAppTempDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir() && !entry.isSymLink())
                RemoveDirTree(entry.absoluteFilePath());
            else
                QFile::remove(entry.absoluteFilePath());
        }
    }
    const QString rootName = src.SrcType == stFile ? QFileInfo(src.DisplayName).fileName() : src.DisplayName;
    FTree->Reset(rootName);
    FLastFoundFile = nullptr;
    // The previous results are gone: so goes the descriptor they were read through.
    FSourceFd = std::move(sourceFd);
    FScannedSourcePath = enginePath;
    const QModelIndex root = FTreeModel->index(0, 0);
    tvItems->expand(root);
    tvItems->setCurrentIndex(root);

    pbProgress->setValue(0);
    labProgress->setText(FormatStr(SProgressPercentCompleted, {0}));
    FStartTime.start();
    FCurConsumedTime = 0;
    FStageStartTime = 0;
    tmTimer->start();
    UpdateScanTime();
    FRecoveredItemCount = 0;
    UpdateFoundInfo();
    UpdateCheckedInfo();
    UpdateRecoveredInfo();

    TScanOptionsStruct options{};
    FSetting->GetScanOptionsStruct(options);
    TScanResult result = FWorkers->RunScan(FHFormWnd.get(), enginePath, options, FIsStoppingScan);
    // The engine names its source by the path it was given ("\\.\PHYSICALDRIVE2", a passed descriptor);
    // the user knows the device by its name in /dev.
    if (!src.DeviceNode.isEmpty())
        for (QString& error : result.ErrorTexts) error.replace(enginePath, src.DeviceNode);
    // The user's stop wins over what the engine reports afterwards.
    if (FIsStoppingScan.load()) result.Outcome = TScanOutcome::UserAborted;
    const int64_t consumed = FStartTime.elapsed();
    UpdateFoundInfo();

    WriteLog(kLogSeparator);
    tmTimer->stop();
    FCurConsumedTime = consumed;
    UpdateScanTime();
    WriteLog(FormatConsumedTime(SConsumedTime, consumed));
    WriteLog(kLogSeparator);
    WriteLog(QStringLiteral("Scan process completes."));
    WriteLog(kLogSeparator);

    // The count told is what the tree holds: found folders plus found files.
    result.FoundCount = FTree->FoundItemInfo().FDirCount + FTree->FoundItemInfo().FFileCount;
    FLastResultMessage = ScanOutcomeText(result, src.DisplayName);
    WriteLog(FLastResultMessage);
    if (FLogFile) FLogFile->close();
    FLogFile.reset();
    success = result.Outcome == TScanOutcome::Found || result.Outcome == TScanOutcome::FoundWithErrors;
    // The bar stays where a stopped or failed scan ended, and says so.
    if (result.Outcome == TScanOutcome::UserAborted)
        labStage->setText(SScanStoppedState + QStringLiteral(" : "));
    else if (result.Outcome == TScanOutcome::Failed)
        labStage->setText(SScanFailedState + QStringLiteral(" : "));
    else if (result.Outcome == TScanOutcome::FoundWithErrors)
        labStage->setText(SScanErrorsState + QStringLiteral(" : "));

    FFileModel->FlushInserts();
    if (!FAutoSelectPath.isEmpty() && SelectFolderPath(FAutoSelectPath) && FFilterModel->rowCount() > 0)
        CurrentFileView()->setCurrentIndex(FFilterModel->index(0, 0));
    // A window closed during the scan only waited for it to end: no message then.
    if (FCloseAfterScan) {
        QTimer::singleShot(0, this, &QWidget::close);
        return success;
    }
    // The window is idle again before the outcome is told: its buttons already say what comes next.
    EndScanControls();
    if (result.Outcome == TScanOutcome::Failed || result.Outcome == TScanOutcome::FoundWithErrors)
        TMsgForm::ShowWarning(this, FLastResultMessage);
    else
        TMsgForm::ShowMessage(this, FLastResultMessage);
    return success;
}

bool TMainForm::SelectFolderPath(const QString& path)
{
    TDirItem* dir = FTree->Root();
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        dir = dir->FindChildDir(part);
        if (!dir) return false;
    }
    const QModelIndex index = FTreeModel->IndexOf(dir);
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) tvItems->expand(p);
    tvItems->setCurrentIndex(index);
    tvItems->scrollTo(index);
    return true;
}

void TMainForm::miOptionsClick()
{
    // Only languages that have a file: the others would show English while claiming to be chosen.
    InitLangComboBox(FOptionsForm->cmbLang, FAppLang.AvailableLanguages());
    FOptionsForm->LoadSettings(*FSetting);
    if (FOptionsForm->exec() != QDialog::Accepted) return;
    FOptionsForm->SaveSettings(*FSetting);
    SelectLanguage(FSetting->Language);
}

void TMainForm::SelectLanguage(const QString& abbreviation)
{
    FSetting->Language = abbreviation;
    FAppLang.LoadLanguage(abbreviation);
    ApplyLangStrings();
}

void TMainForm::OpenDialogByName(const QString& name)
{
    if (name == u"options") {
        miOptionsClick();
    } else if (name == u"about") {
        miAboutClick();
    } else if (name == u"recovery") {
        FTreeModel->setData(FTreeModel->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        btnRecoveryClick();
    }
}

void TMainForm::miAboutClick()
{
    FAboutForm->SetAddresses(FAppLang.LocalizeURL(FSetting->ProductURL), FAppLang.LocalizeURL(FSetting->SupportURL),
                             FSetting->TrackingCode());
    FAboutForm->exec();
}

void TMainForm::btnRecoveryClick()
{
    if (FInRecovery) {
        FIsStoppingRecovery = true;
        return;
    }
    if (FInScan) return;
    const TCheckedFiles checked = CollectCheckedFiles(FTree->Root());
    if (checked.Offsets.empty()) {
        TMsgForm::ShowMessage(this, SRecoveryNothingChecked);
        return;
    }
    FRecoveryOptionsForm->SetRecovery(checked.SrcFile, checked.Offsets.size(), checked.TotalSize);
    if (FRecoveryOptionsForm->exec() != QDialog::Accepted) return;
    FSetting->RecoveryDirectory = FRecoveryOptionsForm->OutputDir();
    RecoverChecked(FRecoveryOptionsForm->OutputDir());
}

bool TMainForm::RecoverChecked(const QString& outputDir)
{
    if (FInRecovery || FInScan) return false;
    const TCheckedFiles checked = CollectCheckedFiles(FTree->Root());
    if (checked.Offsets.empty()) {
        TMsgForm::ShowMessage(this, SRecoveryNothingChecked);
        return false;
    }
    FIsStoppingRecovery = false;
    SetInRecovery(true);
    btnRecovery->setText(SStopRecovery);
    FRecoveredItemCount = 0;
    UpdateRecoveredInfo();
    pbProgress->setValue(0);
    labProgress->setText(FormatStr(SProgressPercentCompleted, {0}));

    // Progress and counts arrive as copies on this thread and go through the engine-message handler.
    // Extractions for previews wait on the engine lane while the recovery runs there.
    const TRecoveryResult result = FWorkers->RunRecovery(
        checked.SrcFile, checked.Offsets, outputDir, FIsStoppingRecovery,
        [this](int percent) {
            uint8_t value = static_cast<uint8_t>(percent);
            uint8_t answer = 0;
            HandleEngineMessage(EM_RECOVER_PROGRESS, &value, answer);
        },
        [this](uint64_t count) {
            uint64_t value = count;
            uint8_t answer = 0;
            HandleEngineMessage(EM_RECOVER_DONE, &value, answer);
        });

    SetInRecovery(false);
    FIsStoppingRecovery = false;
    btnRecovery->setText(SStartRecovery);
    // The count shown is the engine's; the status bar already follows it.
    FRecoveredItemCount = result.RecoveredCount;
    if (result.RecoveredCount > 0) FResultsRecovered = true;
    UpdateRecoveredInfo();

    QString html;
    auto errors = [&result] { return PlainToHtml(result.ErrorTexts.join(u'\n')); };
    switch (result.Outcome) {
    case TRecoveryOutcome::Success:
    case TRecoveryOutcome::Partial:
        html = PlainToHtml(FormatStr(SRecoverySuccess, {QVariant::fromValue<qulonglong>(result.RecoveredCount)}));
        html += QStringLiteral("<br><br><a href=\"%1\">%2</a>")
                    .arg(QUrl::fromLocalFile(outputDir).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                         PlainToHtml(QString(SRecoveryOpenFolder).remove(u'&')));
        // The folder itself, to copy where no file manager answers the link.
        html += QStringLiteral("<br>") + PlainToHtml(QDir::toNativeSeparators(outputDir));
        if (result.Outcome == TRecoveryOutcome::Partial) {
            html += QStringLiteral("<br><br>") +
                    PlainToHtml(FormatStr(SRecoveryNotWritten, {QVariant::fromValue<qulonglong>(
                                                                   result.RequestedCount - result.RecoveredCount)}));
            if (!result.ErrorTexts.isEmpty()) html += QStringLiteral("<br>") + errors();
        }
        break;
    case TRecoveryOutcome::UserAborted:
        html = PlainToHtml(SRecoveryUserAbort) + QStringLiteral("<br>") +
               PlainToHtml(FormatStr(SRecoverySuccess, {QVariant::fromValue<qulonglong>(result.RecoveredCount)}));
        break;
    case TRecoveryOutcome::Aborted:
        html = PlainToHtml(SRecoveryAbort) + QStringLiteral("<br>") +
               PlainToHtml(FormatStr(SRecoverySuccess, {QVariant::fromValue<qulonglong>(result.RecoveredCount)}));
        if (!result.ErrorTexts.isEmpty()) html += QStringLiteral("<br>") + errors();
        break;
    case TRecoveryOutcome::Failed:
        html = PlainToHtml(SRecoveryFail);
        if (!result.ErrorTexts.isEmpty()) html += QStringLiteral("<br>") + errors();
        break;
    }
    FLastResultMessage = html;
    if (FCloseAfterRecovery) {
        QTimer::singleShot(0, this, &QWidget::close);
        return result.Outcome == TRecoveryOutcome::Success;
    }
    TMsgForm form(this);
    form.SetHtml(html);
    if (result.Outcome == TRecoveryOutcome::Failed || result.Outcome == TRecoveryOutcome::Aborted) form.SetWarning();
    form.SetFolderLink(outputDir);
    form.exec();
    return result.Outcome == TRecoveryOutcome::Success;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // The rows on screen change without a scroll too: the window is laid out or resized, a pane closes, rows
    // change height when their thumbnails arrive. Whatever the view paints is what needs thumbnails: the
    // range is taken again after each paint (once for any number of paints before it runs).
    if (event->type() == QEvent::Paint && !FVisibleRangePending &&
        (watched == lvFileItems->viewport() || watched == lvFileDetails->viewport())) {
        FVisibleRangePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FVisibleRangePending = false;
                UpdateVisibleRange();
            },
            Qt::QueuedConnection);
    }
    if (event->type() == QEvent::KeyPress && (watched == lvFileItems || watched == lvFileDetails)) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            ToggleSelectedChecks(static_cast<QAbstractItemView*>(watched));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ToggleSelectedChecks(QAbstractItemView* view)
{
    QModelIndexList rows = view->selectionModel()->selectedRows(TFileListModel::colName);
    if (rows.isEmpty() && view->currentIndex().isValid()) rows << view->currentIndex().siblingAtColumn(TFileListModel::colName);
    if (rows.isEmpty()) return;
    bool allChecked = true;
    for (const QModelIndex& i : rows) allChecked = allChecked && i.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const int state = allChecked ? Qt::Unchecked : Qt::Checked;
    // Through the source model: setting one row may re-sort or re-filter the view's rows.
    QList<QPersistentModelIndex> sources;
    for (const QModelIndex& i : rows) sources << QPersistentModelIndex(FFilterModel->mapToSource(i));
    for (const QPersistentModelIndex& i : sources)
        if (i.isValid()) FFileModel->setData(i, state, Qt::CheckStateRole);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (FInRecovery) {
        if (!FCloseAfterRecovery && !TMsgForm::Ask(this, SAskCloseDuringRecovery)) {
            event->ignore();
            return;
        }
        // The recovery thread writes until it ends: stop it, and close once it has.
        FIsStoppingRecovery = true;
        FCloseAfterRecovery = true;
        event->ignore();
        return;
    }
    if (FOpeningSource) {
        // The service is still asking the user for permission; its answer comes before anything else.
        event->ignore();
        return;
    }
    if (FInScan) {
        if (!FCloseAfterScan && !TMsgForm::Ask(this, SAskCloseDuringScan)) {
            event->ignore();
            return;
        }
        // The scan thread calls into this window until it ends: stop it, and close once it has.
        FIsStoppingScan = true;
        FCloseAfterScan = true;
        event->ignore();
        return;
    }
    event->accept();
}
