/*
 * Builds the text that calls a built-in script function with one JSON argument, reading each
 * script from resources once.
 */
#include "pagescript.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

QString pageScriptCall(const QString &name, const QJsonValue &argument)
{
    static QHash<QString, QString> scripts; // read once: they are built in
    auto it = scripts.find(name);
    if (it == scripts.end()) {
        QFile file(QStringLiteral(":/scripts/%1.js").arg(name));
        file.open(QIODevice::ReadOnly);
        it = scripts.insert(name, QString::fromUtf8(file.readAll()));
    }
    // The value is wrapped in an array so any JSON value serializes; for example 3 becomes "[3]",
    // then "3", giving "name(3)".
    const QByteArray json = QJsonDocument(QJsonArray {argument}).toJson(QJsonDocument::Compact);
    return *it + QLatin1Char('(') + QString::fromUtf8(json.mid(1, json.size() - 2)) + QLatin1Char(')');
}
