#pragma once
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class SplashWindow;
}
class SettingsStore;

// The picture shown for a few seconds at start-up unless the user asked not to see it.
class SplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit SplashWindow(SettingsStore &settings, QWidget *parent = nullptr);
    ~SplashWindow() override;

    // Shows the splash when wanted and a picture is there, and hides it when the display time
    // is over (a timer: nothing waits for it), then says `finished`. Raises AppError
    // for a stored value that is no number or a file that is no picture.
    void showSplash();
    static QString developerMarker();
    static QString pictureFolder();
    int displayMilliseconds() const;
    bool shownOnce() const { return m_shown; }

signals:
    // The splash shown has gone.
    void finished();

private:
    void showAgainToggled();

    std::unique_ptr<Ui::SplashWindow> ui;
    SettingsStore &m_settings;
    bool m_shown = false;
    QTimer m_display;
};
