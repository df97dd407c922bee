// pelmora-videothumb FILE BOX
// pelmora-videothumb --probe FILE
// pelmora-videothumb --probe -
//
// Decodes one frame of a local video file with GStreamer and writes it to
// standard output, fitted into BOX x BOX: "PLVT", uint32 width, uint32 height
// (little-endian), then width * height RGB triplets, row after row. The frame
// is taken at a tenth of the duration, or the first frame of clips shorter
// than two seconds. Exit code 0 with a frame, anything else without one.
//
// The program runs on downloaded, untrusted files: the main program starts it
// with limits on time, memory and network and throws away whatever it does
// besides writing one well-formed frame. Only a path to a regular file is
// accepted, so no URI can make GStreamer open another source.
//
// With --probe the file is opened as the player opens it: every stream it
// has is demuxed and decoded up to its first frame. The program writes "R"
// once GStreamer and the usual plugins are loaded, before it opens the file,
// so that the time spent on the file can be told from the time spent getting
// ready. With "-" the path comes on standard input after that, ended by a
// zero byte: the main program keeps one such helper ready ahead of need.
// Exit code 0 when every stream prerolled, 1 when GStreamer refused the file,
// after "E" and GStreamer's reason on one line.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr GstClockTime StepTimeout = 8 * GST_SECOND;
constexpr gint64 ShortClip = 2 * GST_SECOND;

struct TPipeline {
    GstElement *Pipeline = nullptr;
    GstElement *Sink = nullptr; // the appsink, made when the first video stream appears
    bool HasVideo = false;
};

bool HasWord(const gchar *Klass, const char *Word)
{
    return Klass && std::strstr(Klass, Word);
}

// Nothing that fetches data on its own (adaptive-stream demuxers read the
// URLs of a playlist) or talks to hardware is plugged in.
int AutoplugSelect(GstElement *, GstPad *, GstCaps *, GstElementFactory *Factory, gpointer)
{
    const gchar *Klass = gst_element_factory_get_metadata(Factory, GST_ELEMENT_METADATA_KLASS);
    constexpr int Try = 0, Skip = 2;
    if (HasWord(Klass, "Source") || HasWord(Klass, "Network") || HasWord(Klass, "Adaptive") ||
        HasWord(Klass, "Sink") || HasWord(Klass, "Hardware"))
        return Skip;
    return Try;
}

GstElement *AddElement(GstBin *Bin, const char *Factory)
{
    GstElement *E = gst_element_factory_make(Factory, nullptr);
    if (E)
        gst_bin_add(Bin, E);
    return E;
}

void PadAdded(GstElement *, GstPad *Pad, gpointer Data)
{
    auto *P = static_cast<TPipeline *>(Data);
    GstBin *Bin = GST_BIN(P->Pipeline);
    GstCaps *Caps = gst_pad_get_current_caps(Pad);
    if (!Caps)
        Caps = gst_pad_query_caps(Pad, nullptr);
    const char *Name =
        Caps && gst_caps_get_size(Caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(Caps, 0)) : "";
    // Decoded pictures only: a stream without a decoder is exposed undecoded.
    const bool Video = std::strcmp(Name, "video/x-raw") == 0;
    if (Caps)
        gst_caps_unref(Caps);
    if (Video && !P->HasVideo) {
        GstElement *Chain[] = {AddElement(Bin, "videoconvert"), AddElement(Bin, "videoscale"),
                               AddElement(Bin, "capsfilter"), AddElement(Bin, "appsink")};
        bool Ok = Chain[0] && Chain[1] && Chain[2] && Chain[3];
        if (Ok) {
            GstCaps *Want = gst_caps_from_string("video/x-raw,format=RGB,pixel-aspect-ratio=1/1");
            g_object_set(Chain[2], "caps", Want, nullptr);
            gst_caps_unref(Want);
            g_object_set(Chain[3], "sync", FALSE, "max-buffers", 1, "enable-last-sample", FALSE, nullptr);
            Ok = gst_element_link_many(Chain[0], Chain[1], Chain[2], Chain[3], nullptr);
        }
        if (Ok) {
            // Running before the first buffer can arrive.
            for (int I = 3; I >= 0; --I)
                gst_element_sync_state_with_parent(Chain[I]);
            GstPad *In = gst_element_get_static_pad(Chain[0], "sink");
            Ok = gst_pad_link(Pad, In) == GST_PAD_LINK_OK;
            gst_object_unref(In);
        }
        if (Ok) {
            P->Sink = Chain[3];
            P->HasVideo = true;
            return;
        }
        // Taken out again, so that the pipeline does not wait for them.
        for (GstElement *E : Chain)
            if (E) {
                gst_element_set_state(E, GST_STATE_NULL);
                gst_bin_remove(Bin, E);
            }
    }
    // Other streams (sound, a second picture track) are read and dropped so
    // that the demuxer does not stop on an unlinked pad.
    GstElement *Drop = AddElement(Bin, "fakesink");
    if (!Drop)
        return;
    g_object_set(Drop, "sync", FALSE, nullptr);
    gst_element_sync_state_with_parent(Drop);
    GstPad *In = gst_element_get_static_pad(Drop, "sink");
    gst_pad_link(Pad, In);
    gst_object_unref(In);
}

// Waits until the pipeline has prerolled after a state change or seek; an
// error's text goes to Reason.
bool WaitPrerolled(GstElement *Pipeline, std::string *Reason = nullptr)
{
    GstBus *Bus = gst_element_get_bus(Pipeline);
    bool Ok = false;
    GstMessage *Msg = gst_bus_timed_pop_filtered(
        Bus, StepTimeout, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_EOS));
    if (Msg) {
        Ok = GST_MESSAGE_TYPE(Msg) == GST_MESSAGE_ASYNC_DONE;
        if (Reason && GST_MESSAGE_TYPE(Msg) == GST_MESSAGE_ERROR) {
            GError *Error = nullptr;
            gst_message_parse_error(Msg, &Error, nullptr);
            if (Error && Error->message)
                *Reason = Error->message;
            if (Error)
                g_error_free(Error);
        }
        gst_message_unref(Msg);
    }
    gst_object_unref(Bus);
    return Ok;
}

// Area average of the source rectangle under each target pixel.
std::vector<uint8_t> Fit(const uint8_t *Src, int W, int H, int Stride, int Box, int &TW, int &TH)
{
    TW = W;
    TH = H;
    if (W > Box || H > Box) {
        if (W >= H) {
            TW = Box;
            TH = std::max(1, int(int64_t(H) * Box / W));
        } else {
            TH = Box;
            TW = std::max(1, int(int64_t(W) * Box / H));
        }
    }
    std::vector<uint8_t> Out(size_t(TW) * TH * 3);
    for (int Y = 0; Y < TH; ++Y) {
        const int Y0 = int(int64_t(Y) * H / TH), Y1 = std::max(Y0 + 1, int(int64_t(Y + 1) * H / TH));
        for (int X = 0; X < TW; ++X) {
            const int X0 = int(int64_t(X) * W / TW), X1 = std::max(X0 + 1, int(int64_t(X + 1) * W / TW));
            uint64_t Sum[3] = {0, 0, 0};
            for (int SY = Y0; SY < Y1; ++SY) {
                const uint8_t *Row = Src + size_t(SY) * Stride;
                for (int SX = X0; SX < X1; ++SX)
                    for (int C = 0; C < 3; ++C)
                        Sum[C] += Row[SX * 3 + C];
            }
            const uint64_t N = uint64_t(Y1 - Y0) * (X1 - X0);
            uint8_t *D = &Out[(size_t(Y) * TW + X) * 3];
            for (int C = 0; C < 3; ++C)
                D[C] = uint8_t((Sum[C] + N / 2) / N);
        }
    }
    return Out;
}

bool WriteAll(const void *Data, size_t Size)
{
    const char *P = static_cast<const char *>(Data);
    while (Size > 0) {
        const ssize_t N = write(STDOUT_FILENO, P, Size);
        if (N <= 0)
            return false;
        P += N;
        Size -= size_t(N);
    }
    return true;
}

void PutLe32(uint8_t *B, uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        B[I] = uint8_t(V >> (8 * I));
}

bool WriteSample(GstSample *Sample, int Box)
{
    GstVideoInfo Info;
    GstCaps *Caps = gst_sample_get_caps(Sample);
    GstBuffer *Buffer = gst_sample_get_buffer(Sample);
    if (!Caps || !Buffer || !gst_video_info_from_caps(&Info, Caps) ||
        GST_VIDEO_INFO_FORMAT(&Info) != GST_VIDEO_FORMAT_RGB)
        return false;
    const int W = GST_VIDEO_INFO_WIDTH(&Info), H = GST_VIDEO_INFO_HEIGHT(&Info);
    const int Stride = GST_VIDEO_INFO_PLANE_STRIDE(&Info, 0);
    GstMapInfo Map;
    if (W <= 0 || H <= 0 || !gst_buffer_map(Buffer, &Map, GST_MAP_READ))
        return false;
    bool Ok = false;
    if (Map.size >= size_t(Stride) * (H - 1) + size_t(W) * 3) {
        int TW = 0, TH = 0;
        const std::vector<uint8_t> Pixels = Fit(Map.data, W, H, Stride, Box, TW, TH);
        uint8_t Head[12];
        std::memcpy(Head, "PLVT", 4);
        PutLe32(Head + 4, uint32_t(TW));
        PutLe32(Head + 8, uint32_t(TH));
        Ok = WriteAll(Head, sizeof Head) && WriteAll(Pixels.data(), Pixels.size());
    }
    gst_buffer_unmap(Buffer, &Map);
    return Ok;
}

int Run(const char *Path, int Box)
{
    struct stat St;
    if (stat(Path, &St) != 0 || !S_ISREG(St.st_mode))
        return 3;
    gst_init(nullptr, nullptr);
    TPipeline P;
    P.Pipeline = gst_pipeline_new(nullptr);
    GstElement *Source = AddElement(GST_BIN(P.Pipeline), "filesrc");
    GstElement *Decode = AddElement(GST_BIN(P.Pipeline), "decodebin");
    if (!Source || !Decode || !gst_element_link(Source, Decode))
        return 4;
    g_object_set(Source, "location", Path, nullptr);
    g_signal_connect(Decode, "autoplug-select", G_CALLBACK(AutoplugSelect), nullptr);
    g_signal_connect(Decode, "pad-added", G_CALLBACK(PadAdded), &P);

    int Result = 1;
    if (gst_element_set_state(P.Pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
        WaitPrerolled(P.Pipeline) && P.HasVideo) {
        GstAppSink *Sink = GST_APP_SINK(P.Sink);
        GstSample *Sample = gst_app_sink_try_pull_preroll(Sink, StepTimeout);
        gint64 Duration = -1;
        if (Sample && gst_element_query_duration(P.Pipeline, GST_FORMAT_TIME, &Duration) &&
            Duration >= ShortClip) {
            // An exact seek decodes from the key frame before the position;
            // a file that cannot seek keeps its first frame.
            if (gst_element_seek_simple(P.Pipeline, GST_FORMAT_TIME,
                                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        Duration / 10) &&
                WaitPrerolled(P.Pipeline)) {
                if (GstSample *Later = gst_app_sink_try_pull_preroll(Sink, StepTimeout)) {
                    gst_sample_unref(Sample);
                    Sample = Later;
                }
            }
        }
        if (Sample) {
            Result = WriteSample(Sample, Box) ? 0 : 1;
            gst_sample_unref(Sample);
        }
    }
    gst_element_set_state(P.Pipeline, GST_STATE_NULL);
    gst_object_unref(P.Pipeline);
    return Result;
}

// Every decoded stream ends in a sink that takes its buffers at once, as the
// player's sinks do while it is paused.
void ProbePadAdded(GstElement *, GstPad *Pad, gpointer Data)
{
    GstBin *Bin = GST_BIN(Data);
    GstElement *Queue = AddElement(Bin, "queue");
    GstElement *Drop = AddElement(Bin, "fakesink");
    if (!Queue || !Drop)
        return;
    g_object_set(Drop, "sync", FALSE, nullptr);
    gst_element_link(Queue, Drop);
    gst_element_sync_state_with_parent(Drop);
    gst_element_sync_state_with_parent(Queue);
    GstPad *In = gst_element_get_static_pad(Queue, "sink");
    gst_pad_link(Pad, In);
    gst_object_unref(In);
}

int Probe(const char *Arg)
{
    gst_init(nullptr, nullptr);
    // What the clips sites serve need; others load when a file asks for them.
    for (const char *Name : {"coreelements", "typefindfunctions", "playback", "isomp4", "matroska", "libav",
                             "vpx", "videoparsersbad", "audioparsers", "ogg", "theora", "vorbis"})
        if (GstPlugin *Plugin = gst_plugin_load_by_name(Name))
            gst_object_unref(Plugin);
    if (!WriteAll("R", 1))
        return 4;
    std::string Path = Arg;
    if (Path == "-") {
        Path.clear();
        char C;
        while (read(STDIN_FILENO, &C, 1) == 1 && C != '\0')
            Path += C;
    }
    struct stat St;
    if (Path.empty() || stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return 3;
    GstElement *Pipeline = gst_pipeline_new(nullptr);
    GstElement *Source = AddElement(GST_BIN(Pipeline), "filesrc");
    GstElement *Decode = AddElement(GST_BIN(Pipeline), "decodebin");
    if (!Source || !Decode || !gst_element_link(Source, Decode))
        return 4;
    g_object_set(Source, "location", Path.c_str(), nullptr);
    g_signal_connect(Decode, "autoplug-select", G_CALLBACK(AutoplugSelect), nullptr);
    g_signal_connect(Decode, "pad-added", G_CALLBACK(ProbePadAdded), Pipeline);
    std::string Reason;
    const bool Ok = gst_element_set_state(Pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
                    WaitPrerolled(Pipeline, &Reason);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    if (!Ok && !Reason.empty()) {
        std::replace(Reason.begin(), Reason.end(), '\n', ' ');
        Reason = "E" + Reason.substr(0, 400) + "\n";
        WriteAll(Reason.data(), Reason.size());
    }
    gst_object_unref(Pipeline);
    return Ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return Probe(argv[2]);
    if (argc != 3)
        return 2;
    const int Box = std::atoi(argv[2]);
    if (Box < 16 || Box > 2048)
        return 2;
    return Run(argv[1], Box);
}
