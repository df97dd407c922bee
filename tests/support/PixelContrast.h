#pragma once

// Whether painted text can be read: contrast ratios of colours and the
// colours that a part of a picture is made of.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace pixels
{

// The contrast ratio of two colours as the accessibility guidelines define
// it: 1 (the same) to 21 (black on white). Body text wants 4.5 or more.
inline double Contrast(const QColor &A, const QColor &B)
{
    const auto Luminance = [](const QColor &C) {
        const auto Linear = [](double V) {
            return V <= 0.03928 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * Linear(C.redF()) + 0.7152 * Linear(C.greenF()) + 0.0722 * Linear(C.blueF());
    };
    const double La = Luminance(A), Lb = Luminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

// How often each colour occurs inside Area.
inline QHash<QRgb, int> ColourCounts(const QImage &Picture, const QRect &Area)
{
    QHash<QRgb, int> Counts;
    const QRect R = Area.intersected(Picture.rect());
    for (int y = R.top(); y <= R.bottom(); ++y)
        for (int x = R.left(); x <= R.right(); ++x)
            ++Counts[Picture.pixel(x, y) | 0xff000000u];
    return Counts;
}

// The background of a text: the most frequent colour of its area.
inline QColor Background(const QHash<QRgb, int> &Counts)
{
    QRgb Back = 0;
    int Most = 0;
    for (auto It = Counts.cbegin(); It != Counts.cend(); ++It)
        if (It.value() > Most) {
            Most = It.value();
            Back = It.key();
        }
    return QColor(Back);
}

// The pixels of Area that stand out from its background by at least Ratio.
inline int PixelsStandingOut(const QImage &Picture, const QRect &Area, double Ratio)
{
    const QHash<QRgb, int> Counts = ColourCounts(Picture, Area);
    const QColor Back = Background(Counts);
    int N = 0;
    for (auto It = Counts.cbegin(); It != Counts.cend(); ++It)
        if (Contrast(QColor(It.key()), Back) >= Ratio)
            N += It.value();
    return N;
}

// The pixels of Area within Tolerance (per channel) of Colour.
inline int PixelsOfColour(const QImage &Picture, const QRect &Area, const QColor &Colour, int Tolerance)
{
    int N = 0;
    const QHash<QRgb, int> Counts = ColourCounts(Picture, Area);
    for (auto It = Counts.cbegin(); It != Counts.cend(); ++It) {
        const QColor C(It.key());
        if (std::abs(C.red() - Colour.red()) <= Tolerance &&
            std::abs(C.green() - Colour.green()) <= Tolerance &&
            std::abs(C.blue() - Colour.blue()) <= Tolerance)
            N += It.value();
    }
    return N;
}

} // namespace pixels
