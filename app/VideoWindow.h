#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QMovie;
class QVideoSink;

// The surface the media player shows on: the frames of its video sink, the
// frames of an animated GIF, or a still picture (audio), fitted and centred
// on the widget's background.
class TVideoWindow : public QWidget
{
public:
    explicit TVideoWindow(QWidget *Parent = nullptr);

    QVideoSink *Sink() const { return FSink; }
    // Hands the sink over, unconnected and without a parent, and takes a new one.
    QVideoSink *ReleaseSink();
    // Shows the movie's frames (not owned) until another source is set.
    void SetMovie(QMovie *Movie);
    void SetStill(const QImage &Image);
    // Forgets every frame and picture.
    void Clear();
    // What is shown now (empty when nothing is).
    QImage CurrentImage() const;

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    void MakeSink();
    QVideoSink *FSink = nullptr;
    QPointer<QMovie> FMovie;
    QImage FFrame;
    QImage FStill;
};
