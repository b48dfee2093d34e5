// The render helper: loads and prints the pages the export sends it over the link it is given,
// in a browser engine of its own, so that a page that brings the engine down costs this process
// and not the export. Started by the export only: `vostrelle-render SOCKET LANES`.
#include "render/programstart.h"
#include "render/contentpolicy.h"
#include "render/pagerenderer.h"
#include "render/pagescheme.h"
#include "render/renderservice.h"
#include "platform/crashreport.h"
#include "platform/environment.h"
#include "render/hiddenpagehost.h"

#include <QApplication>
#include <QWebEngineProfile>
#include <QWidget>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Built to absorb the engine's crashes: what brought it down is left in the log.
    writeBacktraceOnCrash();
    if (argc != 3) {
        std::fputs("vostrelle-render is started by Vostrelle's export, not by hand.\n", stderr);
        return 2;
    }
    // It never shows a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quietenEngineNotes();
    returnLargeBuffersPromptly();
    keepNewFilesPrivate();
    PageSchemeHandler::prepareEngine();
    QApplication app(argc, argv);
    bool socketOk = false, lanesOk = false;
    const qintptr socket = QByteArray(argv[1]).toLongLong(&socketOk);
    const int lanes = QByteArray(argv[2]).toInt(&lanesOk);
    if (!socketOk || !lanesOk || lanes < 1 || lanes > 64) {
        std::fputs("vostrelle-render: bad arguments\n", stderr);
        return 2;
    }
    {
        QWebEngineProfile profile;
        ContentPolicy *policy = ContentPolicy::installOn(&profile);
        QWidget viewOwner;
        LocalRenderer renderer(&profile, lanes, hiddenPageHost(&viewOwner));
        RenderService service(socket, &renderer, policy);
        QObject::connect(&service, &RenderService::linkClosed, &app, &QCoreApplication::quit);
        return app.exec();
    }
}
