// The options dialog of the query plug-in on Qt's offscreen platform, with the plug-in loaded into
// the stand-in voice client and real TCP clients to see what the dialog's actions change.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <sys/stat.h>

#include "plugin_fixture.h"

namespace {

class TelqueryDialog : public TelqueryFixture {
protected:
    void SetUp() override {
        TelqueryFixture::SetUp();
        start();
    }

    // Asks the plug-in's configure export to show its dialog, lets Qt process events so it can
    // appear, then returns the last visible top-level widget inheriting TelqueryOptionsDialog, or
    // null when none shows.
    QDialog* openDialog() {
        plugin->exports().configure(nullptr, nullptr);
        QCoreApplication::processEvents();
        QDialog* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("TelqueryOptionsDialog") && widget->isVisible())
                found = qobject_cast<QDialog*>(widget);
        return found;
    }

    // Counts hidden dialogs too, so a second window that was made but not shown still raises the
    // count above 1.
    static int openDialogs() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->inherits("TelqueryOptionsDialog") ? 1 : 0;
        return count;
    }

    // Lets Qt delete what was closed with delete-on-close.
    static void flushDeletes() {
        // The posted events are queued first; then the deferred deletes are run explicitly,
        // because processing events outside an event loop leaves them waiting.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // After the click the flush runs, so a QPointer to a dialog closed with delete-on-close
    // already reads null when press returns.
    static void press(QDialog* dialog, QDialogButtonBox::StandardButton which) {
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which)->click();
        flushDeletes();
    }
};

TEST_F(TelqueryDialog, OpenedTwiceIsOneWindowShowingTheKey) {
    // A QPointer turns null once Qt deletes the dialog, which lets the test check the deletion
    // after shutdown.
    QPointer<QDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(openDialog(), dialog.data());
    EXPECT_EQ(openDialogs(), 1);
    EXPECT_EQ(dialog->windowTitle(), QString("Telquery Options"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>("apiKeyLineEdit")->text().toStdString(), apiKey);
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("apiKeyLineEdit")->isReadOnly());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("openRemoteCheckBox")->isChecked());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("telqueryLoggingCheckBox")->isChecked());
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "the dialog has a fixed size";
    EXPECT_TRUE(dialog->grab().save(TELQUERY_DIALOG_SCREENSHOT)) << "screenshot not saved";
    // Shutting the plug-in down deletes the dialog wherever it is.
    plugin->shutdown();
    // Without this flush the deletion caused by shutdown would still be pending, and the QPointer
    // would not yet read null.
    flushDeletes();
    EXPECT_FALSE(dialog);
}

TEST_F(TelqueryDialog, OkSavesTheSwitchesAndLoggingStartsAtOnce) {
    QPointer<QDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QCheckBox*>("openRemoteCheckBox")->setChecked(true);
    dialog->findChild<QCheckBox*>("telqueryLoggingCheckBox")->setChecked(true);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog) << "the dialog is deleted when closed";
    EXPECT_EQ(iniValue("open_remote"), "true");
    EXPECT_EQ(iniValue("logging_enabled"), "true");
    EXPECT_EQ(iniValue("api_key"), apiKey);
    // The listener stays where it was until the next start; logging starts with the next line.
    TcpClient client;
    connect(client);
    // A request without a key, sent only so that a received line exists once logging is on.
    EXPECT_EQ(ask(client, "auth"), errorLine(1539));
    bool logged = false;
    // The line appears without a restart, so the switch saved by Ok reaches the running plug-in.
    for (const auto& call : host->calls(voice_host::slot::writeLogLine))
        logged |= call.arg("message") == std::string("received: auth");
    EXPECT_TRUE(logged);
}

TEST_F(TelqueryDialog, CancelKeepsTheSwitchesButARenewedKeyStaysRenewed) {
    QPointer<QDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QCheckBox*>("openRemoteCheckBox")->setChecked(true);
    dialog->findChild<QToolButton*>("renewApiKeyButton")->click();
    std::string renewed = dialog->findChild<QLineEdit*>("apiKeyLineEdit")->text().toStdString();
    EXPECT_NE(renewed, apiKey);
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog);
    // Cancel drops the checked switch, but the renewed key was written to the ini by the renew
    // itself.
    EXPECT_EQ(iniValue("open_remote"), "false");
    EXPECT_EQ(iniValue("api_key"), renewed);
}

TEST_F(TelqueryDialog, RenewMakesEveryClientAuthenticateWithTheNewKey) {
    TcpClient client;
    connect(client);
    authenticate(client);
    // A registration made under the old key, used below to see that renewing drops this client's
    // authentication.
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=0 event=any"), errorLine(0));
    QPointer<QDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* key = dialog->findChild<QLineEdit*>("apiKeyLineEdit");
    dialog->findChild<QToolButton*>("renewApiKeyButton")->click();
    const std::string renewed = key->text().toStdString();
    EXPECT_TRUE(dialog->isVisible()) << "renew keeps the dialog open";
    EXPECT_NE(renewed, apiKey);
    EXPECT_EQ(renewed.size(), 29u);
    EXPECT_EQ(iniValue("api_key"), renewed);
    // Refused after the renew; the old key is then refused and the new one accepted, after which
    // unregister succeeds again.
    EXPECT_EQ(ask(client, "clientnotifyunregister"), errorLine(1796));
    EXPECT_EQ(ask(client, "auth apikey=" + apiKey), errorLine(1538));
    EXPECT_EQ(ask(client, "auth apikey=" + renewed), errorLine(0));
    EXPECT_EQ(ask(client, "clientnotifyunregister"), errorLine(0));
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, because the platform is picked when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps its runtime files in XDG_RUNTIME_DIR, else in a folder it makes in /tmp that would
    // outlive the test: a private one in the build folder instead.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        ::mkdir(TELQUERY_TEST_RUNTIME_DIR, 0700);
        // A folder made with mode 0700 in the build tree, set before QApplication so Qt never
        // makes its own under /tmp.
        qputenv("XDG_RUNTIME_DIR", TELQUERY_TEST_RUNTIME_DIR);
    }
    // Built before gtest parses arguments and kept for the whole run, since every dialog test
    // needs a live application object.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
