/*
 * Builds the image window and joins its lists, its editor and the steps that run on a worker
 * thread. Its state is the opened image, the block shown, whether the editor holds an edit not yet
 * kept, and the last plan. An edit goes from the editor through KeepEdit into the block's file;
 * keeping or importing drops the plan, and saving needs a plan. Long steps go through RunJob, one
 * at a time, and hand their result back on the window's thread. UpdateActions derives what is
 * enabled from this state, so it has to run after a change to it.
 */
#include "window/images/ImagesWindow.h"

#include "window/images/ReportRows.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "commands/extract/Extract.h"
#include "commands/image/Extraction.h"
#include "platform/Number.h"
#include "platform/Streams.h"
#include "platform/Text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <map>

namespace Images {

namespace {

constexpr int MostRecent = 8;
// The limit is for one whole search over all blocks, not for each block; the search stops when
// there is more.
constexpr qsizetype MostFound = 10000;
// The packed length is worked out once typing has paused this long, because each time the whole
// text is encoded and packed.
constexpr int LengthDelayMs = 120;
// The list is filtered once typing pauses: a filter of 100,000 rows takes a good part of a second.
constexpr int FilterDelayMs = 250;
// Where a found place keeps its block's index and its place in the block's text.
constexpr int BlockRole = Qt::UserRole;
constexpr int PlaceRole = Qt::UserRole + 1;

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// Qt's file dialogs give an empty name when the user cancels, which becomes no value here.
std::optional<std::string> Chosen(const QString& name) {
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name.toStdString();
}

QString FileNameOf(const std::string& path) { return QFileInfo(FromStd(path)).fileName(); }

// A step's result, or how it ended without one.
template <class Result>
struct Outcome {
    // One of the three is set by the worker in RunJob. The result is optional because a step that
    // fails or is cancelled has none to give.
    std::optional<Result> result;
    std::optional<QString> failure;
    bool cancelled = false;
};

// The message a failure shows: an option refused names the option, as every face does.
QString FailureText(const std::exception& failure) {
    QString message = FromStd(Platform::MessageText(failure.what()));
    if (const auto* option = dynamic_cast<const Commands::OptionError*>(&failure)) {
        message = FromStd(option->Option()) + ": " + message;
    }
    return message;
}

QList<QStandardItem*> ItemRow(const QStringList& texts) {
    QList<QStandardItem*> items;
    for (const QString& text : texts) {
        auto* item = new QStandardItem(text);  // owned by the model it goes into
        item->setEditable(false);
        item->setToolTip(text);  // the whole text of a cell cut short
        items << item;
    }
    return items;
}

QTableView* ListView(QAbstractItemModel* model, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    // One fixed height for all rows, from the font, so that the view need not measure rows one by
    // one.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    // Tab then leaves the list for the next control instead of walking through its cells.
    view->setTabKeyNavigation(false);
    return view;
}

}  // namespace

std::optional<std::string> DesktopImagesServices::AskOpenFile(QWidget* parent,
                                                              const QString& caption) {
    return Chosen(QFileDialog::getOpenFileName(parent, caption));
}

std::optional<std::string> DesktopImagesServices::AskSaveFile(QWidget* parent,
                                                              const QString& caption,
                                                              const QString& suggested) {
    return Chosen(QFileDialog::getSaveFileName(parent, caption, suggested));
}

std::optional<std::string> DesktopImagesServices::AskFolder(QWidget* parent,
                                                            const QString& caption) {
    return Chosen(QFileDialog::getExistingDirectory(parent, caption));
}

void DesktopImagesServices::ShowFailure(QWidget* parent, const QString& title,
                                        const QString& message) {
    QMessageBox::critical(parent, title, message);
}

ImagesWindow::ImagesWindow(std::unique_ptr<ImagesServices> windowServices, QWidget* parent)
    : QMainWindow(parent), services(std::move(windowServices)) {
    setWindowTitle("korvane-images");
    setAcceptDrops(true);
    // The order matters: the menus and RestoreSettings use controls and splitters made here, and
    // UpdateActions touches both buttons and menu actions, so it comes after all of them.
    BuildControls();
    BuildMenus();
    lengthTimer.setSingleShot(true);
    lengthTimer.setInterval(LengthDelayMs);
    connect(&lengthTimer, &QTimer::timeout, this, &ImagesWindow::ShowNewLength);
    RestoreSettings();
    UpdateActions();
    statusBar()->showMessage("Open an image (Ctrl+O), or drop one on the window.");
}

ImagesWindow::~ImagesWindow() {
    // The work of a job reads cancelRequested and posts its progress through this window, so the
    // window may not go while it runs. Asking it to stop first keeps the wait short.
    cancelRequested = true;
    job.waitForFinished();
    packing.waitForFinished();
}

void ImagesWindow::BuildControls() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(BuildScanOptions());

    across = new QSplitter(Qt::Horizontal, central);
    across->addWidget(BuildBlockList());
    across->addWidget(BuildPreview());
    across->setStretchFactor(0, 3);
    across->setStretchFactor(1, 2);

    bottomTabs = new QTabWidget(central);
    // The other methods choose these tabs by index, 1 for finding and 2 for the rebuild, so a new
    // order here needs a change there too.
    bottomTabs->addTab(BuildTables(), "Pointer &tables");
    bottomTabs->addTab(BuildFind(), "&Find text");
    bottomTabs->addTab(BuildRebuild(), "&Rebuild");

    down = new QSplitter(Qt::Vertical, central);
    down->addWidget(across);
    down->addWidget(bottomTabs);
    down->setStretchFactor(0, 3);
    down->setStretchFactor(1, 2);
    layout->addWidget(down, 1);
    setCentralWidget(central);

    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    // The bar counts in thousandths; ShowProgress scales to that. RunJob and a finished scan set
    // the range to 0, 0 instead, which Qt draws as a bar without an amount.
    progress->setRange(0, 1000);
    progress->setMaximumWidth(fontMetrics().horizontalAdvance('x') * 30);
    progress->hide();
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("cancel");
    cancelButton->hide();
    connect(cancelButton, &QPushButton::clicked, this, &ImagesWindow::CancelJob);
    statusBar()->addPermanentWidget(progress);
    statusBar()->addPermanentWidget(cancelButton);
}

QWidget* ImagesWindow::BuildScanOptions() {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* open = new QPushButton("&Open image...", box);
    connect(open, &QPushButton::clicked, this, &ImagesWindow::AskAndOpenImage);
    scanOrders = new QComboBox(box);
    scanOrders->setObjectName("scanOrders");
    // These words are handed as they stand to ScanOrdersNamed, whose answer ScanOptionsShown uses
    // without a check, so they have to be names it knows.
    scanOrders->addItems({"both", "big", "little"});
    scanAlign = new QLineEdit("auto", box);
    scanAlign->setObjectName("scanAlign");
    scanAlign->setToolTip(
        "Only offsets that are multiples of this are looked at ($800, 0x800, 2048), or auto: "
        "the alignment nearly all the blocks found share");
    scanMinSize = new QSpinBox(box);
    scanMinSize->setObjectName("scanMinSize");
    // The range keeps the value within what ScanOptionsShown can turn into an unsigned size, and
    // no larger than a block can unpack to.
    scanMinSize->setRange(1, static_cast<int>(LZSS::MaxUnpackedSize));
    scanMinSize->setValue(static_cast<int>(Commands::DefaultScanMinSize));
    auto* ordersLabel = new QLabel("Byte &order:", box);
    ordersLabel->setBuddy(scanOrders);
    auto* alignLabel = new QLabel("&Alignment:", box);
    alignLabel->setBuddy(scanAlign);
    auto* sizeLabel = new QLabel("Least si&ze:", box);
    sizeLabel->setBuddy(scanMinSize);
    row->addWidget(open);
    row->addSpacing(12);
    row->addWidget(new QLabel("Finding the blocks of an image opened for the first time:", box));
    row->addWidget(ordersLabel);
    row->addWidget(scanOrders);
    row->addWidget(alignLabel);
    row->addWidget(scanAlign);
    row->addWidget(sizeLabel);
    row->addWidget(scanMinSize);
    row->addStretch(1);
    return box;
}

QWidget* ImagesWindow::BuildBlockList() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    filterText = new QLineEdit(panel);
    filterText->setObjectName("filter");
    filterText->setPlaceholderText("Filter the blocks (Ctrl+L): any text of their row");
    filterText->setClearButtonEnabled(true);
    auto* all = new QPushButton("All &blocks", panel);
    all->setToolTip("Show every block, not only those of the chosen table");
    top->addWidget(filterText, 1);
    top->addWidget(all);
    layout->addLayout(top);

    // A row of this model is the block's index in the manifest. The view shows the filter, whose
    // rows differ once it sorts or hides some, so indexes from the view go through mapToSource and
    // blocks go through ProxyRowOf.
    blocks = new BlockListModel(this);
    filter = new BlockFilter(this);
    filter->setSourceModel(blocks);
    blockView = ListView(filter, panel);
    blockView->setObjectName("blocks");
    blockView->setSortingEnabled(true);
    blockView->sortByColumn(BlockListModel::Offset, Qt::AscendingOrder);
    blockView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    blockView->viewport()->setAcceptDrops(true);
    // Drops on a list arrive at its viewport, not at the view, so eventFilter watches that.
    // Without it, files meant for blocks would not reach ImportFiles.
    blockView->viewport()->installEventFilter(this);
    blockView->setToolTip("Drop files named as the blocks' files (0x0001A2B0.bin) to import them");
    layout->addWidget(blockView, 1);

    filterTimer.setSingleShot(true);
    filterTimer.setInterval(FilterDelayMs);
    // Each change of the text starts the timer again, so the filter runs once for a run of quick
    // keystrokes.
    connect(filterText, &QLineEdit::textChanged, &filterTimer, qOverload<>(&QTimer::start));
    connect(&filterTimer, &QTimer::timeout, this,
            [this] { filter->setFilterFixedString(filterText->text()); });
    connect(all, &QPushButton::clicked, this, [this] {
        // Clearing the selection does not bring the rows back by itself, because ShowTableBlocks
        // does nothing when no table is selected. ShowOnly lifts the limit.
        tableView->clearSelection();
        filter->ShowOnly(std::nullopt);
    });
    // The selection model was made when ListView set the model. Setting another model later would
    // make a new one, and this connection would have to be made again.
    connect(blockView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ImagesWindow::OnCurrentRowChanged);
    return panel;
}

QWidget* ImagesWindow::BuildPreview() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    encoding = new QComboBox(panel);
    encoding->setObjectName("encoding");
    for (const TextKind kind :
         {TextKind::Utf8, TextKind::Latin1, TextKind::ShiftJis, TextKind::Table, TextKind::Hex}) {
        // The kind is kept as the item's data, and CurrentText reads it from there, so the order
        // and the names of the items are free to change.
        encoding->addItem(TextKindName(kind), static_cast<int>(kind));
    }
    auto* encodingLabel = new QLabel("Sho&w as:", panel);
    encodingLabel->setBuddy(encoding);
    auto* loadTable = new QPushButton("Table file...", panel);
    tableLabel = new QLabel("no table file", panel);
    top->addWidget(encodingLabel);
    top->addWidget(encoding);
    top->addWidget(loadTable);
    top->addWidget(tableLabel, 1);
    layout->addLayout(top);

    editor = new QPlainTextEdit(panel);
    editor->setObjectName("preview");
    editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the buttons, so the editor is no trap for someone working by keyboard.
    editor->setTabChangesFocus(true);
    editor->setReadOnly(true);
    layout->addWidget(editor, 1);

    lengthLabel = new QLabel(panel);
    lengthLabel->setObjectName("length");
    lengthLabel->setWordWrap(true);
    layout->addWidget(lengthLabel);

    auto* buttons = new QHBoxLayout;
    keepButton = new QPushButton("&Keep edit", panel);
    keepButton->setToolTip("Write the text into the block's file (Ctrl+Return)");
    undoButton = new QPushButton("&Undo edit", panel);
    auto* import = new QPushButton("&Import...", panel);
    auto* exportOne = new QPushButton("&Export...", panel);
    buttons->addWidget(keepButton);
    buttons->addWidget(undoButton);
    buttons->addStretch(1);
    buttons->addWidget(import);
    buttons->addWidget(exportOne);
    layout->addLayout(buttons);

    connect(encoding, &QComboBox::currentIndexChanged, this, [this] {
        if (!shown) {
            return;
        }
        // The text in the editor was decoded through shownThrough, so the edit is kept through
        // that before the block is shown in the new way. If that fails, the box goes back to the
        // old kind, with its signal blocked so that this handler does not run again.
        if (pending && !KeepEdit()) {
            // The edit stays as it is shown until it is mended or undone.
            const QSignalBlocker quiet(encoding);
            encoding->setCurrentIndex(encoding->findData(static_cast<int>(shownThrough.Kind())));
            return;
        }
        // Reads the block's file again, as the bytes and not the old text are what the new
        // encoding has to decode.
        ShowBlock(*shown);
    });
    connect(loadTable, &QPushButton::clicked, this, &ImagesWindow::LoadTableFile);
    connect(editor, &QPlainTextEdit::textChanged, this, &ImagesWindow::TextEdited);
    connect(keepButton, &QPushButton::clicked, this, &ImagesWindow::KeepEdit);
    connect(undoButton, &QPushButton::clicked, this, &ImagesWindow::UndoEdit);
    connect(import, &QPushButton::clicked, this, &ImagesWindow::ImportIntoBlock);
    connect(exportOne, &QPushButton::clicked, this, &ImagesWindow::ExportBlock);
    return panel;
}

QWidget* ImagesWindow::BuildTables() {
    tables = new QStandardItemModel(0, 8, this);
    tables->setHorizontalHeaderLabels(
        {"Where", "Entries", "Entry width", "Order", "Base", "Unit", "Stride", "Fields"});
    // A row here is the index of the table in the findings, and ShowTableBlocks counts on that.
    // The view is therefore not sortable, unlike the block list.
    tableView = ListView(tables, this);
    tableView->setObjectName("tables");
    tableView->setToolTip("Choose a table to list only its blocks");
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ImagesWindow::ShowTableBlocks);
    return tableView;
}

QWidget* ImagesWindow::BuildFind() {
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    auto* top = new QHBoxLayout;
    findBox = new QLineEdit(panel);
    findBox->setObjectName("findText");
    findBox->setPlaceholderText("A line of the game's text, through the encoding shown (Ctrl+F)");
    auto* go = new QPushButton("Find in every block", panel);
    top->addWidget(findBox, 1);
    top->addWidget(go);
    layout->addLayout(top);
    foundRows = new QStandardItemModel(0, 3, this);
    foundRows->setHorizontalHeaderLabels({"Block", "Place", "Text"});
    foundView = ListView(foundRows, panel);
    foundView->setObjectName("found");
    layout->addWidget(foundView, 1);
    connect(findBox, &QLineEdit::returnPressed, this, &ImagesWindow::FindText);
    connect(go, &QPushButton::clicked, this, &ImagesWindow::FindText);
    // Moving through the rows by mouse or arrow keys shows each place at once. The block and the
    // place come from data stored in the row's first cell, not from its texts.
    connect(foundView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ImagesWindow::SelectFound);
    return panel;
}

QWidget* ImagesWindow::BuildRebuild() {
    auto* panel = new QWidget(this);
    auto* layout = new QHBoxLayout(panel);
    auto* options = new QGridLayout;
    freeText = new QLineEdit(panel);
    freeText->setObjectName("free");
    freeText->setPlaceholderText("auto, START:END, ...");
    freeText->setToolTip(
        "Where moved blocks may go: auto finds runs of padding; ranges as "
        "START:END, apart by commas");
    freeMinText = new QLineEdit(QString::number(Commands::DefaultFreeMin), panel);
    alignText = new QLineEdit("1", panel);
    alignText->setObjectName("align");
    fillText = new QLineEdit(panel);
    fillText->setPlaceholderText("old bytes");
    growBox = new QCheckBox("&Grow the image", panel);
    growBox->setObjectName("grow");
    growBox->setToolTip("A block that fits in no free space goes after the image's end");
    bestBox = new QCheckBox("Pack s&mallest", panel);
    bestBox->setToolTip("Pack edited blocks the smallest way (slower), so that more fit");
    planButton = new QPushButton("&Show plan (F5)", panel);
    planButton->setObjectName("plan");
    saveButton = new QPushButton("Sa&ve as...", panel);
    saveButton->setObjectName("save");
    // The label takes the column given and the field the next one, so the two pairs of a row start
    // at columns 0 and 2. The buddy makes the letter after & in the label move to the field.
    const auto labelled = [&](const QString& text, QWidget* field, int row, int column) {
        auto* label = new QLabel(text, panel);
        label->setBuddy(field);
        options->addWidget(label, row, column);
        options->addWidget(field, row, column + 1);
    };
    labelled("Free s&pace:", freeText, 0, 0);
    labelled("Least &run:", freeMinText, 0, 2);
    labelled("A&lign:", alignText, 1, 0);
    labelled("F&ill:", fillText, 1, 2);
    options->addWidget(growBox, 2, 0, 1, 2);
    options->addWidget(bestBox, 2, 2, 1, 2);
    options->addWidget(planButton, 3, 0, 1, 2);
    options->addWidget(saveButton, 3, 2, 1, 2);
    options->setRowStretch(4, 1);
    layout->addLayout(options);

    auto* results = new QVBoxLayout;
    planSummary = new QLabel("No plan yet: Show plan lists what the rebuild would do.", panel);
    planSummary->setObjectName("planSummary");
    planSummary->setWordWrap(true);
    results->addWidget(planSummary);
    planRows = new QStandardItemModel(0, 6, this);
    planRows->setHorizontalHeaderLabels(
        {"Block", "Packed", "Size", "What happens", "Pointers and fields rewritten", ""});
    planRows->setColumnCount(5);
    planView = ListView(planRows, panel);
    planView->setObjectName("planRows");
    results->addWidget(planView, 3);
    freeRows = new QStandardItemModel(0, 4, this);
    freeRows->setHorizontalHeaderLabels({"Free space", "Length", "Used", "Evidence"});
    freeView = ListView(freeRows, panel);
    results->addWidget(freeView, 1);
    layout->addLayout(results, 1);

    // The plan holds for the options it was made with. A change to one of them drops it, and with
    // it the right to save, until a new plan is shown.
    for (QLineEdit* edit : {freeText, freeMinText, alignText, fillText}) {
        connect(edit, &QLineEdit::textChanged, this, &ImagesWindow::PlanIsStale);
    }
    for (QCheckBox* box : {growBox, bestBox}) {
        connect(box, &QCheckBox::toggled, this, &ImagesWindow::PlanIsStale);
    }
    // Packing the smallest way also changes the packed length shown under the editor, so that is
    // worked out again. Without a pending edit the timer's slot does nothing.
    connect(bestBox, &QCheckBox::toggled, this, [this] { lengthTimer.start(); });
    connect(planButton, &QPushButton::clicked, this, &ImagesWindow::ShowPlan);
    connect(saveButton, &QPushButton::clicked, this, &ImagesWindow::SaveAs);
    return panel;
}

void ImagesWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* open = file->addAction("&Open image...", this, &ImagesWindow::AskAndOpenImage);
    open->setShortcut(QKeySequence::Open);
    recentMenu = file->addMenu("Open &recent");
    file->addSeparator();
    // Actions in needImage are enabled together by UpdateActions, when an image is open and no job
    // runs. An action added to the list needs no other care.
    needImage << file->addAction("&Import into block...", this, &ImagesWindow::ImportIntoBlock);
    needImage.back()->setShortcut(Qt::CTRL | Qt::Key_I);
    needImage << file->addAction("&Export block...", this, &ImagesWindow::ExportBlock);
    needImage.back()->setShortcut(Qt::CTRL | Qt::Key_E);
    needImage << file->addAction("Export &all blocks...", this, &ImagesWindow::ExportAll);
    file->addSeparator();
    // Kept out of needImage because saving needs a plan besides an open image.
    saveAction = file->addAction("&Save rebuilt image as...", this, &ImagesWindow::SaveAs);
    saveAction->setShortcut(QKeySequence::SaveAs);
    file->addSeparator();
    QAction* quit = file->addAction("&Quit", this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* edit = menuBar()->addMenu("&Edit");
    needImage << edit->addAction("&Keep edit", this, &ImagesWindow::KeepEdit);
    needImage.back()->setShortcut(Qt::CTRL | Qt::Key_Return);
    needImage << edit->addAction("&Undo edit", this, &ImagesWindow::UndoEdit);
    edit->addSeparator();
    edit->addAction("Character &table file...", this, &ImagesWindow::LoadTableFile);
    QAction* filterAction = edit->addAction("Filter the &blocks", this, [this] {
        filterText->setFocus();
        filterText->selectAll();
    });
    filterAction->setShortcut(Qt::CTRL | Qt::Key_L);
    QAction* findAction = edit->addAction("&Find text", this, [this] {
        bottomTabs->setCurrentIndex(1);
        findBox->setFocus();
        findBox->selectAll();
    });
    findAction->setShortcut(QKeySequence::Find);

    QMenu* image = menuBar()->addMenu("&Image");
    // The tab is brought forward before the plan is asked for, so that the rebuild options are in
    // view even when one of them is refused.
    needImage << image->addAction("&Show rebuild plan", this, [this] {
        bottomTabs->setCurrentIndex(2);
        ShowPlan();
    });
    needImage.back()->setShortcut(Qt::Key_F5);
    // Comes after recentMenu has been made, which it fills from the settings.
    FillRecentMenu();
}

void ImagesWindow::RestoreSettings() {
    const QSettings settings;
    if (!restoreGeometry(settings.value("geometry").toByteArray())) {
        // The designed size, in lines and characters of the window's font, so that it holds the
        // same at every scale and font size.
        // On a screen smaller than that, the window takes most of the screen.
        const int line = fontMetrics().lineSpacing();
        // Nineteen twentieths of the room: a free area of 1920 by 1080 gives at most 1824 by 1026.
        // With lines of 20 pixels the wanted size is 1600 by 1080, which becomes 1600 by 1026.
        const QSize room = screen()->availableGeometry().size() * 19 / 20;
        resize(QSize(line * 80, line * 54).boundedTo(room));
        // The splitters share out the room they are given once the window is laid out.
        QTimer::singleShot(0, this, [this] {
            // The widths and heights are read when the timer fires, not now, since the splitters
            // have their real size only after the layout.
            across->setSizes({across->width() * 3 / 5, across->width() * 2 / 5});
            down->setSizes({down->height() * 5 / 8, down->height() * 3 / 8});
        });
    }
    // On a first start these values are empty. restoreState refuses an empty state and changes
    // nothing, so the shares set by the timer stand.
    across->restoreState(settings.value("across").toByteArray());
    down->restoreState(settings.value("down").toByteArray());
}

// The keys are the ones RestoreSettings reads, so both have to change together.
void ImagesWindow::SaveSettings() const {
    QSettings settings;
    settings.setValue("geometry", saveGeometry());
    settings.setValue("across", across->saveState());
    settings.setValue("down", down->saveState());
}

void ImagesWindow::RememberRecent(const QString& image) {
    QSettings settings;
    QStringList recent = settings.value("recent").toStringList();
    // Removing the image first moves one opened before to the front instead of listing it twice,
    // and an image that is already listed pushes no other out.
    recent.removeAll(image);
    recent.prepend(image);
    while (recent.size() > MostRecent) {
        recent.removeLast();
    }
    settings.setValue("recent", recent);
    FillRecentMenu();
}

void ImagesWindow::FillRecentMenu() {
    // Clearing deletes the old actions. When an image is opened from this menu, its action has
    // finished by then, because the list is written in Load, after the job.
    recentMenu->clear();
    const QStringList recent = QSettings().value("recent").toStringList();
    for (const QString& image : recent) {
        // The name is captured by value, as the list it comes from is gone when the action is
        // chosen.
        recentMenu->addAction(image, this, [this, image] { OpenImage(image); });
    }
    recentMenu->setEnabled(!recent.isEmpty());
}

void ImagesWindow::closeEvent(QCloseEvent* event) {
    // An edit that cannot be encoded or written keeps the window open, so that the text is not
    // lost with it.
    if (pending && !KeepEdit()) {
        event->ignore();
        return;
    }
    SaveSettings();
    // This asks a running job to stop but does not wait for it; the destructor does the waiting.
    CancelJob();
    QMainWindow::closeEvent(event);
}

void ImagesWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ImagesWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first file dropped is opened, as the window holds one image. Files dropped on the
    // block list are handled in eventFilter instead.
    if (!urls.isEmpty() && urls.front().isLocalFile()) {
        event->acceptProposedAction();
        OpenImage(urls.front().toLocalFile());
    }
}

bool ImagesWindow::eventFilter(QObject* watched, QEvent* event) {
    // Files dropped on the list go into the blocks their names give.
    if (watched == blockView->viewport() && opened) {
        // Both events have to be accepted, since a drag is judged again as it moves. The cast
        // holds because Qt derives the enter and move events from QDropEvent. Returning true keeps
        // the view's own handling from answering instead.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            // Links that are not local files are left out, and ImportFiles returns at once when
            // nothing remains.
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile()) {
                    files << url.toLocalFile();
                }
            }
            drop->acceptProposedAction();
            ImportFiles(files);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Runs work on a thread of Qt's pool and then done on the window's thread. Callers check busy
// first, because there is one job, one cancel flag and one progress bar. Work must not touch the
// widgets or the state of the window: callers give it copies of what it reads, and it reports
// through queued calls. A result reaches done only when work neither failed nor was cancelled.
template <class Result>
void ImagesWindow::RunJob(const QString& doing, std::function<Result()> work,
                          std::function<void(Result)> done) {
    busy = true;
    // Cleared for the new job; a cancel asked for earlier would otherwise stop this one at its
    // first check.
    cancelRequested = false;
    UpdateActions();
    statusBar()->showMessage(doing + "...");
    progress->setRange(0, 0);
    progress->show();
    cancelButton->show();
    auto* watcher = new QFutureWatcher<Outcome<Result>>(this);
    QElapsedTimer clock;
    clock.start();
    // Connected before setFuture, so that work which ends at once is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done, doing, clock] {
        Outcome<Result> outcome = watcher->result();
        watcher->deleteLater();
        // Comes before done, so that done finds busy false. Load, for one, calls UpdateActions and
        // shows a block, and would otherwise leave the controls disabled.
        EndJob();
        if (outcome.cancelled) {
            statusBar()->showMessage(doing + ": cancelled, nothing written.");
        } else if (outcome.failure) {
            statusBar()->showMessage(doing + ": failed.");
            ShowFailureText(*outcome.failure);
        } else {
            done(std::move(*outcome.result));
            // done has written its own message by now, and the time taken is added behind it. A
            // done that writes none would get the time behind the older message.
            statusBar()->showMessage(
                statusBar()->currentMessage() +
                QString(" (%1 s)").arg(static_cast<double>(clock.elapsed()) / 1000.0, 0, 'f', 1));
        }
        // Emitted however the job ended, after its message or failure has been shown.
        emit JobEnded();
    });
    QFuture<Outcome<Result>> future = QtConcurrent::run([work] {
        // Exceptions are caught on the worker and carried over as values, since there is no caller
        // there to catch them. Cancelled is itself a std::exception, so its handler has to come
        // first to be told apart from a failure.
        Outcome<Result> outcome;
        try {
            outcome.result = work();
        } catch (const Cancelled&) {
            outcome.cancelled = true;
        } catch (const std::exception& failure) {
            outcome.failure = FailureText(failure);
        }
        return outcome;
    });
    // Kept so that the destructor can wait for the work. The watcher alone would not do, as it is
    // a child of the window.
    job = future;
    watcher->setFuture(future);
}

void ImagesWindow::EndJob() {
    busy = false;
    progress->hide();
    cancelButton->hide();
    UpdateActions();
}

void ImagesWindow::CancelJob() {
    // Nothing is stopped from here: work that asks the flag throws Cancelled at its next check,
    // and the job then ends through RunJob as usual. Setting it without a job does no harm,
    // because RunJob clears it.
    cancelRequested = true;
    if (busy) {
        statusBar()->showMessage("Cancelling...");
    }
}

void ImagesWindow::ShowProgress(std::uint64_t done, std::uint64_t total) {
    // Reports are queued from the worker, so a late one can arrive after the job has ended and
    // must not change the bar then. A total of 0 would divide by zero below.
    if (!busy || total == 0) {
        return;
    }
    if (done >= total) {
        // The scan is done; what follows (the pointers, the tables) tells no progress.
        progress->setRange(0, 0);
        statusBar()->showMessage("Blocks found; finding the pointers and tables...");
        return;
    }
    progress->setRange(0, 1000);
    // Multiplied before the division, or whole numbers would give 0 until the end: 50 of 200 gives
    // 50000 / 200 = 250 thousandths.
    progress->setValue(static_cast<int>(done * 1000 / total));
}

void ImagesWindow::ShowFailure(const std::exception& failure) {
    ShowFailureText(FailureText(failure));
}

void ImagesWindow::ShowFailureText(const QString& message) {
    const std::string title =
        Platform::ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
    services->ShowFailure(this, FromStd(title), message);
}

// The one place that decides what can be used. A saved plan is not enough while a job runs, and
// the editor is closed then too, so that the text cannot change under work that reads the block
// files. The menu's Keep edit stays enabled without an edit, and KeepEdit simply returns.
void ImagesWindow::UpdateActions() {
    const bool ready = opened && !busy;
    for (QAction* action : needImage) {
        action->setEnabled(ready);
    }
    planButton->setEnabled(ready);
    saveButton->setEnabled(ready && plan.has_value());
    saveAction->setEnabled(ready && plan.has_value());
    keepButton->setEnabled(ready && pending);
    undoButton->setEnabled(ready && pending);
    editor->setEnabled(!busy);
}

void ImagesWindow::AskAndOpenImage() {
    if (const auto image = services->AskOpenFile(this, "Open image")) {
        OpenImage(FromStd(*image));
    }
}

void ImagesWindow::OpenImage(const QString& imageName) {
    // The pending edit is written into its own folder first, while opened still names that image.
    // If it cannot be kept, the image stays open.
    if (busy || (pending && !KeepEdit())) {
        return;
    }
    Commands::ScanOptions scan;
    try {
        // The options are read here and not in the job, as widgets may be used on this thread
        // only. They are checked even when the image already has a work folder and no scan will
        // run.
        scan = ScanOptionsShown();
    } catch (const std::exception& failure) {
        ShowFailure(failure);
        return;
    }
    struct Loaded {
        OpenedImage image;
        std::vector<bool> edited;
    };
    const std::string image = QFileInfo(imageName).absoluteFilePath().toStdString();
    const auto told = [this](std::uint64_t done, std::uint64_t total) {
        // Called on the worker. Since this object lives on the window's thread, Qt queues the call
        // there, and the numbers are captured by value because they are gone when it runs.
        QMetaObject::invokeMethod(this, [this, done, total] { ShowProgress(done, total); });
    };
    const auto cancel = [this] {
        if (cancelRequested) {
            throw Cancelled();
        }
    };
    RunJob<Loaded>(
        "Opening " + QFileInfo(imageName).fileName(),
        [image, scan, told, cancel] {
            // Qualified with the namespace, as the member function of the same name would be found
            // first.
            Loaded loaded{Images::OpenImage(image, scan, told, cancel), {}};
            const std::vector<Commands::ManifestBlock>& all = loaded.image.manifest.blocks;
            loaded.edited.resize(all.size());
            // Files written just now hold what the manifest describes, so they stay marked
            // unedited without a look. In a folder found on disk, each block file is read and its
            // digest compared, which is why this belongs to the job.
            if (!loaded.image.extracted) {
                for (std::size_t b = 0; b < all.size(); ++b) {
                    loaded.edited[b] = Edited(all[b], ReadBlockFile(loaded.image.folder, all[b]));
                }
            }
            return loaded;
        },
        [this](Loaded loaded) { Load(std::move(loaded.image), std::move(loaded.edited)); });
}

void ImagesWindow::Load(OpenedImage image, std::vector<bool> edited) {
    opened = std::move(image);
    // The old block index and plan belong to the image before, so they go before the lists change;
    // changes of the lists can call the slots that look at them.
    shown.reset();
    plan.reset();
    pending = false;
    const Commands::Manifest& manifest = opened->manifest;
    blocks->Reset(manifest, opened->findings, edited);
    filter->ShowOnly(std::nullopt);
    blockView->resizeColumnsToContents();

    tables->removeRows(0, tables->rowCount());
    // Appended in the order of the findings, which makes the row number the table's index for
    // ShowTableBlocks.
    for (const Commands::PointerTable& table : opened->findings.tables) {
        tables->appendRow(ItemRow(TableRow(table)));
    }
    tableView->resizeColumnsToContents();
    foundRows->removeRows(0, foundRows->rowCount());
    planRows->removeRows(0, planRows->rowCount());
    freeRows->removeRows(0, freeRows->rowCount());
    planSummary->setText("No plan yet: Show plan lists what the rebuild would do.");
    // Clearing the editor sends textChanged like typing does; the flag tells TextEdited that this
    // is not an edit.
    showing = true;
    editor->clear();
    showing = false;
    editor->setReadOnly(true);
    lengthLabel->clear();

    const QString name = FileNameOf(opened->image);
    setWindowTitle(name + " - korvane-images");
    RememberRecent(FromStd(opened->image));
    const auto editedCount =
        static_cast<std::size_t>(std::count(edited.begin(), edited.end(), true));
    statusBar()->showMessage(
        QString("%1: %2 and %3 in %4 (%5), %6 edited.")
            .arg(name, FromStd(Commands::Counted(manifest.blocks.size(), "block")),
                 FromStd(Commands::Counted(opened->findings.tables.size(), "pointer table")),
                 FileNameOf(opened->folder),
                 !opened->extracted  ? QString("found")
                 : opened->alignment ? QString("extracted now, the blocks aligned at %1")
                                           .arg(opened->alignment->align)
                                     : QString("extracted now"))
            .arg(editedCount));
    UpdateActions();
    if (!manifest.blocks.empty()) {
        // Row 0 is the first of the list as sorted and filtered, not always block 0. Selecting it
        // makes it current, which shows the block through OnCurrentRowChanged. An image without
        // blocks leaves the editor empty and read-only.
        blockView->selectRow(0);
        blockView->setFocus();
    }
}

void ImagesWindow::ShowTableBlocks() {
    const QModelIndexList rows = tableView->selectionModel()->selectedRows();
    if (!opened || rows.isEmpty()) {
        return;
    }
    const auto t = static_cast<std::size_t>(rows.front().row());
    std::vector<bool> only(opened->manifest.blocks.size());
    for (const Commands::TableEntry& entry : opened->findings.tables[t].entries) {
        // An entry may point at no block and is then left out. Several entries that point at one
        // block mark it once.
        if (entry.block && *entry.block < only.size()) {
            only[*entry.block] = true;
        }
    }
    filter->ShowOnly(std::move(only));
}

int ImagesWindow::ProxyRowOf(std::size_t block) const {
    // Gives -1 when the filter hides the block, since its mapped index is then invalid.
    return filter->mapFromSource(blocks->index(static_cast<int>(block), 0)).row();
}

// Called when the user moves in the list and also when ShowBlock moves the current row itself. The
// test against shown ends that second round. It also lets the list return to a block whose edit
// could not be kept without reading its file again, which would lose the edit.
void ImagesWindow::OnCurrentRowChanged() {
    const QModelIndex current = blockView->currentIndex();
    if (!current.isValid() || !opened) {
        return;
    }
    const auto block = static_cast<std::size_t>(filter->mapToSource(current).row());
    if (shown && block == *shown) {
        return;
    }
    ShowBlock(block);
}

// Makes block the one shown, and reads its file anew. Given the block already shown, it keeps
// nothing and puts the file's bytes over the text, so callers that must not lose an edit call
// KeepEdit first; UndoEdit relies on this.
void ImagesWindow::ShowBlock(std::size_t block) {
    if (!opened || block >= opened->manifest.blocks.size()) {
        return;
    }
    // An edit of another block is written before leaving it. If that fails, nothing changes but
    // the list's current row, and this is put back by a timer, once the change of row now under
    // way is over.
    if (shown && block != *shown && pending && !KeepEdit()) {
        // The edit stays on the screen with its block until it is mended or undone.
        QTimer::singleShot(
            0, this, [this] { blockView->setCurrentIndex(filter->index(ProxyRowOf(*shown), 0)); });
        return;
    }
    int row = ProxyRowOf(block);
    if (row < 0) {
        filterText->clear();
        filter->ShowOnly(std::nullopt);
        row = ProxyRowOf(block);
    }
    // Set before the current row is changed below, because that calls OnCurrentRowChanged, which
    // would otherwise come back here for the same block.
    shown = block;
    const QModelIndex index = filter->index(row, 0);
    if (blockView->currentIndex().row() != row) {
        blockView->setCurrentIndex(index);
    }
    blockView->scrollTo(index);
    try {
        ShowBytes(ReadBlockFile(opened->folder, opened->manifest.blocks[block]));
    } catch (const std::exception& failure) {
        ShowFailure(failure);
    }
}

void ImagesWindow::ShowBytes(const Bytes& bytes) {
    // A copy of the encoding and its table is kept with the text. KeepEdit and ShowNewLength
    // encode through this copy, so a newly chosen encoding or table cannot write a text it did not
    // decode.
    shownThrough = CurrentText();
    const ShownText text = shownThrough.Show(bytes);
    showing = true;
    editor->setPlainText(text.text);
    showing = false;
    pending = false;
    // A text with replacement characters no longer holds the original bytes, and keeping it would
    // change parts of the block that nobody touched. The hex view shows such a block exactly and
    // so leaves it open to edits.
    editor->setReadOnly(!text.exact);
    const Commands::ManifestBlock& block = opened->manifest.blocks[*shown];
    QString about = QString("Block %1: %2 bytes, packed in %3.")
                        .arg(HexText(block.offset))
                        .arg(bytes.size())
                        .arg(block.packed);
    if (!text.exact) {
        about += " Not " + TextKindName(shownThrough.Kind()) +
                 " throughout: shown with replacement characters, and read-only in this view.";
    }
    lengthLabel->setText(about);
    UpdateActions();
}

BlockText ImagesWindow::CurrentText() const {
    // The table goes in by value, so the result can be used on a worker while another table file
    // is loaded.
    return BlockText(static_cast<TextKind>(encoding->currentData().toInt()), characterTable);
}

void ImagesWindow::TextEdited() {
    // Text set by ShowBytes or Load is not an edit, and without a block there is nothing to keep
    // it in.
    if (showing || !shown) {
        return;
    }
    pending = true;
    // SaveAs does not look at pending; it relies on this. Without a plan nothing can be saved, and
    // ShowPlan keeps the edit before it makes the next one, so a saved image holds the text last
    // typed.
    plan.reset();
    UpdateActions();
    lengthTimer.start();
}

void ImagesWindow::ShowNewLength() {
    // The edit may have been kept or undone while the timer ran, and the label then shows
    // something else.
    if (!shown || !pending) {
        return;
    }
    Bytes content;
    try {
        // Half-typed text, such as a single hex digit, is common here, so the refusal goes into
        // the label instead of a message box.
        content = shownThrough.Encode(editor->toPlainText());
    } catch (const TextError& failure) {
        lengthLabel->setText(FromStd(failure.what()) + ".");
        emit LengthShown();
        return;
    }
    // Copied for the worker, as opened may hold another image before the packing ends.
    const Commands::ManifestBlock block = opened->manifest.blocks[*shown];
    const bool best = bestBox->isChecked();
    // Packing of an older text can end after that of a newer one. Each start takes a new number,
    // and a result whose number is no longer the latest is thrown away.
    const std::uint64_t generation = ++lengthGeneration;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const QString text = watcher->result();
        watcher->deleteLater();
        if (generation == lengthGeneration && pending) {
            lengthLabel->setText(text);
            emit LengthShown();
        }
    });
    QFuture<QString> future = QtConcurrent::run([block, content, best] {
        try {
            const std::uint32_t packed = PackedLength(block, content, best);
            QString text = QString("Edited: %1 bytes, packed in %2 (its room %3: %4).")
                               .arg(content.size())
                               .arg(packed)
                               .arg(block.packed);
            // Packed to 120 in a room of 100 gives "20 bytes over". The difference is taken only
            // when packed is larger, as the numbers are unsigned.
            return text.arg(packed <= block.packed
                                ? QString("fits")
                                : QString("%1 bytes over, so it moves or grows into padding")
                                      .arg(packed - block.packed));
        } catch (const std::exception& failure) {
            // Data over the block limits throws in PackedLength, and the reason then stands in the
            // label in place of the length.
            return FromStd(Platform::MessageText(failure.what()));
        }
    });
    packing = future;
    watcher->setFuture(future);
}

// Returns true when the editor holds nothing unwritten, including when there was nothing to keep,
// and false when the text could not be encoded or written. Callers about to leave the block or
// read the folder stop on false; pending stays set, so the text can be mended and kept later.
bool ImagesWindow::KeepEdit() {
    if (!pending || !shown || !opened) {
        return true;
    }
    try {
        // Encoded in full before the file is opened, so a character without a code leaves the
        // block's file as it was.
        const Bytes content = shownThrough.Encode(editor->toPlainText());
        const Commands::ManifestBlock& block = opened->manifest.blocks[*shown];
        WriteBlockFile(opened->folder, block, content);
        // Compared with what was extracted, not with the last version kept, so typing the old text
        // back takes the mark off.
        blocks->SetEdited(*shown, Edited(block, content));
        pending = false;
        // A plan is made from the files of the folder, and one of them has just changed.
        plan.reset();
        UpdateActions();
        statusBar()->showMessage("Kept the edit of block " + HexText(block.offset) + " in " +
                                 FileNameOf(BlockFilePath(opened->folder, block)) + ".");
        return true;
    } catch (const std::exception& failure) {
        ShowFailure(failure);
        return false;
    }
}

void ImagesWindow::UndoEdit() {
    if (shown) {
        // Goes back to what the block's file holds, which is the last edit kept and not
        // necessarily what was extracted.
        pending = false;
        ShowBlock(*shown);
    }
}

void ImagesWindow::ImportIntoBlock() {
    if (!shown || busy) {
        return;
    }
    if (const auto file = services->AskOpenFile(this, "Import into block")) {
        const Commands::ManifestBlock& block = opened->manifest.blocks[*shown];
        // The file goes into this block whatever its name.
        try {
            const auto input = Platform::OpenRegularFile(*file);
            const Bytes content = Platform::ReadToEnd(*input);
            PackedLength(block, content, false);  // refuses data over the block limits
            WriteBlockFile(opened->folder, block, content);
            blocks->SetEdited(*shown, Edited(block, content));
            plan.reset();
            // The imported file takes the place of an edit not yet kept, which is dropped on
            // purpose. It is dropped after the write, so a refused file leaves the text in the
            // editor alone.
            pending = false;
            ShowBlock(*shown);
            statusBar()->showMessage("Imported " + FileNameOf(*file) + " into block " +
                                     HexText(block.offset) + ".");
        } catch (const std::exception& failure) {
            ShowFailure(failure);
        }
    }
}

void ImagesWindow::ImportFiles(const QStringList& files) {
    if (!opened || busy || files.isEmpty() || (pending && !KeepEdit())) {
        return;
    }
    // Names are matched with the file names in the manifest, without the folder the dropped file
    // came from.
    std::map<std::string, std::size_t> blockOfFile;
    for (std::size_t b = 0; b < opened->manifest.blocks.size(); ++b) {
        blockOfFile.emplace(opened->manifest.blocks[b].file, b);
    }
    std::vector<std::pair<std::size_t, Bytes>> imports;
    QStringList unknown;
    for (const QString& file : files) {
        const auto named = blockOfFile.find(QFileInfo(file).fileName().toStdString());
        if (named == blockOfFile.end()) {
            unknown << QFileInfo(file).fileName();
        } else {
            imports.emplace_back(named->second, Bytes{});
        }
    }
    // One unknown name stops the whole import before a file is read, so the user never has to work
    // out which of the files went in.
    if (!unknown.isEmpty()) {
        ShowFailureText(QString("No block has the file %1: nothing imported. A file goes into the "
                                "block its name gives, as 0x0001A2B0.bin.")
                            .arg(unknown.join(", ")));
        return;
    }
    try {
        // Every file is read and checked before any block's file is replaced.
        for (qsizetype i = 0; i < files.size(); ++i) {
            // The entry at i belongs to files[i]: a file without a block adds no entry, but then
            // the import has already ended above.
            auto& [block, content] = imports[static_cast<std::size_t>(i)];
            content = Platform::ReadToEnd(*Platform::OpenRegularFile(files[i].toStdString()));
            // Called for its exception alone: data over the block limits is refused here, while no
            // block's file has been touched yet.
            PackedLength(opened->manifest.blocks[block], content, false);
        }
        for (const auto& [block, content] : imports) {
            WriteBlockFile(opened->folder, opened->manifest.blocks[block], content);
            blocks->SetEdited(block, Edited(opened->manifest.blocks[block], content));
        }
    } catch (const std::exception& failure) {
        ShowFailure(failure);
        return;
    }
    plan.reset();
    UpdateActions();
    // The block on the screen may be among those replaced, so its file is read again. An edit of
    // it was kept before the import began.
    if (shown) {
        ShowBlock(*shown);
    }
    statusBar()->showMessage("Imported " + FromStd(Commands::Counted(imports.size(), "file")) +
                             " by name.");
}

// Writes the bytes of the block's file, unpacked and without regard to the encoding shown. Text
// still pending in the editor is not part of them.
void ImagesWindow::ExportBlock() {
    if (!shown || busy) {
        return;
    }
    const Commands::ManifestBlock& block = opened->manifest.blocks[*shown];
    const auto target = services->AskSaveFile(this, "Export block", FromStd(block.file));
    if (!target) {
        return;
    }
    try {
        const Bytes content = ReadBlockFile(opened->folder, block);
        const auto output = Platform::CreateOutput(*target, Platform::ExistingTarget::Replace);
        output->WriteExactly(content);
        output->Commit();
        statusBar()->showMessage("Exported block " + HexText(block.offset) + " to " +
                                 FileNameOf(*target) + ".");
    } catch (const std::exception& failure) {
        ShowFailure(failure);
    }
}

void ImagesWindow::ExportAll() {
    if (!opened || busy || (pending && !KeepEdit())) {
        return;
    }
    const auto folder = services->AskFolder(this, "Export all blocks into");
    if (!folder) {
        return;
    }
    // The export is a work folder of its own: the blocks' files as they are now, with the
    // manifest, which rebuild takes as it takes this one.
    const OpenedImage image = *opened;
    const std::string target = *folder;
    RunJob<std::size_t>(
        "Exporting every block",
        [image, target] {
            // The manifest goes in as it was read, with the digests of the extracted blocks and
            // not of the files as they are now, so the edits can still be told in the new folder.
            // The files follow in the order of the blocks, and all are in memory before the first
            // is written.
            Commands::Extraction extraction{image.manifest, {}};
            for (const Commands::ManifestBlock& block : image.manifest.blocks) {
                extraction.files.push_back(ReadBlockFile(image.folder, block));
            }
            Commands::WriteExtraction(extraction, target, Platform::ExistingTarget::Replace);
            return extraction.files.size();
        },
        [this, target](std::size_t count) {
            statusBar()->showMessage("Exported " + FromStd(Commands::Counted(count, "block")) +
                                     " with manifest.json into " + FromStd(target) + ".");
        });
}

void ImagesWindow::LoadTableFile() {
    if (const auto file = services->AskOpenFile(this, "Character table file")) {
        UseTableFile(FromStd(*file));
    }
}

void ImagesWindow::UseTableFile(const QString& file) {
    // Putting a new table to use shows the block again from its file, so an edit has to be written
    // before that.
    if (pending && !KeepEdit()) {
        return;
    }
    try {
        const auto input = Platform::OpenRegularFile(file.toStdString());
        const Bytes text = Platform::ReadToEnd(*input);
        // Assigned only once the whole file has been parsed, so a faulty table leaves the one in
        // use, with its label, as it was.
        characterTable = CharacterTable::Parse(QByteArray(
            reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size())));
    } catch (const std::exception& failure) {
        ShowFailure(failure);
        return;
    }
    tableName = QFileInfo(file).fileName();
    tableLabel->setText(QString("%1 (%2 codes)").arg(tableName).arg(characterTable.Entries()));
    const int index = encoding->findData(static_cast<int>(TextKind::Table));
    // Setting the index the box already has sends no signal, so with the table view already chosen
    // the block has to be shown again here. Otherwise the change of index does it, and a second
    // call would read the file twice.
    if (encoding->currentIndex() != index) {
        encoding->setCurrentIndex(index);  // shows the block again
    } else if (shown) {
        ShowBlock(*shown);
    }
}

void ImagesWindow::FindText() {
    const QString needle = findBox->text();
    // The search reads the block files, so a pending edit is written first and its text can be
    // found.
    if (!opened || busy || needle.isEmpty() || (pending && !KeepEdit())) {
        return;
    }
    struct Hit {
        std::size_t block;
        qsizetype at;
        TextPlace place;
        QString around;
    };
    struct Hits {
        std::vector<Hit> hits;
        bool more = false;
    };
    // Image and encoding are copied for the worker, and the results are listed with this same
    // copy, so their offsets belong to the manifest that was searched.
    const OpenedImage image = *opened;
    const BlockText through = CurrentText();
    const auto cancel = [this] {
        if (cancelRequested) {
            throw Cancelled();
        }
    };
    const auto told = [this](std::uint64_t done, std::uint64_t total) {
        QMetaObject::invokeMethod(this, [this, done, total] { ShowProgress(done, total); });
    };
    RunJob<Hits>(
        "Finding \"" + needle + "\"",
        [image, through, needle, cancel, told] {
            Hits hits;
            const std::vector<Commands::ManifestBlock>& all = image.manifest.blocks;
            for (std::size_t b = 0; b < all.size() && !hits.more; ++b) {
                cancel();
                // Progress is told for every 256th block, to spare the window a queued call for
                // each, while cancel is asked for every block. The number told stays below the
                // total, so ShowProgress does not take the search for a finished scan.
                if (b % 256 == 0) {
                    told(b, all.size());
                }
                const QString text = through.Show(ReadBlockFile(image.folder, all[b])).text;
                for (const qsizetype at : FindAll(text, needle)) {
                    // Tested before a place is added, so more is set only when there really is one
                    // beyond the limit. It also ends the loop over the blocks.
                    if (static_cast<qsizetype>(hits.hits.size()) == MostFound) {
                        hits.more = true;
                        break;
                    }
                    // Up to 20 units on both sides of the match: at 50 with a needle of 5, from is
                    // 30 and the length 50 - 30 + 5 + 20 = 45. Near the start, at 7, from is 0 and
                    // the length 32. mid cuts off what goes past the end.
                    const qsizetype from = std::max<qsizetype>(0, at - 20);
                    QString around = text.mid(from, at - from + needle.size() + 20);
                    around.replace('\n', ' ');
                    hits.hits.push_back({b, at, PlaceIn(text, at), around});
                }
            }
            return hits;
        },
        [this, needle, image](Hits hits) {
            foundRows->removeRows(0, foundRows->rowCount());
            for (const Hit& hit : hits.hits) {
                QList<QStandardItem*> row =
                    ItemRow({HexText(image.manifest.blocks[hit.block].offset), PlaceText(hit.place),
                             hit.around});
                // Kept as numbers beside the texts, so that SelectFound can go to the place
                // without reading them back from what is shown.
                row.front()->setData(QVariant::fromValue<qulonglong>(hit.block), BlockRole);
                row.front()->setData(QVariant::fromValue<qlonglong>(hit.at), PlaceRole);
                foundRows->appendRow(row);
            }
            foundView->resizeColumnsToContents();
            bottomTabs->setCurrentIndex(1);
            // The three texts go in by a single call of arg, so a "%2" typed in the search box is
            // not taken for a place to fill.
            statusBar()->showMessage(
                QString("\"%1\" found %2 %3.")
                    .arg(needle, FromStd(Commands::Counted(hits.hits.size(), "time")),
                         hits.more ? QString("(the first ones only)") : QString("in the blocks")));
        });
}

void ImagesWindow::SelectFound(const QModelIndex& index) {
    if (!index.isValid() || !opened) {
        return;
    }
    // The numbers are in the first cell of the row, whichever cell was clicked.
    const QModelIndex first = foundRows->index(index.row(), 0);
    const auto block = static_cast<std::size_t>(first.data(BlockRole).toULongLong());
    const auto at = static_cast<int>(first.data(PlaceRole).toLongLong());
    // ShowBlock would read the file again over a pending edit if the place is in the block already
    // shown, so the edit is kept here for that case as well.
    if (pending && !KeepEdit()) {
        return;
    }
    ShowBlock(block);
    QTextCursor cursor = editor->textCursor();
    // The first call moves the whole cursor to the place, and the second moves its end and leaves
    // the anchor, which selects the match. Places count UTF-16 units, as the positions of the
    // editor do.
    cursor.setPosition(at);
    cursor.setPosition(at + static_cast<int>(findBox->text().size()), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
}

// Throws when the alignment is not a number, so callers need a handler around it. With "auto" the
// align field keeps its default and alignAuto asks for the choice.
Commands::ScanOptions ImagesWindow::ScanOptionsShown() const {
    Commands::ScanOptions options;
    options.orders = *Commands::ScanOrdersNamed(scanOrders->currentText().toStdString());
    const QString align = scanAlign->text().trimmed();
    if (align == "auto") {
        options.alignAuto = true;
    } else {
        options.align = static_cast<std::uint64_t>(Platform::StrToInt64(align.toStdString()));
    }
    options.minSize = static_cast<std::uint32_t>(scanMinSize->value());
    Commands::CheckScanOptions(options);
    return options;
}

// Reads the fields anew each time. ShowPlan and SaveAs both use it, and since a change of a field
// drops the plan, the two get the same options. It throws for a value it cannot take.
Commands::RebuildOptions ImagesWindow::RebuildOptionsShown() const {
    Commands::RebuildOptions options;
    ReadFreeRanges(freeText->text().toStdString(), options);
    options.freeMin =
        static_cast<std::uint64_t>(Platform::StrToInt64(freeMinText->text().toStdString()));
    options.align =
        static_cast<std::uint64_t>(Platform::StrToInt64(alignText->text().toStdString()));
    // An empty field leaves fill unset, which is different from a fill of 0.
    if (!fillText->text().trimmed().isEmpty()) {
        const std::int32_t fill = Platform::StrToInt(fillText->text().trimmed().toStdString());
        // Checked before the cast to a byte, where 256 would turn into 0. As an OptionError, the
        // message starts with the name of the option.
        if (fill < 0 || fill > 255) {
            throw Commands::OptionError("fill", std::to_string(fill) + " is not 0 to 255");
        }
        options.fill = static_cast<std::uint8_t>(fill);
    }
    options.grow = growBox->isChecked();
    options.best = bestBox->isChecked();
    Commands::CheckRebuildOptions(options);
    return options;
}

void ImagesWindow::PlanIsStale() {
    // Does something for the first change after a plan only; until then there is no plan to call
    // out of date.
    if (plan) {
        plan.reset();
        planSummary->setText("The plan shown is out of date: Show plan again before saving.");
        UpdateActions();
    }
}

void ImagesWindow::ShowPlan() {
    // The plan is made from the files of the folder, so the edit on the screen is written there
    // first.
    if (!opened || busy || (pending && !KeepEdit())) {
        return;
    }
    Commands::RebuildOptions options;
    try {
        options = RebuildOptionsShown();
    } catch (const std::exception& failure) {
        ShowFailure(failure);
        return;
    }
    const std::string image = opened->image;
    const std::string folder = opened->folder;
    RunJob<Commands::RebuildPlan>(
        "Planning the rebuild",
        [image, folder, options] { return PlanRebuild(image, folder, options); },
        [this](Commands::RebuildPlan planned) {
            planRows->removeRows(0, planRows->rowCount());
            for (const QStringList& row : PlanRows(planned)) {
                planRows->appendRow(ItemRow(row));
            }
            freeRows->removeRows(0, freeRows->rowCount());
            for (const Commands::FreeSpaceUse& space : planned.free) {
                freeRows->appendRow(ItemRow(FreeRow(space)));
            }
            planView->resizeColumnsToContents();
            freeView->resizeColumnsToContents();
            planSummary->setText(PlanSummary(planned));
            // Moved last, once the rows and the summary have been made from it.
            plan = std::move(planned);
            bottomTabs->setCurrentIndex(2);
            statusBar()->showMessage("Plan shown: nothing written. Save as... writes it.");
            // RunJob updated the actions before this function ran, when there was no plan yet.
            // Saving is enabled here.
            UpdateActions();
        });
}

void ImagesWindow::SaveAs() {
    // The plan is needed as a sign that the user has seen what will happen. It is not handed on:
    // SaveRebuilt works everything out again from the folder and the options.
    if (!opened || busy || !plan) {
        return;
    }
    Commands::RebuildOptions options;
    try {
        options = RebuildOptionsShown();
    } catch (const std::exception& failure) {
        ShowFailure(failure);
        return;
    }
    const auto output =
        services->AskSaveFile(this, "Save rebuilt image as", FileNameOf(opened->image));
    // Leaving the dialog without a name ends here, with the plan still valid.
    if (!output) {
        return;
    }
    const std::string image = opened->image;
    const std::string folder = opened->folder;
    const std::string target = *output;
    // Asked on the worker once the rebuilt image has been checked, so a cancel takes effect at
    // that point and the output is not kept.
    const auto cancel = [this] {
        if (cancelRequested) {
            throw Cancelled();
        }
    };
    RunJob<Commands::RebuildPlan>(
        "Saving " + FileNameOf(target),
        [image, folder, target, options, cancel] {
            return SaveRebuilt(image, folder, target, options, cancel);
        },
        [this, target](Commands::RebuildPlan saved) {
            statusBar()->showMessage(QString("Wrote %1 (%2 bytes), read back and checked.")
                                         .arg(FromStd(Platform::FullPath(target)))
                                         .arg(saved.imageSize));
        });
}

}  // namespace Images
