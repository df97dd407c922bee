#pragma once

#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// What the window manager does for the screenshot tests, which run on a bare
// virtual X server (support/xvfb-test.sh).
namespace xwindows
{

// Sends the close request of a window's close box (WM_DELETE_WINDOW) to every
// shown normal top-level window of the process (not to a splash or a menu).
// Returns how many got it; 0 also while the window is not mapped yet.
inline int CloseWindowsOfProcess(qint64 APid)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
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
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    int sent = 0;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, screens.data->root), nullptr);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t window = children[i];
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            xcb_get_property_reply_t *pid = xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = pid && xcb_get_property_value_length(pid) == 4 &&
                              *static_cast<const uint32_t *>(xcb_get_property_value(pid)) == uint32_t(APid);
            std::free(pid);
            xcb_get_property_reply_t *types = xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, windowType, XCB_ATOM_ATOM, 0, 16), nullptr);
            // The first type is the one the window asks for; the others are
            // fallbacks (a tool window also lists the normal type last).
            bool normal = false;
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
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
            ++sent;
        }
        std::free(tree);
    }
    // A round trip: the server has handled the messages before we go.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return sent;
}

} // namespace xwindows
