/*
 * Start-up steps shared by the programs. prepareProgram sets process-wide behaviour and readies
 * the page engine before a QApplication is made; nameProgram names it afterwards.
 */
#include "programstart.h"
#include "export/pagescheme.h"
#include "platform/crashreport.h"
#include "platform/environment.h"

#include <QCoreApplication>

void prepareProgram()
{
    writeBacktraceOnCrash();
    returnLargeBuffersPromptly();
    keepNewFilesPrivate();
    PageSchemeHandler::prepareEngine();
}

void nameProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vostrelle"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
}
