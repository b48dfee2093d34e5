#include "app/window/mainwindow.h"
#include "render/programstart.h"
#include "ui/services.h"
#include "ui/icons.h"

#include "platform/logging.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    prepareProgram();
    QApplication app(argc, argv);
    nameProgram();
    QApplication::setWindowIcon(applicationIcon());
    // What the last run said to the server (secrets masked) and did, for a report of a fault.
    const QString logFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (QDir().mkpath(logFolder) && logToFile(QDir(logFolder).filePath(QStringLiteral("vostrelle.log"))))
        logEverything();

    DesktopServices desktop;
    MainWindow window(desktop.services());
    window.load();
    window.showWhenReady();
    return app.exec();
}
