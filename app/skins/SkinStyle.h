// The program's style: Fusion, with check boxes and radio buttons that stay visible on every skin. Fusion
// draws their frames in a shade darker than the window colour, which on a dark skin is the colour of the
// field behind them (an unchecked box in the folder tree or the thumbnail list would vanish) and on a light
// one a faint grey; a frame in a shade between the field and its text is drawn over it.
#pragma once

#include <QProxyStyle>

class TSkinStyle : public QProxyStyle {
    Q_OBJECT
public:
    TSkinStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The colour the frame of a check box or radio button is drawn in on a palette.
    static QColor IndicatorFrameColor(const QPalette& palette);
};
