#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// A file carried inside an Outlook "winmail.dat" part (application/ms-tnef).
struct TnefFile {
    QString name;
    QString mimeType;
    QByteArray data;
};

// The files inside a TNEF stream; none when it holds none or cannot be read.
QList<TnefFile> tnefFiles(const QByteArray &tnef);
