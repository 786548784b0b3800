// The program's main window: found folders in a tree on the left, the selected folder's files as
// thumbnails (or details) on the right, scan progress at the top and statistics in the status bar. It owns
// every piece of state of a running program and runs the scans.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <atomic>
#include <memory>

#include "MOLV/SourceIdentity.h"
#include "MOLV/SourceTypes.h"
#include "app/binding/QUARM.h"
#include "app/binding/UDisks.h"
#include "app/mainwindow/FileFilterModel.h"
#include "app/mainwindow/FileListModel.h"
#include "app/mainwindow/FoundItemModel.h"
#include "app/settings/AppLang.h"
#include "app/settings/Setting.h"

class QAbstractItemView;
class QAction;
class QActionGroup;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTemporaryFile;
class QTimer;
class QTreeView;
class TSkinMenu;
class TFileFilterBar;
class TPreviewConverter;
class TWorkers;
class TPreviewPane;
class TSelectSrcForm;
class TWelcomePanel;
class TAboutForm;
class TOptionsForm;
class TRecoveryOptionsForm;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // `programName` names the settings store (tests use their own); empty: the program's.
    explicit TMainForm(const QString& programName = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Asks for an image file and scans it.
    void ScanImageFile();
    // Scans the image file `path` without asking (the choice the open-file dialog would make).
    bool ScanImageFileNamed(const QString& path);
    // Runs one scan of `src` and tells its outcome; false when the scan did not succeed. A disk or
    // partition this user may not read is first opened through the UDisks2 service (polkit may ask for a
    // password); the engine reads that descriptor while the screen names the device.
    bool Scan(const TSrcInfo& src);

    // The engine's events of a running scan or recovery, on the user-interface thread. Returns handled.
    bool HandleEngineMessage(uint32_t message, void* param, uint8_t& result);
    // One found item of a scan into the tree, the lists and the found count (the record is copied).
    void AddFoundItem(const TFileAttributesStruct& record);

    // A folder path below the root ("DCIM/100TEST") that is selected when a scan ends, before its outcome is
    // shown: for screenshots and scripted runs.
    void SetAutoSelectPath(const QString& path) { FAutoSelectPath = path; }
    bool SelectFolderPath(const QString& path);
    void SetViewDetails(bool details);

    // Recovers the checked files: nothing checked → a message; else the recovery options dialog, then the
    // recovery on its own thread and its outcome. While it runs the same command stops it.
    void btnRecoveryClick();
    // The recovery itself, into a folder already judged good; false unless every checked file was written.
    bool RecoverChecked(const QString& outputDir);
    void miOptionsClick();
    void miAboutClick();
    // Shows the program in another language at once (the setting follows).
    void SelectLanguage(const QString& abbreviation);
    // For scripted runs: "options", "recovery" (everything found checked) or "about".
    void OpenDialogByName(const QString& name);
    TOptionsForm* OptionsForm() const { return FOptionsForm; }
    TRecoveryOptionsForm* RecoveryOptionsForm() const { return FRecoveryOptionsForm; }
    TAboutForm* AboutForm() const { return FAboutForm; }
    TSetting& Setting() { return *FSetting; }
    bool InRecovery() const { return FInRecovery; }
    uint64_t RecoveredItemCount() const { return FRecoveredItemCount; }

    bool InScan() const { return FInScan; }
    bool IsStoppingScan() const { return FIsStoppingScan.load(); }
    void SetInRecovery(bool inRecovery);
    QString LastResultMessage() const { return FLastResultMessage; }
    QString LogFileName() const { return FLogFileName; }
    TFoundItemTree& Tree() { return *FTree; }
    TFoundItemModel* TreeModel() const { return FTreeModel.get(); }
    TFileListModel* FileModel() const { return FFileModel.get(); }
    TCacheManager* CacheManager() const { return FCacheManager.get(); }
    QString AppTempDir() const { return FAppTempDir; }
    int ScanStage() const { return FScanStage; }
    // What the file views show: the selected folder's files, filtered and sorted.
    TFileFilterModel* FilterModel() const { return FFilterModel.get(); }
    // The device or image file of the latest scan: recovery never writes onto it.
    const TSourceIdentity& SourceIdentity() const { return FSourceIdentity; }
    // The path the engine scanned and reads the found items from: the chosen source's, or
    // "/proc/self/fd/<n>" for a device opened through the UDisks2 service. Empty before the first scan.
    QString ScannedSourcePath() const { return FScannedSourcePath; }
    // The descriptor of that device, held until the scan's results are dropped; -1 when there is none.
    int SourceDescriptor() const { return FSourceFd.Get(); }
    // The source dialog (made on first use) and where it reads the kernel's device lists from.
    TSelectSrcForm* SelectSrcForm();
    void SetSourceRoots(const QString& sysRoot, const QString& devRoot, const QString& mountsFile,
                        const QString& udevDataDir = QStringLiteral("/run/udev/data"));
    // The message bus the UDisks2 service is looked for on (tests run their own); empty: the usual one.
    void SetUDisksBusAddress(const QString& address);
    // True until the first scan starts: the window shows what to do instead of empty panes.
    bool ShowsWelcome() const;
    void SetPreviewPaneVisible(bool visible);
    bool MagickAvailable() const;

    // Controls (named as the window's own).
    QStackedWidget* stCentral = nullptr;
    TWelcomePanel* palWelcome = nullptr;
    TFileFilterBar* palFilter = nullptr;
    TPreviewPane* palPreview = nullptr;
    QAction* miViewPreviewPane = nullptr;
    QWidget* palTop = nullptr;
    QLabel* labStage = nullptr;
    QLabel* labProgress = nullptr;
    QLabel* labConsumedTime = nullptr;
    QProgressBar* pbProgress = nullptr;
    QPushButton* btnScan = nullptr;
    QPushButton* btnRecovery = nullptr;
    QSplitter* spMain = nullptr;
    QTreeView* tvItems = nullptr;
    QStackedWidget* stFileViews = nullptr;
    QListView* lvFileItems = nullptr;
    QTreeView* lvFileDetails = nullptr;
    QLabel* spFoundItemInfo = nullptr;
    QLabel* spCheckedItemInfo = nullptr;
    QLabel* spRecoveredItemInfo = nullptr;
    QLabel* labZoomRate = nullptr;
    QSlider* tbZoomRate = nullptr;
    QTimer* tmTimer = nullptr;
    QMenu* miScan = nullptr;
    QAction* miScanDriveDisk = nullptr;
    QAction* miScanImageFile = nullptr;
    QAction* miOptions = nullptr;
    QMenu* miView = nullptr;
    QAction* miViewLargeIcons = nullptr;
    QAction* miViewDetails = nullptr;
    QMenu* miSkin = nullptr;
    TSkinMenu* FSkinMenu = nullptr;
    QMenu* miHelp = nullptr;
    QAction* miHelpContents = nullptr;
    QAction* miAbout = nullptr;

    // Space on a file view checks (or, when all are checked, unchecks) every selected file.
    void ToggleSelectedChecks(QAbstractItemView* view);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    // The controls of an idle window after a scan (safe to call more than once).
    void EndScanControls();
    // The elapsed time with seconds, and an estimate of the time left in the stage under way.
    void UpdateScanTime();
    void ApplyLangStrings();
    void EnableRecovery(bool enable);
    void UpdateScanCommands();
    void UpdateFoundInfo();
    void UpdateCheckedInfo();
    void UpdateRecoveredInfo();
    void UpdateVisibleRange();
    void UpdatePreviewPane();
    QAbstractItemView* CurrentFileView() const;

    void miScanDriveDiskClick();
    void miScanImageFileClick();
    void miViewLargeIconsClick();
    void miViewDetailsClick();
    void FormHelp();
    // Shows `dir` in the tree and its contents on the right, as clicking it there would.
    void OpenFolder(TDirItem* dir);
    void tvItemsChange(const QModelIndex& current);
    void tbZoomRateChange(int position);
    void tmTimerTimer();

    // Opens a device this user may not read through the UDisks2 service into `fd`; false (after telling
    // the user why, or how to get access) when it cannot.
    bool OpenThroughUDisks(const TSrcInfo& src, TOwnedFd& fd);

    // Scan log: UTF-16 little-endian entries in a temporary file, one per scan.
    void WriteLog(const QString& entry);

    std::unique_ptr<TSetting> FSetting;
    TAppLang FAppLang;
    bool FInScan = false;
    bool FInRecovery = false;
    std::atomic<bool> FIsStoppingScan{false};
    std::atomic<bool> FIsStoppingRecovery{false};
    bool FCloseAfterScan = false;
    bool FFoundInfoPending = false;
    bool FVisibleRangePending = false;  // a new look at the rows on screen is queued
    TFileItem* FLastFoundFile = nullptr;  // the file of the last EM_FILE_FOUND, for the verdict that may follow
    bool FCloseAfterRecovery = false;
    TOptionsForm* FOptionsForm = nullptr;  // owned as child windows
    TRecoveryOptionsForm* FRecoveryOptionsForm = nullptr;
    TAboutForm* FAboutForm = nullptr;
    uint64_t FRecoveredItemCount = 0;
    // Some of the found items were recovered since the scan that found them.
    bool FResultsRecovered = false;
    // The scan reported an error: its bar stays where the error came.
    bool FScanErrorSeen = false;
    QString FImageFileName;
    QString FLogFileName;
    std::unique_ptr<QTemporaryFile> FLogFile;
    int FScanStage = 0;
    QElapsedTimer FStartTime;
    int64_t FCurConsumedTime = 0;
    int64_t FStageStartTime = 0;  // ms into the scan when the current stage began
    TCommonItem* FLastSelNode = nullptr;
    QString FAppTempDir;
    QString FAutoSelectPath;
    QString FLastResultMessage;
    TSourceIdentity FSourceIdentity;
    TSelectSrcForm* FSelectSrcForm = nullptr;  // a child of the window
    QString FSysRoot = QStringLiteral("/sys");
    QString FDevRoot = QStringLiteral("/dev");
    QString FMountsFile = QStringLiteral("/proc/self/mounts");
    QString FUdevDataDir = QStringLiteral("/run/udev/data");
    // The desktop's way to devices this user may not read; the descriptor of the one scanned through it
    // lives as long as the scan's results (the engine reads them through its own copy of it).
    std::unique_ptr<TUDisks> FUDisks;
    TOwnedFd FSourceFd;
    QString FScannedSourcePath;
    bool FOpeningSource = false;  // waiting for the service (and polkit, and the user) to answer

    // The tree outlives the models that observe it (members are destroyed in reverse order).
    std::unique_ptr<TFoundItemTree> FTree;
    // The converter outlives the workers that use it, and they outlive the cache and the models that ask.
    std::unique_ptr<TPreviewConverter> FPMagick;
    std::unique_ptr<TWorkers> FWorkers;
    std::unique_ptr<TCacheManager> FCacheManager;
    std::unique_ptr<TFoundItemModel> FTreeModel;
    std::unique_ptr<TFileListModel> FFileModel;
    std::unique_ptr<TFileFilterModel> FFilterModel;
    std::unique_ptr<TEngineMessageWindow> FHFormWnd;
};
