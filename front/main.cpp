// korvane-codec: the window of the Korvane block codec.
#include "Main.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The window is designed for the classic desktop look: the frame's caption sits on its
    // border, and the design's font is drawn with a free face of the same metrics.
    QApplication::setStyle("Windows");
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "Nimbus Sans"});
    Main::TForm1 form;
    form.show();
    return QApplication::exec();
}
