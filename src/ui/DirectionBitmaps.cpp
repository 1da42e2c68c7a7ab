/*
 * Draws the direction buttons' pictures in code and keeps them by name. DirectionBitmap() splits
 * the name into a kind and a state, has Draw() paint the button face and its glyph, and stores the
 * result, so a later request for the same name returns the stored pixmap. Names that do not parse
 * return early and are not stored.
 */
#include "ui/DirectionBitmaps.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace tsn::ui {

namespace {

constexpr int kW = 26, kH = 21;

// An arrow along y = 10: shaft from x0 to the tip's base, tip at xTip.
void Arrow(QPainter& p, int x0, int xTip, const QColor& c) {
    // dir lets one function draw both ways. From 6 to 22 the base is 17 and the shaft covers 6 to
    // 17; from 19 to 3 the base is 8 and the shaft covers 8 to 19. The min and max keep the
    // rectangle's corners in order.
    const int dir = xTip > x0 ? 1 : -1;
    const int base = xTip - dir * 5;
    p.fillRect(QRect(QPoint(std::min(x0, base), 9), QPoint(std::max(x0, base), 11)), c);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygon({QPoint(base, 4), QPoint(xTip, 10), QPoint(base, 16)}));
}

QPixmap Draw(const QString& kind, bool on) {
    QImage img(kW, kH, QImage::Format_RGB32);
    const QColor face = on ? QColor(0, 0, 160) : QColor(192, 192, 192);
    // The top and left edges use `light`, the bottom and right ones `dark`. For the chosen state
    // `light` is darker than the face and `dark` is brighter, which turns the raised look into a
    // pressed one.
    const QColor light = on ? QColor(0, 0, 64) : QColor(255, 255, 255);
    const QColor dark = on ? QColor(96, 96, 255) : QColor(128, 128, 128);
    const QColor glyph = on ? QColor(255, 255, 0) : QColor(104, 104, 104);
    img.fill(face);
    QPainter p(&img);
    // A pressed button for the chosen direction, a raised one for the others.
    p.setPen(light);
    p.drawLine(0, 0, kW - 1, 0);
    p.drawLine(0, 0, 0, kH - 1);
    p.setPen(dark);
    p.drawLine(1, kH - 1, kW - 1, kH - 1);
    p.drawLine(kW - 1, 1, kW - 1, kH - 1);

    if (kind == "FWD") {
        p.fillRect(QRect(3, 5, 2, 11), glyph);  // where the scan starts
        Arrow(p, 6, 22, glyph);
    } else if (kind == "REV") {
        p.fillRect(QRect(21, 5, 2, 11), glyph);
        Arrow(p, 19, 3, glyph);
    } else if (kind == "RND") {
        // Blocks picked anywhere in the range.
        const QPoint dots[] = {{4, 4}, {12, 3}, {19, 5}, {8, 9}, {16, 10}, {3, 14}, {11, 15}, {20, 14}};
        for (const QPoint& d : dots) p.fillRect(QRect(d, QSize(3, 3)), glyph);
    } else if (kind == "BTF") {
        // From both ends towards the middle.
        Arrow(p, 2, 12, glyph);
        Arrow(p, 23, 13, glyph);
    }
    p.end();
    return QPixmap::fromImage(img);
}

}  // namespace

QPixmap DirectionBitmap(const std::string& name) {
    static QHash<QString, QPixmap> cache;
    const QString key = QString::fromStdString(name);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    const int us = key.indexOf('_');
    // The kind must be three letters: in "FWD_ON" the underscore is at 3 and the state starts at
    // 4. A name without an underscore gives -1 and fails here too.
    if (us != 3) return {};
    const QString kind = key.left(3), state = key.mid(4);
    if ((kind != "FWD" && kind != "REV" && kind != "RND" && kind != "BTF") ||
        (state != "ON" && state != "OFF"))
        return {};
    QPixmap pm = Draw(kind, state == "ON");
    cache.insert(key, pm);
    return pm;
}

}  // namespace tsn::ui
