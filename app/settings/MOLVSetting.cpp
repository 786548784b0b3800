/*
 * Keeps the framework settings in a per-user QSettings store in native format, with every key
 * under group "Misc". Each save, load or TrackingCode call opens its own store through OpenStore,
 * and the store closes when its unique_ptr leaves scope. Reads go through the three Read helpers,
 * which give a per-key default for a missing or unparsable value, so LoadSetting sets every field.
 * Booleans are written as 1 and 0 so the numeric parse in ReadBool reads them back.
 */
#include "app/settings/MOLVSetting.h"

#include <QDir>

#include "app/settings/AppLang.h"

// Delegates so both constructors share the default setup below.
TMOLVSetting::TMOLVSetting() : TMOLVSetting(ProgramBaseName(true)) {}

TMOLVSetting::TMOLVSetting(const QString& regAppName) : FRegAppName(regAppName)
{
    // These defaults cover use before LoadSetting runs; LoadSetting falls back to the same values
    // for missing keys.
    TempDir = QDir::tempPath();
    ProductURL = QString::fromLatin1(kDefaultProductURL);
    SupportURL = QString::fromLatin1(kDefaultSupportURL);
    FacebookURL = QString::fromLatin1(kDefaultFacebookURL);
    FeedbackURL = QString::fromLatin1(kDefaultFeedbackURL);
}

std::unique_ptr<QSettings> TMOLVSetting::OpenStore(const QString& appName)
{
    // appName is passed as the organization argument with the application name left empty.
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, appName);
    // The group is never ended; all keys stay relative to "Misc" until the store is discarded.
    store->beginGroup(QStringLiteral("Misc"));
    return store;
}

int TMOLVSetting::ReadInteger(QSettings& store, const QString& key, int defaultValue)
{
    bool ok = false;
    // Going through toString accepts both stored numbers and numeric text: " 42 " gives 42, while
    // "abc" or a stored bool ("true") fails and gives the default.
    const qlonglong value = store.value(key).toString().trimmed().toLongLong(&ok);
    if (!ok) return defaultValue;
    // Clamped rather than truncated: a stored 5000000000 becomes 2147483647 instead of wrapping.
    return static_cast<int>(qBound(qlonglong(INT32_MIN), value, qlonglong(INT32_MAX)));
}

bool TMOLVSetting::ReadBool(QSettings& store, const QString& key, bool defaultValue)
{
    bool ok = false;
    const qlonglong value = store.value(key).toString().trimmed().toLongLong(&ok);
    // Any non-zero number is true ("2" and "-1" both give true); text such as "yes" gives the
    // default.
    return ok ? value != 0 : defaultValue;
}

QString TMOLVSetting::ReadString(QSettings& store, const QString& key, const QString& defaultValue)
{
    const QVariant value = store.value(key);
    // The default applies only when the key is absent; a stored empty string is returned as empty.
    return value.isValid() ? value.toString() : defaultValue;
}

void TMOLVSetting::SaveSetting()
{
    auto store = OpenStore(FRegAppName);
    store->setValue(QStringLiteral("OpenDirectory"), OpenDirectory);
    store->setValue(QStringLiteral("OpenFilterIndex"), OpenFilterIndex);
    store->setValue(QStringLiteral("SaveFilterIndex"), SaveFilterIndex);
    store->setValue(QStringLiteral("OpenFixed"), OpenFixed ? 1 : 0);
    store->setValue(QStringLiteral("TempDir"), TempDir);
    store->setValue(QStringLiteral("BufSize"), BufSize);
    store->setValue(QStringLiteral("AutoUpdate"), AutoUpdate ? 1 : 0);
    store->setValue(QStringLiteral("Language"), Language);
    store->setValue(QStringLiteral("ProductURL"), ProductURL);
    store->setValue(QStringLiteral("SupportURL"), SupportURL);
    store->setValue(QStringLiteral("FacebookURL"), FacebookURL);
    store->setValue(QStringLiteral("FeedbackURL"), FeedbackURL);
    // Flushes the writes before the store is destroyed; the sync status is not checked.
    store->sync();
}

void TMOLVSetting::LoadSetting()
{
    auto store = OpenStore(FRegAppName);
    // The default comes from the virtual DefaultOpenDirectory, so a subclass can supply its own.
    OpenDirectory = ReadString(*store, QStringLiteral("OpenDirectory"), DefaultOpenDirectory());
    OpenFilterIndex = ReadInteger(*store, QStringLiteral("OpenFilterIndex"), 1);
    SaveFilterIndex = ReadInteger(*store, QStringLiteral("SaveFilterIndex"), 1);
    OpenFixed = ReadBool(*store, QStringLiteral("OpenFixed"), false);
    TempDir = ReadString(*store, QStringLiteral("TempDir"), QDir::tempPath());
    BufSize = ReadInteger(*store, QStringLiteral("BufSize"), 512);
    AutoUpdate = ReadBool(*store, QStringLiteral("AutoUpdate"), true);
    Language = ReadString(*store, QStringLiteral("Language"), GetUserDefaultLangStr());
    ProductURL = ReadString(*store, QStringLiteral("ProductURL"), QString::fromLatin1(kDefaultProductURL));
    SupportURL = ReadString(*store, QStringLiteral("SupportURL"), QString::fromLatin1(kDefaultSupportURL));
    FacebookURL = ReadString(*store, QStringLiteral("FacebookURL"), QString::fromLatin1(kDefaultFacebookURL));
    FeedbackURL = ReadString(*store, QStringLiteral("FeedbackURL"), QString::fromLatin1(kDefaultFeedbackURL));
}

QString TMOLVSetting::TrackingCode() const
{
    // A new store is opened on every call, so the result reflects the store's current contents; an
    // absent key gives an empty string.
    auto store = OpenStore(FRegAppName);
    return ReadString(*store, QStringLiteral("TrackingCode"), QString());
}
