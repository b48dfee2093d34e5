/*
 * Starts the desktop program. The process is prepared before the QApplication exists, named after
 * it, and the main window is shown once loaded.
 */
#include "app/mainwindow.h"
#include "app/programstart.h"
#include "ui/services.h"
#include "ui/icons.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareProgram();
    QApplication app(argc, argv);
    nameProgram();
    QApplication::setWindowIcon(applicationIcon());

    DesktopServices desktop;
    MainWindow window(desktop.services());
    window.load();
    window.showWhenReady();
    return app.exec();
}
