/*
 * Drives the main window against a real keyring on a private bus. The first test types a password,
 * accepts the sign-in, and checks that the settings file keeps no password while a new window
 * reads it back. The second plants a clear-text password in the settings file and checks that
 * loading moves it into the keyring. init builds fresh services for each test and fails early when
 * no keyring answers.
 */
#include "fakes.h"
#include "testmain.h"
#include "app/mainwindow.h"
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
    // Reads the settings file directly. "none" is the default, returned when the key is absent.
    QString filePassword() const
    {
        return SettingsStore(m_env->configDir.path()).read("Quorvane", "Vostrelle", "Password", "none");
    }
    std::unique_ptr<TestServices> m_env;
};

void TestKeyring::init()
{
    m_env = std::make_unique<TestServices>();
    m_env->setProvider(QStringLiteral("127.0.0.1"));
    QVERIFY2(PasswordStore(*m_env->settings).usesKeyring(), "no keyring answers on this bus");
}

void TestKeyring::passwordLivesInTheKeyringNotTheFile()
{
    {
        // The window is scoped to this block so it is destroyed before the file is checked.
        MainWindow w(m_env->services());
        w.load();
        auto *password = w.findChild<QLineEdit *>("passwordEdit");
        password->clear();
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        w.signInAccepted();
    }
    QCOMPARE(filePassword(), QStringLiteral("none"));
    MainWindow again(m_env->services());
    again.load();
    QCOMPARE(again.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("s3cret"));
}

void TestKeyring::passwordOfAnEarlierVersionMovesIntoTheKeyring()
{
    {
        MainWindow w(m_env->services());
        w.load();
        w.findChild<QLineEdit *>("passwordEdit")->clear();
    }
    m_env->settings->write("Quorvane", "Vostrelle", "Password", QStringLiteral("old-clear-text"));
    MainWindow w(m_env->services());
    w.load();
    QCOMPARE(w.findChild<QLineEdit *>("passwordEdit")->text(), QStringLiteral("old-clear-text"));
    QCOMPARE(filePassword(), QStringLiteral("none"));
    // The moved password is now readable from the keyring itself.
    QCOMPARE(PasswordStore(*m_env->settings).read(), QStringLiteral("old-clear-text"));
}

VOSTRELLE_GUI_TEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
