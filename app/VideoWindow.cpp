/*
 * Shows one of three sources: a QMovie's current frame, a still picture, or the last frame from
 * its video sink, turned into an image. A movie wins over both others, and a still wins over a
 * sink frame. Each change asks for a repaint, and paintEvent centres the chosen image on the
 * background.
 */
#include "VideoWindow.h"

#include <QMovie>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

TVideoWindow::TVideoWindow(QWidget *Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("VideoWindow"));
    setAutoFillBackground(true);
    MakeSink();
}

QVideoSink *TVideoWindow::ReleaseSink()
{
    QVideoSink *Old = FSink;
    // Disconnecting first keeps the old sink's frames from overwriting FFrame; without a parent,
    // this window no longer deletes it.
    Old->disconnect(this);
    Old->setParent(nullptr);
    MakeSink();
    return Old;
}

void TVideoWindow::MakeSink()
{
    FSink = new QVideoSink(this);
    connect(FSink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &Frame) {
        // Skipping invalid frames keeps the last good frame on screen.
        if (!Frame.isValid())
            return;
        FFrame = Frame.toImage();
        update();
    });
}

void TVideoWindow::SetMovie(QMovie *Movie)
{
    if (FMovie)
        FMovie->disconnect(this);
    FMovie = Movie;
    FFrame = QImage();
    FStill = QImage();
    if (Movie)
        connect(Movie, &QMovie::frameChanged, this, [this] { update(); });
    update();
}

void TVideoWindow::SetStill(const QImage &Image)
{
    SetMovie(nullptr);
    FStill = Image;
    update();
}

void TVideoWindow::Clear()
{
    SetMovie(nullptr);
    FFrame = QImage();
    FStill = QImage();
    update();
}

QImage TVideoWindow::CurrentImage() const
{
    if (FMovie)
        return FMovie->currentImage();
    return FStill.isNull() ? FFrame : FStill;
}

void TVideoWindow::paintEvent(QPaintEvent *)
{
    QPainter P(this);
    P.fillRect(rect(), palette().color(backgroundRole()));
    const QImage Image = CurrentImage();
    if (Image.isNull())
        return;
    QSize Size = Image.size();
    // A still picture keeps its own size when it is smaller; frames fill the window.
    if (!FStill.isNull() && Size.width() <= width() && Size.height() <= height())
        ;
    else
        Size.scale(size(), Qt::KeepAspectRatio);
    // Example: a 400x300 window and an image scaled to 400x200 give an offset of (0, 50).
    const QRect Dest(QPoint((width() - Size.width()) / 2, (height() - Size.height()) / 2), Size);
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawImage(Dest, Image);
}
