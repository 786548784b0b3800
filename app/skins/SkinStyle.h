// The program's style: Fusion, with the boundaries of controls visible on every skin. Fusion draws the
// frames of check boxes, radio buttons, spin boxes and slider grooves in a shade only a little darker than
// the window colour: on a dark skin that is the colour of the field or window behind them (an unchecked box
// in the folder tree or the thumbnail list, or the zoom slider in the status bar, would vanish), on a light
// one a faint grey. A frame in a shade between the background and its text is drawn over them.
#pragma once

#include <QProxyStyle>

class TSkinStyle : public QProxyStyle {
    Q_OBJECT
public:
    TSkinStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The colour the frame of a check box or radio button is drawn in on a palette: on its field (Base).
    static QColor IndicatorFrameColor(const QPalette& palette);
    // The colour the frame of a control that stands on a window (spin box, slider groove and handle) is
    // drawn in.
    static QColor ControlFrameColor(const QPalette& palette);
};
