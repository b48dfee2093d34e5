/*
 * Test doubles for the program's services: message boxes and questions, a folder picker, printers
 * and a URL opener. Each one records what the code under test asked for and answers from fields
 * the test sets. TestServices owns one of each, plus a settings store kept in its own temporary
 * folder and a local TCP server standing in for the provider. services() hands out plain pointers
 * to these members, so the bundle must outlive whatever uses them.
 */
#pragma once
#include "pdf/pdfnaming.h"
#include "pdf/pdfwriter.h"
#include "platform/errortrap.h"
#include "platform/messagebox.h"
#include "platform/settingsstore.h"
#include "ui/folderpicker.h"
#include "ui/printers.h"
#include "ui/services.h"

#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

struct RecordedBox {
    QString text;
    BoxKind style;
    QString title;
    bool overQuestion = false; // shown while a question asked without waiting was still up
};

class RecordingMessageBox : public MessageBoxService {
public:
    using MessageBoxService::show;
    void show(const QString &text, BoxKind style, const QString &title) override
    {
        // overQuestion is true while `pending` still holds a callback from a held question.
        boxes.append({text, style, title, bool(pending)});
        if (onShow)
            onShow(boxes.last());
    }
    QStringList texts() const
    {
        QStringList t;
        for (const auto &b : boxes)
            t << b.text;
        return t;
    }
    // Counts the boxes whose text equals `text` exactly.
    int count(const QString &text) const { return int(texts().count(text)); }
    // Records the question and returns `answer`. askLater's immediate path goes through here, so
    // questions asked either way end up in `asked`.
    bool ask(const QString &question)
    {
        asked << question;
        return answer;
    }
    // Answered at once with `answer`, unless questions are held: then the test answers them.
    void askLater(const QString &question, std::function<void(bool)> answered) override
    {
        // When questions are not held, the callback runs before askLater returns.
        if (!holdQuestions)
            return answered(ask(question));
        asked << question;
        // A second held question replaces the earlier callback, which is then never called.
        pending = std::move(answered);
    }
    void withdrawQuestion() override
    {
        // Only a withdrawal that cleared a stored callback is counted. Withdrawing twice, or with
        // nothing held, leaves `withdrawn` unchanged.
        if (std::exchange(pending, nullptr))
            ++withdrawn;
    }
    QList<RecordedBox> boxes;
    QStringList asked;
    bool answer = true;
    bool holdQuestions = false;
    std::function<void(bool)> pending;
    int withdrawn = 0;
    std::function<void(const RecordedBox &)> onShow;
};

class ScriptedFolderPicker : public FolderPicker {
public:
    QString browse(QWidget *, const QString &title, const QString &start) override
    {
        lastTitle = title;
        lastStart = start;
        return answer;
    }
    QString answer;
    QString lastTitle;
    QString lastStart;
};

class FakePrinters : public PrinterService {
public:
    // There are three printers, the last being the PDF writer under its own name. The default
    // printer starts as Hall Inkjet.
    QStringList installed {QStringLiteral("Office Laser"), QStringLiteral("Hall Inkjet"), pdfWriterName()};
    QString current = QStringLiteral("Hall Inkjet");
    QStringList defaultsSet;
    QStringList installedPrinters() const override { return installed; }
    QString defaultPrinter() const override { return current; }
    void setDefaultPrinter(const QString &name) override
    {
        // An unknown name throws before anything changes, so `current` and `defaultsSet` hold only
        // accepted names. defaultsSet keeps every accepted call in order, repeats included.
        if (!installed.contains(name))
            throw AppError(QStringLiteral("The printer name is invalid: ") + name);
        current = name;
        defaultsSet << name;
    }
};

class RecordingUrlOpener : public UrlOpener {
public:
    void open(const QString &url) override { opened << url; }
    QStringList opened;
};

// Every service replaced, the settings in a folder of their own.
struct TestServices {
    // Listening without a port lets the system pick a free local port, which serverPort() reads
    // later.
    TestServices() { provider.listen(QHostAddress::LocalHost); }
    QTemporaryDir configDir;
    QTcpServer provider; // where the start-up check finds the provider's port open
    RecordingMessageBox boxes;
    ScriptedFolderPicker picker;
    FakePrinters printers;
    RecordingUrlOpener opener;
    // This is declared after configDir, and members are built in declaration order, so the folder
    // exists when the store is made from its path.
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(configDir.path());

    Services services() { return {&boxes, &picker, &printers, &opener, settings.get()}; }
    // Points the provider at a host and port (by default one that accepts connections).
    void setProvider(const QString &host, int port = 0, const QString &caFile = QString())
    {
        // A port of 0 means the local provider server's own port, which is open.
        if (port == 0)
            port = provider.serverPort();
        settings->write(QStringLiteral("Quorvane"), QStringLiteral("Provider"), QStringLiteral("Host"), host);
        settings->write(QStringLiteral("Quorvane"), QStringLiteral("Provider"), QStringLiteral("Port"),
                        QString::number(port));
        // An empty caFile writes nothing, so any CA File already stored is kept.
        if (!caFile.isEmpty())
            settings->write(QStringLiteral("Quorvane"), QStringLiteral("Provider"), QStringLiteral("CA File"), caFile);
    }
};
