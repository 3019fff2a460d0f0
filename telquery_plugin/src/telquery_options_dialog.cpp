/*
 * Shows the options dialog inside the client's Qt application and writes its choices into the
 * plug-in's shared settings. The exported configure call goes through getOptionsDialog, which
 * hands back the dialog already open or builds one filled from the current settings. g_dialog
 * holds that dialog until its destructor clears it. Because the dialog is deleted when closed, the
 * next call builds it afresh.
 */
#include "telquery_options_dialog.h"

#include <QApplication>

#include "plugin_interface.h"
#include "plugin_state.h"

namespace {
TelqueryOptionsDialog* g_dialog = nullptr;
}

TelqueryOptionsDialog::TelqueryOptionsDialog(QWidget* parent) : QDialog(parent) { m_Ui.setupUi(this); }

TelqueryOptionsDialog::~TelqueryOptionsDialog() {
    // Only the registered dialog clears the pointer, so deleting any other instance leaves the
    // open one reachable.
    if (g_dialog == this)
        g_dialog = nullptr;
}

TelqueryOptionsDialog* TelqueryOptionsDialog::instance() { return g_dialog; }

TelqueryOptionsDialog* TelqueryOptionsDialog::getOptionsDialog(QWidget* parent) {
    if (g_dialog)
        return g_dialog;
    TelqueryOptionsDialog* dialog = new TelqueryOptionsDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->m_Ui.openRemoteCheckBox->setChecked(telquery::g_openRemote);
    dialog->m_Ui.telqueryLoggingCheckBox->setChecked(telquery::g_loggingEnabled);
    // An empty key is replaced with a new one and saved at once, before the field is filled.
    if (telquery::apiKey().empty()) {
        telquery::setApiKey(telquery::createApiKey());
        telquery::saveSettings();
    }
    dialog->m_Ui.apiKeyLineEdit->setText(QString::fromUtf8(telquery::apiKey().c_str()));
    // Position 0 shows the key from its start when it is wider than the field.
    dialog->m_Ui.apiKeyLineEdit->setCursorPosition(0);
    connect(dialog, &QDialog::accepted, dialog, &TelqueryOptionsDialog::onAccepted);
    connect(dialog->m_Ui.renewApiKeyButton, &QToolButton::clicked, dialog, &TelqueryOptionsDialog::renewApiKey);
    g_dialog = dialog;
    return dialog;
}

// Only the two switches are read back, not the key field, so the key changes only through renewal.
void TelqueryOptionsDialog::onAccepted() {
    telquery::g_openRemote = m_Ui.openRemoteCheckBox->isChecked();
    telquery::g_loggingEnabled = m_Ui.telqueryLoggingCheckBox->isChecked();
    telquery::saveSettings();
}

void TelqueryOptionsDialog::renewApiKey() {
    telquery::renewApiKey();
    m_Ui.apiKeyLineEdit->setText(QString::fromUtf8(telquery::apiKey().c_str()));
    m_Ui.apiKeyLineEdit->setCursorPosition(0);
}

VXM_PLUGIN_EXPORT void vxmplugin_configure(void* handle, void* parentWidget) {
    (void)handle;
    // Every exception is swallowed here, so none leaves the exported function into the client.
    try {
        // Widgets need the client's Qt application; without one there is nothing to show on.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        TelqueryOptionsDialog* dialog = TelqueryOptionsDialog::getOptionsDialog(static_cast<QWidget*>(parentWidget));
        if (dialog) {
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        }
    } catch (...) {
    }
}
