// The about window: product title, the version of this build, the copyright line of the current year,
// the product and support pages, the support address and the legal notice.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The support e-mail address shown (and written to by the e-mail link).
inline constexpr const char* kSupportEmail = "support@velmora-recovery.example";

// The version of this build as four numbers ("1.0.0.0"), from the build's project version.
QString ProgramVersionText();

// The address a web link of the about window opens: `address`, with "?utm_source=" and the tracking code
// when one is set (the code encoded for a query, so that whatever the store holds stays one value).
QString TrackedAddress(const QString& address, const QString& trackingCode);

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    // The two addresses as shown (already localised for the current language) and the tracking code of
    // the settings store.
    void SetAddresses(const QString& productURL, const QString& supportURL, const QString& trackingCode);
    void ApplyLangStrings();

    // What a click on a link opens; empty when the address is not a web or mail address.
    QString LinkTarget(const QLabel* link) const;

    QLabel* imgIcon;
    QLabel* labTitle;
    QLabel* labVersionPrompt;
    QLabel* labVersion;
    QLabel* labCopyright;
    QLabel* labHomepagePrompt;
    QLabel* labHomepage;
    QLabel* labSupportCenterPrompt;
    QLabel* labSupportCenter;
    QLabel* labEmailPrompt;
    QLabel* labEmail;
    QLabel* labCopyrightNotice;
    QPushButton* btnOK;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void labHyperlinkClick(const QLabel* link);

    QString FProductURL;
    QString FSupportURL;
    QString FTrackingCode;
};
