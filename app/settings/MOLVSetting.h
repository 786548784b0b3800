// Settings every program of the in-house framework keeps: folders, language and web addresses. They live
// in a QSettings store of the current user named after the program, section "Misc".
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

class TMOLVSetting {
public:
    // The store is named after the program file without a final "64" (32- and 64-bit builds share it).
    TMOLVSetting();
    explicit TMOLVSetting(const QString& regAppName);
    virtual ~TMOLVSetting() = default;

    virtual QString DefaultOpenDirectory() const { return {}; }
    virtual void SaveSetting();
    virtual void LoadSetting();
    // The value "TrackingCode" of section "Misc", read from the store each time (nothing else keeps it).
    QString TrackingCode() const;

    QString FRegAppName;
    QString OpenDirectory;
    int OpenFilterIndex = 1;
    int SaveFilterIndex = 1;
    bool OpenFixed = false;
    QString TempDir;
    int BufSize = 512;
    bool AutoUpdate = true;
    QString Language;
    QString ProductURL;
    QString SupportURL;
    QString FacebookURL;
    QString FeedbackURL;

protected:
    // The store of an application name, section "Misc" opened.
    static std::unique_ptr<QSettings> OpenStore(const QString& appName);
    // Reading helpers: a value that is missing or not a number gives the default. Booleans are stored as
    // 0 and 1 and read as true for any non-zero number.
    static int ReadInteger(QSettings& store, const QString& key, int defaultValue);
    static bool ReadBool(QSettings& store, const QString& key, bool defaultValue);
    static QString ReadString(QSettings& store, const QString& key, const QString& defaultValue);
};

// Default web addresses (the product host gets the language's path part when shown).
inline constexpr const char* kDefaultProductURL = "https://www.velmora-recovery.example/photo-recovery/";
inline constexpr const char* kDefaultSupportURL = "https://www.velmora-recovery.example/support/";
inline constexpr const char* kDefaultFacebookURL = "https://www.facebook.com/velmora.recovery";
inline constexpr const char* kDefaultFeedbackURL = "https://www.velmora-recovery.example/contact/";
