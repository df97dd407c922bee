#pragma once

#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// The window manager's view of the desktop, for the tests that run on a
// virtual X server with openbox (support/xvfb-wm-test.sh): the windows it
// manages (_NET_CLIENT_LIST), their frames (_NET_FRAME_EXTENTS), their states
// (_NET_WM_STATE) and the work area (_NET_WORKAREA), read with plain X
// requests as any desktop tool would.
namespace wmview
{

// One top-level window of a program, as the window manager sees it.
struct TClient
{
    xcb_window_t Id = 0;
    qint64 Pid = 0;
    QByteArray Title;
    QRect Client;   // the client area on the screen
    QMargins Frame; // the frame around it: title bar and borders
    bool Viewable = false;
    QList<QByteArray> States; // _NET_WM_STATE_... without the prefix

    QRect FrameRect() const { return Client.marginsAdded(Frame); }
    bool Has(const char *AState) const { return States.contains(QByteArray(AState)); }
    QString Describe() const
    {
        const QRect F = FrameRect();
        return QStringLiteral("0x%13 '%1' pid %2 client %3,%4 %5x%6 frame %7,%8 %9x%10 %11 [%12]")
            .arg(QString::fromUtf8(Title))
            .arg(Pid)
            .arg(Client.x())
            .arg(Client.y())
            .arg(Client.width())
            .arg(Client.height())
            .arg(F.x())
            .arg(F.y())
            .arg(F.width())
            .arg(F.height())
            .arg(Viewable ? QStringLiteral("viewable") : QStringLiteral("unmapped"))
            .arg(QString::fromLatin1(States.join(' ')))
            .arg(Id, 0, 16);
    }
};

class TDisplay
{
public:
    TDisplay()
    {
        int ScreenNumber = 0;
        FC = xcb_connect(nullptr, &ScreenNumber);
        if (xcb_connection_has_error(FC))
            return;
        xcb_screen_iterator_t Screens = xcb_setup_roots_iterator(xcb_get_setup(FC));
        for (int i = 0; i < ScreenNumber && Screens.rem; ++i)
            xcb_screen_next(&Screens);
        FRoot = Screens.data->root;
        FScreenSize = QRect(0, 0, Screens.data->width_in_pixels, Screens.data->height_in_pixels);
    }
    ~TDisplay() { xcb_disconnect(FC); }
    TDisplay(const TDisplay &) = delete;
    TDisplay &operator=(const TDisplay &) = delete;

    bool IsValid() const { return !xcb_connection_has_error(FC) && FRoot; }
    // A window manager that follows the desktop conventions announces itself.
    bool HasWindowManager() const
    {
        return !Values(FRoot, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).isEmpty();
    }
    QRect ScreenRect() const { return FScreenSize; }

    xcb_atom_t Atom(const char *AName) const
    {
        xcb_intern_atom_reply_t *Reply =
            xcb_intern_atom_reply(FC, xcb_intern_atom(FC, 0, uint16_t(std::strlen(AName)), AName), nullptr);
        const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(Reply);
        return Result;
    }

    QByteArray AtomName(xcb_atom_t AAtom) const
    {
        xcb_get_atom_name_reply_t *Reply = xcb_get_atom_name_reply(FC, xcb_get_atom_name(FC, AAtom), nullptr);
        QByteArray Name;
        if (Reply)
            Name = QByteArray(xcb_get_atom_name_name(Reply), xcb_get_atom_name_name_length(Reply));
        std::free(Reply);
        return Name;
    }

    // A property's 32-bit values (cardinals, windows, atoms).
    QList<uint32_t> Values(xcb_window_t AWindow, const char *AProperty, xcb_atom_t AType) const
    {
        QList<uint32_t> Out;
        xcb_get_property_reply_t *Reply = xcb_get_property_reply(
            FC, xcb_get_property(FC, 0, AWindow, Atom(AProperty), AType, 0, 4096), nullptr);
        if (Reply && Reply->format == 32) {
            const auto *Data = static_cast<const uint32_t *>(xcb_get_property_value(Reply));
            for (int i = 0; i < xcb_get_property_value_length(Reply) / 4; ++i)
                Out << Data[i];
        }
        std::free(Reply);
        return Out;
    }

    QByteArray Text(xcb_window_t AWindow, const char *AProperty) const
    {
        xcb_get_property_reply_t *Reply = xcb_get_property_reply(
            FC, xcb_get_property(FC, 0, AWindow, Atom(AProperty), Atom("UTF8_STRING"), 0, 1024), nullptr);
        QByteArray Out;
        if (Reply)
            Out = QByteArray(static_cast<const char *>(xcb_get_property_value(Reply)),
                             xcb_get_property_value_length(Reply));
        std::free(Reply);
        return Out;
    }

    // The usable part of the screen (without panels and docks).
    QRect WorkArea() const
    {
        const QList<uint32_t> Area = Values(FRoot, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
        if (Area.size() < 4)
            return FScreenSize;
        return QRect(int(Area[0]), int(Area[1]), int(Area[2]), int(Area[3]));
    }

    TClient Describe(xcb_window_t AWindow) const
    {
        TClient C;
        C.Id = AWindow;
        const QList<uint32_t> Pid = Values(AWindow, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        C.Pid = Pid.isEmpty() ? 0 : Pid[0];
        C.Title = Text(AWindow, "_NET_WM_NAME");
        xcb_get_geometry_reply_t *Size = xcb_get_geometry_reply(FC, xcb_get_geometry(FC, AWindow), nullptr);
        xcb_translate_coordinates_reply_t *At = xcb_translate_coordinates_reply(
            FC, xcb_translate_coordinates(FC, AWindow, FRoot, 0, 0), nullptr);
        if (Size && At)
            C.Client = QRect(At->dst_x, At->dst_y, Size->width, Size->height);
        std::free(Size);
        std::free(At);
        const QList<uint32_t> Extents = Values(AWindow, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
        if (Extents.size() == 4)
            C.Frame = QMargins(int(Extents[0]), int(Extents[2]), int(Extents[1]), int(Extents[3]));
        xcb_get_window_attributes_reply_t *Attributes =
            xcb_get_window_attributes_reply(FC, xcb_get_window_attributes(FC, AWindow), nullptr);
        C.Viewable = Attributes && Attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(Attributes);
        for (uint32_t State : Values(AWindow, "_NET_WM_STATE", XCB_ATOM_ATOM))
            C.States << AtomName(State).mid(int(std::strlen("_NET_WM_STATE_")));
        return C;
    }

    // Every window the window manager manages, in mapping order.
    QList<TClient> Clients() const
    {
        QList<TClient> Out;
        for (uint32_t Window : Values(FRoot, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
            Out << Describe(Window);
        return Out;
    }

    QList<TClient> ClientsOf(qint64 APid) const
    {
        QList<TClient> Out;
        for (const TClient &C : Clients())
            if (C.Pid == APid)
                Out << C;
        return Out;
    }

    // The managed window of the process whose title is ATitle, or whose title
    // ends with " - " ATitle (the main window names the chosen project first).
    TClient Find(qint64 APid, const QByteArray &ATitle) const
    {
        for (const TClient &C : ClientsOf(APid))
            if (C.Title == ATitle || C.Title.endsWith(" - " + ATitle))
                return C;
        return TClient();
    }

    // Every window of the process that is on the screen, managed or not: the
    // children of the root and of the window manager's frames.
    QList<TClient> ShownWindowsOf(qint64 APid) const
    {
        QList<TClient> Out;
        const auto Walk = [&](xcb_window_t AParent, int ADepth, const auto &ASelf) -> void {
            xcb_query_tree_reply_t *Tree = xcb_query_tree_reply(FC, xcb_query_tree(FC, AParent), nullptr);
            if (!Tree)
                return;
            const xcb_window_t *Children = xcb_query_tree_children(Tree);
            const int Count = xcb_query_tree_children_length(Tree);
            for (int i = 0; i < Count; ++i) {
                const TClient C = Describe(Children[i]);
                if (C.Pid == APid && C.Viewable)
                    Out << C;
                else if (C.Pid == 0 && ADepth < 2)
                    ASelf(Children[i], ADepth + 1, ASelf);
            }
            std::free(Tree);
        };
        Walk(FRoot, 0, Walk);
        return Out;
    }

    // Asks the window manager to maximise or restore a window, as its
    // maximise button does.
    void SetMaximized(xcb_window_t AWindow, bool AOn) const
    {
        xcb_client_message_event_t Event{};
        Event.response_type = XCB_CLIENT_MESSAGE;
        Event.format = 32;
        Event.window = AWindow;
        Event.type = Atom("_NET_WM_STATE");
        Event.data.data32[0] = AOn ? 1 : 0; // add / remove
        Event.data.data32[1] = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
        Event.data.data32[2] = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        Event.data.data32[3] = 1; // from an application
        xcb_send_event(FC, 0, FRoot,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&Event));
        xcb_flush(FC);
    }

private:
    xcb_connection_t *FC = nullptr;
    xcb_window_t FRoot = 0;
    QRect FScreenSize;
};

// The pointer, as the user moves it: xdotool sends real input events through
// the XTEST extension. False when xdotool fails (or is missing).
inline bool Xdotool(const QStringList &AArguments)
{
    QProcess Tool;
    Tool.start(QStringLiteral("xdotool"), AArguments);
    return Tool.waitForFinished(30000) && Tool.exitStatus() == QProcess::NormalExit && Tool.exitCode() == 0;
}

// Drags with the left button from one point of the screen to another, in a
// few steps so that the widget under the pointer follows the motion.
inline bool Drag(QPoint AFrom, QPoint ATo)
{
    QStringList Args{QStringLiteral("mousemove"), QString::number(AFrom.x()), QString::number(AFrom.y()),
                     QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"),
                     QStringLiteral("1")};
    for (int Step = 1; Step <= 5; ++Step) {
        const QPoint P = AFrom + (ATo - AFrom) * Step / 5;
        Args << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove")
             << QString::number(P.x()) << QString::number(P.y());
    }
    Args << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup") << QStringLiteral("1");
    return Xdotool(Args);
}

} // namespace wmview
