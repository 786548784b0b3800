#include "app/skins/SkinStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

TSkinStyle::TSkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor TSkinStyle::IndicatorFrameColor(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    // Most of the way from the field to its text: clearly visible, yet lighter than the text.
    const QColor text = palette.color(QPalette::Text);
    return QColor::fromRgbF(static_cast<float>(base.redF() + (text.redF() - base.redF()) * 0.6),
                            static_cast<float>(base.greenF() + (text.greenF() - base.greenF()) * 0.6),
                            static_cast<float>(base.blueF() + (text.blueF() - base.blueF()) * 0.6));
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
    const QColor frame = IndicatorFrameColor(option->palette);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(frame, 1.0));
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, indicator ? 1.5 : 2.0, indicator ? 1.5 : 2.0);
    painter->restore();
}
