#pragma once
#include <QTemporaryDir>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// One run of vostrelle-export: its exit status and what it wrote to standard error.
struct ProgramRun {
    int exitCode = -1; // -1: it did not end by itself (a signal, or no end in time)
    QString err;
    QString end; // how it ended: "exit status N", "killed by signal N", "did not finish in time"

    // How it ended and what it said, for a failing test to show.
    QString story() const { return end + QStringLiteral("; standard error:\n") + err; }
};

// A run's exit status compared, its story shown when it differs.
#define QCOMPARE_EXIT(run, expected)                                                                                   \
    QVERIFY2((run).exitCode == (expected),                                                                             \
             qPrintable(QStringLiteral("expected exit status %1, got %2").arg(expected).arg((run).story())))

// Runs vostrelle-export with `arguments` and `input` on standard input, VOSTRELLE_PASSWORD
// unset. This thread's events run meanwhile, so servers in the test process keep answering.
// A run that ends by a signal or not at all is written to the test's log at once, with all
// it said.
ProgramRun runExportProgram(const QStringList &arguments, const QByteArray &input);

// The words of a PDF file, read back with pdftotext; a PDF that is not archival fails the test.
QString pdfText(const QString &path);
// What pdfinfo says of a PDF file: "Key: value" lines.
QString pdfInfo(const QString &path);
// How many pictures the pages of a PDF draw (pdfimages).
int pdfImageCount(const QString &path);
// The files a PDF carries, by name, saved with pdfdetach.
QMap<QString, QByteArray> pdfEmbeddedFiles(const QString &path);

// A folder on a file system of `size` (tmpfs, "48k"), unmounted when it goes; mounting needs
// root, so mounted() says whether the test can use it.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString &size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QStringList pdfs() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
