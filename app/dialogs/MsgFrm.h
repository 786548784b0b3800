// The program's one modal message window: a rich text with an information icon and a close button, or a
// question with Yes and No. Texts handed in as plain text are escaped, so names from a medium or paths
// holding '<' or '&' show as they are.
// Links open only when they are web or mail addresses.
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

class TMsgForm : public QDialog {
    Q_OBJECT
public:
    explicit TMsgForm(QWidget* parent = nullptr);

    // Shows `html` as it is (the caller escaped every inserted argument).
    void SetHtml(const QString& html);
    // Shows a plain text: escaped, line breaks kept.
    void SetPlainText(const QString& text);
    QString Html() const;

    // True for the links this window opens: http, https and mailto.
    static bool IsOpenableLink(const QString& link);

    // Lets the one link to this local folder open too (the output folder of a recovery).
    void SetFolderLink(const QString& folder) { FFolderLink = folder; }
    // What a click on `link` opens; empty for anything that is not opened.
    QUrl LinkTarget(const QString& link) const;

    // Shows a plain-text message modally.
    static void ShowMessage(QWidget* parent, const QString& text);
    // The help book F1 opens from a message (the program sets it with its language).
    static void SetHelpFile(const QString& file);
    // A message about something that went wrong: the warning icon and title.
    void SetWarning();
    static void ShowWarning(QWidget* parent, const QString& text);
    // Turns the window into a question with Yes (accepts) and No (rejects, the default button).
    void SetQuestion();
    // Asks a plain-text question modally; true for Yes.
    static bool Ask(QWidget* parent, const QString& text);

private:
    void LinkActivated(const QString& link);

    QString FFolderLink;
    QLabel* labIcon;
    QLabel* labMessage;
    QPushButton* btnClose;
    QPushButton* btnNo;
};

// A plain text as rich text: escaped, line breaks as <br>.
QString PlainToHtml(const QString& text);
