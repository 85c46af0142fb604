// The main window: the four file commands as buttons, the "Offset:" and "Size:" fields and the
// byte-order choice, laid out by Main.ui.
#pragma once

#include "Commands.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TForm1;
}

namespace Main {

// What the window asks of the desktop besides its own controls: the file dialogs and the box that
// shows a failure. The window uses the desktop's own; tests put scripted ones in their place.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    virtual std::optional<std::string> AskOpenFile(QWidget* parent) = 0;
    virtual std::optional<std::string> AskSaveFile(QWidget* parent) = 0;
    virtual void ShowFailure(QWidget* parent, const QString& title, const QString& message) = 0;
};

// File dialogs with their default settings and a modal critical message box.
class DesktopServices : public WindowServices {
public:
    std::optional<std::string> AskOpenFile(QWidget* parent) override;
    std::optional<std::string> AskSaveFile(QWidget* parent) override;
    void ShowFailure(QWidget* parent, const QString& title, const QString& message) override;
};

class TForm1 : public QWidget, private CommandHost {
    Q_OBJECT

public:
    explicit TForm1(std::unique_ptr<WindowServices> services = std::make_unique<DesktopServices>(),
                    QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The controls of the design, by their names (Button1 ... Little).
    const Ui::TForm1& Controls() const { return *ui; }

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

private:
    // Runs one command; a failure that ends it is shown in the failure box and the window goes on.
    void Run(void (FileCommands::*command)());

    std::optional<std::string> AskInputFile() override;
    std::optional<std::string> AskOutputFile() override;
    std::string OffsetText() const override;
    std::string SizeText() const override;
    bool BigEndian() const override;

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<WindowServices> services;
    FileCommands commands;
};

}  // namespace Main
