/*
 * Finds, closes and drops links onto a test program's windows on a bare virtual X server, speaking
 * X directly through xcb. Each public function opens its own connection and closes it before
 * returning, so no state is kept between calls. detail::TopLevels gathers candidate windows, and
 * the callers keep only those that are viewable and carry the process's _NET_WM_PID, then filter
 * by title or window type. DropUrlOnWindow plays the source side of XDND: it owns the drag
 * selection, sends enter and position, hands the URL over on request and waits for the status and
 * finished replies.
 */
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QThread>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// What the window manager does for the screenshot tests, which run on a bare
// virtual X server (support/xvfb-test.sh).
namespace xwindows
{

namespace detail
{

// The programs' top-level windows: the children of the root and, under a
// window manager, the windows it has put into its frames (children of root
// children that belong to no process).
inline QList<xcb_window_t> TopLevels(xcb_connection_t *c, xcb_window_t ARoot, xcb_atom_t APidAtom,
                                     int ADepth = 0)
{
    QList<xcb_window_t> Out;
    // The query lists each child of ARoot; a failed query yields no windows rather than an error.
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, ARoot), nullptr);
    if (!tree)
        return Out;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        Out << children[i];
        // Depth 0 is the root, so windows up to three levels below it are listed, but the
        // recursion never goes deeper than that.
        if (ADepth >= 2)
            continue;
        xcb_get_property_reply_t *pid = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], APidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        // Owned means _NET_WM_PID holds one 32-bit value (4 bytes); a window without it is taken
        // as a wrapper such as a frame and searched below.
        const bool owned = pid && xcb_get_property_value_length(pid) == 4;
        std::free(pid);
        if (!owned)
            Out << TopLevels(c, children[i], APidAtom, ADepth + 1);
    }
    std::free(tree);
    return Out;
}

} // namespace detail

// Sends the close request of a window's close box (WM_DELETE_WINDOW) to every
// shown normal top-level window of the process (not to a splash or a menu).
// Returns how many got it; 0 also while the window is not mapped yet.
inline int CloseWindowsOfProcess(qint64 APid)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // The failed connection is still released, as xcb_connect returns an object even on failure.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return 0;
    }
    const auto atom = [c](const char *AName) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(AName)), AName), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    const xcb_atom_t windowType = atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normalType = atom("_NET_WM_WINDOW_TYPE_NORMAL");

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen that DISPLAY names, stopping early if the server has fewer screens.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    int sent = 0;
    {
        for (const xcb_window_t window : detail::TopLevels(c, screens.data->root, pidAtom)) {
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            // Only viewable windows count, so a process whose window is not mapped yet gets no
            // message and the call returns 0.
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            xcb_get_property_reply_t *pid = xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // The pid is compared as 32 bits, the size the property stores.
            const bool ours = pid && xcb_get_property_value_length(pid) == 4 &&
                              *static_cast<const uint32_t *>(xcb_get_property_value(pid)) == uint32_t(APid);
            std::free(pid);
            xcb_get_property_reply_t *types = xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, windowType, XCB_ATOM_ATOM, 0, 16), nullptr);
            // The first type is the one the window asks for; the others are
            // fallbacks (a tool window also lists the normal type last).
            bool normal = false;
            // At least one atom (4 bytes) must be present before the first one is read.
            if (types && xcb_get_property_value_length(types) >= 4)
                normal = static_cast<const xcb_atom_t *>(xcb_get_property_value(types))[0] == normalType;
            std::free(types);
            if (!shown || !ours || !normal)
                continue;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = protocols;
            // The protocol message carries WM_DELETE_WINDOW and a timestamp; with no event mask it
            // goes to the client that created the window.
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
            ++sent;
        }
    }
    // A round trip: the server has handled the messages before we go.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // Disconnecting only after the round trip means the queued messages have reached the server.
    xcb_disconnect(c);
    return sent;
}

namespace detail
{

// With only_if_exists 0 the name is interned if new; XCB_ATOM_NONE comes back only when no reply
// arrives.
inline xcb_atom_t Atom(xcb_connection_t *c, const char *AName)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(AName)), AName), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

inline xcb_screen_t *Screen(xcb_connection_t *c, int AScreenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < AScreenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // Callers dereference the result, so the screen number must exist on the server.
    return screens.data;
}

// A shown top-level window of the process whose title is ATitle; 0 when none.
inline xcb_window_t FindWindow(xcb_connection_t *c, xcb_window_t ARoot, qint64 APid, const QByteArray &ATitle)
{
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
    const xcb_atom_t nameAtom = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    xcb_window_t found = 0;
    for (const xcb_window_t window : TopLevels(c, ARoot, pidAtom)) {
        // The first matching window wins; the remaining candidates are skipped.
        if (found)
            break;
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        xcb_get_property_reply_t *pid = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = pid && xcb_get_property_value_length(pid) == 4 &&
                          *static_cast<const uint32_t *>(xcb_get_property_value(pid)) == uint32_t(APid);
        std::free(pid);
        xcb_get_property_reply_t *name =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, nameAtom, utf8, 0, 256), nullptr);
        // The title must equal ATitle byte for byte; at most 256 32-bit units (1024 bytes) of
        // _NET_WM_NAME are read.
        const bool titled = name && QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                                               xcb_get_property_value_length(name)) == ATitle;
        std::free(name);
        if (shown && ours && titled)
            found = window;
    }
    return found;
}

inline void SendClientMessage(xcb_connection_t *c, xcb_window_t ATo, xcb_atom_t AType,
                              std::initializer_list<uint32_t> AData)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = ATo;
    event.type = AType;
    int i = 0;
    // Callers pass at most five values, the size of data32.
    for (uint32_t value : AData)
        event.data.data32[i++] = value;
    xcb_send_event(c, 0, ATo, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

} // namespace detail

// Whether the process shows a top-level window with this title.
inline bool HasWindow(qint64 APid, const QByteArray &ATitle)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // FindWindow runs only when the connection works, and a 0 window id reads as false.
    const bool found = !xcb_connection_has_error(c) &&
                       detail::FindWindow(c, detail::Screen(c, screenNumber)->root, APid, ATitle);
    xcb_disconnect(c);
    return found;
}

// Drags a link onto the middle of a window of another program and drops it
// there, as a web browser does: the drag-and-drop protocol of X (XDND 5),
// offering "text/uri-list". True once the target has taken the data and said
// that it is done with the drop.
inline bool DropUrlOnWindow(qint64 APid, const QByteArray &ATitle, const QByteArray &AUrl,
                            int ATimeoutMs = 10000)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t *screen = detail::Screen(c, screenNumber);
    const xcb_window_t target = detail::FindWindow(c, screen->root, APid, ATitle);
    if (!target) {
        xcb_disconnect(c);
        return false;
    }
    xcb_translate_coordinates_reply_t *at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, target, screen->root, 0, 0), nullptr);
    xcb_get_geometry_reply_t *size = xcb_get_geometry_reply(c, xcb_get_geometry(c, target), nullptr);
    // The drop point is the window's centre in root coordinates: a window at 100,50 of size
    // 800x600 gives 500,350; without geometry it is 0,0.
    const uint32_t x = at && size ? uint32_t(at->dst_x + size->width / 2) : 0;
    const uint32_t y = at && size ? uint32_t(at->dst_y + size->height / 2) : 0;
    std::free(at);
    std::free(size);

    const xcb_atom_t enter = detail::Atom(c, "XdndEnter");
    const xcb_atom_t position = detail::Atom(c, "XdndPosition");
    const xcb_atom_t status = detail::Atom(c, "XdndStatus");
    const xcb_atom_t drop = detail::Atom(c, "XdndDrop");
    const xcb_atom_t finished = detail::Atom(c, "XdndFinished");
    const xcb_atom_t selection = detail::Atom(c, "XdndSelection");
    const xcb_atom_t copy = detail::Atom(c, "XdndActionCopy");
    const xcb_atom_t uriList = detail::Atom(c, "text/uri-list");

    // The drag's source: a window of our own that owns the drag's selection.
    const xcb_window_t source = xcb_generate_id(c);
    // A 1x1 input-only window off the screen is never seen but can own a selection and receive
    // events.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, source, screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Owning XdndSelection makes the target's request for the data arrive here as a
    // SelectionRequest.
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);
    // Lines of a text/uri-list end in CR LF.
    const QByteArray data = AUrl + "\r\n";

    enum { Entered, Dropped, Done, Failed } state = Entered;
    // XdndEnter puts the protocol version 5 in the top byte of data32[1]; bit 0 stays clear, so
    // the offered types are read from data32[2..4], here only text/uri-list.
    detail::SendClientMessage(c, target, enter, {source, 5u << 24, uriList, 0, 0});
    // XdndPosition packs x in the high 16 bits and y in the low ones: 500,350 gives (500 << 16) |
    // 350, with copy as the proposed action.
    detail::SendClientMessage(c, target, position, {source, 0, (x << 16) | y, XCB_CURRENT_TIME, copy});
    QElapsedTimer clock;
    clock.start();
    // Events are polled, with a 5 ms sleep when none is waiting, until done, refused or ATimeoutMs
    // runs out.
    while (state != Done && state != Failed && clock.elapsed() < ATimeoutMs) {
        xcb_generic_event_t *event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c))
                break;
            QThread::msleep(5);
            continue;
        }
        // Masking 0x7f clears the bit set on events delivered by SendEvent, which is how the
        // target's XDND replies arrive.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == status && state == Entered) {
                // Bit 0 of XdndStatus's data32[1] says the target accepts the drop; only the first
                // status while Entered is acted on.
                if (message->data.data32[1] & 1) {
                    detail::SendClientMessage(c, target, drop, {source, 0, XCB_CURRENT_TIME, 0, 0});
                    state = Dropped;
                } else {
                    state = Failed;
                }
            } else if (message->type == finished && state == Dropped) {
                state = Done;
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
            xcb_selection_notify_event_t answer{};
            answer.response_type = XCB_SELECTION_NOTIFY;
            answer.time = request->time;
            answer.requestor = request->requestor;
            answer.selection = request->selection;
            answer.target = request->target;
            answer.property = XCB_ATOM_NONE;
            // Every request is answered, but only text/uri-list is served; other targets get
            // property None, which refuses them.
            if (request->target == uriList) {
                // A requestor that names no property gets the data in a property named after the
                // target.
                const xcb_atom_t property = request->property ? request->property : request->target;
                // The URL is stored in 8-bit format on the requestor's window before the notify
                // tells it where to look.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, uriList, 8,
                                    uint32_t(data.size()), data.constData());
                answer.property = property;
            }
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&answer));
            xcb_flush(c);
        }
        std::free(event);
    }
    // Destroying the source window also gives up the selection it owned.
    xcb_destroy_window(c, source);
    xcb_disconnect(c);
    // Failure, a refused status, a lost connection or a timeout all return false.
    return state == Done;
}

} // namespace xwindows
