// The help window: the help book of the current language in a text browser with back, forward and
// contents. Only the book's own pages open inside it; web and mail links go to the desktop's programs;
// anything else (other files, other schemes) is not followed.
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;
class QTextBrowser;

class THelpForm : public QDialog {
    Q_OBJECT
public:
    enum class TLinkKind { Inside, External, Refused };

    explicit THelpForm(QWidget* parent = nullptr);

    // Shows the book whose contents page is `contentsFile` (empty or missing: a short notice).
    void OpenBook(const QString& contentsFile);
    void ApplyLangStrings();

    // Opens (or raises) the help window of `owner` on `contentsFile`; the window stays until `owner` goes.
    static THelpForm* ShowHelp(QWidget* owner, const QString& contentsFile);

    // What a link leads to, given the book's folder: a page of the book (an .html file inside that folder),
    // a web or mail address, or nothing this window follows.
    static TLinkKind ClassifyLink(const QUrl& link, const QString& bookFolder);

    QUrl CurrentPage() const;
    QTextBrowser* Browser() const { return txtHelp; }
    // Follows a link as a click on it does.
    void FollowLink(const QUrl& link);

private:
    QTextBrowser* txtHelp;
    QPushButton* btnBack;
    QPushButton* btnForward;
    QPushButton* btnHome;
    QPushButton* btnClose;
    QString FBookFolder;
    QUrl FContents;
};
