// The window's side of the upgrade: set-up, the status presentations, the
// upgrade button's run and the wait.

#include <QApplication>
#include <QPropertyAnimation>
#include <QSessionManager>

#include "device/devices_handler.h"
#include "host/run_guard.h"
#include "i18n/text_keys.h"
#include "ui/missing_library.h"
#include "ui/tools.h"
#include "upgrade/event_wait.h"
#include "upgrade/library_device.h"
#include "upgrade/upgrade_sequence.h"

// What a run shows goes to the window's widgets and remembered keys.
class tools_host : public upgrade_host
{
public:
    explicit tools_host(tools &window) : w(window) {}

    void resetStatus() override { w.resetStatus(); }
    void beginRun() override
    {
        w.ui.pb_update->setEnabled(false);
        w.ui.pb_close->setEnabled(false);
        w.ui.pb_update->setText(w.getLngText(keys::Running));
        w.button_key = keys::Running;
        w.progress_anim->start(QAbstractAnimation::KeepWhenStopped);
    }
    void showKey(text_key key) override
    {
        w.ui.lb_progress->setText(w.getLngText(key));
        w.progress_key = key;
    }
    void mark(int percent) override { w.setPercent(percent); }
    void showFailure() override { w.showFailure(); }
    void showSuccess() override { w.showSuccess(); }
    void setBar(int value) override { w.ui.progressbar->setValue(value); }
    std::optional<upgrade_file::run_file> readUpgradeFile() override
    {
        if (!w.readUpgradeFile())
            return std::nullopt;
        return w.runFile();
    }
    void waitMs(int ms) override { w.waitMs(ms); }

private:
    tools &w;
};

namespace {

QPalette resultPalette(const QColor &colour)
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::WindowText, colour);  // all colour groups
    return p;
}

}  // namespace

void tools::initUpgrade()
{
    dev = new devices_handler(this);
    if (!dev->isLoaded())
        missing_library::showNotice();  // before the window is shown
    if (dev->libraryKind() == library_kind::kind::Simulated)
        addSimulatedNotice();
    resetStatus();
    if (!readUpgradeFile()) {
        ui.lb_progress->setText(getLngText(keys::FileReadFailed));
        progress_key = keys::FileReadFailed;
    }
    anim_duration = 10000;
    progress_anim = new QPropertyAnimation(ui.progressbar, "value");
    progress_anim->setDuration(anim_duration);
    progress_anim->setStartValue(0);
    progress_anim->setEndValue(100);
    progress_anim->setEasingCurve(QEasingCurve::OutCubic);
    // A sweep that ends starts the next one; stopping ends the loop.
    connect(progress_anim, SIGNAL(finished()), progress_anim, SLOT(start()));
#ifndef QT_NO_SESSIONMANAGER
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager &manager) { onCommitDataRequest(manager); }, Qt::DirectConnection);
#endif
}

void tools::resetStatus()
{
    ui.lb_progress->setText(QString());
    ui.lb_result->setText(QString());
    setPercent(0);
    ui.pb_update->setText(getLngText(keys::Update));
    button_key = keys::Update;
    progress_key = keys::Blank;
    result_key = keys::Blank;
    ui.pb_update->setEnabled(true);
    refreshLngTexts();
}

void tools::showFailure()
{
    ui.lb_result->setText(getLngText(keys::Failed));
    result_key = keys::Failed;
    // The bar shows the last milestone reached, not where the sweep was.
    ui.progressbar->setValue(percent);
    ui.lb_result->setPalette(resultPalette(QColor(255, 0, 0)));
    ui.pb_update->setEnabled(true);
    ui.pb_update->setText(getLngText(keys::Retry));
    button_key = keys::Retry;
    progress_anim->stop();
    ui.pb_close->setEnabled(true);
}

void tools::showSuccess()
{
    ui.lb_result->setText(getLngText(keys::Succeeded));
    result_key = keys::Succeeded;
    progress_anim->stop();
    ui.lb_result->setPalette(resultPalette(QColor(0, 255, 0)));
    ui.pb_update->setEnabled(true);
    ui.pb_update->setText(getLngText(keys::UpgradeAgain));
    button_key = keys::UpgradeAgain;
    ui.pb_close->setEnabled(true);
}

void tools::on_valueChanged(int value)
{
    setPercent(value);
}

void tools::setPercent(int value)
{
    percent = value;
    ui.lb_value->setText(QString::number(value) + QLatin1Char('%'));
}

void tools::on_pb_update_clicked()
{
    struct run_flag
    {
        bool &flag;
        explicit run_flag(bool &f) : flag(f) { flag = true; }
        ~run_flag() { flag = false; }
    } in_progress(running);
    tools_host host(*this);
    library_device handler(dev);
    upgrade_device &device = device_ops ? *device_ops : handler;
    // The machine's run lock and the host kept up, for this run only: the
    // idle window holds neither.
    machine_run_lock lock(QStringLiteral("orvanta_tools"));
#ifdef Q_OS_WIN
    system_host_awake awake{quintptr(winId())};
#else
    system_host_awake awake;
#endif
    host_run_guard machine(lock, awake);
    run_guard *guard = guard_ops ? guard_ops : &machine;
    upgrade_sequence run(host, device, guard, boot_ids);
    const run_result result = run.run();
    last_outcome = result.outcome;
    boot_id = result.boot_id;
}

void tools::onCommitDataRequest(QSessionManager &manager)
{
    // The answer to the system's question whether the session may end: not
    // while the device is being written, or it would be left half-written.
#ifndef QT_NO_SESSIONMANAGER
    if (running)
        manager.cancel();
#else
    Q_UNUSED(manager);
#endif
}

void tools::waitMs(int ms)
{
    if (waiter) {
        waiter->waitMs(ms);
        return;
    }
    event_wait wait;
    wait.waitMs(ms);
}
