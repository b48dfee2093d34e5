/*
 * Checks against a live keyring that the main window keeps the sign-in password there rather than
 * in the settings file, and that a password found in the file is moved into the keyring on load.
 * init fails each test unless a PasswordStore reports that the keyring answered. The second test
 * starts from the password the first one stored, so the two rely on running in declared order with
 * the keyring kept between them.
 */
#include "fakes.h"
#include "testmain.h"
#include "app/window/mainwindow.h"
#include "platform/passwordstore.h"

#include <QLineEdit>

// Run inside a private session bus with an unlocked keyring (see tests/CMakeLists.txt).
class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    void init();
    void passwordLivesInTheKeyringNotTheFile();
    void passwordOfAnEarlierVersionMovesIntoTheKeyring();

private:
    // What the keyring (or the file) holds, once it has answered.
    QString kept(bool *inKeyring = nullptr) const
    {
        PasswordStore store(*m_env->settings);
        // Stays empty until the callback runs, so an empty password read back is told apart from
        // no answer at all.
        std::optional<QString> value;
        store.read([&](const QString &v) { value = v; });
        // Spins the event loop for up to 10000 ms, because the store answers through its callback
        // rather than on return.
        if (!QTest::qWaitFor([&] { return value.has_value(); }, 10000))
            return QStringLiteral("no answer");
        if (inKeyring)
            *inKeyring = store.usesKeyring();
        return *value;
    }
    QString filePassword() const
    {
        // The default "none" comes back when the file has no password key, so "none" means the
        // file holds nothing.
        return SettingsStore(m_env->configDir.path()).read("Quorvane", "Vostrelle", "Password", "none");
    }
    std::unique_ptr<TestServices> m_env;
};

void TestKeyring::init()
{
    m_env = std::make_unique<TestServices>();
    m_env->setProvider(QStringLiteral("127.0.0.1"));
    bool inKeyring = false;
    // Only the answering store's usesKeyring matters here; the value itself is discarded.
    kept(&inKeyring);
    QVERIFY2(inKeyring, "no keyring answers on this bus");
}

void TestKeyring::passwordLivesInTheKeyringNotTheFile()
{
    {
        MainWindow w(m_env->services());
        w.load();
        auto *password = w.findChild<QLineEdit *>("passwordEdit");
        password->clear();
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        w.signInAccepted();
        QTRY_COMPARE(kept(), QStringLiteral("s3cret"));
    }
    // Checked after the window is destroyed, so nothing written on close reaches the file.
    QCOMPARE(filePassword(), QStringLiteral("none"));
    MainWindow again(m_env->services());
    again.load();
    // QTRY because the loaded window gets the password from the keyring asynchronously.
    QTRY_COMPARE(again.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("s3cret"));
}

void TestKeyring::passwordOfAnEarlierVersionMovesIntoTheKeyring()
{
    {
        MainWindow w(m_env->services());
        w.load();
        // Relies on the password the previous test left in the keyring.
        QTRY_COMPARE(w.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("s3cret"));
        w.findChild<QLineEdit *>("passwordEdit")->clear();
        QTRY_COMPARE(kept(), QString());
    }
    // Puts a password straight into the settings file, then loads to see the field show it, the
    // file drop back to "none" and the keyring take it.
    m_env->settings->write("Quorvane", "Vostrelle", "Password", QStringLiteral("old-clear-text"));
    MainWindow w(m_env->services());
    w.load();
    QTRY_COMPARE(w.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("old-clear-text"));
    QTRY_COMPARE(filePassword(), QStringLiteral("none"));
    QCOMPARE(kept(), QStringLiteral("old-clear-text"));
}

VOSTRELLE_GUI_TEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
