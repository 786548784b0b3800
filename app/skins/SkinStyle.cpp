#include "app/skins/SkinStyle.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// `from` moved the share `t` of the way to `to`.
QColor Toward(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

void DrawFrame(QPainter* painter, const QRectF& box, const QColor& colour, qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(colour, 1.0));
    painter->drawRoundedRect(box, radius, radius);
    painter->restore();
}

}  // namespace

TSkinStyle::TSkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor TSkinStyle::IndicatorFrameColor(const QPalette& palette)
{
    // Most of the way from the field to its text: clearly visible, yet lighter than the text.
    return Toward(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.6);
}

QColor TSkinStyle::ControlFrameColor(const QPalette& palette)
{
    // A little further than a check box's frame: Fusion lays tab pages and group boxes on a surface lighter
    // than the window on dark skins, and the frame must stand out from that as well.
    return Toward(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.65);
}

void TSkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool indicator =
        element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck || element == PE_IndicatorRadioButton;
    // On dark skins Fusion's frames of buttons, views and edits are as dark as what lies around them: they
    // get the same visible frame as the check boxes.
    const bool darkFrame = (element == PE_PanelButtonCommand || element == PE_Frame || element == PE_FrameLineEdit) &&
                           option->palette.color(QPalette::Window).lightnessF() < 0.5;
    if (!indicator && !darkFrame) return;
    QPalette palette = option->palette;
    // An item's check box stands on the view's field: the item's own text colour (a deleted file's) says
    // nothing about what lies behind the box.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
        const QPalette::ColorGroup group = palette.currentColorGroup();
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::Text})
            palette.setColor(group, role, view->palette().color(group, role));
    }
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(IndicatorFrameColor(palette), 1.0));
        painter->drawEllipse(box);
        painter->restore();
        return;
    }
    DrawFrame(painter, box, IndicatorFrameColor(palette), indicator ? 1.5 : 2.0);
}

void TSkinStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const QColor frame = ControlFrameColor(option->palette);
    if (control == CC_Slider) {
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            // The groove first, framed; then the handle over it, framed too.
            QStyleOptionSlider part = *slider;
            part.subControls = slider->subControls & SC_SliderGroove;
            if (part.subControls) {
                QProxyStyle::drawComplexControl(control, &part, painter, widget);
                const QRect groove = subControlRect(control, slider, SC_SliderGroove, widget);
                DrawFrame(painter, QRectF(groove).adjusted(1.5, 1.5, -1.5, -1.5), frame, 1.0);
            }
            part.subControls = slider->subControls & ~SC_SliderGroove;
            QProxyStyle::drawComplexControl(control, &part, painter, widget);
            if (slider->subControls & SC_SliderHandle) {
                const QRect handle = subControlRect(control, slider, SC_SliderHandle, widget);
                DrawFrame(painter, QRectF(handle).adjusted(0.5, 0.5, -0.5, -0.5), frame, 2.0);
            }
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // A spin box's or a drop-down list's field has the frame of a control, also while it has the focus
    // (Fusion's focus ring lies just inside it).
    const auto* spin = control == CC_SpinBox ? qstyleoption_cast<const QStyleOptionSpinBox*>(option) : nullptr;
    const auto* combo = control == CC_ComboBox ? qstyleoption_cast<const QStyleOptionComboBox*>(option) : nullptr;
    if ((spin && spin->frame) || (combo && combo->frame))
        DrawFrame(painter, QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), frame, 2.0);
}
