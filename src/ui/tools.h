#pragma once
// The tool's only window: a frameless 500 x 300 widget with a home-made
// title bar, the upgrade area and the language menu. It owns all state.

#include <QPoint>
#include <QWidget>

#include "i18n/lng.h"
#include "ui/tools_form.h"
#include "upgrade/upgrade_image.h"
#include "upgrade/upgrade_sequence.h"

class QAction;
class QLabel;
class QCloseEvent;
class QMenu;
class QMouseEvent;
class QPropertyAnimation;
class devices_handler;
class upgrade_device;
class upgrade_waiter;
class run_guard;
class QSessionManager;

class tools : public QWidget
{
    Q_OBJECT

public:
    explicit tools(QWidget *parent = nullptr);
    ~tools() override;

    // Text of a key in the current language.
    QString getLngText(text_key key) const;
    // Sets the language from the user's UI language.
    void initLng();
    // Shows the remembered keys in the current language.
    void refreshLngTexts();
    // The screen reader's names and descriptions of the controls without a
    // text, and the notice of a simulated device, in the current language.
    void refreshAccessibleTexts();

    // Reads update.bin next to the program file into `image`; true when it
    // is usable. Updates lb_fversion; shows no table text itself.
    bool readUpgradeFile();
    // What the window holds of update.bin, as a run takes it.
    upgrade_file::run_file runFile() const;
    // Waits `ms` milliseconds while the window stays responsive.
    void waitMs(int ms);

    void resetStatus();
    // The milestone percentage: kept here, shown in lb_value.
    void setPercent(int value);
    void showFailure();
    void showSuccess();

    // The form, for the entry point and for tests.
    const toolsClass &form() const { return ui; }
    QMenu *languageMenu() const { return lng_menu; }
    // The title band's notice that the simulated device library is loaded;
    // null with any other library.
    QLabel *simulatedNotice() const { return lb_simulated; }
    text_key progressKey() const { return progress_key; }
    text_key resultKey() const { return result_key; }
    text_key buttonKey() const { return button_key; }
    const QString &identText() const { return ident_text; }
    int32_t tagMatched() const { return tag_matched; }
    const upgrade_image &upgradeImage() const { return image; }

    QPropertyAnimation *progressAnimation() const { return progress_anim; }
    devices_handler *deviceHandler() const { return dev; }
    // Outcome of the last run of the upgrade button.
    upgrade_outcome lastOutcome() const { return last_outcome; }
    // True while the upgrade button's run is in progress.
    bool upgradeRunning() const { return running; }

    // Seams for tests: the device operations and the wait that a run uses
    // (by default the device handler and the event-loop wait). Not owned.
    void setDeviceOps(upgrade_device *ops) { device_ops = ops; }
    void setWaiter(upgrade_waiter *w) { waiter = w; }
    // The run lock and the host held for a run (by default the machine's
    // lock and the system). Not owned.
    void setRunGuard(run_guard *g) { guard_ops = g; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Refused while an upgrade runs: the device must not be left half-written.
    void closeEvent(QCloseEvent *event) override;

protected slots:
    void on_pb_close_clicked();
    void on_pb_maxsize_clicked();
    void on_pb_minisize_clicked();
    void on_pb_update_clicked();
    void on_valueChanged(int value);
    void on_pb_popupmenu();
    void slotLngCN();
    void slotLngEN();

private:
    void initUpgrade();
    // The session is about to end (log-off, shutdown): refused during a run.
    void onCommitDataRequest(QSessionManager &manager);

    // Shows in the title band that the simulated library is loaded.
    void addSimulatedNotice();

    QMenu *lng_menu = nullptr;
    QLabel *lb_simulated = nullptr;
    QAction *act_cn = nullptr;
    QAction *act_en = nullptr;
    bool pressed = false;
    QPoint drag_offset;
    toolsClass ui;

    devices_handler *dev = nullptr;
    QString ident_text;
    upgrade_image image{};
    // Instance ids under which the bootloader device appears.
    const char16_t *boot_ids[2] = {kBootloaderIds[0], kBootloaderIds[1]};
    const char16_t *boot_id = nullptr;  // where the last run found the bootloader
    QPropertyAnimation *progress_anim = nullptr;
    int anim_duration = 0;
    int32_t tag_matched = 0;

    text_key progress_key = u"";
    text_key result_key = u"";
    text_key button_key = u"";

    upgrade_device *device_ops = nullptr;
    upgrade_waiter *waiter = nullptr;
    run_guard *guard_ops = nullptr;
    upgrade_outcome last_outcome{};
    bool running = false;
    int percent = 0;

    friend class tools_host;
};

// True when a drag may move the window's top-left corner to `target`:
// targets within the start-drag distance of the screen origin are refused.
bool dragTargetAccepted(const QPoint &target, int startDragDistance);
