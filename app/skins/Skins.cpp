/*
 * Holds a fixed table of skin colour sets and their caption strings, and turns an index into a
 * full QPalette and a short style sheet. Every lookup first passes the index through
 * ValidSkinIndex, so any int picks some skin. ApplySkin installs TSkinStyle once, then sets the
 * application palette and style sheet, and records the index for AppliedSkin.
 */
#include "app/skins/Skins.h"

#include <QApplication>

#include "app/settings/LangStrings.h"
#include "app/skins/SkinStyle.h"

namespace {

// Parses the colour through QColor's name parsing; a string it cannot read gives an invalid
// QColor.
QColor C(const char* hex)
{
    return QColor(QString::fromLatin1(hex));
}

// Colours were chosen so that every text reaches a contrast ratio of at least 4.5 on its background (text
// on base, window text on window, button text on button, highlighted text on highlight, counts and
// deleted marks on base); the skins' tests measure it.
// clang-format off
const TSkinColors kSkins[] = {
    // Light
    {C("#f3f4f6"), C("#1f2328"), C("#ffffff"), C("#f5f7fa"), C("#1f2328"), C("#e6e9ee"), C("#1f2328"),
     C("#2b63c6"), C("#ffffff"), C("#1a56c4"), C("#b42318"), C("#2b63c6"), C("#fffbe6"), C("#1f2328")},
    // Dark
    {C("#24272e"), C("#e6e8eb"), C("#1b1d22"), C("#22252b"), C("#e6e8eb"), C("#343841"), C("#e6e8eb"),
     C("#2f63c0"), C("#ffffff"), C("#7fb0ff"), C("#ff8a80"), C("#5b8def"), C("#30343c"), C("#e6e8eb")},
    // Ocean
    {C("#e6f0f7"), C("#0f2a3d"), C("#ffffff"), C("#f2f7fb"), C("#0f2a3d"), C("#d3e4f1"), C("#0f2a3d"),
     C("#0b6aa2"), C("#ffffff"), C("#0a58a8"), C("#b3261e"), C("#1287c9"), C("#f2f9ff"), C("#0f2a3d")},
    // Forest
    {C("#ecf2ea"), C("#1c2b1e"), C("#fbfdfa"), C("#f1f6ef"), C("#1c2b1e"), C("#d9e6d5"), C("#1c2b1e"),
     C("#2e6b31"), C("#ffffff"), C("#1f5fa8"), C("#b3261e"), C("#3f8f43"), C("#f7fbf2"), C("#1c2b1e")},
    // Sand
    {C("#f5eee2"), C("#3b2f20"), C("#fffdf8"), C("#faf5ec"), C("#3b2f20"), C("#e9ddc7"), C("#3b2f20"),
     C("#8f5411"), C("#ffffff"), C("#1d57a6"), C("#b3261e"), C("#c07a26"), C("#fffaf0"), C("#3b2f20")},
    // Slate
    {C("#2e3440"), C("#eceff4"), C("#262b35"), C("#2b313c"), C("#eceff4"), C("#3b4252"), C("#eceff4"),
     C("#4c6a92"), C("#ffffff"), C("#88c0d0"), C("#f28b82"), C("#81a1c1"), C("#3b4252"), C("#eceff4")},
    // Rose
    {C("#f8edf0"), C("#3a1f26"), C("#fffafb"), C("#fcf3f5"), C("#3a1f26"), C("#efd9df"), C("#3a1f26"),
     C("#a8324e"), C("#ffffff"), C("#1f56b0"), C("#a61b1b"), C("#c9506d"), C("#fff5f7"), C("#3a1f26")},
    // Lavender
    {C("#f0eef8"), C("#2a2340"), C("#fdfcff"), C("#f6f4fc"), C("#2a2340"), C("#dfdaf0"), C("#2a2340"),
     C("#5b4a9e"), C("#ffffff"), C("#2a52be"), C("#b3261e"), C("#7a68c0"), C("#faf8ff"), C("#2a2340")},
    // Graphite
    {C("#2b2b2b"), C("#ececec"), C("#1f1f1f"), C("#262626"), C("#ececec"), C("#3c3c3c"), C("#ececec"),
     C("#8f5200"), C("#ffffff"), C("#8ab4f8"), C("#ff8a80"), C("#e08a1e"), C("#3c3c3c"), C("#ececec")},
    // High contrast
    {C("#000000"), C("#ffffff"), C("#000000"), C("#141414"), C("#ffffff"), C("#000000"), C("#ffffff"),
     C("#ffff00"), C("#000000"), C("#7fd4ff"), C("#ff7a7a"), C("#ffff00"), C("#000000"), C("#ffffff")},
    // Solar
    {C("#fdf6e3"), C("#073642"), C("#fffbf0"), C("#f7f0dc"), C("#073642"), C("#eee8d5"), C("#073642"),
     C("#1a6fa8"), C("#ffffff"), C("#1a5fa0"), C("#b02a1e"), C("#268bd2"), C("#fffbf0"), C("#073642")},
    // Midnight
    {C("#1e2a38"), C("#e3ecf5"), C("#17212c"), C("#1b2633"), C("#e3ecf5"), C("#2a3a4d"), C("#e3ecf5"),
     C("#2d6cb5"), C("#ffffff"), C("#82c4ff"), C("#ff8f85"), C("#4a90e2"), C("#2a3a4d"), C("#e3ecf5")},
};
// clang-format on

constexpr int kCount = static_cast<int>(std::size(kSkins));

// Pointers, not copies: SkinCaption reads whatever each string holds at call time, so a string
// changed later shows up when ApplyLangStrings asks again. The order must match kSkins.
QString* const kCaptions[] = {&SSkinLightCaption,    &SSkinDarkCaption,      &SSkinOceanCaption,  &SSkinForestCaption,
                              &SSkinSandCaption,     &SSkinSlateCaption,     &SSkinRoseCaption,   &SSkinLavenderCaption,
                              &SSkinGraphiteCaption, &SSkinHighContrastCaption, &SSkinSolarCaption, &SSkinMidnightCaption};
// Keeps the two tables paired: a skin added without a caption, or a caption without a skin, fails
// to compile.
static_assert(std::size(kCaptions) == std::size(kSkins));

// `a` mixed with `b`; `t` is the share of `b`.
QColor Mix(const QColor& a, const QColor& b, double t)
{
    // Linear blend per channel: t = 0 gives a, t = 1 gives b. For example, t = 0.4 with a red
    // channel of 1.0 against 0.0 gives 0.6. Alpha is not blended, so the result is opaque.
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - t) + b.redF() * t),
                            static_cast<float>(a.greenF() * (1 - t) + b.greenF() * t),
                            static_cast<float>(a.blueF() * (1 - t) + b.blueF() * t));
}

bool IsDark(const QColor& c)
{
    // HSL lightness below the midpoint; the palette and style sheet judge it on the button colour
    // to choose between the dark and light schemes.
    return c.lightnessF() < 0.5;
}

// -1 until the first ApplySkin; after that it always holds a validated index.
int gApplied = -1;

}  // namespace

int SkinCount()
{
    return kCount;
}

int ValidSkinIndex(int index)
{
    // Both -1 and 12 give 0, the first skin; stored settings with a stale index therefore still
    // load.
    return index >= 0 && index < kCount ? index : 0;
}

QString SkinCaption(int index)
{
    return *kCaptions[ValidSkinIndex(index)];
}

const TSkinColors& SkinColors(int index)
{
    return kSkins[ValidSkinIndex(index)];
}

QPalette SkinPalette(int index)
{
    const TSkinColors& s = SkinColors(index);
    // Darkness is judged from the button colour alone; it chooses BrightText and every bevel shade
    // below.
    const bool dark = IsDark(s.button);
    QPalette p;
    // All three groups get the same colours, so an inactive window looks like an active one. Some
    // Disabled roles are overridden after the loop.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Window, s.window);
        p.setColor(g, QPalette::WindowText, s.windowText);
        p.setColor(g, QPalette::Base, s.base);
        p.setColor(g, QPalette::AlternateBase, s.alternateBase);
        p.setColor(g, QPalette::Text, s.text);
        p.setColor(g, QPalette::Button, s.button);
        p.setColor(g, QPalette::ButtonText, s.buttonText);
        p.setColor(g, QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
        p.setColor(g, QPalette::Highlight, s.highlight);
        p.setColor(g, QPalette::HighlightedText, s.highlightedText);
        p.setColor(g, QPalette::Link, s.link);
        p.setColor(g, QPalette::LinkVisited, s.deleted);
        p.setColor(g, QPalette::ToolTipBase, s.toolTipBase);
        p.setColor(g, QPalette::ToolTipText, s.toolTipText);
        // 60 % text and 40 % base: dimmer than normal text but drawn from the field's own colours.
        p.setColor(g, QPalette::PlaceholderText, Mix(s.text, s.base, 0.4));
        // Bevels around buttons and frames, from the button colour.
        p.setColor(g, QPalette::Light, dark ? s.button.lighter(150) : QColor(Qt::white));
        // Dark buttons get bevels lighter than themselves (lighter(120) is 20 % brighter) and
        // light buttons mostly darker ones, so the edges show on either. Shadow is black on dark
        // skins.
        p.setColor(g, QPalette::Midlight, dark ? s.button.lighter(120) : s.button.lighter(108));
        p.setColor(g, QPalette::Mid, dark ? s.button.lighter(140) : s.button.darker(130));
        p.setColor(g, QPalette::Dark, dark ? s.button.darker(140) : s.button.darker(160));
        p.setColor(g, QPalette::Shadow, dark ? QColor(Qt::black) : s.button.darker(300));
    }
    // Texts of disabled controls stay visible but step back.
    p.setColor(QPalette::Disabled, QPalette::WindowText, Mix(s.windowText, s.window, 0.5));
    // Halfway between text and its background: a text channel of 0.9 on a base of 0.1 becomes 0.5.
    p.setColor(QPalette::Disabled, QPalette::Text, Mix(s.text, s.base, 0.5));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Mix(s.buttonText, s.button, 0.5));
    // A disabled selection is blended halfway toward the window colour, so it stays visible but
    // faint.
    p.setColor(QPalette::Disabled, QPalette::Highlight, Mix(s.highlight, s.window, 0.5));
    return p;
}

QString SkinStyleSheet(int index)
{
    const TSkinColors& s = SkinColors(index);
    // Uses the same dark/light split as the palette: a dark button colour is brightened by half
    // (lighter(150)) and a light one darkened (darker(125)). %1 is used twice, for both the
    // progress bar and tooltip borders.
    const QColor frame = IsDark(s.button) ? s.button.lighter(150) : s.button.darker(125);
    // Only what the palette cannot say: the progress bar's accent and rounded frames. Sizes stay the
    // style's, so that layouts measured for long translations hold.
    return QStringLiteral(
               "QProgressBar { border: 1px solid %1; border-radius: 4px; background: %2; }"
               "QProgressBar::chunk { background: %3; border-radius: 3px; }"
               "QToolTip { color: %4; background: %5; border: 1px solid %1; }"
               "QStatusBar::item { border: none; }")
        .arg(frame.name(), s.base.name(), s.accent.name(), s.toolTipText.name(), s.toolTipBase.name());
}

void ApplySkin(int index)
{
    index = ValidSkinIndex(index);
    // The style is created only when the current one is not already a TSkinStyle, so switching
    // skins keeps one instance; QApplication takes ownership of it.
    if (!qobject_cast<TSkinStyle*>(QApplication::style())) QApplication::setStyle(new TSkinStyle);
    QApplication::setPalette(SkinPalette(index));
    // The style sheet needs a QApplication object; without one, only the palette is set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(SkinStyleSheet(index));
    // Recorded only after palette and style sheet are both in place.
    gApplied = index;
}

int AppliedSkin()
{
    return gApplied;
}
