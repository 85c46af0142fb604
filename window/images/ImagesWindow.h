// korvane-images: a window over a whole image. It opens an image (its blocks found on a worker
// thread), lists the blocks and the pointer tables, shows the chosen block as text or hex and
// takes edits of it, finds a text in every block, and rebuilds the image with the plan shown
// before anything is written. Each step is one of ImageWork's, which run the commands as the
// command line does.
#pragma once

#include "window/images/BlockListModel.h"
#include "window/images/BlockText.h"
#include "window/images/ImageWork.h"

#include <QFuture>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStandardItemModel;
class QTableView;
class QTabWidget;

namespace Images {

// What the window asks of the desktop besides its own controls: file dialogs and the box that
// shows a failure. Tests put scripted ones in their place.
class ImagesServices {
public:
    virtual ~ImagesServices() = default;
    virtual std::optional<std::string> AskOpenFile(QWidget* parent, const QString& caption) = 0;
    virtual std::optional<std::string> AskSaveFile(QWidget* parent, const QString& caption,
                                                   const QString& suggested) = 0;
    virtual std::optional<std::string> AskFolder(QWidget* parent, const QString& caption) = 0;
    virtual void ShowFailure(QWidget* parent, const QString& title, const QString& message) = 0;
};

// The desktop's own dialogs and a modal critical message box.
class DesktopImagesServices : public ImagesServices {
public:
    std::optional<std::string> AskOpenFile(QWidget* parent, const QString& caption) override;
    std::optional<std::string> AskSaveFile(QWidget* parent, const QString& caption,
                                           const QString& suggested) override;
    std::optional<std::string> AskFolder(QWidget* parent, const QString& caption) override;
    void ShowFailure(QWidget* parent, const QString& title, const QString& message) override;
};

class ImagesWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ImagesWindow(
        std::unique_ptr<ImagesServices> services = std::make_unique<DesktopImagesServices>(),
        QWidget* parent = nullptr);
    ~ImagesWindow() override;
    ImagesWindow(const ImagesWindow&) = delete;
    ImagesWindow& operator=(const ImagesWindow&) = delete;

    // True while a step runs on the worker thread (open, find, plan, save, export).
    bool Busy() const { return busy; }
    // The image open, with its manifest and tables; nothing before one is.
    const std::optional<OpenedImage>& Opened() const { return opened; }
    // The block shown in the preview, as its index in the manifest.
    std::optional<std::size_t> ShownBlock() const { return shown; }
    // The plan last shown, until an edit or an option makes it stale.
    const std::optional<Commands::RebuildPlan>& Plan() const { return plan; }

public slots:
    void OpenImage(const QString& image);
    void AskAndOpenImage();
    void CancelJob();
    // Shows block (its index in the manifest) in the list and the preview.
    void ShowBlock(std::size_t block);
    // Writes the preview's text into the shown block's file; false when it cannot be encoded or
    // written, which the failure box says.
    bool KeepEdit();
    void UndoEdit();
    void ImportIntoBlock();
    // Each file into the block its name gives (0x0001A2B0.bin); none when any names no block.
    void ImportFiles(const QStringList& files);
    void ExportBlock();
    void ExportAll();
    void LoadTableFile();
    void UseTableFile(const QString& file);
    void FindText();
    void ShowPlan();
    void SaveAs();

signals:
    // A step on the worker thread has ended, however it ended.
    void JobEnded();
    // The preview's new packed length (or why there is none) is shown.
    void LengthShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    QWidget* BuildScanOptions();
    QWidget* BuildBlockList();
    QWidget* BuildPreview();
    QWidget* BuildTables();
    QWidget* BuildFind();
    QWidget* BuildRebuild();
    void BuildMenus();
    void RestoreSettings();
    void SaveSettings() const;
    void RememberRecent(const QString& image);
    void FillRecentMenu();

    // Runs work on the worker thread with the progress bar and Cancel shown; then done on this
    // thread with its result, or the failure in the box, or "Cancelled" in the status bar.
    template <class Result>
    void RunJob(const QString& doing, std::function<Result()> work,
                std::function<void(Result)> done);
    void EndJob();
    void ShowProgress(std::uint64_t done, std::uint64_t total);
    void ShowFailure(const std::exception& failure);
    void ShowFailureText(const QString& message);
    void UpdateActions();

    void Load(OpenedImage image, std::vector<bool> edited);
    void ShowTableBlocks();
    void OnCurrentRowChanged();
    void ShowBytes(const Bytes& bytes);
    void TextEdited();
    void ShowNewLength();
    void PlanIsStale();
    BlockText CurrentText() const;
    Commands::ScanOptions ScanOptionsShown() const;
    Commands::RebuildOptions RebuildOptionsShown() const;
    void SelectFound(const QModelIndex& index);
    int ProxyRowOf(std::size_t block) const;

    std::unique_ptr<ImagesServices> services;
    std::optional<OpenedImage> opened;
    std::optional<std::size_t> shown;
    std::optional<Commands::RebuildPlan> plan;
    bool pending = false;  // the preview's text differs from the block's file
    bool showing = false;  // the preview is being filled, not edited
    bool busy = false;
    std::atomic<bool> cancelRequested{false};
    QFuture<void> job;
    QFuture<void> packing;
    std::uint64_t lengthGeneration = 0;
    QTimer lengthTimer;
    QTimer filterTimer;
    CharacterTable characterTable;
    BlockText shownThrough;  // how the preview's text was shown, and is encoded back
    QString tableName;

    BlockListModel* blocks = nullptr;
    BlockFilter* filter = nullptr;
    QStandardItemModel* tables = nullptr;
    QStandardItemModel* foundRows = nullptr;
    QStandardItemModel* planRows = nullptr;
    QStandardItemModel* freeRows = nullptr;

    QComboBox* scanOrders = nullptr;
    QLineEdit* scanAlign = nullptr;
    QSpinBox* scanMinSize = nullptr;
    QLineEdit* filterText = nullptr;
    QTableView* blockView = nullptr;
    QComboBox* encoding = nullptr;
    QLabel* tableLabel = nullptr;
    QPlainTextEdit* editor = nullptr;
    QLabel* lengthLabel = nullptr;
    QPushButton* keepButton = nullptr;
    QPushButton* undoButton = nullptr;
    QTableView* tableView = nullptr;
    QLineEdit* findBox = nullptr;
    QTableView* foundView = nullptr;
    QLineEdit* freeText = nullptr;
    QLineEdit* freeMinText = nullptr;
    QLineEdit* alignText = nullptr;
    QLineEdit* fillText = nullptr;
    QCheckBox* growBox = nullptr;
    QCheckBox* bestBox = nullptr;
    QTableView* planView = nullptr;
    QTableView* freeView = nullptr;
    QLabel* planSummary = nullptr;
    QPushButton* planButton = nullptr;
    QPushButton* saveButton = nullptr;
    QTabWidget* bottomTabs = nullptr;
    QSplitter* across = nullptr;
    QSplitter* down = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancelButton = nullptr;
    QMenu* recentMenu = nullptr;
    QList<QAction*> needImage;  // the actions that need an image open and no step running
    QAction* saveAction = nullptr;
};

}  // namespace Images
