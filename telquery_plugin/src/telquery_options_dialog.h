// The options dialog of the query plug-in: the API key with its renewal, the logging and the
// open-to-everyone switches. At most one exists at a time.
#pragma once

#include <QDialog>

#include "ui_telquery_options_dialog.h"

class TelqueryOptionsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TelqueryOptionsDialog(QWidget* parent);
    ~TelqueryOptionsDialog() override;

    // The one dialog (created on first use with the given parent).
    static TelqueryOptionsDialog* getOptionsDialog(QWidget* parent);
    static TelqueryOptionsDialog* instance();

public slots:
    void onAccepted();
    void renewApiKey();

private:
    Ui::TelqueryOptionsDialog m_Ui;
};
