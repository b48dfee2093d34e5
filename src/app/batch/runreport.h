#pragma once
#include <QFile>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

// The run report: a CSV file (RFC 4180, UTF-8, a header row) with one row per message of the
// run, each row on the disk as soon as it is known, so a run that ends early leaves its report.
class RunReport {
public:
    struct Row {
        QString number;
        QString uid;
        QString date;
        QString from;
        QString subject;
        QString status; // written, skipped, failed, filtered out
        QString pdf;
        QString attachments;
        QString error;
    };

    // No file at all when `path` is empty.
    explicit RunReport(const QString &path);
    // Rows still waiting for an earlier one (a run that ended early) are written as they are.
    ~RunReport();
    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    // Keeps a place for the row of a message whose outcome comes later: rows go to the
    // file in the order their places were kept, so the report reads in message order.
    void hold(const QString &number);
    // Written at once unless its number holds a place.
    void add(const Row &row);

private:
    void write(const Row &row);
    void writeLine(const QStringList &fields);
    QFile m_file;
    QString m_error;
    std::deque<std::pair<QString, std::optional<Row>>> m_held;
};
